// The safe C++ layer: result codes become exceptions, frames own buffers sized for their
// capture mode, and a drop may be followed by reconnection with back-off.
#include "pavex/camera.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace pavex {

namespace {

const char* describe(int code) {
  switch (code) {
    case kTransferFailed:
      return "the camera is unreachable or the transfer failed";
    case kDeclined:
      return "the camera declined the request";
    case kRejected:
      return "the camera rejected the request";
    case kNotConnected:
      return "not connected";
    case kFrameStatusFailed:
      return "the frame status exchange failed";
    case kBadGrayResolution:
      return "the camera reported a gray resolution below 1";
    case kOutOfRange:
      return "argument out of range";
    case kCaptureFailed:
      return "the frame could not be fetched";
    // The network configuration library's refusals of an address change.
    case -1000:
      return "the address is not four numbers";
    case -1001:
      return "a part of the address is out of range";
    case -1002:
      return "the address is the network or broadcast address of the camera's netmask";
    case -1003:
      return "the camera's gateway lies outside the new subnet";
    case -1004:
      return "another camera answers at that address";
    case -1005:
      return "the camera was not found at the new address";
    default:
      return "unexpected result";
  }
}

struct CameraDeleter {
  void operator()(PAVEX::PCamera* camera) const { destroyPCamera(camera); }
};

// Settings made through the class, re-applied after a reconnection, in a fixed order.
enum class Setting {
  kCaptureMode,
  kExposure,
  kGain,
  kGamma,
  kRgbExposure,
  kRgbGain,
  kRgbAutoExposure,
  kConfidence,
  kLedCurrent,
  kSmoothing
};

}  // namespace

Error::Error(int code, const std::string& what)
    : std::runtime_error(what + ": " + describe(code) + " (result " + std::to_string(code) + ")"),
      code_(code) {}

const char* toString(ConnectionState state) {
  switch (state) {
    case ConnectionState::kConnected:
      return "connected";
    case ConnectionState::kLost:
      return "lost";
    case ConnectionState::kReconnecting:
      return "reconnecting";
    case ConnectionState::kReconnected:
      return "reconnected";
  }
  return "unknown";
}

struct Camera::State {
  // Serialises every call on `camera`, including the reconnection's.
  mutable std::mutex callMutex;
  std::string ip;
  bool open = false;
  std::map<Setting, std::function<int(PAVEX::PCamera&)>> settings;

  // Reconnection: the dropped callback only raises `dropped`; the worker thread does the rest.
  std::mutex reconnectMutex;
  std::condition_variable reconnectWake;
  bool dropped = false;
  bool stopping = false;
  ReconnectPolicy policy;
  StateCallback onState;
  std::thread worker;

  // Reply observation: the application's observer, and the replies of the connection made
  // last, collected while connecting. The camera calls onReply under its command lock.
  std::mutex observerMutex;
  ReplyObserver observer;
  bool collectingConnection = false;
  std::vector<Reply> connectionReplies;

  // Last, so it goes first: destroying it ends a heartbeat that may still call into this state.
  std::unique_ptr<PAVEX::PCamera, CameraDeleter> camera{createPCamera()};

  State() {
    if (!camera) throw Error(kTransferFailed, "createPCamera");
  }

  void check(int result, const char* what) const {
    if (result != kOk) throw Error(result, what);
  }

  void registerDropped() {
    // The heartbeat thread runs this; it must not wait for a call in progress.
    camera->registerOnDropped([this](void*) {
      {
        std::lock_guard<std::mutex> hold(reconnectMutex);
        dropped = true;
      }
      reconnectWake.notify_all();
      return 0;
    });
  }

  void report(ConnectionState state) {
    StateCallback callback;
    {
      std::lock_guard<std::mutex> hold(reconnectMutex);
      callback = onState;
    }
    if (callback) callback(state);
  }

  static void onReply(void* context, int commandCode, int blockCount,
                      const unsigned char* const* blocks, const int* blockSizes) {
    auto& self = *static_cast<State*>(context);
    try {
      std::lock_guard<std::mutex> hold(self.observerMutex);
      if (self.collectingConnection) {
        Reply reply{commandCode, {}};
        for (int i = 0; i < blockCount; ++i)
          reply.blocks.emplace_back(blocks[i], blocks[i] + blockSizes[i]);
        self.connectionReplies.push_back(std::move(reply));
      }
      if (!self.observer) return;
      std::vector<ReplyBlock> views;
      for (int i = 0; i < blockCount; ++i)
        views.push_back({blocks[i], static_cast<std::size_t>(blockSizes[i])});
      self.observer(commandCode, views);
    } catch (...) {
      // Nothing may leave through the library's C callback.
    }
  }

