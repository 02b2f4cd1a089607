"""cam.capture() plus array access from Python against C++ captures of the same frames.

Run from the build folder:
    PYTHONPATH=python:python/tests /usr/bin/python3 ../python/bench/capture_ratio.py

Prints the seconds per capture of both and their ratio (C++ time / Python time; 1.0 means
Python costs nothing extra). Rounds alternate between the two so that a loaded machine
slows both alike; the median round counts.
"""

import argparse
import statistics
import time

import pavex
import pavex_testing


def python_seconds(cam, count):
    start = time.perf_counter()
    for _ in range(count):
        frame = cam.capture()
        # Touch every array as a user would on the way to numpy work.
        frame.depth[0, 0], frame.image[0, 0], frame.points[0, 0, 2], frame.height_map[0, 0]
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
    ratios, cxx_times, py_times = [], [], []
    with pavex.Camera(camera.ip) as cam:
        cam.capture_mode = args.mode
        cam.capture()  # the emulator renders its scene once, on the first frame
        for _ in range(args.rounds):
            cxx = pavex_testing.cxx_capture_seconds(camera.ip, args.mode, args.captures)
            py = python_seconds(cam, args.captures)
            cxx_times.append(cxx / args.captures)
            py_times.append(py / args.captures)
            ratios.append(cxx / py)
    camera.stop()
    print(f"mode {args.mode}, gray {args.gray}, colour {args.rgb}, "
          f"{args.rounds} rounds of {args.captures} captures")
    print(f"C++    capture: {statistics.median(cxx_times) * 1e3:.2f} ms")
    print(f"Python capture + array access: {statistics.median(py_times) * 1e3:.2f} ms")
    print(f"ratio (C++ / Python), median: {statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()
