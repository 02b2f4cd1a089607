// pavex._pavex: the Python binding of the C++ layer (pavex/camera.hpp; its network operations
// in network_binding.cpp). Frames' arrays are views of the memory the frame owns; network I/O
// and per-pixel work run without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "network_binding.h"
#include "pavex/camera.hpp"

namespace py = pybind11;

namespace {

using release_gil = py::call_guard<py::gil_scoped_release>;

// The Python class pavex.Error; set once at import.
PyObject* errorType = nullptr;

// Frames are shared so that arrays viewing them keep them alive through their base object.
using FramePtr = std::shared_ptr<pavex::Frame>;

// A view of `mat` as an array of `dtype` with the given trailing channel count; `owner` is the
// Python Frame, which the array keeps alive.
py::array view(const cv::Mat& mat, py::dtype dtype, int channels, py::handle owner) {
  std::vector<py::ssize_t> shape{mat.rows, mat.cols};
  std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(mat.step[0]),
                                   static_cast<py::ssize_t>(mat.elemSize())};
  if (channels > 1) {
    shape.push_back(channels);
    strides.push_back(static_cast<py::ssize_t>(mat.elemSize1()));
  }
  py::array array(dtype, shape, strides, mat.data, owner);
  // The frame's buffers are the capture's: the arrays are read-only views of them.
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

py::array_t<float> floats(const float* values, std::vector<py::ssize_t> shape) {
  py::array_t<float> array(shape);
  std::copy(values, values + array.size(), array.mutable_data());
  return array;
}

std::array<float, 9> rotationFrom(py::array_t<float, py::array::c_style | py::array::forcecast> a) {
  if (a.size() != 9) throw pavex::Error(pavex::kOutOfRange, "a rotation needs 3 x 3 values");
  std::array<float, 9> out{};
  std::copy(a.data(), a.data() + 9, out.begin());
  return out;
}

std::array<float, 3> translationFrom(
    py::array_t<float, py::array::c_style | py::array::forcecast> a) {
  if (a.size() != 3) throw pavex::Error(pavex::kOutOfRange, "a translation needs 3 values");
  std::array<float, 3> out{};
  std::copy(a.data(), a.data() + 3, out.begin());
  return out;
}

// (width, height) of a size read without the GIL.
template <typename Read>
py::tuple sizeTuple(Read read) {
  cv::Size size;
  {
    py::gil_scoped_release release;
    size = read();
  }
  return py::make_tuple(size.width, size.height);
}

py::tuple poseTuple(const pavex::Pose& pose) {
  return py::make_tuple(floats(pose.rotation.data(), {3, 3}), floats(pose.translation.data(), {3}));
}

// Settings as Python properties: name, getter, setter, docstring.
template <typename T>
void property(py::class_<pavex::Camera>& cls, const char* name, T (pavex::Camera::*getter)() const,
              void (pavex::Camera::*setter)(T), const char* doc) {
  cls.def_property(
      name,
      [getter](const pavex::Camera& camera) {
        py::gil_scoped_release release;
        return (camera.*getter)();
      },
      [setter](pavex::Camera& camera, T value) {
        py::gil_scoped_release release;
        (camera.*setter)(value);
      },
      doc);
}

}  // namespace