  // Listens to the camera only while someone needs the replies, so frames cost nothing else.
  void updateObservation() {
    bool listen;
    {
      std::lock_guard<std::mutex> hold(observerMutex);
      listen = collectingConnection || static_cast<bool>(observer);
    }
    observePCameraReplies(camera.get(), listen ? &State::onReply : nullptr, this);
  }

  void collectConnectionReplies(bool collect) {
    {
      std::lock_guard<std::mutex> hold(observerMutex);
      collectingConnection = collect;
      if (collect) connectionReplies.clear();
    }
    updateObservation();
  }

  // Connects and applies the settings made so far; the caller holds callMutex.
  int connectAndApply() {
    collectConnectionReplies(true);
    int result = camera->connect(ip.c_str());
    collectConnectionReplies(false);
    if (result != kOk) {
      std::lock_guard<std::mutex> hold(observerMutex);
      connectionReplies.clear();
      return result;
    }
    registerDropped();
    for (auto& [setting, apply] : settings) {
      const int applied = apply(*camera);
      if (applied != kOk) return applied;
    }
    return kOk;
  }

  void reconnectLoop() {
    std::unique_lock<std::mutex> lock(reconnectMutex);
    while (!stopping) {
      reconnectWake.wait(lock, [&] { return stopping || dropped; });
      if (stopping) return;
      dropped = false;
      lock.unlock();
      report(ConnectionState::kLost);
      lock.lock();
      auto delay = policy.initialDelay;
      while (!stopping) {
        if (reconnectWake.wait_for(lock, delay, [&] { return stopping; })) return;
        lock.unlock();
        report(ConnectionState::kReconnecting);
        int result;
        {
          std::lock_guard<std::mutex> call(callMutex);
          result = open ? connectAndApply() : kNotConnected;
        }
        lock.lock();
        if (result == kOk) {
          // A drop reported while reconnecting belongs to the old connection.
          dropped = false;
          lock.unlock();
          report(ConnectionState::kReconnected);
          lock.lock();
          break;
        }
        if (result == kNotConnected) break;  // closed meanwhile
        const auto next = std::chrono::duration_cast<std::chrono::milliseconds>(
            delay * std::max(1.0, policy.factor));
        delay = std::min(next, policy.maxDelay);
      }
    }
  }

  void stopWorker() noexcept {
    {
      std::lock_guard<std::mutex> hold(reconnectMutex);
      stopping = true;
    }
    reconnectWake.notify_all();
    if (worker.joinable()) worker.join();
  }

  template <typename T>
  T get(int (PAVEX::PCamera::*getter)(T&), const char* what) const {
    std::lock_guard<std::mutex> hold(callMutex);
    T value{};
    check((camera.get()->*getter)(value), what);
    return value;
  }

  template <typename T>
  void set(Setting setting, int (PAVEX::PCamera::*setter)(T), T value, const char* what) {
    std::lock_guard<std::mutex> hold(callMutex);
    check((camera.get()->*setter)(value), what);
    settings[setting] = [setter, value](PAVEX::PCamera& target) { return (target.*setter)(value); };
  }

  std::string text(int (PAVEX::PCamera::*getter)(std::string*), const char* what) const {
    std::lock_guard<std::mutex> hold(callMutex);
    std::string value;
    check((camera.get()->*getter)(&value), what);
    return value;
  }

  cv::Size size(int (PAVEX::PCamera::*getter)(int*, int*), const char* what) const {
    std::lock_guard<std::mutex> hold(callMutex);
    int width = 0, height = 0;
    check((camera.get()->*getter)(&width, &height), what);
    return {width, height};
  }
};

Camera::Camera() : state_(std::make_shared<State>()) {}

Camera::Camera(const std::string& ip) : Camera() { open(ip); }

Camera::~Camera() {
  state_->stopWorker();
  close();
}

void Camera::open(const std::string& ip) {
  {
    std::lock_guard<std::mutex> hold(state_->callMutex);
    state_->ip = ip;
    const int result = state_->connectAndApply();
    if (result != kOk) {
      if (state_->open) state_->camera->disconnect(ip.c_str());
      state_->open = false;
      throw Error(result, "connecting to " + ip);
    }
    state_->open = true;
  }
  state_->report(ConnectionState::kConnected);
}

void Camera::close() noexcept {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  if (!state_->open) return;
  state_->open = false;
  state_->camera->disconnect(state_->ip.c_str());
}

bool Camera::isOpen() const {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  return state_->open;
}

std::string Camera::ip() const {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  return state_->ip;
}

