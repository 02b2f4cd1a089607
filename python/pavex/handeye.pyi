from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

Pose = npt.NDArray[np.float64]  # (4, 4), millimetres

class Solution:
    setup: str
    method: str
    refined: bool
    camera: Pose
    board: Pose
    poses: List[Dict[str, Any]]
    residuals: Dict[str, float]
    outliers: List[int]
    methods: List[Dict[str, Any]]
    similar_pairs: List[Tuple[int, int, float]]
    def report_json(
        self,
        input_files: Sequence[str] = ...,
        camera_frame: str = "gray",
        capture_names: Sequence[str] = ...,
    ) -> str: ...
    def eye_hand_info(self, ip: str, gray_camera: bool = True) -> str: ...

def read_pose_file(path: str) -> Tuple[List[Pose], str, str]: ...
def pose_from_numbers(numbers: Sequence[float], units: str, rotation: str) -> Pose: ...
def pose_file_json(poses: Sequence[npt.ArrayLike], units: str, rotation: str) -> str: ...
def board_pose(
    image: npt.ArrayLike,
    board: int,
    intrinsic: npt.ArrayLike,
    distortion: Sequence[float] = ...,
) -> Optional[Pose]: ...
def solve(
    robot_poses: Sequence[npt.ArrayLike],
    board_poses: Sequence[npt.ArrayLike],
    setup: Literal["eye-in-hand", "eye-to-hand"],
    methods: Sequence[str] = ...,
    drop_outliers: bool = False,
    refine: bool = True,
) -> Solution: ...
