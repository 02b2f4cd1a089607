"""Type stub of the pavex package (the extension pavex._pavex)."""

from types import TracebackType
from typing import Dict, List, Literal, Optional, Tuple, Type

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
