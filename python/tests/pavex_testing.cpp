// pavex_testing: what the Python tests need beside the package: emulated cameras in the test
// process on loopback addresses of their own, and frames read through the slot interface
// with buffers sized by hand, to compare the package's frames with.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pavex/camera.hpp"
#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/pcamera.h"

namespace py = pybind11;
namespace emulator = pavex::emulator;

namespace {

class EmulatedCamera {
 public:
  EmulatedCamera(int grayWidth, int grayHeight, int rgbWidth, int rgbHeight)
      : device_(config(grayWidth, grayHeight, rgbWidth, rgbHeight)),
        server_(emulator::CommandServer::startOnFreeLoopback(device_)) {
    if (!server_) throw std::runtime_error("no free loopback address for an emulated camera");
  }
  std::string ip() const { return server_->ip(); }
  void stop() { server_->stop(); }
  // Serves again on the same address after stop().
  bool start() { return server_->start(); }
  void clearRequests() { server_->clearRequests(); }
  // Command codes other than the heartbeat that reached the camera, in order.
  std::vector<int> commands() const {
    std::vector<int> codes;
    for (const auto& request : server_->requests()) {
      if (request.code != pavex::protocol::toWire(pavex::protocol::CommandCode::kHeartBeat))
        codes.push_back(request.code);
    }
    return codes;
  }
  // Answers the next `uses` requests with this command code by this reply code alone.
  void reply(int command, int replyCode, int uses) {
    emulator::Fault fault;
    fault.replyCode = replyCode;
    fault.remainingUses = uses;
    server_->injectFault(static_cast<pavex::protocol::CommandCode>(command), fault);
  }
  // Keeps the answer to this command code back until the delay has passed.
  void delay(int command, int milliseconds) {
    emulator::Fault fault;
    fault.delay = std::chrono::milliseconds(milliseconds);
    server_->injectFault(static_cast<pavex::protocol::CommandCode>(command), fault);
  }
  // Waits until `count` requests with this code were answered and recorded (the record
  // follows the answer, so a client may be ahead of it); false if that never happens.
  bool waitForRequests(int command, std::size_t count) const {
    return server_->waitForRequests(static_cast<pavex::protocol::CommandCode>(command), count,
                                    std::chrono::seconds(60));
  }
  std::size_t requestCount(int command) const {
    return server_->requestsFor(static_cast<pavex::protocol::CommandCode>(command)).size();
  }

 private:
  static emulator::CameraConfig config(int gw, int gh, int rw, int rh) {
    emulator::CameraConfig c;
    c.gray = {gw, gh};
    c.rgb = {rw, rh};
    return c;
  }
  emulator::CameraDevice device_;
  std::unique_ptr<emulator::CommandServer> server_;
};

struct CameraDeleter {
  void operator()(PAVEX::PCamera* camera) const { destroyPCamera(camera); }
};

void check(int result, const char* what) {
  if (result != 0) throw std::runtime_error(std::string(what) + " gave " + std::to_string(result));
}

// Depth, image (as the interface gives it: R, G, B), points and heights of one frame.
py::dict referenceCapture(const std::string& ip, int mode) {
  std::unique_ptr<PAVEX::PCamera, CameraDeleter> camera(createPCamera());
  int width = 0, height = 0, channels = 0;
  py::array_t<float> depth, points, heights;
  py::array_t<std::uint8_t> image;
  {
    py::gil_scoped_release release;
    check(camera->connect(ip.c_str()), "connect");
    check(camera->setCaptureMode(mode), "setCaptureMode");
    check(camera->getCaptureResolution(&width, &height), "getCaptureResolution");
    check(camera->getBrightnessChannels(&channels), "getBrightnessChannels");
  }
  depth = py::array_t<float>({height, width});
  heights = py::array_t<float>({height, width});
  points = py::array_t<float>({height, width, 3});
  image = channels == 1 ? py::array_t<std::uint8_t>({height, width})
                        : py::array_t<std::uint8_t>({height, width, channels});
  float* depthData = depth.mutable_data();
  float* heightData = heights.mutable_data();
  float* pointData = points.mutable_data();
  std::uint8_t* imageData = image.mutable_data();
  {
    py::gil_scoped_release release;
    char timestamp[128] = {};
    check(camera->captureData(1, timestamp), "captureData");
    check(camera->getDepthDataFloat(depthData), "getDepthDataFloat");
    check(camera->getBrightnessData(imageData), "getBrightnessData");
    check(camera->getPointcloudData(pointData), "getPointcloudData");
    check(camera->getHeightMapData(heightData), "getHeightMapData");
    camera->disconnect(ip.c_str());
  }
  py::dict frame;
  frame["depth"] = depth;
  frame["image"] = image;
  frame["points"] = points;
  frame["height_map"] = heights;
  return frame;
}

// Seconds for `count` captures through the C++ layer, the baseline of the package's benchmark;
// with `derive`, each frame's points and height map are computed too.
double cxxCaptureSeconds(const std::string& ip, int mode, int count, bool derive) {
  py::gil_scoped_release release;
  pavex::Camera camera(ip);
  camera.setCaptureMode(static_cast<pavex::CaptureMode>(mode));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const pavex::Frame frame = camera.capture();
    if (derive) frame.heightMap();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

PYBIND11_MODULE(pavex_testing, m) {
  m.doc() = "Emulated cameras and reference captures for the tests of the pavex package.";
  py::class_<EmulatedCamera>(m, "EmulatedCamera", "An emulated camera on a free loopback address.")
      .def(py::init<int, int, int, int>(), py::arg("gray_width"), py::arg("gray_height"),
           py::arg("rgb_width"), py::arg("rgb_height"))
      .def_property_readonly("ip", &EmulatedCamera::ip)
      .def("stop", &EmulatedCamera::stop, py::call_guard<py::gil_scoped_release>())
      .def("start", &EmulatedCamera::start, py::call_guard<py::gil_scoped_release>())
      .def("clear_requests", &EmulatedCamera::clearRequests)
      .def("commands", &EmulatedCamera::commands)
      .def("reply", &EmulatedCamera::reply, py::arg("command"), py::arg("reply_code"),
           py::arg("uses") = -1)
      .def("delay", &EmulatedCamera::delay, py::arg("command"), py::arg("milliseconds"))
      .def("request_count", &EmulatedCamera::requestCount, py::arg("command"))
      .def("wait_for_requests", &EmulatedCamera::waitForRequests, py::arg("command"),
           py::arg("count"), py::call_guard<py::gil_scoped_release>());
  m.def("reference_capture", &referenceCapture, py::arg("ip"), py::arg("mode"),
        "One frame through the slot interface: dict of depth, image (R, G, B), points and "
        "height_map.");
  m.def("cxx_capture_seconds", &cxxCaptureSeconds, py::arg("ip"), py::arg("mode"), py::arg("count"),
        py::arg("derive") = true, "Seconds for `count` captures through the C++ layer.");
}
