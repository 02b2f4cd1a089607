// What the binding's source files share: how frames and cameras are held on the Python side.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "pavex/camera.hpp"

namespace pavex::python {

// Frames are shared so that arrays viewing them keep them alive through their base object.
using FramePtr = std::shared_ptr<pavex::Frame>;

// A Camera is destroyed without the GIL: closing it waits for the camera and for the
// reconnection thread, which may be waiting for the GIL to call on_state.
struct CameraDeleter {
  void operator()(pavex::Camera* camera) const {
    if (PyGILState_Check()) {
      pybind11::gil_scoped_release release;
      delete camera;
    } else {
      delete camera;
    }
  }
};
using CameraHolder = std::unique_ptr<pavex::Camera, CameraDeleter>;

// A Python value held by C++ code that may drop it on another thread: released with the GIL.
struct GilHeld {
  void operator()(pybind11::object* object) const {
    pybind11::gil_scoped_acquire acquire;
    delete object;
  }
};

// Binds pavex.Stream, pavex.StreamStats, pavex.FrameSet, pavex.CameraGroup and
// Camera.stream; after Camera and Frame.
void bindStream(pybind11::module_& m);

}  // namespace pavex::python
