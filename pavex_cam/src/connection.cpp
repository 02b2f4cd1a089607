// Connection lifecycle: connect, disconnect, the heartbeat thread and the dropped callback.
#include <easylogging++.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include "capture_cache.h"
#include "kernels/undistortion_maps.h"
#include "logging_setup.h"
#include "pavex_camera.h"

namespace PAVEX {

namespace protocol = pavex::protocol;
using protocol::CommandCode;

namespace {

constexpr int kHeartbeatFailuresBeforeDrop = 3;
constexpr int kHeartbeatWaitTicks = 100;
constexpr std::chrono::milliseconds kHeartbeatTick{10};

// The token as log lines show it: a signed 64-bit decimal number.
std::int64_t tokenNumber(const Token& token) {
  std::int64_t value;
  std::memcpy(&value, token.data(), sizeof value);
  return value;
}

// Sends the command block and, where the exchange has one, the token block, reporting the
// first failing write with its message.
bool sendCommandBlock(SocketHandle socket, CommandCode code) {
  const std::int32_t wire = protocol::toWire(code);
  return send_block(socket, sizeof wire, &wire);
}

bool sendTokenBlock(SocketHandle socket, const Token& token) {
  return send_block(socket, static_cast<std::int32_t>(token.size()), token.data());
}

// An application's callback that throws must not end the process on our thread.
void runDroppedCallback(const std::function<int(void*)>& callback) noexcept {
  if (!callback) return;
  try {
    callback(nullptr);
  } catch (const std::exception& error) {
    LOG(ERROR) << "dropped callback failed: " << error.what();
  } catch (...) {
    LOG(ERROR) << "dropped callback failed";
  }
}

}  // namespace

int PavexCamera::on_dropped(void*) {
  LOG(INFO) << "Network dropped!\n";
  return 0;
}

int PavexCamera::registerOnDropped(std::function<int(void*)> callback) {
  std::lock_guard<std::mutex> hold(droppedCallbackMutex);
  droppedCallback = std::move(callback);
  return kOk;
}

void PavexCamera::stopHeartbeat() {
  if (heartbeatControl) heartbeatControl->running = false;
  heartbeatControl.reset();
  if (!heartbeatThread.joinable()) return;
  if (heartbeatThread.get_id() == std::this_thread::get_id()) {
    // Called from the dropped callback: the thread ends by itself once the callback returns
    // and touches nothing of the object after it, so it is released rather than joined.
    heartbeatThread.detach();
  } else {
    heartbeatThread.join();
  }
}

void PavexCamera::startHeartbeat() {
  auto control = std::make_shared<HeartbeatControl>();
  heartbeatControl = control;
  heartbeatThread = std::thread([this, control] { HeartBeat_loop(*control); });
}

int PavexCamera::connect(const char* ip) {
  LOG(INFO) << "KsConnect: ";
  configureLoggingForConnect();
  registerOnDropped(on_dropped);
  // A connect on a connected object reconnects: the old heartbeat stops before the address
  // and token it reads are replaced.
  stopHeartbeat();

  int result = connectNet(ip);
  if (result != kOk) return result;

  result = getCalibrationParam(calibration);
  if (result != kOk) {
    disconnectNet();
    return result;
  }
  int reportedGrayWidth = 0, reportedGrayHeight = 0;
  if (getGrayCameraResolution(&reportedGrayWidth, &reportedGrayHeight) != kOk) {
    LOG(INFO) << "gray resolution query failed, keeping " << reportedGrayWidth << "x"
              << reportedGrayHeight;
  }
  int reportedRgbWidth = 0, reportedRgbHeight = 0;
  result = getRGBCameraResolution(&reportedRgbWidth, &reportedRgbHeight);
  if (result != kOk) {
    disconnectNet();
    return result;
  }
  if (reportedGrayWidth < 1 || reportedGrayHeight < 1) {
    disconnectNet();
    return kBadGrayResolution;
  }
  if (reportedRgbWidth < 1 || reportedRgbHeight < 1) LOG(INFO) << "error rgb camera";
  const CaptureCacheSize size{reportedGrayWidth, reportedGrayHeight, reportedRgbWidth,
                              reportedRgbHeight};
  if (size.bytes() > kMaxCaptureCacheBytes) {
    LOG(ERROR) << "capture cache of " << size.bytes() << " bytes for gray " << reportedGrayWidth
               << "x" << reportedGrayHeight << " and colour " << reportedRgbWidth << "x"
               << reportedRgbHeight << " exceeds the limit of " << kMaxCaptureCacheBytes;
    disconnectNet();
    return kOutOfRange;
  }

  grayWidth = reportedGrayWidth;
  grayHeight = reportedGrayHeight;
  rgbWidth = reportedRgbWidth;
  rgbHeight = reportedRgbHeight;
  halfRgbWidth = rgbWidth / 2;
  halfRgbHeight = rgbHeight / 2;
  grayPixelCount = size.grayPixels();
  connected = true;
  allocateCaptureCache();

  // Only a connection that succeeded limits the log size, together with the roll-over that
  // keeps the full files; the heartbeat starts after that configuration, which the logging
  // library does not let change while another thread writes.
  limitLogFileSize();
  enableLogRollOver();
  startHeartbeat();
  return kOk;
}

void PavexCamera::allocateCaptureCache() {
  // One size rule for allocation, receive, kernels and getters: every buffer holds exactly
  // its view's width x height pixels; the colour-view buffers hold the full view (mode 2),
  // of which the half view (mode 1) uses the first (W/2) x (H/2) pixels.
  const CaptureCacheSize size{grayWidth, grayHeight, rgbWidth, rgbHeight};
  const auto grayPixels = static_cast<std::size_t>(size.grayPixels());
  const auto rgbPixels = static_cast<std::size_t>(size.colourPixels());

  grayDepth.assign(grayPixels, 0.0f);
  grayBrightness.assign(grayPixels, 0);
  colourImage.assign(rgbPixels * 3, 0);
  colourView.assign(rgbPixels * 3, 0);
  colourViewDepth.assign(rgbPixels, 0.0f);
  grayPoints.assign(3 * grayPixels, 0.0f);
  colourViewPoints.assign(3 * rgbPixels, 0.0f);
  grayPlanePoints.assign(3 * grayPixels, 0.0f);
  colourViewPlanePoints.assign(3 * rgbPixels, 0.0f);
  pointsValid = false;

  rgbMapX.assign(rgbPixels, 0.0f);
  rgbMapY.assign(rgbPixels, 0.0f);
  colourScratch.assign(rgbPixels * 3, 0);
  holeScratch.assign(rgbPixels, 0.0f);
  if (rgbPixels == 0) return;
  kernels::computeUndistortionMaps(calibration, rgbWidth, rgbHeight, rgbMapX.data(),
                                   rgbMapY.data());
  colourUndistortion.build(rgbMapX.data(), rgbMapY.data(), rgbWidth, rgbHeight);
  const float* G = calibration.camera_intrinsic;
  const float* C = calibration.rgb_camera_intrinsic;
  const kernels::PinholeMatrix gray{G[0], G[4], G[2], G[5]};
  const kernels::PinholeMatrix full{C[0], C[4], C[2], C[5]};
  const kernels::PinholeMatrix half{C[0] / 2, C[4] / 2, C[2] / 2, C[5] / 2};
  halfViewReprojection.build(grayWidth, grayHeight, gray, half, calibration.rotation_matrix,
                             calibration.translation_matrix, halfRgbWidth, halfRgbHeight);
  fullViewReprojection.build(grayWidth, grayHeight, gray, full, calibration.rotation_matrix,
                             calibration.translation_matrix, rgbWidth, rgbHeight);
}

int PavexCamera::disconnect(const char* /*ip: not used*/) {
  LOG(INFO) << "KsDisconnect:";
  if (!connected) return kNotConnected;
  if (disconnectNet() == kTransferFailed) return kTransferFailed;
  releaseCaptureCache();
  connected = false;
  disableLogRollOver();
  return kOk;
}

int PavexCamera::connectNet(const char* ip) {
  CommandLockGuard locked(commandLock);
  LOG(INFO) << "KsConnectNet: ";
  cameraIp = ip;
  LOG(INFO) << "start connection: " << ip;

  SocketCloser closer(commandSocket);

  if (setup_socket(cameraIp.c_str(), commandSocket) != 0) return kTransferFailed;
  LOG(INFO) << "sending connection cmd";
  if (!sendCommandBlock(commandSocket, CommandCode::kConnect)) {
    LOG(INFO) << "Failed to send connection cmd";
    return kTransferFailed;
  }
  std::int32_t reply = 0;
  if (recv_command(&reply, commandSocket) != 0) {
    LOG(ERROR) << "Failed to recv command";
    return kTransferFailed;
  }
  if (reply == protocol::toWire(protocol::ReplyCode::kRejected)) {
    LOG(INFO) << "connection rejected";
    return kRejected;
  }
  if (reply != protocol::toWire(protocol::ReplyCode::kAccepted)) return kTransferFailed;

  LOG(INFO) << "Recieved connection ok";
  Token received{};
  if (recv_buffer(received.data(), static_cast<std::int32_t>(received.size()), commandSocket) !=
      0) {
    return kTransferFailed;
  }
  stopHeartbeat();  // a thread of an earlier connection
  token = received;
  LOG(INFO) << "token: " << tokenNumber(token);
  closeCommandSocket(commandSocket);
  return kOk;
}

int PavexCamera::disconnectNet() {
  LOG(INFO) << "token " << tokenNumber(token) << " try to disconnection";
  {
    CommandLockGuard locked(commandLock);
    SocketCloser closer(commandSocket);

    if (setup_socket(cameraIp.c_str(), commandSocket) != 0) {
      LOG(INFO) << "Failed to setup_socket";
      return kTransferFailed;
    }
    if (!sendCommandBlock(commandSocket, CommandCode::kDisconnect)) {
      LOG(INFO) << "Failed to send disconnection cmd";
      return kTransferFailed;
    }
    if (!sendTokenBlock(commandSocket, token)) {
      LOG(INFO) << "Failed to send token";
      return kTransferFailed;
    }
    std::int32_t reply = 0;
    if (recv_command(&reply, commandSocket) != 0) {
      LOG(ERROR) << "Failed to recv command";
      return kTransferFailed;
    }
  }
  // Joined outside the lock: a dropped callback running on the heartbeat thread may itself
  // be waiting for the lock.
  stopHeartbeat();
  CommandLockGuard locked(commandLock);
  token = Token{};
  LOG(INFO) << "Camera disconnected";
  return kOk;
}

int PavexCamera::HeartBeat() {
  LOG(TRACE) << "heart beat: ";
  SocketCloser closer(heartbeatSocket);

  if (setup_socket(cameraIp.c_str(), heartbeatSocket) != 0) return kTransferFailed;
  if (!sendCommandBlock(heartbeatSocket, CommandCode::kHeartBeat)) {
    LOG(ERROR) << "Failed to send heart beat command";
    return kTransferFailed;
  }
  if (!sendTokenBlock(heartbeatSocket, token)) {
    LOG(ERROR) << "Failed to send token";
    return kTransferFailed;
  }
  std::int32_t reply = 0;
  if (recv_command(&reply, heartbeatSocket) != 0) {
    LOG(ERROR) << "Failed to recv command";
    return kTransferFailed;
  }
  if (reply == protocol::toWire(protocol::ReplyCode::kAccepted)) return kOk;
  if (reply == protocol::toWire(protocol::ReplyCode::kRejected)) return kRejected;
  LOG(ERROR) << "Failed recv heart beat command";
  return kOk;
}

void PavexCamera::HeartBeat_loop(HeartbeatControl& control) {
  heartbeatErrorCount = 0;
  while (control.running) {
    const int result = HeartBeat();
    if (result == kTransferFailed) {
      ++heartbeatErrorCount;
      LOG(ERROR) << "heartbeat error count: " << heartbeatErrorCount;
      if (heartbeatErrorCount >= kHeartbeatFailuresBeforeDrop) {
        LOG(ERROR) << "close connect";
        control.running = false;
        // A copy, so the application may replace the callback while this one runs.
        std::function<int(void*)> callback;
        {
          std::lock_guard<std::mutex> hold(droppedCallbackMutex);
          callback = droppedCallback;
        }
        // The callback may reconnect or destroy the object: after it, this thread touches
        // nothing the object owns.
        runDroppedCallback(callback);
        return;
      }
    } else if (result == kOk) {
      heartbeatErrorCount = 0;
    }
    for (int tick = 0; tick < kHeartbeatWaitTicks && control.running; ++tick) {
      std::this_thread::sleep_until(std::chrono::steady_clock::now() + kHeartbeatTick);
    }
  }
}

}  // namespace PAVEX
