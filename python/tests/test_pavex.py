"""The pavex package against emulated cameras on loopback addresses of their own."""

import ast
import datetime
import gc
import os
import pathlib
import threading
import time

import numpy as np
import pytest

import pavex
import pavex_testing

# Command codes of the camera protocol the tests inject faults into or count.
DISCONNECT = 10000002
FRAME_STATUS = 10000033
SYSTEM_CONFIG = 10000110
GET_FRAME_GRAY = 12000001
SET_EXPOSURE = 13200002
TEMPERATURE = 10000008
FIRMWARE = 10000019
GET_EXPOSURE = 13100002
GET_DEPTH_FILTER = 13100018
SET_LED_CURRENT = 13200000
SET_MIXED_HDR = 13200009
SET_DEPTH_FILTER = 13200018
REJECTED = 20000002

# No emulated camera serves here: they take addresses 127.0.x.y.
NOBODY_SERVES = "127.255.255.254"

GRAY = (64, 40)
RGB = (82, 51)  # odd: the half colour view rounds down to 41 x 25


@pytest.fixture
def emulated():
    camera = pavex_testing.EmulatedCamera(*GRAY, *RGB)
    yield camera
    camera.stop()


@pytest.mark.parametrize(
    "mode, shape, image_shape",
    [
        (0, (40, 64), (40, 64)),
        (1, (25, 41), (25, 41, 3)),
        (2, (51, 82), (51, 82, 3)),
    ],
)
def test_frames_equal_what_the_interface_returns(emulated, mode, shape, image_shape):
    with pavex.Camera(emulated.ip) as cam:
        cam.capture_mode = mode
        assert cam.capture_mode == mode
        assert cam.capture_resolution == (shape[1], shape[0])
        before = time.time_ns()
        frame = cam.capture()
        after = time.time_ns()
    reference = pavex_testing.reference_capture(emulated.ip, mode)

    assert frame.mode == mode
    assert frame.depth.dtype == np.float32 and frame.depth.shape == shape
    assert frame.height_map.dtype == np.float32 and frame.height_map.shape == shape
    assert frame.points.dtype == np.float32 and frame.points.shape == shape + (3,)
    assert frame.image.dtype == np.uint8 and frame.image.shape == image_shape
    assert np.count_nonzero(frame.depth) > 0, "the emulated scene has depth"
    np.testing.assert_array_equal(frame.depth, reference["depth"])
    np.testing.assert_array_equal(frame.points, reference["points"])
    np.testing.assert_array_equal(frame.height_map, reference["height_map"])
    # The interface gives colour as R, G, B; frames hold B, G, R.
    expected_image = reference["image"] if mode == 0 else reference["image"][..., ::-1]
    np.testing.assert_array_equal(frame.image, expected_image)
    # The host's receive time, as a number and as ISO 8601 text in UTC saying the same.
    assert before <= frame.timestamp_ns <= after
    stamp = datetime.datetime.fromisoformat(frame.timestamp.replace("Z", "+00:00"))
    assert stamp.utcoffset() == datetime.timedelta(0)
    assert frame.timestamp.endswith("Z") and frame.timestamp[19] == "."
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    assert stamp == epoch + datetime.timedelta(milliseconds=frame.timestamp_ns // 1_000_000)
    assert frame.status == 0


def test_arrays_view_the_frame_and_keep_it_alive(emulated):
    with pavex.Camera(emulated.ip) as cam:
        cam.capture_mode = 1
        frame = cam.capture()
        expected = frame.points.copy()
        # Each access is a view of the same memory, not a copy, and may be written.
        assert np.shares_memory(frame.points, frame.points)
        depth = frame.depth
        depth[depth > 1000] = 0
        assert np.count_nonzero(frame.depth > 1000) == 0
        points = frame.points
        del frame
        gc.collect()
        # Other frames now take the memory a released frame would have given back.
        others = [cam.capture() for _ in range(3)]
        np.testing.assert_array_equal(points, expected)
        assert len(others) == 3


def test_errors_carry_their_result_codes(emulated):
    with pavex.Camera(emulated.ip) as cam:
        emulated.reply(SET_EXPOSURE, REJECTED)
        with pytest.raises(pavex.Error) as refused:
            cam.exposure = 12.5
        assert refused.value.code == -3
        assert "exposure" in str(refused.value)
        with pytest.raises(pavex.Error) as out_of_range:
            cam.capture_mode = 3
        assert out_of_range.value.code == -7

    with pytest.raises(pavex.Error) as unreachable:
        pavex.Camera(NOBODY_SERVES)
    assert unreachable.value.code == -1
    assert isinstance(unreachable.value, RuntimeError)


def test_context_manager_disconnects(emulated):
    with pavex.Camera(emulated.ip) as cam:
        cam.exposure = 20.0
        assert cam.exposure == 20.0
        assert cam.is_open
        assert emulated.request_count(DISCONNECT) == 0
    assert not cam.is_open
    # The camera records a request once it has answered it, maybe after the exit returned.
    assert emulated.wait_for_requests(DISCONNECT, 1)
    assert emulated.request_count(DISCONNECT) == 1
    with pytest.raises(pavex.Error) as closed:
        cam.capture()
    assert closed.value.code == -4


def test_device_facts_and_poses(emulated):
    with pavex.Camera(emulated.ip) as cam:
        assert cam.gray_resolution == GRAY
        assert cam.rgb_resolution == RGB
        assert cam.mac_address == "02:50:56:45:58:01"
        assert cam.firmware_version and cam.product_info
        calibration = cam.calibration
        assert calibration["intrinsic"].shape == (3, 3)
        assert calibration["extrinsic"].shape == (4, 4)
        rotation = np.eye(3, dtype=np.float32)
        translation = np.array([10.0, -5.0, 300.0], dtype=np.float32)
        to_rgb = cam.pose_gray_to_rgb(rotation, translation)
        back = cam.pose_rgb_to_gray(*to_rgb)
        assert not np.allclose(to_rgb[1], translation), "the two cameras are apart"
        np.testing.assert_allclose(back[0], rotation, atol=1e-4)
        np.testing.assert_allclose(back[1], translation, atol=1e-2)
        with pytest.raises(pavex.Error):
            cam.pose_gray_to_rgb(np.eye(2), translation)


def test_another_thread_runs_during_a_capture(emulated):
    with pavex.Camera(emulated.ip) as cam:
        # The frame status answer is held back, so the capture waits after the frame arrived.
        emulated.delay(FRAME_STATUS, 2000)
        capture_done = threading.Event()
        seen = []

        def watch():
            while emulated.request_count(GET_FRAME_GRAY) == 0:
                pass
            seen.append(not capture_done.is_set())

        watcher = threading.Thread(target=watch)
        watcher.start()
        cam.capture()
        capture_done.set()
        watcher.join()
    assert seen == [True], "the watcher ran only after the capture returned"


def _ticks_during(action):
    """How often a thread of this process ticked (every 10 ms) while `action` ran."""
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.01)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        action()
    finally:
        stop.set()
        thread.join()
    return len(ticks)