PYBIND11_MODULE(_pavex, m) {
  m.doc() = "Binding of the pavex camera SDK; use the package `pavex`.";

  errorType = PyErr_NewExceptionWithDoc(
      "pavex.Error",
      "A failed camera or network operation. `code` holds the result code (0 success, -1\n"
      "unreachable or transfer failure, -2 declined, -3 rejected, -4 not connected,\n"
      "-7 argument out of range, 1 the frame could not be fetched; -8 the network cannot be\n"
      "searched; -1000 to -1006 refused address changes).",
      PyExc_RuntimeError, nullptr);
  m.attr("Error") = py::handle(errorType);
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const pavex::Error& error) {
      py::object exception = py::reinterpret_borrow<py::object>(errorType)(error.what());
      exception.attr("code") = error.code();
      PyErr_SetObject(errorType, exception.ptr());
    }
  });

  py::class_<pavex::Frame, FramePtr>(m, "Frame",
                                     "One capture. Its arrays are read-only views of memory the "
                                     "frame owns; each keeps the frame alive.")
      .def_property_readonly(
          "depth",
          [](py::object self) {
            return view(self.cast<pavex::Frame&>().depth, py::dtype::of<float>(), 1, self);
          },
          "Depth in millimetres, float32, shape (H, W); 0 where there is none.")
      .def_property_readonly(
          "image",
          [](py::object self) {
            const cv::Mat& image = self.cast<pavex::Frame&>().image;
            return view(image, py::dtype::of<std::uint8_t>(), image.channels(), self);
          },
          "uint8 image: (H, W) in capture mode 0, (H, W, 3) in B, G, R order in modes 1 and 2.")
      .def_property_readonly(
          "points",
          [](py::object self) {
            return view(self.cast<pavex::Frame&>().points, py::dtype::of<float>(), 3, self);
          },
          "Point cloud, float32, shape (H, W, 3): x, y, z in millimetres per pixel.")
      .def_property_readonly(
          "height_map",
          [](py::object self) {
            return view(self.cast<pavex::Frame&>().heightMap, py::dtype::of<float>(), 1, self);
          },
          "Heights above the camera's standard plane, float32, shape (H, W).")
      .def_property_readonly(
          "timestamp", [](const pavex::Frame& frame) { return frame.timestamp; },
          "When the frame arrived, as the camera library writes it.")
      .def_property_readonly(
          "status", [](const pavex::Frame& frame) { return frame.status; },
          "The camera's frame status.")
      .def_property_readonly(
          "mode", [](const pavex::Frame& frame) { return static_cast<int>(frame.mode); },
          "The capture mode the frame was taken in (0, 1 or 2).");

  pavex::python::bindNetwork(m);

  py::class_<pavex::Camera> camera(
      m, "Camera",
      "A connected camera. Camera(ip) connects and raises pavex.Error when it cannot; use it\n"
      "as a context manager to disconnect on exit.");
  camera
      .def(py::init<const std::string&>(), py::arg("ip"), release_gil(),
           "Connects to the camera at `ip`.")
      .def("close", &pavex::Camera::close, release_gil(),
           "Disconnects; harmless when not connected.")
      .def("__enter__", [](py::object self) { return self; })
      .def(
          "__exit__",
          [](pavex::Camera& self, py::object, py::object, py::object) {
            py::gil_scoped_release release;
            self.close();
            return false;
          },
          "Disconnects.")
      .def_property_readonly("is_open", &pavex::Camera::isOpen, "True while connected.")
      .def_property_readonly("ip", &pavex::Camera::ip, "The camera's address.")
      .def_property(
          "capture_mode",
          [](const pavex::Camera& self) {
            py::gil_scoped_release release;
            return static_cast<int>(self.captureMode());
          },
          [](pavex::Camera& self, int mode) {
            py::gil_scoped_release release;
            self.setCaptureMode(static_cast<pavex::CaptureMode>(mode));
          },
          "0: gray view at the gray resolution; 1: colour view at half the colour resolution;\n"
          "2: colour view at the full colour resolution.")
      .def_property_readonly(
          "capture_resolution",
          [](const pavex::Camera& self) {
            return sizeTuple([&] { return self.captureResolution(); });
          },
          "(width, height) of the frames of the current capture mode.")
      .def(
          "capture",
          [](pavex::Camera& self, int exposures) {
            FramePtr frame;
            {
              py::gil_scoped_release release;
              frame = std::make_shared<pavex::Frame>(self.capture(exposures));
            }
            return frame;
          },
          py::arg("exposures") = 1,
          "Takes one frame (an HDR frame for exposures >= 2) sized for the current mode.");

  property<float>(camera, "exposure", &pavex::Camera::exposure, &pavex::Camera::setExposure,
                  "Exposure of the depth camera.");
  property<float>(camera, "gain", &pavex::Camera::gain, &pavex::Camera::setGain,
                  "Gain of the depth camera.");
  property<float>(camera, "gamma", &pavex::Camera::gamma, &pavex::Camera::setGamma,
                  "Gamma of the depth camera.");
  property<float>(camera, "rgb_exposure", &pavex::Camera::rgbExposure,
                  &pavex::Camera::setRgbExposure, "Exposure of the colour camera.");
  property<float>(camera, "rgb_gain", &pavex::Camera::rgbGain, &pavex::Camera::setRgbGain,
                  "Gain of the colour camera.");
  property<bool>(camera, "rgb_auto_exposure", &pavex::Camera::rgbAutoExposure,
                 &pavex::Camera::setRgbAutoExposure, "Automatic exposure of the colour camera.");
  property<float>(camera, "confidence", &pavex::Camera::confidence, &pavex::Camera::setConfidence,
                  "Confidence threshold of depth pixels.");
  property<int>(camera, "led_current", &pavex::Camera::ledCurrent, &pavex::Camera::setLedCurrent,
                "Projector LED current.");
  property<int>(camera, "smoothing", &pavex::Camera::smoothing, &pavex::Camera::setSmoothing,
                "Smoothing radius; 0 turns smoothing off.");

  camera
      .def_property_readonly("firmware_version", &pavex::Camera::firmwareVersion, release_gil(),
                             "The firmware version text.")
      .def_property_readonly("product_info", &pavex::Camera::productInfo, release_gil(),
                             "The product information text.")
      .def_property_readonly("mac_address", &pavex::Camera::macAddress, release_gil(),
                             "The camera's MAC address.")
      .def_property_readonly("temperature", &pavex::Camera::temperature, release_gil(),
                             "Device temperature in degrees Celsius.")
      .def_property_readonly(
          "gray_resolution",
          [](const pavex::Camera& self) {
            return sizeTuple([&] { return self.grayResolution(); });
          },
          "(width, height) of the gray camera.")
      .def_property_readonly(
          "rgb_resolution",
          [](const pavex::Camera& self) { return sizeTuple([&] { return self.rgbResolution(); }); },
          "(width, height) of the colour camera.")
      .def_property_readonly(
          "calibration",
          [](const pavex::Camera& self) {
            PAVEX::CalibrationParam param;
            {
              py::gil_scoped_release release;
              param = self.calibration();
            }
            py::dict result;
            result["intrinsic"] = floats(param.intrinsic, {3, 3});
            result["extrinsic"] = floats(param.extrinsic, {4, 4});
            result["distortion"] = floats(param.distortion, {12});
            return result;
          },
          "Calibration of the capture view: dict of float32 arrays 'intrinsic' (3, 3),\n"
          "'extrinsic' (4, 4) and 'distortion' (12,).")
      .def(
          "pose_gray_to_rgb",
          [](const pavex::Camera& self, py::object rotation, py::object translation) {
            const pavex::Pose pose{rotationFrom(rotation), translationFrom(translation)};
            pavex::Pose out;
            {
              py::gil_scoped_release release;
              out = self.poseGrayToRgb(pose);
            }
            return poseTuple(out);
          },
          py::arg("rotation"), py::arg("translation"),
          "A pose (3 x 3 rotation, 3 translation) in gray-camera coordinates, in colour-camera\n"
          "coordinates; returns (rotation, translation).")
      .def(
          "pose_rgb_to_gray",
          [](const pavex::Camera& self, py::object rotation, py::object translation) {
            const pavex::Pose pose{rotationFrom(rotation), translationFrom(translation)};
            pavex::Pose out;
            {
              py::gil_scoped_release release;
              out = self.poseRgbToGray(pose);
            }
            return poseTuple(out);
          },
          py::arg("rotation"), py::arg("translation"),
          "A pose in colour-camera coordinates, in gray-camera coordinates; returns\n"
          "(rotation, translation).");
}
