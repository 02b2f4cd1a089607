#!/usr/bin/env python3
"""Frames per second of the Range component through pavex_gev and Aravis, against pavex.Camera
capturing from the same emulated camera in the same run (ratio = bridge / direct; 1.0 means
the bridge costs nothing).

Usage: aravis_throughput_bench.py [frames, default 200] [WxH, default 1920x1200]
with PYTHONPATH holding the built pavex package and pavex_testing, PAVEX_GEV the bridge."""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Aravis", "0.8")
from gi.repository import Aravis  # noqa: E402

import pavex  # noqa: E402
import pavex_testing  # noqa: E402


# Packet delays (GevSCPD, nanoseconds) tried: on loopback nothing limits the sender, and a
# receiver whose socket buffer the system caps (net.core.rmem_max) loses what it cannot take.
DELAYS_NS = (0, 5000, 10000, 20000)


def start_bridge(camera_ip):
    for host in range(2, 255):
        ip = f"127.0.10.{host}"
        process = subprocess.Popen(
            [os.environ["PAVEX_GEV"], camera_ip, "--listen", ip], stdout=subprocess.PIPE, text=True
        )
        for line in process.stdout:
            if line.strip() == "ready":
                return ip, process
        process.wait()
    raise RuntimeError("no free loopback address for the bridge")


def direct_fps(camera_ip, frames):
    with pavex.Camera(camera_ip) as camera:
        camera.capture()  # the first capture allocates
        start = time.perf_counter()
        for _ in range(frames):
            camera.capture()
        return frames / (time.perf_counter() - start)


def bridge_fps(bridge_ip, frames, packet_size, packet_delay_ns):
    camera = Aravis.Camera.new(bridge_ip)
    camera.gv_set_packet_size(packet_size)
    camera.set_integer("GevSCPD", packet_delay_ns)
    payload = camera.get_payload()
    stream = camera.create_stream(None, None)
    for _ in range(16):
        stream.push_buffer(Aravis.Buffer.new_allocate(payload))
    camera.start_acquisition()
    completed = 0
    try:
        buffer = stream.timeout_pop_buffer(10_000_000)  # the first frame starts the clock
        stream.push_buffer(buffer)
        start = time.perf_counter()
        while completed < frames:
            buffer = stream.timeout_pop_buffer(10_000_000)
            if buffer is None:
                raise RuntimeError("no frame within 10 s")
            completed += buffer.get_status() == Aravis.BufferStatus.SUCCESS
            stream.push_buffer(buffer)
        elapsed = time.perf_counter() - start
    finally:
        camera.stop_acquisition()
    counters = {
        name: stream.get_info_uint64_by_name(name)
        for name in ("n_resent_packets", "n_missing_packets", "n_underruns", "n_timeouts")
    }
    return frames / elapsed, camera.gv_get_packet_size(), counters


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    width, height = map(int, (sys.argv[2] if len(sys.argv) > 2 else "1920x1200").split("x"))
    emulated = pavex_testing.EmulatedCamera(width, height, width, height)
    bridge_ip, bridge = start_bridge(emulated.ip)
    try:
        direct = direct_fps(emulated.ip, frames)
        runs = [(delay, *bridge_fps(bridge_ip, frames, 9000, delay)) for delay in DELAYS_NS]
        direct_after = direct_fps(emulated.ip, frames)
    finally:
        bridge.terminate()
        bridge.wait()
        emulated.stop()
    # The direct figure before and after the bridge's, so a change of load shows.
    reference = (direct + direct_after) / 2
    print(f"{width}x{height} Range (Coord3D_C32f, {width * height * 4 / 1e6:.1f} MB), {frames} frames")
    print(f"pavex.Camera alone: {direct:.1f} and {direct_after:.1f} frames/s")
    for delay, through, packet_size, counters in runs:
        print(
            f"through pavex_gev and Aravis, packet size {packet_size}, delay {delay} ns: "
            f"{through:.1f} frames/s, ratio {through / reference:.2f}; "
            + ", ".join(f"{name} {value}" for name, value in counters.items())
        )


if __name__ == "__main__":
    main()