CaptureMode Camera::captureMode() const {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  int mode = 0;
  state_->check(state_->camera->getCaptureMode(&mode), "reading the capture mode");
  return static_cast<CaptureMode>(mode);
}

void Camera::setCaptureMode(CaptureMode mode) {
  const int value = static_cast<int>(mode);
  if (value < 0 || value > 2) throw Error(kOutOfRange, "capture mode " + std::to_string(value));
  std::lock_guard<std::mutex> hold(state_->callMutex);
  state_->check(state_->camera->setCaptureMode(value), "setting the capture mode");
  state_->settings[Setting::kCaptureMode] = [value](PAVEX::PCamera& camera) {
    return camera.setCaptureMode(value);
  };
}

cv::Size Camera::captureResolution() const {
  return state_->size(&PAVEX::PCamera::getCaptureResolution, "reading the capture resolution");
}

namespace {

// Another cv::Mat shares these pixels. The count is read atomically: a copy on another thread
// may let go of it at the same time.
bool heldElsewhere(const cv::Mat& mat) {
  return mat.u != nullptr && __atomic_load_n(&mat.u->refcount, __ATOMIC_ACQUIRE) > 1;
}

void makeWritable(cv::Mat& mat, int rows, int columns, int type) {
  if (heldElsewhere(mat) || mat.rows != rows || mat.cols != columns || mat.type() != type ||
      !mat.isContinuous()) {
    mat.release();
  }
  mat.create(rows, columns, type);
}

}  // namespace

Frame Camera::capture(int exposures) {
  Frame frame;
  capture(frame, exposures);
  return frame;
}

void Camera::capture(Frame& frame, int exposures) {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  if (!state_->open) throw Error(kNotConnected, "capture");
  PAVEX::PCamera& camera = *state_->camera;
  int mode = 0, width = 0, height = 0, channels = 0;
  state_->check(camera.getCaptureMode(&mode), "reading the capture mode");
  state_->check(camera.getCaptureResolution(&width, &height), "reading the capture resolution");
  state_->check(camera.getBrightnessChannels(&channels), "reading the image channels");
  if (width < 1 || height < 1) throw Error(kTransferFailed, "the capture view has no pixels");

  // The interface writes the timestamp without a terminating zero.
  char timestamp[128] = {};
  const int status = camera.captureData(exposures, timestamp);
  if (status == kCaptureFailed || status < 0)
    throw Error(status < 0 ? status : kCaptureFailed, "capture");

  frame.mode = static_cast<CaptureMode>(mode);
  frame.status = status;
  frame.timestamp = std::string(timestamp, strnlen(timestamp, sizeof timestamp - 1));
  makeWritable(frame.depth, height, width, CV_32FC1);
  makeWritable(frame.image, height, width, channels == 1 ? CV_8UC1 : CV_8UC3);
  makeWritable(frame.points, height, width, CV_32FC3);
  makeWritable(frame.heightMap, height, width, CV_32FC1);
  state_->check(camera.getDepthDataFloat(frame.depth.ptr<float>()), "reading the depth");
  state_->check(camera.getBrightnessData(frame.image.ptr<unsigned char>()), "reading the image");
  state_->check(camera.getPointcloudData(frame.points.ptr<float>()), "reading the points");
  state_->check(camera.getHeightMapData(frame.heightMap.ptr<float>()), "reading the height map");
  // The camera sends colour as R, G, B; OpenCV and this layer use B, G, R.
  if (channels == 3) cv::cvtColor(frame.image, frame.image, cv::COLOR_RGB2BGR);
}

