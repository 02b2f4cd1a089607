// pavex._pavex: the Python binding of the C++ layer (pavex/camera.hpp; its network operations
// in network_binding.cpp). Frames' arrays are views of the memory the frame owns; network I/O
// and per-pixel work run without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "binding_types.h"
#include "handeye_binding.h"
#include "log_binding.h"
#include "network_binding.h"
#include "pavex/camera.hpp"
#include "pavex/settings.hpp"

namespace py = pybind11;

namespace {

using release_gil = py::call_guard<py::gil_scoped_release>;

// The Python class pavex.Error; set once at import.
PyObject* errorType = nullptr;

using pavex::python::CameraHolder;
using pavex::python::FramePtr;
using pavex::python::GilHeld;

// A view of `mat` as an array of `dtype` with the given trailing channel count; `owner` is the
// Python Frame, which the array keeps alive.
py::array view(const cv::Mat& mat, py::dtype dtype, int channels, py::handle owner) {
  // Describes the matrix to NumPy without copying it: rows come first, so the shape is (H, W). The
  // owner passed on return is what makes py::array use the memory in place; without one it would
  // copy. The dtype has to match the matrix's element type, as nothing here compares them.
  std::vector<py::ssize_t> shape{mat.rows, mat.cols};
  // Strides are in bytes. step[0] is the real distance between rows, so a matrix with padded rows
  // is read correctly too. An unpadded uint8 image 640 pixels wide with 3 channels gets (1920, 3,
  // 1); as float it would get (7680, 12, 4).
  std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(mat.step[0]),
                                   static_cast<py::ssize_t>(mat.elemSize())};
  // A single channel adds no third axis, so the result is (H, W) and not (H, W, 1).
  if (channels > 1) {
    shape.push_back(channels);
    strides.push_back(static_cast<py::ssize_t>(mat.elemSize1()));
  }
  // Writable: a frame's buffers are written only by the capture that made it; a stream reuses
  // them only once no copy of the frame (this one included) is left.
  return py::array(dtype, shape, strides, mat.data, owner);
}

// Points and heights are derived on first use, without the GIL.
template <typename Derive>
py::array derivedView(py::object self, Derive derive, int channels) {
  // The reference stays valid without the GIL because `self` holds the Python frame until this
  // function returns.
  const pavex::Frame& frame = self.cast<const pavex::Frame&>();
  // The pointer carries the result out of the block without the GIL. `derive` must therefore
  // return a reference to a matrix the frame keeps, because the array made from it reads that
  // memory for as long as it lives.
  const cv::Mat* mat = nullptr;
  {
    py::gil_scoped_release release;
    mat = &derive(frame);
  }
  return view(*mat, py::dtype::of<float>(), channels, self);
}

// The setting's Python value: float, int, bool, or the HDR steps as (exposure, led) tuples.
py::object settingToPython(const pavex::Camera& camera, const pavex::SettingInfo& info) {
  // The HDR steps have their own call, because settingValue returns a single double.
  if (info.type == pavex::SettingType::kList) {
    std::vector<pavex::HdrStep> steps;
    {
      py::gil_scoped_release release;
      steps = camera.hdr();
    }
    py::list list;
    for (const pavex::HdrStep& step : steps)
      list.append(py::make_tuple(step.exposure, step.ledCurrent));
    // The move hands the list's reference over to the returned py::object instead of taking a
    // second one.
    return std::move(list);
  }
  double value = 0;
  {
    py::gil_scoped_release release;
    value = camera.settingValue(info.name);
  }
  // Python objects are created only from here on, with the GIL held again. Every numeric setting
  // arrives as a double and gets its Python type back from the table.
  switch (info.type) {
    case pavex::SettingType::kBool:
      return py::bool_(value != 0);
    case pavex::SettingType::kInt:
      // The cast cuts off any fraction: 7.0 becomes 7.
      return py::int_(static_cast<long long>(value));
    default:
      return py::float_(value);
  }
}

