"""pavex.handeye: the binding of the hand-eye calibration on synthetic pose pairs."""

import json

import numpy as np
import pytest

import pavex
import pavex.handeye


def rotation(axis, degrees):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    a = np.radians(degrees)
    return np.eye(3) + np.sin(a) * k + (1 - np.cos(a)) * k @ k


def pose(axis, degrees, t):
    p = np.eye(4)
    p[:3, :3] = rotation(axis, degrees)
    p[:3, 3] = t
    return p


CAMERA = pose([0.1, -0.2, 1], 91, [42.5, -31.0, 118.0])  # in the flange
BOARD = pose([1, 0.05, 0.1], 178, [650, 40, -20])  # in the base


def scene(count=10, seed=4):
    rng = np.random.default_rng(seed)
    robot, seen = [], []
    for _ in range(count):
        view = pose(rng.normal(size=3), rng.uniform(5, 30), [*rng.uniform(-50, 50, 2), -500])
        flange = BOARD @ view @ np.linalg.inv(CAMERA)
        robot.append(flange)
        seen.append(np.linalg.inv(CAMERA) @ np.linalg.inv(flange) @ BOARD)
    return robot, seen


def test_solves_eye_in_hand_with_every_method():
    robot, seen = scene()
    solution = pavex.handeye.solve(robot, seen, "eye-in-hand")
    assert solution.setup == "eye-in-hand"
    np.testing.assert_allclose(solution.camera, CAMERA, atol=1e-6)
    np.testing.assert_allclose(solution.board, BOARD, atol=1e-5)
    assert len(solution.poses) == 10
    assert solution.residuals["max_translation_mm"] < 1e-6
    assert [m["method"] for m in solution.methods] == [
        "tsai", "park", "horaud", "andreff", "daniilidis", "shah", "li"]
    assert solution.outliers == []
    report = json.loads(solution.report_json(capture_names=[f"c{i}" for i in range(10)]))
    assert report["poses"][9]["name"] == "c9"
    info = solution.eye_hand_info("127.0.0.2").splitlines()
    assert info[0] == "127.0.0.2" and info[5] == "gray_to_rgb: true"
    np.testing.assert_allclose(np.array([row.split() for row in info[1:5]], float), solution.camera)


def test_an_outlier_is_named_and_dropped_on_request():
    robot, seen = scene(12)
    robot[5] = robot[5] @ pose([1, 0, 0], 1.5, [6, 0, 0])
    kept = pavex.handeye.solve(robot, seen, "eye-in-hand", methods=["tsai"])
    assert kept.outliers == [5] and not kept.poses[5]["dropped"]
    dropped = pavex.handeye.solve(robot, seen, "eye-in-hand", drop_outliers=True)
    assert dropped.outliers == [5] and dropped.poses[5]["dropped"]
    np.testing.assert_allclose(dropped.camera[:3, 3], CAMERA[:3, 3], atol=1e-3)


def test_pose_files_round_trip_in_every_form(tmp_path):
    robot, _ = scene(4)
    for units, form in [("m", "quaternion-wxyz"), ("mm", "euler-ZYX-deg"), ("mm", "rotvec")]:
        path = tmp_path / "poses.json"
        path.write_text(pavex.handeye.pose_file_json(robot, units, form))
        poses, read_units, read_form = pavex.handeye.read_pose_file(str(path))
        assert (read_units, read_form) == (units, form)
        np.testing.assert_allclose(poses, robot, atol=1e-9)
    turned = pavex.handeye.pose_from_numbers([0.1, 0, 0, 90, 0, 0], "m", "euler-ZYX-deg")
    np.testing.assert_allclose(turned, pose([0, 0, 1], 90, [100, 0, 0]), atol=1e-12)


@pytest.mark.parametrize(
    "call",
    [
        lambda: pavex.handeye.pose_from_numbers([0, 0, 0, 1, 0, 0, 0], "inch", "quaternion-wxyz"),
        lambda: pavex.handeye.pose_from_numbers([0, 0, 0, 0, 0, 0], "mm", "euler-deg"),
        lambda: pavex.handeye.solve(*scene(2), "eye-in-hand"),
        lambda: pavex.handeye.solve(*scene(), "eye-on-hand"),
        lambda: pavex.handeye.solve([np.eye(3)] * 3, [np.eye(4)] * 3, "eye-in-hand"),
    ],
)
def test_bad_input_raises_pavex_error_with_code_minus_7(call):
    with pytest.raises(pavex.Error) as raised:
        call()
    assert raised.value.code == -7


def test_a_pose_file_without_units_is_refused(tmp_path):
    path = tmp_path / "poses.json"
    path.write_text('{"rotation": "rotvec", "poses": [[0, 0, 0, 0, 0, 0]]}')
    with pytest.raises(pavex.Error, match="units.*never assumed"):
        pavex.handeye.read_pose_file(str(path))


def test_no_board_in_a_blank_image():
    image = np.full((200, 300), 40, np.uint8)
    assert pavex.handeye.board_pose(image, 20, np.eye(3) * [300, 300, 1]) is None


def test_stub_and_docstrings_cover_the_submodule():
    import ast
    import pathlib

    stub = ast.parse(pathlib.Path(pavex.__file__).with_name("handeye.pyi").read_text())
    functions = {n.name for n in stub.body if isinstance(n, ast.FunctionDef)}
    classes = {n.name: n for n in stub.body if isinstance(n, ast.ClassDef)}
    public = {name for name in vars(pavex.handeye) if not name.startswith("_")}
    assert public == functions | set(classes)
    for name in public:
        assert getattr(pavex.handeye, name).__doc__, name
    members = {
        item.name if isinstance(item, ast.FunctionDef) else item.target.id
        for item in classes["Solution"].body
        if isinstance(item, (ast.FunctionDef, ast.AnnAssign))
    }
    assert members == {m for m in vars(pavex.handeye.Solution) if not m.startswith("_")}
