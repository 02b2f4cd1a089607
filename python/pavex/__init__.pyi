"""Type stub of the pavex package (the extension pavex._pavex)."""

from types import TracebackType
from typing import Callable, Dict, List, Literal, Optional, Tuple, Type, Union

import numpy as np
import numpy.typing as npt

from . import handeye as handeye

class Error(RuntimeError):
    """A failed camera or network operation; ``code`` is its result code."""

    code: int

class Frame:
    """One capture; its arrays are writable views of memory the frame owns that keep the
    frame alive (``.copy()`` to keep one apart); points and height_map are computed on first
    use."""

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
    def timestamp(self) -> str:
        """When the host received the frame, ISO 8601 in UTC: '2026-12-16T01:44:02.068Z'."""
    @property
    def timestamp_ns(self) -> int:
        """The same as nanoseconds since the Unix epoch (UTC), from the host's system clock."""
    @property
    def monotonic_ns(self) -> int:
        """When the host received the frame on its monotonic clock, nanoseconds."""
    @property
    def requested_monotonic_ns(self) -> int:
        """When the capture was requested, on the same clock as monotonic_ns."""
    @property
    def sequence(self) -> int:
        """The frame's number among those its camera object captured, from 1."""
    @property
    def status(self) -> int: ...
    @property
    def mode(self) -> int: ...

class StreamStats:
    """Counts of a stream; once stopped, captured == delivered + dropped + queued."""

    @property
    def captured(self) -> int: ...
    @property
    def delivered(self) -> int: ...
    @property
    def dropped(self) -> int: ...
    @property
    def failed(self) -> int: ...
    @property
    def queued(self) -> int: ...

class Stream:
    """Frames captured continuously from a camera (Camera.stream); iterate or call next()."""

    def __enter__(self) -> "Stream": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> Literal[False]: ...
    def __iter__(self) -> "Stream": ...
    def __next__(self) -> Frame: ...
    def next(self, timeout: Optional[float] = None) -> Optional[Frame]:
        """The oldest queued frame within `timeout` seconds, or None."""
    def stop(self) -> None: ...
    @property
    def running(self) -> bool: ...
    @property
    def state(self) -> Literal["streaming", "camera lost", "resumed", "stopped"]: ...
    @property
    def stats(self) -> StreamStats: ...

class FrameSet:
    """One frame per camera of a group, in the group's order."""

    @property
    def frames(self) -> List[Optional[Frame]]: ...
    @property
    def errors(self) -> List[str]: ...
    @property
    def complete(self) -> bool: ...
    @property
    def missing(self) -> List[int]: ...
    @property
    def request_spread_ns(self) -> int: ...
    @property
    def receive_spread_ns(self) -> int: ...

class SettingInfo:
    """A camera setting as the settings table has it."""

    @property
    def name(self) -> str: ...
    @property
    def type(self) -> Literal["float", "int", "bool", "list"]: ...
    @property
    def minimum(self) -> float: ...
    @property
    def maximum(self) -> float: ...
    @property
    def unit(self) -> str: ...
    @property
    def description(self) -> str: ...

class DiscoveredCamera:
    """A camera that answered discovery, with its whole address."""

    @property
    def mac(self) -> str:
        """Its MAC address."""
    @property
    def ip(self) -> str:
        """Its IPv4 address."""
    @property
    def netmask(self) -> str:
        """Its netmask (empty when it did not say)."""
    @property
    def gateway(self) -> str:
        """Its gateway; '0.0.0.0' for none (empty when it did not say)."""
    @property
    def type(self) -> str:
        """Its type as it reports it."""
    @property
    def local_ip(self) -> str:
        """The local address of the interface that saw it (empty: none)."""
    @property
    def interface(self) -> str:
        """The name of the local interface that saw it."""
    @property
    def outside_subnet(self) -> bool:
        """True when it lies outside that interface's subnet (unreachable by IP)."""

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
    def capture(self, exposures: int = 1) -> Frame:
        """One frame; exposures 1, or 2 to 5 for HDR."""
    def stream(
        self,
        queue: int = 4,
        policy: Literal["all", "latest", "oldest"] = "latest",
        exposures: int = 1,
        frame_limit: int = 0,
        on_frame: Optional[Callable[[Frame], None]] = None,
        on_state: Optional[Callable[[str], None]] = None,
    ) -> Stream:
        """Starts a stream in the current capture mode."""
    def get_setting(self, name: str) -> str:
        """The setting as text."""
    def set_setting(self, name: str, value: Union[str, float, int, bool]) -> None:
        """Sets from text or a typed value; out of range raises pavex.Error (code -7)."""
    def enable_reconnect(
        self,
        on_state: Optional[Callable[[str], None]] = None,
        initial_delay: float = 0.1,
        max_delay: float = 5.0,
    ) -> None:
        """Reconnect after a drop and send every setting again."""
    # One property per setting of pavex.settings().
    exposure: float
    gain: float
    gamma: float
    rgb_exposure: float
    rgb_gain: float
    rgb_auto_exposure: bool
    confidence: float
    led_current: int
    smoothing: int
    depth_filter: bool
    depth_filter_threshold: float
    radius_filter: bool
    radius_filter_radius: float
    radius_filter_min_points: int
    hdr: List[Tuple[int, int]]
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

def settings() -> List[SettingInfo]:
    """Every camera setting."""

def discover() -> List[DiscoveredCamera]:
    """The cameras that answer discovery on the local networks.

    Raises Error (code -8) when the network cannot be searched: no interface up, or the
    client port cannot be opened. An empty list means the question was asked and nobody
    answered. Runs without the GIL and writes nothing to the console.
    """

def get_network(mac: str) -> DiscoveredCamera:
    """The camera with this MAC, with its whole address (ip, netmask, gateway, type, interface).

    Raises Error (code -1) when it does not answer, -8 when the network cannot be searched.
    """

def set_ip(mac: str, ip: str, netmask: str = "", gateway: str = "") -> str:
    """Gives the camera with this MAC a static address; returns the confirmed address.

    The netmask and gateway go along when given; without a gateway, the camera's own is
    cleared (0.0.0.0) when it would fall outside the new subnet. Refusals raise Error with
    codes -1000 to -1006; the camera is then left as it was.
    """

def set_dhcp(mac: str) -> None:
    """Switches the camera with this MAC to an automatic (DHCP) address."""

def set_log_destination(path: str) -> None:
    """Where the camera library writes its log: a folder (pavex_log.log inside it), a file,
    or "" for pavex_log.log in the working directory; pavex.Error (-7) if it cannot be written."""
def set_log_callback(
    callback: Optional[Callable[[str, str], None]], minimum: str = "trace"
) -> None:
    """callback(level, text) hears every later line of the camera library's log at ``minimum``
    or above (trace, debug, info, warning, error, fatal), on a thread of the library; None stops it."""

class CameraGroup:
    """Several cameras captured together for one request."""

    def __init__(self, ips: List[str]) -> None: ...
    def __len__(self) -> int: ...
    def capture(self, exposures: int = 1) -> FrameSet: ...
    def camera(self, index: int) -> Camera: ...
