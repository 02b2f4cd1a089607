// The safe C++ layer: result codes become exceptions, frames own buffers sized for their
// capture mode, and a drop may be followed by reconnection with back-off.
#include "pavex/camera.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <thread>

#include "frame_derivation.h"
#include "pavex/frame_time.hpp"
#include "setting_table.h"

namespace pavex {

namespace {

// Turns a result code into the phrase that Error puts in its message. The codes from -1000 down to
// -1005 match the address refusals declared in network.hpp, so network errors get a readable text
// here too. A code without a case still gives a phrase, never null.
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

}  // namespace

// The message is built in the base initialiser as context, phrase and number, while code() keeps
// the bare number for callers that branch on it. For example, code -1004 with the text "new
// address" reads "new address: another camera answers at that address (result -1004)".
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

// Everything a Camera shares with its reconnection worker and with the library's callbacks. Three
// mutexes divide it: callMutex for the library object and what was set on it, reconnectMutex for
// the drop flag, policy and worker, observerMutex for the replies. The worker releases
// reconnectMutex before it takes callMutex, so a reconnection in progress never blocks the dropped
// callback. Keep that separation when adding calls.
struct Camera::State {
  // Serialises every call on `camera`, including the reconnection's.
  mutable std::mutex callMutex;
  // The address given to open() last. It is stored before the connection is tried, so it also
  // names a camera that could not be opened, and the worker reconnects to it.
  std::string ip;
  // True only between a successful open() and close(). A drop does not clear it: that is how the
  // worker tells a lost camera, to be reconnected, from one that was closed.
  bool open = false;
  // What was set through this object, re-applied after a reconnection: the capture mode, and
  // each camera parameter as last written whole, in the table's order.
  std::optional<int> captureMode;
  // A copy of the mode that can be read without callMutex, so captureMode() does not wait for a
  // capture in progress.
  std::atomic<int> currentMode{0};
  // Keyed by parameter index, not by setting: settings that are fields of one parameter share an
  // entry, and a later write replaces the whole entry. The map's ordering gives the table order on
  // re-application.
  std::map<std::size_t, detail::ParameterValues> applied;
  // The camera's standard plane, read once per connection.
  std::optional<Pose> standardPlane;
  // The state reported last.
  std::atomic<int> connection{static_cast<int>(ConnectionState::kConnected)};
  // Frames captured through this object, numbering each frame.
  std::atomic<std::uint64_t> framesCaptured{0};

  // Reconnection: the dropped callback only raises `dropped`; the worker thread does the rest.
  mutable std::mutex reconnectMutex;
  std::condition_variable reconnectWake;
  bool dropped = false;
  // Set once, by stopWorker(), and never cleared: after that the worker cannot be used again.
  bool stopping = false;
  ReconnectPolicy policy;
  StateCallback onState;
  std::thread worker;

  // Reply observation: the application's observer, and the replies of the connection made
  // last, collected while connecting. The camera calls onReply under its command lock.
  std::mutex observerMutex;
  ReplyObserver observer;
  // True only while connectAndApply() runs. It makes onReply() keep copies even when the
  // application has no observer.
  bool collectingConnection = false;
  std::vector<Reply> connectionReplies;

  // Last, so it goes first: destroying it ends a heartbeat that may still call into this state.
  std::unique_ptr<PAVEX::PCamera, CameraDeleter> camera{createPCamera()};

  // The capture mode is read before any connection exists, so captureMode() has a value at once.
  // The result of that call is not checked; the mode stays 0 if the library leaves it unwritten.
  State() {
    if (!camera) throw Error(kTransferFailed, "createPCamera");
    int mode = 0;
    camera->getCaptureMode(&mode);
    currentMode = mode;
  }

  void check(int result, const char* what) const {
    if (result != kOk) throw Error(result, what);
  }

  // Called after each successful connect and again by enableReconnect(). Without a worker the flag
  // is merely raised and nobody acts on it.
  void registerDropped() {
    // The heartbeat thread runs this; it must not wait for a call in progress.
    camera->registerOnDropped([this](void*) {
      {
        // The flag changes under the mutex the worker waits with. Otherwise the change could fall
        // between the worker's test of its predicate and its sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> hold(reconnectMutex);
        dropped = true;
      }
      reconnectWake.notify_all();
      return 0;
    });
  }

