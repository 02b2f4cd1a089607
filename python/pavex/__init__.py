"""Pavex 3D cameras from Python.

>>> import pavex
>>> with pavex.Camera("127.0.0.2") as cam:
...     cam.capture_mode = 1
...     frame = cam.capture()
...     frame.points.shape          # (H, W, 3), float32, a view of the frame's memory
...     cam.exposure = 15000        # settings as typed properties (see pavex.settings())
...     cam.set_setting("depth-filter", "on")
...     with cam.stream(queue=4, policy="latest") as frames:
...         for frame in frames:    # as they come; the next is received meanwhile
...             break

Failures raise pavex.Error; its ``code`` is the result code of the operation.
"""

import sys as _sys

from ._pavex import (
    Camera,
    CameraGroup,
    DiscoveredCamera,
    Error,
    Frame,
    FrameSet,
    SettingInfo,
    Stream,
    StreamStats,
    discover,
    get_network,
    handeye,
    set_dhcp,
    set_ip,
    set_log_callback,
    set_log_destination,
    settings,
)

__all__ = [
    "Camera",
    "CameraGroup",
    "DiscoveredCamera",
    "Error",
    "Frame",
    "FrameSet",
    "SettingInfo",
    "Stream",
    "StreamStats",
    "discover",
    "get_network",
    "handeye",
    "set_dhcp",
    "set_ip",
    "set_log_callback",
    "set_log_destination",
    "settings",
]

# `import pavex.handeye` finds the extension's submodule.
_sys.modules[__name__ + ".handeye"] = handeye