@pytest.mark.parametrize(
    "read",
    [
        lambda cam: cam.temperature,
        lambda cam: cam.firmware_version,
        lambda cam: cam.exposure,
        lambda cam: cam.get_setting("depth-filter"),
    ],
)
def test_a_ticker_runs_while_a_property_waits_for_the_camera(emulated, read):
    with pavex.Camera(emulated.ip) as cam:
        for command in (TEMPERATURE, FIRMWARE, GET_EXPOSURE, GET_DEPTH_FILTER):
            emulated.delay(command, 1000)
        ticks = _ticks_during(lambda: read(cam))
    assert ticks > 5, "the ticker stood still while the property waited"


def test_is_open_does_not_wait_for_a_capture_with_the_gil(emulated):
    cam = pavex.Camera(emulated.ip)
    emulated.delay(FRAME_STATUS, 1000)
    capturing = threading.Thread(target=cam.capture)
    capturing.start()
    while emulated.request_count(GET_FRAME_GRAY) == 0:
        pass
    answers = []
    ticks = _ticks_during(lambda: answers.append((cam.is_open, cam.ip)))
    capturing.join()
    assert answers == [(True, emulated.ip)]
    assert ticks > 5, "is_open held the GIL while the capture ran"
    # An unclosed camera is closed by its destructor, also without the GIL.
    del cam
    gc.collect()
    assert emulated.wait_for_requests(DISCONNECT, 1)