// Must be entered with the GIL held. The value is fully turned into C++ data first and the GIL is
// released only for the camera call, so a value that cannot be converted raises before the camera
// is asked for anything.
void settingFromPython(pavex::Camera& camera, const pavex::SettingInfo& info, py::handle value) {
  if (info.type == pavex::SettingType::kList) {
    std::vector<pavex::HdrStep> steps;
    // Text is tested first because a Python str is a sequence as well, and would otherwise be
    // taken apart character by character below.
    if (py::isinstance<py::str>(value)) {
      steps = pavex::parseHdrSteps(value.cast<std::string>());
    } else {
      // Each step has to convert to a pair of integers: (10, 200) becomes exposure 10 and LED
      // current 200. One bad step ends the loop before setHdr, so a list is never applied in part.
      // A generator is not a sequence and is refused.
      for (py::handle step : value.cast<py::sequence>()) {
        const auto pair = step.cast<std::pair<int, int>>();
        steps.push_back({pair.first, pair.second});
      }
    }
    // Placed after the last use of `value`; the return that follows takes the GIL back.
    py::gil_scoped_release release;
    camera.setHdr(steps);
    return;
  }
  // Subclasses count: True passes as 1.0, since bool derives from int, and so does a NumPy
  // float64, which derives from float. A NumPy integer derives from neither and is refused. So is
  // text, even "5", which only set_setting accepts for these settings.
  if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value)) {
    throw pavex::Error(pavex::kOutOfRange,
                       info.name + ": " + py::str(value).cast<std::string>() + " is not a number");
  }
  const double number = value.cast<double>();
  py::gil_scoped_release release;
  camera.setSettingValue(info.name, number);
}

// The Python name of a setting: "rgb-exposure" becomes "rgb_exposure".
std::string pythonName(const std::string& name) {
  std::string text = name;
  for (char& c : text) c = c == '-' ? '_' : c;
  return text;
}

// Makes a new array with a copy of the values, so the source may be a local that is about to go.
// The shape alone decides how many floats are read: {4, 4} reads 16, and `values` must point to at
// least that many.
py::array_t<float> floats(const float* values, std::vector<py::ssize_t> shape) {
  py::array_t<float> array(shape);
  std::copy(values, values + array.size(), array.mutable_data());
  return array;
}

// Only the count matters, so a flat list of nine works like a 3 x 3 array. The c_style conversion
// puts the values in row order: out[3] is the first value of the second row. Input that NumPy
// cannot convert fails before the body, with NumPy's own exception.
std::array<float, 9> rotationFrom(py::array_t<float, py::array::c_style | py::array::forcecast> a) {
  if (a.size() != 9) throw pavex::Error(pavex::kOutOfRange, "a rotation needs 3 x 3 values");
  std::array<float, 9> out{};
  std::copy(a.data(), a.data() + 9, out.begin());
  return out;
}

// Shapes (3,), (3, 1) and (1, 3) are all accepted, as only the count is checked.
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
  // `read` runs without the GIL and so must not touch Python objects. The tuple is width first,
  // the reverse of an array's shape: a size of (1920, 1200) goes with arrays of shape (1200,
  // 1920).
  cv::Size size;
  {
    py::gil_scoped_release release;
    size = read();
  }
  return py::make_tuple(size.width, size.height);
}

// Both parts are copied, so a pose that is local to the caller may be passed.
py::tuple poseTuple(const pavex::Pose& pose) {
  return py::make_tuple(floats(pose.rotation.data(), {3, 3}), floats(pose.translation.data(), {3}));
}

// A read-only property whose getter talks to the camera: pybind11 2.10 does not apply
// call_guard to def_property_readonly, so the GIL is released here.
template <typename Result>
void readOnly(py::class_<pavex::Camera, CameraHolder>& cls, const char* name,
              Result (pavex::Camera::*getter)() const, const char* doc) {
  // The member pointer is captured by value, so the property does not depend on this function's
  // arguments. The getter's result is formed before the GIL comes back and converted afterwards,
  // so Result has to be a plain C++ type.
  cls.def_property_readonly(
      name,
      [getter](const pavex::Camera& camera) {
        py::gil_scoped_release release;
        return (camera.*getter)();
      },
      doc);
}

}  // namespace

