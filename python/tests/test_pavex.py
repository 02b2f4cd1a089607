"""The pavex package against emulated cameras on loopback addresses of their own."""

import ast
import gc
import os
import pathlib
import threading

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
        frame = cam.capture()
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
    assert isinstance(frame.timestamp, str) and frame.timestamp
    assert frame.status == 0


def test_arrays_view_the_frame_and_keep_it_alive(emulated):
    with pavex.Camera(emulated.ip) as cam:
        cam.capture_mode = 1
        frame = cam.capture()
        expected = frame.points.copy()
        # Each access is a view of the same memory, not a copy.
        assert np.shares_memory(frame.points, frame.points)
        assert not frame.points.flags.writeable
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
        configs_before = emulated.request_count(SYSTEM_CONFIG)
        # The frame status answer is held back, so the capture waits after the frame arrived
        # and before it asks for the height map's plane.
        emulated.delay(FRAME_STATUS, 2000)
        seen = []

        def watch():
            while emulated.request_count(GET_FRAME_GRAY) == 0:
                pass
            seen.append(emulated.request_count(SYSTEM_CONFIG) == configs_before)

        watcher = threading.Thread(target=watch)
        watcher.start()
        cam.capture()
        watcher.join()
    assert seen == [True], "the watcher ran only after the capture returned"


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
    assert set(declared) == set(pavex.__all__)
    for name in pavex.__all__:
        assert getattr(pavex, name).__doc__, name
    # The stub's members of each class are what the class has, each with a docstring.
    for cls in (pavex.Camera, pavex.Frame, pavex.DiscoveredCamera):
        public = {member for member in vars(cls) if not member.startswith("_")}
        assert public == {m for m in declared[cls.__name__] if not m.startswith("_")}, cls
        for member in public:
            assert getattr(cls, member).__doc__, f"{cls.__name__}.{member}"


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