def test_settings_come_from_one_table(emulated):
    infos = pavex.settings()
    names = [info.name for info in infos]
    assert {"exposure", "depth-filter", "radius-filter-radius", "hdr"} <= set(names)
    exposure = next(info for info in infos if info.name == "exposure")
    assert (exposure.type, exposure.minimum, exposure.maximum, exposure.unit) == (
        "float", 8.0, 1000000.0, "us")
    with pavex.Camera(emulated.ip) as cam:
        for info in infos:
            # Every setting is a typed property of the camera.
            value = getattr(cam, info.name.replace("-", "_"))
            expected = {"float": float, "int": int, "bool": bool, "list": list}[info.type]
            assert isinstance(value, expected), info.name
        cam.depth_filter = True
        cam.depth_filter_threshold = 2.5
        cam.radius_filter_min_points = 12
        cam.hdr = [(1000, 500), (2000, 800)]
        assert emulated.wait_for_requests(SET_MIXED_HDR, 1)
        assert cam.depth_filter is True
        assert cam.depth_filter_threshold == 2.5
        assert cam.radius_filter_min_points == 12
        assert cam.hdr == [(1000, 500), (2000, 800)]
        assert cam.get_setting("hdr") == "1000:500,2000:800"
        cam.set_setting("gain", "2.5")
        cam.set_setting("led-current", 700)
        assert emulated.wait_for_requests(SET_LED_CURRENT, 1)
        assert cam.gain == 2.5 and cam.led_current == 700


@pytest.mark.parametrize(
    "name, value",
    [
        ("exposure", float("nan")),
        ("exposure", float("inf")),
        ("exposure", 7.5),
        ("exposure", "nan"),
        ("led_current", 10.5),
        ("led_current", 1024),
        ("depth_filter", 2),
        ("gain", "high"),
        ("hdr", [(4, 500)]),
    ],
)
def test_bad_values_are_refused_before_anything_is_sent(emulated, name, value):
    with pavex.Camera(emulated.ip) as cam:
        emulated.clear_requests()
        with pytest.raises(pavex.Error) as refused:
            if isinstance(value, str):
                cam.set_setting(name.replace("_", "-"), value)
            else:
                setattr(cam, name, value)
        assert refused.value.code == -7
        assert emulated.commands() == []


def test_a_closed_camera_sends_nothing(emulated):
    cam = pavex.Camera(emulated.ip)
    cam.close()
    emulated.clear_requests()
    for read in (
        lambda: cam.exposure,
        lambda: cam.temperature,
        lambda: cam.firmware_version,
        lambda: cam.get_setting("hdr"),
        lambda: cam.capture(),
    ):
        with pytest.raises(pavex.Error) as closed:
            read()
        assert closed.value.code == -4
    assert emulated.commands() == []


@pytest.mark.parametrize("exposures", [-1, 0, 6, 99])
def test_exposure_counts_the_camera_cannot_take_are_refused(emulated, exposures):
    with pavex.Camera(emulated.ip) as cam:
        emulated.clear_requests()
        with pytest.raises(pavex.Error) as refused:
            cam.capture(exposures=exposures)
        assert refused.value.code == -7
        assert emulated.commands() == []


def test_a_capture_asks_only_for_its_frame(emulated):
    with pavex.Camera(emulated.ip) as cam:
        emulated.clear_requests()
        frame = cam.capture()
        assert frame.height_map.shape == (40, 64)
        assert emulated.wait_for_requests(GET_FRAME_GRAY, 1)
        assert emulated.wait_for_requests(FRAME_STATUS, 1)
        assert emulated.commands() == [GET_FRAME_GRAY, FRAME_STATUS]


def test_reconnection_reports_its_states_and_sends_settings_again(emulated):
    states = []
    with pavex.Camera(emulated.ip) as cam:
        cam.enable_reconnect(on_state=states.append, initial_delay=0.01, max_delay=0.2)
        cam.exposure = 33.0
        cam.depth_filter = True
        emulated.stop()
        while "reconnecting" not in states:
            threading.Event().wait(0.01)
        emulated.clear_requests()
        assert emulated.start()
        while "reconnected" not in states:
            threading.Event().wait(0.01)
        assert emulated.wait_for_requests(SET_DEPTH_FILTER, 1)
        assert emulated.request_count(SET_EXPOSURE) == 1
        assert cam.capture().depth.shape == (40, 64)
    assert states[0] == "lost" and states[-1] == "reconnected"


