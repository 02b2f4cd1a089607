// Connection lifecycle: connect, disconnect, the heartbeat thread and the dropped callback.
#include <easylogging++.h>

#include <chrono>
#include <cstring>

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
  heartbeatRunning = false;
  if (heartbeatThread.joinable() && heartbeatThread.get_id() != std::this_thread::get_id()) {
    heartbeatThread.join();
  }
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
  getGrayCameraResolution(&reportedGrayWidth, &reportedGrayHeight);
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

  grayWidth = reportedGrayWidth;
  grayHeight = reportedGrayHeight;
  rgbWidth = reportedRgbWidth;
  rgbHeight = reportedRgbHeight;
  halfRgbWidth = rgbWidth / 2;
  halfRgbHeight = rgbHeight / 2;
  grayPixelCount = grayWidth * grayHeight;
  connected = true;
  allocateCaptureCache();

  enableLogRollOver();
  return kOk;
}

void PavexCamera::allocateCaptureCache() {
  const std::size_t grayPixels = static_cast<std::size_t>(grayWidth) * grayHeight;
  // A colour camera reported with a size below 1 gets an empty colour cache.
  const std::size_t rgbPixels =
      rgbWidth > 0 && rgbHeight > 0 ? static_cast<std::size_t>(rgbWidth) * rgbHeight : 0;
  const std::size_t halfViewFloats = (rgbPixels / 4) * 4;  // Dh bytes / 4 bytes a float... times 4
  const std::size_t halfColourBytes = (rgbPixels * 3) / 4;

  grayDepth.assign(grayPixels, 0.0f);
  grayBrightness.assign(grayPixels, 0);
  colourImage.assign(rgbPixels * 3, 0);
  colourView.assign(4 * halfColourBytes, 0);
  colourViewDepth.assign(halfViewFloats, 0.0f);
  grayPoints.assign(3 * grayPixels, 0.0f);
  colourViewPoints.assign(3 * halfViewFloats, 0.0f);
  grayPlanePoints.assign(3 * grayPixels, 0.0f);
  colourViewPlanePoints.assign(3 * halfViewFloats, 0.0f);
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
  limitLogFileSize();
  heartbeatRunning = true;
  heartbeatThread = std::thread([this] { HeartBeat_loop(); });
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

void PavexCamera::HeartBeat_loop() {
  heartbeatErrorCount = 0;
  while (heartbeatRunning) {
    const int result = HeartBeat();
    if (result == kTransferFailed) {
      ++heartbeatErrorCount;
      LOG(ERROR) << "heartbeat error count: " << heartbeatErrorCount;
      if (heartbeatErrorCount >= kHeartbeatFailuresBeforeDrop) {
        LOG(ERROR) << "close connect";
        heartbeatRunning = false;
        // A copy, so the application may replace the callback while this one runs.
        std::function<int(void*)> callback;
        {
          std::lock_guard<std::mutex> hold(droppedCallbackMutex);
          callback = droppedCallback;
        }
        if (callback) callback(nullptr);
      }
    } else if (result == kOk) {
      heartbeatErrorCount = 0;
    }
    for (int tick = 0; tick < kHeartbeatWaitTicks && heartbeatRunning; ++tick) {
      std::this_thread::sleep_until(std::chrono::steady_clock::now() + kHeartbeatTick);
    }
  }
}

}  // namespace PAVEX