  // Stores the state first, so connectionState() already agrees with what the callback is told.
  // The callback is copied under the lock and called outside it, which lets it call back into the
  // camera, even enableReconnect(), without deadlocking. The caller must hold neither
  // reconnectMutex nor callMutex.
  void report(ConnectionState state) {
    connection = static_cast<int>(state);
    StateCallback callback;
    {
      std::lock_guard<std::mutex> hold(reconnectMutex);
      callback = onState;
    }
    if (callback) callback(state);
  }

  // Static because the library takes a plain function pointer; `context` is the State passed in
  // updateObservation(). The application's observer runs while observerMutex is held, so it must
  // not call setReplyObserver() or connectionReplies(), which lock the same mutex.
  static void onReply(void* context, int commandCode, int blockCount,
                      const unsigned char* const* blocks, const int* blockSizes) {
    auto& self = *static_cast<State*>(context);
    try {
      std::lock_guard<std::mutex> hold(self.observerMutex);
      if (self.collectingConnection) {
        // The bytes are copied here because these replies are kept after the callback returns. The
        // views built for the observer below only point into the library's blocks, so an observer
        // that wants to keep data has to copy it.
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
    // The decision is taken under observerMutex, but the library is called after releasing it.
    // onReply() takes observerMutex while the camera's command lock is held; calling the library
    // with observerMutex held could take the two locks in the opposite order and deadlock.
    bool listen;
    {
      std::lock_guard<std::mutex> hold(observerMutex);
      listen = collectingConnection || static_cast<bool>(observer);
    }
    observePCameraReplies(camera.get(), listen ? &State::onReply : nullptr, this);
  }

  // Starting a collection discards the replies of the previous connection; ending one keeps what
  // was gathered. Either way the listener is then switched on or off to match.
  void collectConnectionReplies(bool collect) {
    {
      std::lock_guard<std::mutex> hold(observerMutex);
      collectingConnection = collect;
      if (collect) connectionReplies.clear();
    }
    updateObservation();
  }

  // Connects and applies the settings made so far; the caller holds callMutex. A connection
  // that cannot be completed (a setting refused) is closed again.
  int connectAndApply() {
    // Must come before connect(), or the first replies of the handshake would be missed.
    collectConnectionReplies(true);
    int result = camera->connect(ip.c_str());
    if (result == kOk) {
      // The order matters: the drop callback is in place before the settings are sent, and the
      // plane is read only once every setting has been accepted. On a refused setting the
      // connection is closed, so the caller never gets a half-configured camera.
      registerDropped();
      result = applySettings();
      if (result == kOk) readStandardPlane();
      if (result != kOk) camera->disconnect(ip.c_str());
    }
    collectConnectionReplies(false);
    if (result != kOk) {
      std::lock_guard<std::mutex> hold(observerMutex);
      connectionReplies.clear();
    }
    return result;
  }

  // Sends the capture mode first, then each stored parameter, and stops at the first refusal,
  // returning its code. With nothing set yet it sends nothing, and the camera keeps its own
  // values.
  int applySettings() {
    if (captureMode) {
      const int result = camera->setCaptureMode(*captureMode);
      if (result != kOk) return result;
    }
    for (const auto& [index, values] : applied) {
      const int result = detail::parameters()[index].write(*camera, values);
      if (result != kOk) return result;
    }
    return kOk;
  }

  // A camera that does not give its plane still connects; its frames then have no heights.
  void readStandardPlane() {
    // The old plane is cleared before asking, so a plane from an earlier connection, possibly of
    // another camera, can never be attached to new frames.
    Pose plane;
    standardPlane.reset();
    if (camera->getStandardPlaneParam(plane.rotation.data(), plane.translation.data()) == kOk)
      standardPlane = plane;
  }

  void requireOpen(const std::string& what) const {
    if (!open) throw Error(kNotConnected, what);
  }

  // The worker thread's body. The outer loop sleeps until a drop, the inner one retries with
  // growing waits until the camera is back, has been closed, or the worker is stopped. The lock is
  // released around every report() and connection attempt, since report() takes reconnectMutex
  // itself and an attempt can be slow.
  void reconnectLoop() {
    std::unique_lock<std::mutex> lock(reconnectMutex);
    while (!stopping) {
      reconnectWake.wait(lock, [&] { return stopping || dropped; });
      if (stopping) return;
      // Cleared before the loss is reported, so a drop signalled from here on is seen as new,
      // unless a successful reconnection discards it below.
      dropped = false;
      lock.unlock();
      report(ConnectionState::kLost);
      lock.lock();
      auto delay = policy.initialDelay;
      while (!stopping) {
        // The wait comes before each attempt, including the first. Its predicate looks only at
        // `stopping`, so a further drop does not shorten the delay while a stop ends it at once.
        if (reconnectWake.wait_for(lock, delay, [&] { return stopping; })) return;
        lock.unlock();
        report(ConnectionState::kReconnecting);
        int result;
        {
          std::lock_guard<std::mutex> call(callMutex);
          // `open` is tested under callMutex, together with the attempt. A close() during the wait
          // therefore prevents the reconnection, and a close() during the attempt waits and then
          // disconnects the new connection.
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
        // The policy was checked: factor >= 1 and finite, delays positive.
        const double next = static_cast<double>(delay.count()) * policy.factor;
        delay = next >= static_cast<double>(policy.maxDelay.count())
                    ? policy.maxDelay
                    : std::chrono::milliseconds(static_cast<long long>(next));
      }
    }
  }

  // Returns once the worker has ended; an attempt already in progress is completed first. Must be
  // called without callMutex, which that attempt needs. Does nothing harmful when no worker was
  // ever started.
  void stopWorker() noexcept {
    {
      std::lock_guard<std::mutex> hold(reconnectMutex);
      stopping = true;
    }
    reconnectWake.notify_all();
    if (worker.joinable()) worker.join();
  }

  // The shared form of a single-value read: lock, require an open connection, call, turn a bad
  // result into Error. text() and size() do the same for getters with other signatures.
  template <typename T>
  T get(int (PAVEX::PCamera::*getter)(T&), const char* what) const {
    std::lock_guard<std::mutex> hold(callMutex);
    requireOpen(what);
    T value{};
    check((camera.get()->*getter)(value), what);
    return value;
  }

  // Reads the whole parameter the setting belongs to; the caller picks its field or its steps out
  // of the result.
  detail::ParameterValues readParameter(const detail::SettingRow& row) const {
    const detail::Parameter& parameter = detail::parameters()[row.parameter];
    std::lock_guard<std::mutex> hold(callMutex);
    requireOpen("reading " + row.info.name);
    detail::ParameterValues values;
    check(parameter.read(*camera, values), ("reading " + row.info.name).c_str());
    return values;
  }

  // Writes the row's parameter with `change` made to it; a parameter of several fields is read
  // first, so the others keep their values.
  template <typename Change>
  void writeParameter(const detail::SettingRow& row, Change change) {
    const detail::Parameter& parameter = detail::parameters()[row.parameter];
    const std::string what = "setting " + row.info.name;
    std::lock_guard<std::mutex> hold(callMutex);
    requireOpen(what);
    detail::ParameterValues values;
    // Read and write happen under one hold of callMutex, so no other call can change the sibling
    // fields in between. A parameter with one field is fully replaced by `change`, which saves the
    // extra exchange with the camera.
    if (parameter.fieldCount > 1) check(parameter.read(*camera, values), what.c_str());
    change(values);
    check(parameter.write(*camera, values), what.c_str());
    // Recorded only after the camera accepted the write. A refused value would otherwise be sent
    // again on each reconnection and make it fail.
    applied[row.parameter] = values;
  }

  // The range is checked before anything is sent. Both the text and the numeric setters end here,
  // so neither can bypass it.
  void setScalar(const detail::SettingRow& row, double value) {
    detail::checkSettingValue(row.info, value);
    writeParameter(row, [&](detail::ParameterValues& values) { values.fields[row.field] = value; });
  }

  void setSteps(const detail::SettingRow& row, std::vector<HdrStep> steps) {
    writeParameter(row, [&](detail::ParameterValues& values) { values.steps = std::move(steps); });
  }

  std::string text(int (PAVEX::PCamera::*getter)(std::string*), const char* what) const {
    std::lock_guard<std::mutex> hold(callMutex);
    requireOpen(what);
    std::string value;
    check((camera.get()->*getter)(&value), what);
    return value;
  }

  cv::Size size(int (PAVEX::PCamera::*getter)(int*, int*), const char* what) const {
    std::lock_guard<std::mutex> hold(callMutex);
    requireOpen(what);
    int width = 0, height = 0;
    check((camera.get()->*getter)(&width, &height), what);
    return {width, height};
  }
};

Camera::Camera() : state_(std::make_shared<State>()) {}

// Delegating first means the object counts as constructed when open() runs, so if open() throws,
// the destructor still runs and cleans up.
Camera::Camera(const std::string& ip) : Camera() { open(ip); }

Camera::~Camera() {
  // The worker is stopped first, while callMutex is free: it may be inside a reconnection that
  // needs that mutex, and joining it with the mutex held would deadlock.
  state_->stopWorker();
  close();
}

// Can be called again with another address: the old connection is closed first. Settings made
// earlier through this object, even before the first open(), are applied to the camera opened now.
// If it fails the object is closed, not back on the previous camera.
void Camera::open(const std::string& ip) {
  {
    std::lock_guard<std::mutex> hold(state_->callMutex);
    if (state_->open) state_->camera->disconnect(state_->ip.c_str());
    state_->open = false;
    state_->ip = ip;
    const int result = state_->connectAndApply();
    if (result != kOk) throw Error(result, "connecting to " + ip);
    state_->open = true;
  }
  // Outside the block because the callback may call the camera, and callMutex is not recursive.
  state_->report(ConnectionState::kConnected);
}

// Waits for a call in progress, then disconnects. Closing twice does nothing, and the stored
// settings stay for the next open().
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
  return static_cast<CaptureMode>(state_->currentMode.load());
}

// Does not require an open camera; the mode is remembered once the library accepts it and is sent
// again on each connect. Nothing is remembered after a refusal.
void Camera::setCaptureMode(CaptureMode mode) {
  const int value = static_cast<int>(mode);
  if (value < 0 || value > 2) throw Error(kOutOfRange, "capture mode " + std::to_string(value));
  std::lock_guard<std::mutex> hold(state_->callMutex);
  state_->check(state_->camera->setCaptureMode(value), "setting the capture mode");
  state_->captureMode = value;
  state_->currentMode = value;
}

cv::Size Camera::captureResolution() const {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  int width = 0, height = 0;
  state_->check(state_->camera->getCaptureResolution(&width, &height),
                "reading the capture resolution");
  return {width, height};
}

Frame Camera::capture(int exposures) {
  Frame frame;
  capture(frame, exposures);
  return frame;
}

namespace {

void checkExposures(int exposures) {
  if (exposures < 1 || exposures > kMaxExposures) {
    throw Error(kOutOfRange, "capture with " + std::to_string(exposures) +
                                 " exposures (1, or 2 to " + std::to_string(kMaxExposures) +
                                 " for HDR)");
  }
}

// Steady clock, so differences between request and arrival times are not disturbed when the system
// clock is adjusted. Its values are only comparable with each other, not with calendar time.
std::int64_t monotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the capture mode in force delivers; the caller holds the call lock.
struct ViewShape {
  int mode = 0, width = 0, height = 0, channels = 0;
  PAVEX::CalibrationParam calibration{};
};

}  // namespace

// Gives the stream code, through receiveStreamFrame(), access to a Camera's private state, and
// holds the steps both kinds of capture share.
struct detail::CameraAccess {
  // Asks for everything afresh for each frame, because the mode may change between frames and the
  // buffers must fit the one in force. An empty view is refused here, before any buffer is sized
  // from it.
  static ViewShape viewShape(Camera::State& state) {
    PAVEX::PCamera& camera = *state.camera;
    ViewShape view;
    state.check(camera.getCaptureMode(&view.mode), "reading the capture mode");
    state.check(camera.getCaptureResolution(&view.width, &view.height),
                "reading the capture resolution");
    state.check(camera.getBrightnessChannels(&view.channels), "reading the image channels");
    state.check(camera.getCalibrationParam(&view.calibration), "reading the view's calibration");
    if (view.width < 1 || view.height < 1) {
      throw Error(kTransferFailed, "the capture view has no pixels");
    }
    return view;
  }

  // Everything but the pixels: the frame has just arrived.
  static void describeFrame(Camera::State& state, const ViewShape& view, int status,
                            std::int64_t requested, Frame& frame) {
    frame.status = status;
    frame.requestedMonotonicNs = requested;
    frame.monotonicNs = monotonicNow();
    // The interface's text (UTC+8, no zone) is left to the interface: this layer takes the
    // host's clock itself.
    frame.timestampNs = nanosecondsSinceEpoch(std::chrono::system_clock::now());
    frame.timestamp = isoUtcText(frame.timestampNs);
    // Incremented before use, so the first frame is number 1. The count belongs to the Camera
    // object: it runs on across reconnections and is shared by capture() and streams.
    frame.sequence = ++state.framesCaptured;
    // In a 3x3 camera matrix stored row by row, positions 0, 4, 2 and 5 are fx, fy, cx and cy.
    const float* K = view.calibration.intrinsic;
    frame.geometry = FrameGeometry{K[0], K[4], K[2], K[5], false, {}, {}};
    if (state.standardPlane) {
      frame.geometry.hasStandardPlane = true;
      frame.geometry.planeRotation = state.standardPlane->rotation;
      frame.geometry.planeTranslation = state.standardPlane->translation;
    }
  }

  // A stream's capture: the frame's blocks into `job`, or straight into the frame's buffers
  // where nothing is left to post-process. Returns receivePCameraFrame's result; the frame is
  // complete once finishPCameraFrame has run on the job.
  static int receive(Camera& owner, PCameraFrameJob* job, Frame& frame, int exposures) {
    checkExposures(exposures);
    Camera::State& state = *owner.state_;
    std::lock_guard<std::mutex> hold(state.callMutex);
    // A closed camera is returned as a code, while bad exposures or a failed view query are
    // thrown. A caller has to handle both.
    if (!state.open) return kNotConnected;
    const ViewShape view = viewShape(state);
    detail::prepareFrame(frame, static_cast<CaptureMode>(view.mode), view.height, view.width,
                         view.channels);
    // Unlike capture(), the buffers are prepared before the request, because the library may write
    // straight into them. These pointers must stay valid until the job is finished, and after a
    // failure the frame's old contents cannot be relied on.
    const PCameraFrameOutput output{frame.depth.ptr<float>(), frame.image.ptr<unsigned char>(),
                                    view.width, view.height, view.channels};
    const std::int64_t requested = monotonicNow();
    int status = 0;
    const int result = receivePCameraFrame(state.camera.get(), job, exposures, &output, &status);
    if (result == kOk) describeFrame(state, view, status, requested, frame);
    return result;
  }
};

int detail::receiveStreamFrame(Camera& camera, PCameraFrameJob* job, Frame& frame, int exposures) {
  return CameraAccess::receive(camera, job, frame, exposures);
}

// Captures and fetches in one hold of callMutex, so the depth and the image belong to the same
// exposure. Reusing `frame` lets its buffers be prepared again instead of made anew.
void Camera::capture(Frame& frame, int exposures) {
  checkExposures(exposures);
  std::lock_guard<std::mutex> hold(state_->callMutex);
  state_->requireOpen("capture");
  PAVEX::PCamera& camera = *state_->camera;
  const ViewShape view = detail::CameraAccess::viewShape(*state_);

  // The interface writes the timestamp without a terminating zero, and only when a frame
  // arrived: a status of 1 with a timestamp is the camera's own.
  char timestamp[128] = {};
  const std::int64_t requested = monotonicNow();
  const int status = camera.captureData(exposures, timestamp);
  // The scan stops one short of the buffer, and the buffer starts zeroed, so text without a
  // terminator is still measured within bounds.
  const std::size_t stamped = strnlen(timestamp, sizeof timestamp - 1);
  if (status == kCaptureFailed && stamped == 0) throw Error(kCaptureFailed, "capture");

  // Only after the capture succeeded: up to here the caller's frame is untouched, so a failed
  // capture leaves the previous one intact.
  detail::prepareFrame(frame, static_cast<CaptureMode>(view.mode), view.height, view.width,
                       view.channels);
  detail::CameraAccess::describeFrame(*state_, view, status, requested, frame);
  const int channels = view.channels;
  state_->check(camera.getDepthDataFloat(frame.depth.ptr<float>()), "reading the depth");
  state_->check(camera.getBrightnessData(frame.image.ptr<unsigned char>()), "reading the image");
  // The camera sends colour as R, G, B; OpenCV and this layer use B, G, R.
  if (channels == 3) cv::cvtColor(frame.image, frame.image, cv::COLOR_RGB2BGR);
}

std::string Camera::getSetting(const std::string& name) const {
  const detail::SettingRow& row = detail::settingRow(name);
  const detail::ParameterValues values = state_->readParameter(row);
  if (row.info.type == SettingType::kList) return formatHdrSteps(values.steps);
  return formatSetting(row.info, values.fields[row.field]);
}

// The text is parsed and range-checked before the camera is locked, so a bad value costs no
// exchange and changes nothing.
void Camera::setSetting(const std::string& name, const std::string& text) {
  const detail::SettingRow& row = detail::settingRow(name);
  if (row.info.type == SettingType::kList) {
    state_->setSteps(row, parseHdrSteps(text));
    return;
  }
  state_->setScalar(row, parseSetting(row.info, text));
}

double Camera::settingValue(const std::string& name) const {
  const detail::SettingRow& row = detail::settingRow(name);
  if (row.info.type == SettingType::kList)
    throw Error(kOutOfRange, name + " is a list, not a number");
  return state_->readParameter(row).fields[row.field];
}

void Camera::setSettingValue(const std::string& name, double value) {
  state_->setScalar(detail::settingRow(name), value);
}

// The typed accessors go through the named settings, so they share the ranges, the locking and the
// re-application of setSetting(). Values travel as double: booleans as 0 or 1, and integers are
// cast back on reading.
float Camera::exposure() const { return static_cast<float>(settingValue("exposure")); }
void Camera::setExposure(float value) { setSettingValue("exposure", value); }
float Camera::gain() const { return static_cast<float>(settingValue("gain")); }
void Camera::setGain(float value) { setSettingValue("gain", value); }
float Camera::gamma() const { return static_cast<float>(settingValue("gamma")); }
void Camera::setGamma(float value) { setSettingValue("gamma", value); }
float Camera::rgbExposure() const { return static_cast<float>(settingValue("rgb-exposure")); }
void Camera::setRgbExposure(float value) { setSettingValue("rgb-exposure", value); }
float Camera::rgbGain() const { return static_cast<float>(settingValue("rgb-gain")); }
void Camera::setRgbGain(float value) { setSettingValue("rgb-gain", value); }
bool Camera::rgbAutoExposure() const { return settingValue("rgb-auto-exposure") != 0; }
void Camera::setRgbAutoExposure(bool use) { setSettingValue("rgb-auto-exposure", use); }
float Camera::confidence() const { return static_cast<float>(settingValue("confidence")); }
void Camera::setConfidence(float value) { setSettingValue("confidence", value); }
int Camera::ledCurrent() const { return static_cast<int>(settingValue("led-current")); }
void Camera::setLedCurrent(int value) { setSettingValue("led-current", value); }
int Camera::smoothing() const { return static_cast<int>(settingValue("smoothing")); }
void Camera::setSmoothing(int value) { setSettingValue("smoothing", value); }
bool Camera::depthFilter() const { return settingValue("depth-filter") != 0; }
void Camera::setDepthFilter(bool use) { setSettingValue("depth-filter", use); }
float Camera::depthFilterThreshold() const {
  return static_cast<float>(settingValue("depth-filter-threshold"));
}
void Camera::setDepthFilterThreshold(float millimetres) {
  setSettingValue("depth-filter-threshold", millimetres);
}
bool Camera::radiusFilter() const { return settingValue("radius-filter") != 0; }
void Camera::setRadiusFilter(bool use) { setSettingValue("radius-filter", use); }
float Camera::radiusFilterRadius() const {
  return static_cast<float>(settingValue("radius-filter-radius"));
}
void Camera::setRadiusFilterRadius(float millimetres) {
  setSettingValue("radius-filter-radius", millimetres);
}
int Camera::radiusFilterMinPoints() const {
  return static_cast<int>(settingValue("radius-filter-min-points"));
}
void Camera::setRadiusFilterMinPoints(int points) {
  setSettingValue("radius-filter-min-points", points);
}
std::vector<HdrStep> Camera::hdr() const {
  return state_->readParameter(detail::settingRow("hdr")).steps;
}
void Camera::setHdr(const std::vector<HdrStep>& steps) {
  // One rule for the steps, whichever way they come.
  state_->setSteps(detail::settingRow("hdr"), parseHdrSteps(formatHdrSteps(steps)));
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
  state_->requireOpen("reading the calibration");
  PAVEX::CalibrationParam param{};
  state_->check(state_->camera->getCalibrationParam(&param), "reading the calibration");
  return param;
}

// Returns the plane kept since the connection or the last setExternalStandardPlane(), without
// asking the camera. A camera that gave none results in kRejected, which is distinct from
// kNotConnected.
Pose Camera::standardPlane() const {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  state_->requireOpen("reading the standard plane");
  if (!state_->standardPlane) throw Error(kRejected, "the camera gave no standard plane");
  return *state_->standardPlane;
}

Pose Camera::externalStandardPlane() const {
  std::lock_guard<std::mutex> hold(state_->callMutex);
  state_->requireOpen("reading the external standard plane");
  Pose plane;
  state_->check(state_->camera->getParamStandardPlaneExternal(plane.rotation.data(),
                                                              plane.translation.data()),
                "reading the external standard plane");
  return plane;
}

// Every component is checked before the lock and the call, so a NaN or an infinity never reaches
// the camera.
void Camera::setExternalStandardPlane(const Pose& plane) {
  for (const float value : plane.rotation)
    if (!std::isfinite(value)) throw Error(kOutOfRange, "external standard plane: not finite");
  for (const float value : plane.translation)
    if (!std::isfinite(value)) throw Error(kOutOfRange, "external standard plane: not finite");
  std::lock_guard<std::mutex> hold(state_->callMutex);
  state_->requireOpen("setting the external standard plane");
  Pose copy = plane;
  state_->check(
      state_->camera->setParamStandardPlaneExternal(copy.rotation.data(), copy.translation.data()),
      "setting the external standard plane");
  // The camera may measure heights from it: read its standard plane again.
  state_->readStandardPlane();
}

// Has no check for an open connection of its own: whether the transform is possible is left to the
// library's result.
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

// May be called again to replace the policy and callback; the running worker is kept. A new first
// wait counts from the next loss, while the factor and longest wait are read at each failed
// attempt.
void Camera::enableReconnect(ReconnectPolicy policy, StateCallback onState) {
  if (policy.initialDelay.count() <= 0 || policy.maxDelay < policy.initialDelay ||
      !std::isfinite(policy.factor) || policy.factor < 1) {
    throw Error(kOutOfRange,
                "reconnection policy (the first wait must be above 0 and at most the longest, "
                "the factor a finite number of at least 1)");
  }
  {
    std::lock_guard<std::mutex> hold(state_->reconnectMutex);
    state_->policy = policy;
    state_->onState = std::move(onState);
    if (!state_->worker.joinable()) {
      // Started with reconnectMutex held, so the worker cannot look at the policy before this
      // block is done. It captures a plain State pointer, which stays valid because the destructor
      // joins the worker before releasing the state.
      state_->worker = std::thread([state = state_.get()] { state->reconnectLoop(); });
    }
  }
  // A camera that is already open gets its callback here; one opened later gets it from
  // connectAndApply(). The first lock has been released, so the two mutexes are not nested.
  std::lock_guard<std::mutex> hold(state_->callMutex);
  state_->registerDropped();
}

ConnectionState Camera::connectionState() const {
  return static_cast<ConnectionState>(state_->connection.load());
}

bool Camera::reconnectEnabled() const {
  std::lock_guard<std::mutex> hold(state_->reconnectMutex);
  return state_->worker.joinable();
}

void Camera::setReplyObserver(ReplyObserver observer) {
  {
    std::lock_guard<std::mutex> hold(state_->observerMutex);
    state_->observer = std::move(observer);
  }
  state_->updateObservation();
}

// Taking callMutex first waits for a connection being made, so the list is not returned half
// collected. A closed camera gives an empty list, even though the replies are still stored.
std::vector<Reply> Camera::connectionReplies() const {
  {
    std::lock_guard<std::mutex> hold(state_->callMutex);
    if (!state_->open) return {};
  }
  std::lock_guard<std::mutex> hold(state_->observerMutex);
  return state_->connectionReplies;
}

// Calls made through this reference take no callMutex and are not recorded, so they can overlap
// with a capture or a reconnection, and what they set is not re-applied after a drop.
PAVEX::PCamera& Camera::pcamera() { return *state_->camera; }

}  // namespace pavex