def _resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_captures_do_not_grow_memory_or_descriptors(emulated):
    with pavex.Camera(emulated.ip) as cam:
        def capture_and_read():
            frame = cam.capture()
            total = float(frame.depth.sum()) + float(frame.points[..., 2].sum())
            return total + int(frame.image.sum()) + float(frame.height_map.sum())

        for _ in range(50):
            capture_and_read()
        gc.collect()
        rss_before = _resident_bytes()
        fds_before = len(os.listdir("/proc/self/fd"))
        for _ in range(500):
            capture_and_read()
        gc.collect()
        rss_growth = _resident_bytes() - rss_before
        fds_after = len(os.listdir("/proc/self/fd"))
    frame_bytes = GRAY[0] * GRAY[1] * (4 + 1 + 12 + 4)
    # Keeping every frame would add 500 frames; allow far less than that.
    assert rss_growth < 100 * frame_bytes, rss_growth
    # The camera runs in this process: at either count a heartbeat exchange may hold a socket
    # on each side, and the camera closes finished connections lazily. A descriptor kept per
    # capture would add 500.
    assert fds_after - fds_before < 10, (fds_before, fds_after)


def test_stub_and_docstrings_cover_the_package():
    stub = ast.parse(pathlib.Path(pavex.__file__).with_name("__init__.pyi").read_text())
    declared = {}
    for node in stub.body:
        if isinstance(node, ast.ClassDef):
            declared[node.name] = {
                item.name if isinstance(item, ast.FunctionDef) else item.target.id
                for item in node.body
                if isinstance(item, (ast.FunctionDef, ast.AnnAssign))
            }
        elif isinstance(node, ast.FunctionDef):
            declared[node.name] = set()
        elif isinstance(node, ast.ImportFrom) and node.module is None:
            # A submodule with its own stub (checked by its own tests).
            declared.update({alias.name: set() for alias in node.names})
    assert set(declared) == set(pavex.__all__)
    for name in pavex.__all__:
        assert getattr(pavex, name).__doc__, name
    # The stub's members of each class are what the class has, each with a docstring.
    for cls in (
        pavex.Camera,
        pavex.Frame,
        pavex.DiscoveredCamera,
        pavex.Stream,
        pavex.StreamStats,
        pavex.FrameSet,
        pavex.CameraGroup,
    ):
        public = {member for member in vars(cls) if not member.startswith("_")}
        assert public == {m for m in declared[cls.__name__] if not m.startswith("_")}, cls
        for member in public:
            assert getattr(cls, member).__doc__, f"{cls.__name__}.{member}"


def test_a_stream_iterates_and_stops_at_the_end_of_its_with_block(emulated):
    with pavex.Camera(emulated.ip) as cam:
        cam.capture_mode = 1
        single = cam.capture()
        frames = []
        with cam.stream(queue=2, policy="latest") as stream:
            for frame in stream:
                frames.append(frame)
                if len(frames) == 5:
                    break
        assert not stream.running
        assert stream.state == "stopped"
        stats = stream.stats
        assert stats.delivered == 5
        assert stats.captured == stats.delivered + stats.dropped + stats.queued
        for frame in frames:
            np.testing.assert_array_equal(frame.depth, single.depth)
            np.testing.assert_array_equal(frame.image, single.image)
            assert frame.requested_monotonic_ns <= frame.monotonic_ns
        sequences = [frame.sequence for frame in frames]
        assert sequences == sorted(sequences) and len(set(sequences)) == 5
        # The camera stays usable once its stream has stopped.
        assert cam.capture().depth.shape == (25, 41)


@pytest.mark.parametrize("policy", ["all", "latest", "oldest"])
def test_each_policy_with_a_slow_consumer_accounts_for_every_frame(emulated, policy):
    with pavex.Camera(emulated.ip) as cam:
        with cam.stream(queue=2, policy=policy) as stream:
            # The camera runs ahead of the consumer first, however slow this machine is: "all"
            # waits with a full queue, the others go on capturing.
            def ran_ahead():
                stats = stream.stats
                return stats.queued == 2 if policy == "all" else stats.captured >= 8

            deadline = time.monotonic() + 30.0
            while not ran_ahead() and time.monotonic() < deadline:
                time.sleep(0.005)
            assert ran_ahead(), stream.stats
            taken = []
            for _ in range(4):
                time.sleep(0.03)
                taken.append(stream.next(timeout=30.0).sequence)
        rest = []
        while (frame := stream.next(timeout=0)) is not None:
            rest.append(frame)
        stats = stream.stats
        assert stats.captured == stats.delivered + stats.dropped
        assert stats.delivered == len(taken) + len(rest)
        if policy == "all":
            assert taken == [1, 2, 3, 4]
        else:
            assert stats.dropped > 3, stats