// Runs once, at import, and its order matters. Error must be on the module before bindHandeye
// looks it up, and the Camera class must exist before the loop over the settings table adds its
// properties. An exception on the way makes the import fail.
PYBIND11_MODULE(_pavex, m) {
  m.doc() = "Binding of the pavex camera SDK; use the package `pavex`.";

  // With RuntimeError as its base, `except RuntimeError` in calling code catches these errors too.
  // The reference returned here is kept in errorType and never given up, so the translator can
  // rely on the class for the life of the process.
  errorType = PyErr_NewExceptionWithDoc(
      "pavex.Error",
      "A failed camera or network operation. `code` holds the result code (0 success, -1\n"
      "unreachable or transfer failure, -2 declined, -3 rejected, -4 not connected,\n"
      "-7 argument out of range, 1 the frame could not be fetched; -8 the network cannot be\n"
      "searched; -1000 to -1006 refused address changes).",
      PyExc_RuntimeError, nullptr);
  // The attribute takes a reference of its own beside the one errorType holds.
  m.attr("Error") = py::handle(errorType);
  // The translator can capture nothing, which is why the class is kept at file level. pybind11
  // calls it when a C++ exception leaves a bound function.
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      // Anything other than pavex::Error passes through the catch and out of the lambda, on to the
      // next translator.
      if (pointer) std::rethrow_exception(pointer);
    } catch (const pavex::Error& error) {
      // An instance is made first so that it can carry this failure's own result code; setting
      // `code` on the class would share it between all errors.
      py::object exception = py::reinterpret_borrow<py::object>(errorType)(error.what());
      exception.attr("code") = error.code();
      PyErr_SetObject(errorType, exception.ptr());
    }
  });
  // pybind11 asks the translator registered last first, so hand-eye errors meet their own
  // translator before the one above.
  pavex::python::bindHandeye(m);

  // The Python object holds the frame by shared pointer, and each array holds the Python object.
  // The buffers therefore live until the last array is gone, even after the Frame variable itself
  // has been deleted.
  py::class_<pavex::Frame, FramePtr>(
      m, "Frame",
      "One capture. Its arrays are views of memory the frame owns (writable; each keeps the\n"
      "frame alive); points and height_map are computed on first use. Use .copy() to keep an\n"
      "array apart from the frame.")
      .def_property_readonly(
          "depth",
          [](py::object self) {
            // The getter takes the Python object rather than a Frame reference, because the view
            // needs it as owner. Each read makes a new array over the same memory, so a write
            // through one shows in the others.
            return view(self.cast<pavex::Frame&>().depth, py::dtype::of<float>(), 1, self);
          },
          "Depth in millimetres, float32, shape (H, W); 0 where there is none.")
      .def_property_readonly(
          "image",
          [](py::object self) {
            const cv::Mat& image = self.cast<pavex::Frame&>().image;
            // The channel count comes from the matrix, not from the mode: one channel gives (H,
            // W), three give (H, W, 3).
            return view(image, py::dtype::of<std::uint8_t>(), image.channels(), self);
          },
          "uint8 image: (H, W) in capture mode 0, (H, W, 3) in B, G, R order in modes 1 and 2.")
      .def_property_readonly(
          "points",
          [](py::object self) {
            // The lambda's return type has to be spelled out. Left to deduction it would return a
            // matrix by value, while derivedView takes the address of the result.
            return derivedView(
                self, [](const pavex::Frame& frame) -> const cv::Mat& { return frame.points(); },
                3);
          },
          "Point cloud, float32, shape (H, W, 3): x, y, z in millimetres per pixel.")
      .def_property_readonly(
          "height_map",
          [](py::object self) {
            return derivedView(
                self, [](const pavex::Frame& frame) -> const cv::Mat& { return frame.heightMap(); },
                1);
          },
          "Heights above the camera's standard plane, float32, shape (H, W).")
      .def_property_readonly(
          "timestamp", [](const pavex::Frame& frame) { return frame.timestamp; },
          "When the host received the frame, ISO 8601 in UTC: '2026-12-16T01:44:02.068Z'.")
      .def_property_readonly(
          "timestamp_ns", [](const pavex::Frame& frame) { return frame.timestampNs; },
          "When the host received the frame: nanoseconds since the Unix epoch (UTC), from the "
          "host's system clock.")
      .def_property_readonly(
          "monotonic_ns", [](const pavex::Frame& frame) { return frame.monotonicNs; },
          "When the host received the frame on its monotonic clock, nanoseconds.")
      .def_property_readonly(
          "requested_monotonic_ns",
          [](const pavex::Frame& frame) { return frame.requestedMonotonicNs; },
          "When the capture was requested, on the same clock as monotonic_ns.")
      .def_property_readonly(
          "sequence", [](const pavex::Frame& frame) { return frame.sequence; },
          "The frame's number among those its camera object captured, from 1; a gap in a\n"
          "stream's frames is a frame it dropped.")
      .def_property_readonly(
          "status", [](const pavex::Frame& frame) { return frame.status; },
          "The camera's frame status.")
      .def_property_readonly(
          "mode", [](const pavex::Frame& frame) { return static_cast<int>(frame.mode); },
          "The capture mode the frame was taken in (0, 1 or 2).");

  pavex::python::bindNetwork(m);

  py::class_<pavex::SettingInfo>(m, "SettingInfo", "A camera setting as the settings table has it.")
      .def_readonly("name", &pavex::SettingInfo::name, "Its name, as get_setting takes it.")
      .def_property_readonly(
          "type", [](const pavex::SettingInfo& info) { return pavex::toString(info.type); },
          "\"float\", \"int\", \"bool\" or \"list\" (the HDR steps).")
      .def_readonly("minimum", &pavex::SettingInfo::minimum, "Smallest value accepted.")
      .def_readonly("maximum", &pavex::SettingInfo::maximum, "Largest value accepted.")
      .def_readonly("unit", &pavex::SettingInfo::unit, "Unit of the value (may be empty).")
      .def_readonly("description", &pavex::SettingInfo::description, "What the setting does.")
      .def("__repr__", [](const pavex::SettingInfo& info) {
        return "SettingInfo(name='" + info.name + "', type='" + pavex::toString(info.type) +
               "', range='" + pavex::rangeText(info) + "')";
      });
  // The lambda returns the table by value and pybind11 makes a new list from it, so changing that
  // list in Python does not affect the settings the module uses.
  m.def(
      "settings", [] { return pavex::settings(); },
      "Every camera setting: name, type, minimum, maximum, unit and description.");

  py::class_<pavex::Camera, CameraHolder> camera(
      m, "Camera",
      "A connected camera. Camera(ip) connects and raises pavex.Error when it cannot; use it\n"
      "as a context manager to disconnect on exit. Settings are properties named as in\n"
      "pavex.settings() (\"rgb-exposure\" as rgb_exposure); every setting made is sent again\n"
      "after an automatic reconnection (enable_reconnect).");
  camera
      .def(py::init([](const std::string& ip) {
             // The constructor connects, which can take a while, so other Python threads go on
             // meanwhile. If it throws, the guard takes the GIL back before the translator builds
             // the Python exception.
             py::gil_scoped_release release;
             return CameraHolder(new pavex::Camera(ip));
           }),
           py::arg("ip"), "Connects to the camera at `ip`.")
      .def("close", &pavex::Camera::close, release_gil(),
           "Disconnects; harmless when not connected.")
      .def("__enter__", [](py::object self) { return self; })
      .def(
          "__exit__",
          [](pavex::Camera& self, py::object, py::object, py::object) {
            // Runs whether or not the with block raised. Returning false tells Python not to
            // swallow an exception from the block.
            py::gil_scoped_release release;
            self.close();
            return false;
          },
          "Disconnects.")
      .def(
          "get_setting",
          [](const pavex::Camera& self, const std::string& name) {
            py::gil_scoped_release release;
            return self.getSetting(name);
          },
          py::arg("name"),
          "The setting `name` as text (numbers, \"on\"/\"off\", HDR steps as\n"
          "\"exposure:led,...\" or \"none\").")
      .def(
          "set_setting",
          [](pavex::Camera& self, const std::string& name, py::object value) {
            // Text goes straight to setSetting, which parses it by the setting's name. Any other
            // value needs the table entry first, because its type decides how the value is read.
            if (py::isinstance<py::str>(value)) {
              // The text is copied into a C++ string before the GIL is dropped, so the call does
              // not read the Python object without it.
              const std::string text = value.cast<std::string>();
              py::gil_scoped_release release;
              self.setSetting(name, text);
              return;
            }
            // An unknown name gives a null pointer, and the check must come before the entry is
            // dereferenced below.
            const pavex::SettingInfo* info = pavex::findSetting(name);
            if (info == nullptr)
              throw pavex::Error(pavex::kOutOfRange, "unknown setting \"" + name + "\"");
            settingFromPython(self, *info, value);
          },
          py::arg("name"), py::arg("value"),
          "Sets `name` from text or from a value of its type; a value outside the range is\n"
          "refused (pavex.Error, code -7) and nothing is sent.")
      .def(
          "enable_reconnect",
          [](pavex::Camera& self, py::object onState, double initialDelay, double maxDelay) {
            // NaN, infinity and delays above 86400 seconds are refused before the conversion to
            // integer, since NaN and infinity have no integer value. The result is cut to whole
            // milliseconds: 0.1 becomes 100, while 0.0005 becomes 0.
            const auto toMs = [](double seconds) {
              if (!std::isfinite(seconds) || seconds > 86400.0)
                throw pavex::Error(pavex::kOutOfRange, "reconnection delay");
              return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
            };
            // The last number is the growth factor. With the default arguments the delays go 100,
            // 200, 400, 800, 1600 and 3200 ms, then stay at 5000.
            pavex::ReconnectPolicy policy{toMs(initialDelay), toMs(maxDelay), 2.0};
            pavex::Camera::StateCallback callback;
            // With None the callback stays empty, and the camera reconnects without reporting its
            // state to Python.
            if (!onState.is_none()) {
              // The callable sits behind a shared pointer because the std::function may be copied
              // or dropped where the GIL is not held. Copying it then copies just the pointer and
              // leaves Python's reference count alone; the custom deleter runs when the last copy
              // goes.
              std::shared_ptr<py::object> held(new py::object(onState), GilHeld{});
              callback = [held](pavex::ConnectionState state) {
                // The callback runs on the camera's own thread, which does not hold the GIL, so it
                // has to be taken before the callable is used.
                py::gil_scoped_acquire acquire;
                try {
                  (*held)(pavex::toString(state));
                } catch (py::error_already_set& error) {
                  // An exception cannot leave the reconnection thread: it is reported as
                  // Python reports one in a callback.
                  error.discard_as_unraisable("pavex.Camera on_state");
                }
              };
            }
            // Released only after the callable has been wrapped. While the call runs, a state
            // callback on the camera's thread can then get the GIL instead of waiting for this
            // thread.
            py::gil_scoped_release release;
            self.enableReconnect(policy, std::move(callback));
          },
          py::arg("on_state") = py::none(), py::arg("initial_delay") = 0.1,
          py::arg("max_delay") = 5.0,
          "After a drop, reconnect with back-off (seconds, doubling up to max_delay) and send\n"
          "every setting made again. on_state(state) hears \"connected\", \"lost\",\n"
          "\"reconnecting\" and \"reconnected\" on the camera's own thread.")
      .def_property_readonly(
          "is_open",
          [](const pavex::Camera& self) {
            py::gil_scoped_release release;
            return self.isOpen();
          },
          "True while connected.")
      .def_property_readonly(
          "ip",
          [](const pavex::Camera& self) {
            py::gil_scoped_release release;
            return self.ip();
          },
          "The camera's address.")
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
            // The lambda refers to `self` by reference, which is fine because sizeTuple runs it
            // before returning.
            return sizeTuple([&] { return self.captureResolution(); });
          },
          "(width, height) of the frames of the current capture mode.")
      .def(
          "capture",
          [](pavex::Camera& self, int exposures) {
            // Declared outside the block so that it survives the end of the released section. The
            // captured frame moves into shared storage there, and the Python object made from the
            // return value shares that storage instead of copying the images. A failed capture
            // throws, so no null frame is returned.
            FramePtr frame;
            {
              py::gil_scoped_release release;
              frame = std::make_shared<pavex::Frame>(self.capture(exposures));
            }
            return frame;
          },
          py::arg("exposures") = 1,
          "Takes one frame sized for the current mode: exposures 1, or 2 to 5 for an HDR\n"
          "frame. Only the mode's frame exchange reaches the camera.");

  // One property per setting of the table, typed by it.
  static std::vector<std::string> names, docs;
  // Both lists are filled completely before the next loop takes pointers into them. Adding a
  // string can move the earlier ones and leave a c_str() taken from them dangling. Being static,
  // they also outlive this function.
  for (const pavex::SettingInfo& info : pavex::settings()) {
    names.push_back(pythonName(info.name));
    docs.push_back(info.description + " (" + pavex::rangeText(info) + ").");
  }
  for (std::size_t i = 0; i < pavex::settings().size(); ++i) {
    // The two lambdas keep this pointer for as long as the class exists, so it must point into the
    // lasting table and not into a copy of it. Each pass captures its own pointer, which ties each
    // property to its own setting.
    const pavex::SettingInfo* info = &pavex::settings()[i];
    // Nothing is cached: each read asks the camera object for the value again. Assignment goes
    // through settingFromPython directly, so text is accepted here only for the HDR steps, whereas
    // set_setting takes text for any setting.
    camera.def_property(
        names[i].c_str(),
        [info](const pavex::Camera& self) { return settingToPython(self, *info); },
        [info](pavex::Camera& self, py::handle value) { settingFromPython(self, *info, value); },
        docs[i].c_str());
  }

  // For these four, the Python type of the property follows from the return type of the C++
  // getter.
  readOnly(camera, "firmware_version", &pavex::Camera::firmwareVersion,
           "The firmware version text.");
  readOnly(camera, "product_info", &pavex::Camera::productInfo, "The product information text.");
  readOnly(camera, "mac_address", &pavex::Camera::macAddress, "The camera's MAC address.");
  readOnly(camera, "temperature", &pavex::Camera::temperature,
           "Device temperature in degrees Celsius.");
  camera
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
            // A plain C++ structure, so it can be filled without the GIL; the arrays are then
            // copied from it, and later changes to them do not reach the camera.
            PAVEX::CalibrationParam param;
            {
              py::gil_scoped_release release;
              param = self.calibration();
            }
            py::dict result;
            // The shapes must match the structure's arrays, as floats() reads exactly 9, 16 and 12
            // values from them.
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
            // Both arguments are converted with the GIL held, so a wrong number of values raises
            // before the camera object is called.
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
            // The same steps as pose_gray_to_rgb in the other direction; both return newly made
            // arrays and leave the caller's input unchanged.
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
  // Error, its translator, Frame and Camera are all registered by now, so what the last two calls
  // add can refer to them.
  bindLog(m);
  pavex::python::bindStream(m);
}