float Camera::exposure() const {
  return state_->get(&PAVEX::PCamera::getParamCameraExposure, "reading the exposure");
}
void Camera::setExposure(float value) {
  state_->set(Setting::kExposure, &PAVEX::PCamera::setParamCameraExposure, value,
              "setting the exposure");
}
float Camera::gain() const {
  return state_->get(&PAVEX::PCamera::getParamCameraGain, "reading the gain");
}
void Camera::setGain(float value) {
  state_->set(Setting::kGain, &PAVEX::PCamera::setParamCameraGain, value, "setting the gain");
}
float Camera::gamma() const {
  return state_->get(&PAVEX::PCamera::getParamCameraGamma, "reading the gamma");
}
void Camera::setGamma(float value) {
  state_->set(Setting::kGamma, &PAVEX::PCamera::setParamCameraGamma, value, "setting the gamma");
}
float Camera::rgbExposure() const {
  return state_->get(&PAVEX::PCamera::getParamRGBCameraExposure, "reading the colour exposure");
}
void Camera::setRgbExposure(float value) {
  state_->set(Setting::kRgbExposure, &PAVEX::PCamera::setParamRGBCameraExposure, value,
              "setting the colour exposure");
}
float Camera::rgbGain() const {
  return state_->get(&PAVEX::PCamera::getParamRGBCameraGain, "reading the colour gain");
}
void Camera::setRgbGain(float value) {
  state_->set(Setting::kRgbGain, &PAVEX::PCamera::setParamRGBCameraGain, value,
              "setting the colour gain");
}
bool Camera::rgbAutoExposure() const {
  return state_->get(&PAVEX::PCamera::getParamRGBCameraUseAutoExposure,
                     "reading the colour auto exposure");
}
void Camera::setRgbAutoExposure(bool use) {
  state_->set(Setting::kRgbAutoExposure, &PAVEX::PCamera::setParamRGBCameraUseAutoExposure, use,
              "setting the colour auto exposure");
}
float Camera::confidence() const {
  return state_->get(&PAVEX::PCamera::getParamCameraConfidence, "reading the confidence");
}
void Camera::setConfidence(float value) {
  state_->set(Setting::kConfidence, &PAVEX::PCamera::setParamCameraConfidence, value,
              "setting the confidence");
}
int Camera::ledCurrent() const {
  return state_->get(&PAVEX::PCamera::getParamLedCurrent, "reading the LED current");
}
void Camera::setLedCurrent(int value) {
  state_->set(Setting::kLedCurrent, &PAVEX::PCamera::setParamLedCurrent, value,
              "setting the LED current");
}
int Camera::smoothing() const {
  return state_->get(&PAVEX::PCamera::getParamSmoothing, "reading the smoothing");
}
void Camera::setSmoothing(int value) {
  state_->set(Setting::kSmoothing, &PAVEX::PCamera::setParamSmoothing, value,
              "setting the smoothing");
}

std::string Camera::firmwareVersion() const {
  return state_->text(&PAVEX::PCamera::getFirmwareVersionString, "reading the firmware version");
}
std::string Camera::productInfo() const {
  return state_->text(&PAVEX::PCamera::getProductInfoString, "reading the product information");
}
std::string Camera::macAddress() const {
  return state_->text(&PAVEX::PCamera::getDeviceMacAddr, "reading the MAC address");
}
float Camera::temperature() const {
  return state_->get(&PAVEX::PCamera::getDeviceTemperature, "reading the temperature");
}
cv::Size Camera::grayResolution() const {
  return state_->size(&PAVEX::PCamera::getGrayCameraResolution, "reading the gray resolution");
}
cv::Size Camera::rgbResolution() const {
  return state_->size(&PAVEX::PCamera::getRGBCameraResolution, "reading the colour resolution");
}

PAVEX::CalibrationParam Camera::calibration() const {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  PAVEX::CalibrationParam param{};
  state_->check(state_->camera->getCalibrationParam(&param), "reading the calibration");
  return param;
}

Pose Camera::poseGrayToRgb(const Pose& pose) const {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  Pose out;
  state_->check(
      state_->camera->transformPoseGrayToRGB(pose.rotation.data(), pose.translation.data(),
                                             out.rotation.data(), out.translation.data()),
      "transforming a pose to the colour camera");
  return out;
}

Pose Camera::poseRgbToGray(const Pose& pose) const {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  Pose out;
  state_->check(
      state_->camera->transformPoseRGBToGray(pose.rotation.data(), pose.translation.data(),
                                             out.rotation.data(), out.translation.data()),
      "transforming a pose to the gray camera");
  return out;
}

void Camera::enableReconnect(ReconnectPolicy policy, StateCallback onState) {
  if (policy.initialDelay.count() < 0 || policy.maxDelay < policy.initialDelay)
    throw Error(kOutOfRange, "reconnection policy");
  {
    std::lock_guard<std::mutex> hold(state_->reconnectMutex);
    state_->policy = policy;
    state_->onState = std::move(onState);
    if (!state_->worker.joinable()) {
      state_->worker = std::thread([state = state_.get()] { state->reconnectLoop(); });
    }
  }
  std::lock_guard<std::mutex> hold(state_->callMutex);
  state_->registerDropped();
}

void Camera::setReplyObserver(ReplyObserver observer) {
  {
    std::lock_guard<std::mutex> hold(state_->observerMutex);
    state_->observer = std::move(observer);
  }
  state_->updateObservation();
}

std::vector<Reply> Camera::connectionReplies() const {
  {
    std::lock_guard<std::mutex> hold(state_->callMutex);
    if (!state_->open) return {};
  }
  std::lock_guard<std::mutex> hold(state_->observerMutex);
  return state_->connectionReplies;
}

PAVEX::PCamera& Camera::pcamera() { return *state_->camera; }

}  // namespace pavex
