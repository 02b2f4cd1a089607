"""pavex_gev streaming to Aravis, the independent GigE Vision client: frames through the bridge
against frames through the pavex package from the same emulated camera."""

import gc
import os
import random
import subprocess

import gi
import numpy as np
import pytest

gi.require_version("Aravis", "0.8")
from gi.repository import Aravis  # noqa: E402

import pavex  # noqa: E402
import pavex_testing  # noqa: E402

BRIDGE = os.environ["PAVEX_GEV"]
GRAY = (160, 100)
RGB = (200, 124)
BRIDGE_OCTET = 9  # the bridges of the tests listen on 127.0.9.x


class Bridge:
    """pavex_gev on a free loopback address of its own: the first host whose port 3956 binds."""

    def __init__(self, camera_ip, extra=()):
        hosts = list(range(2, 255))
        start = random.randrange(len(hosts))
        for host in hosts[start:] + hosts[:start]:
            ip = f"127.0.{BRIDGE_OCTET}.{host}"
            process = subprocess.Popen(
                [BRIDGE, camera_ip, "--listen", ip, *extra],
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
            )
            for line in process.stdout:
                if line.strip() == "ready":
                    self.ip, self.process = ip, process
                    return
            process.wait()
        raise RuntimeError("no free loopback address for the bridge")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


@pytest.fixture
def emulated():
    camera = pavex_testing.EmulatedCamera(*GRAY, *RGB)
    yield camera
    camera.stop()


@pytest.fixture
def bridge(emulated):
    served = Bridge(emulated.ip)
    yield served
    served.stop()


def acquire(ip, count, buffers=8, infos=None, frame_rate=None, retention_us=None):
    """`count` buffers from the device at `ip`: (completed frames, frame ids, statuses seen).
    The stream's counters go into `infos` (a dict) when given; `retention_us` is how long the
    client waits for a block's missing packets."""
    camera = Aravis.Camera.new(ip)
    if frame_rate is not None:
        camera.set_boolean("AcquisitionFrameRateEnable", True)
        camera.set_float("AcquisitionFrameRate", frame_rate)
    payload = camera.get_payload()
    stream = camera.create_stream(None, None)
    if retention_us is not None:
        stream.set_property("frame-retention", retention_us)
    for _ in range(buffers):
        stream.push_buffer(Aravis.Buffer.new_allocate(payload))
    camera.start_acquisition()
    frames, ids, statuses = [], [], []
    cleared = 0
    try:
        while len(statuses) < count:
            buffer = stream.timeout_pop_buffer(5_000_000)
            assert buffer is not None, "no buffer within 5 s"
            if buffer.get_status() == Aravis.BufferStatus.CLEARED:
                # Handed back unfilled, which says nothing of the device: on a loaded machine
                # the client's stream now and then starts before it takes its first buffers
                # (its counters then show underruns, every packet ignored). Handed in again.
                cleared += 1
                assert cleared < 100, "the client never takes its buffers"
                stream.push_buffer(buffer)
                continue
            statuses.append(buffer.get_status())
            if buffer.get_status() == Aravis.BufferStatus.SUCCESS:
                ids.append(buffer.get_frame_id())
                if len(frames) < 3:
                    frames.append(
                        (
                            buffer.get_image_pixel_format(),
                            buffer.get_image_width(),
                            buffer.get_image_height(),
                            bytes(buffer.get_data()),
                        )
                    )
            stream.push_buffer(buffer)
    finally:
        camera.stop_acquisition()
    collect(infos, stream)
    # Released here rather than whenever the collector runs: with an earlier stream released
    # during a later acquisition, that acquisition's first buffers came back cleared now and
    # then, none of the bridge's packets taken.
    del stream, camera
    gc.collect()
    return frames, ids, statuses


def collect(infos, stream):
    """The stream's counters that are not zero, into `infos` when given."""
    if infos is not None:
        for index in range(stream.get_n_infos()):
            if stream.get_info_type(index).name == "guint64" and stream.get_info_uint64(index):
                infos[stream.get_info_name(index)] = stream.get_info_uint64(index)


def test_range_frames_equal_the_depth_of_the_same_frame_bit_for_bit(bridge, emulated):
    with pavex.Camera(emulated.ip) as camera:
        depth = camera.capture().depth
    assert np.unique(depth).size > 10, "a scene, not a constant"
    infos = {}
    frames, ids, statuses = acquire(bridge.ip, 3, infos=infos)
    assert failures(statuses, ids) == [], infos
    for pixel_format, width, height, data in frames:
        assert pixel_format == 0x012000BF  # Coord3D_C32f
        assert (width, height) == GRAY
        received = np.frombuffer(data, dtype="<f4").reshape(height, width)
        assert received.tobytes() == depth.astype("<f4").tobytes()


def failures(statuses, ids):
    """The buffers that did not arrive whole, by position, for the assertion's message."""
    return [(i, s.value_nick) for i, s in enumerate(statuses) if s != Aravis.BufferStatus.SUCCESS]


def test_a_thousand_frames_arrive_without_a_missing_block(bridge):
    # At a rate the client keeps up with: a client without a free buffer skips blocks itself.
    infos = {}
    _, ids, statuses = acquire(
        bridge.ip, 1000, buffers=64, frame_rate=250, infos=infos, retention_us=1_000_000
    )
    assert failures(statuses, ids) == [], infos
    assert len(ids) == 1000
    steps = {(b - a) % 65536 for a, b in zip(ids, ids[1:])}
    assert steps == {1}, "consecutive block ids"


def test_blocks_complete_through_resends_when_every_37th_packet_is_lost(emulated):
    lossy = Bridge(emulated.ip, ["--drop-every", "37"])
    try:
        with pavex.Camera(emulated.ip) as camera:
            depth = camera.capture().depth
        infos = {}
        # Blocks waiting for their resends hold their buffers meanwhile: enough of them that
        # the client never runs out, and time enough for a resend on a loaded machine.
        frames, ids, statuses = acquire(
            lossy.ip, 200, buffers=64, infos=infos, frame_rate=250, retention_us=1_000_000
        )
    finally:
        lossy.stop()
    assert failures(statuses, ids) == [], infos
    assert {(b - a) % 65536 for a, b in zip(ids, ids[1:])} == {1}
    # 46 packets a block: every block lost at least one and had it sent again.
    assert infos["n_resent_packets"] >= 200, infos
    assert infos.get("n_missing_packets", 0) == 0, infos
    for _, width, height, data in frames:
        assert data == depth.astype("<f4").tobytes()
