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
from gi.repository import Aravis, GLib  # noqa: E402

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


RANGE, MONO8, RGB8 = 0x012000BF, 0x01080001, 0x02180014
COMPONENT_IDS = {"Range": 4, "Intensity": 1, "Colour": 0x8001}


def enable_components(names, multipart):
    """A set-up for acquire(): exactly the components `names` enabled, multi-part as asked."""

    def setup(camera):
        # Enabled first, so that one component is always on.
        for name in names:
            camera.set_string("ComponentSelector", name)
            camera.set_boolean("ComponentEnable", True)
        for name in COMPONENT_IDS:
            if name not in names:
                camera.set_string("ComponentSelector", name)
                if camera.get_boolean("ComponentEnable"):
                    camera.set_boolean("ComponentEnable", False)
        camera.gv_set_multipart(multipart)

    return setup


class ClientTookNoBuffers(Exception):
    """The client's stream handed back every buffer unfilled from its start."""


def acquire(ip, count, buffers=8, infos=None, frame_rate=None, retention_us=None, setup=None):
    """`count` buffers from the device at `ip`: (the parts of the first completed frames, frame
    ids, statuses seen); a part is (pixel format, width, height, component id, bytes). The
    stream's counters go into `infos` (a dict) when given; `retention_us` is how long the client
    waits for a block's missing packets; `setup` is called with the camera first."""
    # On a loaded machine the client's stream now and then starts before it takes its first
    # buffers and then ignores every packet (its counters show underruns). That says nothing of
    # the device: the acquisition starts again, from a new client, a few times at most.
    for _ in range(2):
        try:
            return acquire_once(ip, count, buffers, infos, frame_rate, retention_us, setup)
        except ClientTookNoBuffers:
            if infos is not None:
                infos.clear()
    return acquire_once(ip, count, buffers, infos, frame_rate, retention_us, setup)


def acquire_once(ip, count, buffers, infos, frame_rate, retention_us, setup):
    camera = Aravis.Camera.new(ip)
    if setup is not None:
        setup(camera)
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
                # Handed back unfilled, which says nothing of the device: handed in again.
                cleared += 1
                if cleared == 100:
                    if not statuses:
                        raise ClientTookNoBuffers()
                    raise AssertionError("the client stopped taking its buffers")
                stream.push_buffer(buffer)
                continue
            statuses.append(buffer.get_status())
            if buffer.get_status() == Aravis.BufferStatus.SUCCESS:
                ids.append(buffer.get_frame_id())
                if len(frames) < 3:
                    frames.append([part(buffer, i) for i in range(buffer.get_n_parts())])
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


def part(buffer, index):
    return (
        buffer.get_part_pixel_format(index),
        buffer.get_part_width(index),
        buffer.get_part_height(index),
        buffer.get_part_component_id(index),
        bytes(buffer.get_part_data(index)),
    )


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
    for parts in frames:
        assert len(parts) == 1
        pixel_format, width, height, _, data = parts[0]
        assert pixel_format == RANGE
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


@pytest.mark.parametrize("multipart", [False, True], ids=["image", "multi-part"])
def test_blocks_complete_through_resends_when_every_37th_packet_is_lost(emulated, multipart):
    lossy = Bridge(emulated.ip, ["--drop-every", "37"])
    components = ["Range", "Intensity"] if multipart else ["Range"]
    try:
        with pavex.Camera(emulated.ip) as camera:
            frame = camera.capture()
        expected = [frame.depth.astype("<f4").tobytes(), frame.image.tobytes()]
        infos = {}
        # Blocks waiting for their resends hold their buffers meanwhile: enough of them that
        # the client never runs out, and time enough for a resend on a loaded machine.
        frames, ids, statuses = acquire(
            lossy.ip,
            200,
            buffers=64,
            infos=infos,
            frame_rate=250,
            retention_us=1_000_000,
            setup=enable_components(components, multipart),
        )
    finally:
        lossy.stop()
    assert failures(statuses, ids) == [], infos
    # Multi-part blocks have 64-bit ids: no wrap-around to 1 in sight.
    assert {(b - a) % 65536 for a, b in zip(ids, ids[1:])} == {1}
    # 46 packets a block (58 with the Intensity part): every block lost at least one, asked for
    # it again and was completed with it. (The client counts the resent packets it received only
    # for image blocks.)
    assert infos["n_resend_requests"] >= 200, infos
    if not multipart:
        assert infos["n_resent_packets"] >= 200, infos
    assert infos.get("n_missing_packets", 0) == 0, infos
    for parts in frames:
        assert [data for *_, data in parts] == expected[: len(components)]


# Per capture mode: the component beside Range, its pixel format, and the reference image from
# the pavex package's frame (B, G, R there; R, G, B on the wire).
MODES = {
    0: ("Intensity", MONO8, lambda image: image),
    1: ("Colour", RGB8, lambda image: image[..., ::-1]),
    2: ("Colour", RGB8, lambda image: image[..., ::-1]),
}


def reference(emulated, mode):
    with pavex.Camera(emulated.ip) as camera:
        camera.capture_mode = mode
        frame = camera.capture()
    _, _, to_wire = MODES[mode]
    return frame.depth.astype("<f4").tobytes(), np.ascontiguousarray(to_wire(frame.image))


@pytest.mark.parametrize("mode", sorted(MODES))
def test_multi_part_frames_equal_the_depth_and_image_of_the_same_frame(emulated, mode):
    component, pixel_format, _ = MODES[mode]
    depth, image = reference(emulated, mode)
    assert np.unique(image).size > 10, "a scene, not a constant"
    served = Bridge(emulated.ip, ["--capture-mode", str(mode)])
    try:
        camera = Aravis.Camera.new(served.ip)
        assert camera.gv_is_multipart_supported()
        # The other image of the mode is not there: enabling it is a write error.
        other = "Colour" if component == "Intensity" else "Intensity"
        camera.set_string("ComponentSelector", other)
        with pytest.raises(GLib.Error):
            camera.set_boolean("ComponentEnable", True)
        del camera
        infos = {}
        frames, ids, statuses = acquire(
            served.ip, 3, infos=infos, setup=enable_components(["Range", component], True)
        )
    finally:
        served.stop()
    assert failures(statuses, ids) == [], infos
    height, width = image.shape[:2]
    for parts in frames:
        assert [p[:4] for p in parts] == [
            (RANGE, width, height, COMPONENT_IDS["Range"]),
            (pixel_format, width, height, COMPONENT_IDS[component]),
        ]
        assert parts[0][4] == depth
        assert parts[1][4] == image.tobytes()


@pytest.mark.parametrize(
    "mode, components",
    [(0, ["Intensity"]), (1, ["Colour"]), (0, ["Range", "Intensity"])],
    ids=["intensity", "colour", "range-first"],
)
def test_without_multi_part_the_first_enabled_component_comes_as_an_image(
    emulated, mode, components
):
    depth, image = reference(emulated, mode)
    served = Bridge(emulated.ip, ["--capture-mode", str(mode)])
    try:
        frames, ids, statuses = acquire(
            served.ip, 3, setup=enable_components(components, False)
        )
    finally:
        served.stop()
    assert failures(statuses, ids) == []
    height, width = image.shape[:2]
    first = components[0]
    expected_format = RANGE if first == "Range" else MODES[mode][1]
    for parts in frames:
        assert len(parts) == 1
        assert parts[0][:3] == (expected_format, width, height)
        assert parts[0][4] == (depth if first == "Range" else image.tobytes())
