"""Type stub of the pavex package (the extension pavex._pavex)."""

from types import TracebackType
from typing import Callable, Dict, List, Literal, Optional, Tuple, Type

import numpy as np
import numpy.typing as npt

class Error(RuntimeError):
    """A failed camera or network operation; ``code`` is its result code."""

    code: int

class Frame:
    """One capture; its arrays are read-only views that keep the frame alive."""

    @property
    def depth(self) -> npt.NDArray[np.float32]:
        """Depth in millimetres, shape (H, W)."""
    @property
    def image(self) -> npt.NDArray[np.uint8]:
        """(H, W) in mode 0, (H, W, 3) B, G, R in modes 1 and 2."""
    @property
    def points(self) -> npt.NDArray[np.float32]:
        """Point cloud, shape (H, W, 3)."""
    @property
    def height_map(self) -> npt.NDArray[np.float32]:
        """Heights above the standard plane, shape (H, W)."""
    @property
    def timestamp(self) -> str: ...
    @property
    def status(self) -> int: ...
    @property
    def mode(self) -> int: ...

class DiscoveredCamera:
    """A camera that answered discovery."""

    @property
    def mac(self) -> str: ...
    @property
    def ip(self) -> str: ...
    @property
    def type(self) -> str: ...
    @property
    def local_ip(self) -> str: ...
    @property
    def interface(self) -> str: ...

class Camera:
    """A connected camera; a context manager that disconnects on exit."""

    def __init__(self, ip: str) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Camera": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> Literal[False]: ...
    @property
    def is_open(self) -> bool: ...
    @property
    def ip(self) -> str: ...
    capture_mode: int
    @property
    def capture_resolution(self) -> Tuple[int, int]: ...
    def capture(self, exposures: int = 1) -> Frame: ...
    exposure: float
    gain: float
    gamma: float
    rgb_exposure: float
    rgb_gain: float
    rgb_auto_exposure: bool
    confidence: float
    led_current: int
    smoothing: int
    @property
    def firmware_version(self) -> str: ...
    @property
    def product_info(self) -> str: ...
    @property
    def mac_address(self) -> str: ...
    @property
    def temperature(self) -> float: ...
    @property
    def gray_resolution(self) -> Tuple[int, int]: ...
    @property
    def rgb_resolution(self) -> Tuple[int, int]: ...
    @property
    def calibration(self) -> Dict[str, npt.NDArray[np.float32]]: ...
    def pose_gray_to_rgb(
        self, rotation: npt.ArrayLike, translation: npt.ArrayLike
    ) -> Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32]]: ...
    def pose_rgb_to_gray(
        self, rotation: npt.ArrayLike, translation: npt.ArrayLike
    ) -> Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32]]: ...

def discover() -> List[DiscoveredCamera]: ...
def get_network(mac: str) -> DiscoveredCamera: ...
def set_ip(mac: str, ip: str) -> str: ...
def set_dhcp(mac: str) -> None: ...
def set_log_destination(path: str) -> None:
    """Where the camera library writes its log: a folder (pavex_log.log inside it), a file,
    or "" for pavex_log.log in the working directory; pavex.Error (-7) if it cannot be written."""
def set_log_callback(
    callback: Optional[Callable[[str, str], None]], minimum: str = "trace"
) -> None:
    """callback(level, text) hears every later line of the camera library's log at ``minimum``
    or above (trace, debug, info, warning, error, fatal), on a thread of the library; None stops it."""
