"""cam.capture() plus array access from Python against C++ captures of the same frames.

Run from the build folder:
    PYTHONPATH=python:python/tests /usr/bin/python3 ../python/bench/capture_ratio.py

Two kinds of capture, each in C++ and in Python: the frame alone (depth and image, what a
capture receives) and the frame with its points and height map (derived on first use). Prints
the seconds per capture and the ratio C++ time / Python time for each (1.0 means Python costs
nothing extra). Rounds alternate so that a loaded machine slows all alike; the median round
counts.
"""

import argparse
import statistics
import time

import pavex
import pavex_testing


def python_seconds(cam, count, derive):
    start = time.perf_counter()
    for _ in range(count):
        frame = cam.capture()
        # Touch the arrays as a user would on the way to numpy work.
        frame.depth[0, 0], frame.image[0, 0]
        if derive:
            frame.points[0, 0, 2], frame.height_map[0, 0]
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gray", default="1920x1200", help="gray camera WxH")
    parser.add_argument("--rgb", default="1920x1200", help="colour camera WxH")
    parser.add_argument("--mode", type=int, default=1, help="capture mode 0, 1 or 2")
    parser.add_argument("--captures", type=int, default=20, help="captures per round")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    gray = [int(v) for v in args.gray.split("x")]
    rgb = [int(v) for v in args.rgb.split("x")]

    camera = pavex_testing.EmulatedCamera(*gray, *rgb)
    kinds = {False: "frame alone", True: "with points and height map"}
    times = {(lang, derive): [] for lang in ("C++", "Python") for derive in kinds}
    ratios = {derive: [] for derive in kinds}
    with pavex.Camera(camera.ip) as cam:
        cam.capture_mode = args.mode
        cam.capture()  # the emulator renders its scene once, on the first frame
        for _ in range(args.rounds):
            for derive in kinds:
                cxx = pavex_testing.cxx_capture_seconds(
                    camera.ip, args.mode, args.captures, derive)
                py = python_seconds(cam, args.captures, derive)
                times[("C++", derive)].append(cxx / args.captures)
                times[("Python", derive)].append(py / args.captures)
                ratios[derive].append(cxx / py)
    camera.stop()
    print(f"mode {args.mode}, gray {args.gray}, colour {args.rgb}, "
          f"{args.rounds} rounds of {args.captures} captures")
    for derive, kind in kinds.items():
        for lang in ("C++", "Python"):
            print(f"{lang:6} capture, {kind}: "
                  f"{statistics.median(times[(lang, derive)]) * 1e3:.2f} ms")
        print(f"ratio (C++ / Python), {kind}, median: {statistics.median(ratios[derive]):.3f}")


if __name__ == "__main__":
    main()