def test_stream_arrays_keep_their_frame_while_the_stream_reuses_buffers(emulated):
    with pavex.Camera(emulated.ip) as cam:
        with cam.stream(queue=1, policy="latest") as stream:
            first = stream.next(timeout=30.0)
            depth = first.depth
            depth[:] = -1.0  # a mark the scene never has
            del first
            for _ in range(30):
                stream.next(timeout=30.0)
        assert np.all(depth == -1.0), "the view's frame was reused while the view lived"


def test_a_callback_stream_hears_frames_on_its_own_thread(emulated):
    with pavex.Camera(emulated.ip) as cam:
        heard = []
        done = threading.Event()

        def on_frame(frame):
            heard.append((threading.get_ident(), frame.sequence, frame.depth.shape))
            if len(heard) == 3:
                done.set()

        states = []
        with cam.stream(on_frame=on_frame, on_state=states.append, frame_limit=3) as stream:
            assert done.wait(30.0)
            assert stream.next(timeout=0) is None, "a callback stream has no queue"
        assert [sequence for _, sequence, _ in heard] == [1, 2, 3]
        assert all(thread != threading.get_ident() for thread, _, _ in heard)
        assert states[-1] == "stopped"


def test_a_group_names_the_camera_that_refused_and_delivers_the_others(emulated):
    other = pavex_testing.EmulatedCamera(*GRAY, *RGB)
    try:
        group = pavex.CameraGroup([emulated.ip, other.ip])
        assert len(group) == 2
        other.reply(GET_FRAME_GRAY, REJECTED, uses=1)
        refused = group.capture()
        assert not refused.complete
        assert refused.missing == [1]
        assert refused.frames[1] is None and refused.errors[1]
        assert refused.frames[0].depth.shape == (40, 64) and refused.errors[0] == ""
        whole = group.capture()
        assert whole.complete and whole.request_spread_ns >= 0
        assert group.camera(1).ip == other.ip
        del group
        with pytest.raises(pavex.Error) as unreachable:
            pavex.CameraGroup([emulated.ip, NOBODY_SERVES])
        assert NOBODY_SERVES in str(unreachable.value)
    finally:
        other.stop()


HEARTBEAT = 30000001


def test_log_goes_to_the_chosen_folder_and_callback_never_to_the_console(
    emulated, tmp_path, capfd, monkeypatch
):
    heard = []
    unraisable = []
    monkeypatch.setattr("sys.unraisablehook", unraisable.append)

    def hear(level, text):
        heard.append((level, text))
        if text.startswith("heart beat"):
            raise ValueError("a faulty callback")

    pavex.set_log_destination(str(tmp_path))
    pavex.set_log_callback(hear)
    try:
        with pavex.Camera(emulated.ip) as cam:
            # Heartbeats log on the library's own thread while this one holds the GIL.
            assert emulated.wait_for_requests(HEARTBEAT, 2)
            cam.exposure = 12.0
    finally:
        pavex.set_log_callback(None)  # every line written so far has been heard
        pavex.set_log_destination("")
    assert ("info", "KsConnect: ") in heard
    assert ("trace", "heart beat: ") in heard
    assert all(isinstance(hook.exc_value, ValueError) for hook in unraisable)
    assert unraisable, "the callback's exception was not reported"
    assert "KsConnect: " in (tmp_path / "pavex_log.log").read_text()
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


def test_log_settings_refuse_what_cannot_work(tmp_path):
    with pytest.raises(pavex.Error) as refused:
        pavex.set_log_destination(str(tmp_path / "missing" / "x.log"))
    assert refused.value.code == -7
    with pytest.raises(pavex.Error):
        pavex.set_log_callback(print, minimum="loud")
    with pytest.raises(TypeError):
        pavex.set_log_callback(42)
