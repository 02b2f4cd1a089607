// Connection lifecycle: connect, disconnect, the heartbeat thread and the dropped callback.
#include <easylogging++.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include "capture_cache.h"
#include "logging_setup.h"
#include "pcamera_impl.h"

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

int PCameraImpl::onDropped(void*) {
  LOG(INFO) << "Network dropped!\n";
  return 0;
}

int PCameraImpl::registerOnDropped(std::function<int(void*)> callback) {
  std::lock_guard<std::mutex> hold(droppedCallbackMutex);
  droppedCallback = std::move(callback);
  return kOk;
}

void PCameraImpl::stopHeartbeat() {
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

void PCameraImpl::startHeartbeat() {
  auto control = std::make_shared<HeartbeatControl>();
  heartbeatControl = control;
  heartbeatThread = std::thread([this, control] { heartbeatLoop(*control); });
}

int PCameraImpl::connect(const char* ip) {
  // The log file is set up first, so the opening line lands in it like every other.
  configureLoggingForConnect();
  LOG(INFO) << "KsConnect: ";
  registerOnDropped(onDropped);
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
  if (!captureCache.allocate(size, calibration)) {
    disconnectNet();
    return kOutOfRange;
  }
  connected = true;

  // Only a connection that succeeded limits the log size, together with the roll-over that
  // keeps the full files; the heartbeat starts after that configuration, which the logging
  // library does not let change while another thread writes. The roll-over comes first: a
  // log file already at the limit rolls over as soon as the limit is set.
  enableLogRollOver();
  limitLogFileSize();
  startHeartbeat();
  return kOk;
}

int PCameraImpl::disconnect(const char* /*ip: not used*/) {
  LOG(INFO) << "KsDisconnect:";
  if (!connected) return kNotConnected;
  if (disconnectNet() == kTransferFailed) return kTransferFailed;
  captureCache.release();
  connected = false;
  disableLogRollOver();
  return kOk;
}

int PCameraImpl::connectNet(const char* ip) {
  CommandOperation operation{CommandCode::kConnect, false};
  operation.replies = ReplyRule::kAcceptedOrRejected;
  operation.sendsToken = false;
  operation.checksWrites = true;
  operation.logOpening = [&] {
    LOG(INFO) << "KsConnectNet: ";
    cameraIp = ip;  // under the command lock, before the exchange opens the connection
    LOG(INFO) << "start connection: " << ip;
  };
  operation.onConnected = [] { LOG(INFO) << "sending connection cmd"; };
  operation.onRequestFailed = [](RequestStep step) {
    if (step == RequestStep::kCommandBlock) LOG(INFO) << "Failed to send connection cmd";
  };
  operation.onRejected = [] { LOG(INFO) << "connection rejected"; };
  operation.payload = [](PayloadChannel&) {
    LOG(INFO) << "Recieved connection ok";
    return true;
  };
  operation.onTokenIssued = [&](const Token& issued) {
    stopHeartbeat();  // a thread of an earlier connection
    token = issued;
    LOG(INFO) << "token: " << tokenNumber(token);
  };
  return exchange(operation);
}

int PCameraImpl::disconnectNet() {
  LOG(INFO) << "token " << tokenNumber(token) << " try to disconnection";
  CommandOperation operation{CommandCode::kDisconnect, false};
  operation.replies = ReplyRule::kAnyCodeEnds;
  operation.checksWrites = true;
  operation.onRequestFailed = [](RequestStep step) {
    switch (step) {
      case RequestStep::kOpen:
        LOG(INFO) << "Failed to setup_socket";
        break;
      case RequestStep::kCommandBlock:
        LOG(INFO) << "Failed to send disconnection cmd";
        break;
      case RequestStep::kTokenBlock:
        LOG(INFO) << "Failed to send token";
        break;
    }
  };
  if (exchange(operation) != kOk) return kTransferFailed;
  // Joined outside the lock: a dropped callback running on the heartbeat thread may itself
  // be waiting for the lock.
  stopHeartbeat();
  CommandLockGuard locked(commandLock);
  token = Token{};
  LOG(INFO) << "Camera disconnected";
  return kOk;
}

int PCameraImpl::heartbeat() {
  CommandOperation operation{CommandCode::kHeartBeat, false};
  operation.takesCommandLock = false;
  operation.checksWrites = true;
  operation.logOpening = [] { LOG(TRACE) << "heart beat: "; };
  operation.onRequestFailed = [](RequestStep step) {
    if (step == RequestStep::kCommandBlock) LOG(ERROR) << "Failed to send heart beat command";
    if (step == RequestStep::kTokenBlock) LOG(ERROR) << "Failed to send token";
  };
  operation.onOtherReply = [] { LOG(ERROR) << "Failed recv heart beat command"; };
  return runCommandExchange(CommandEndpoint{commandLock, heartbeatSocket, cameraIp, token},
                            operation);
}

void PCameraImpl::heartbeatLoop(HeartbeatControl& control) {
  heartbeatErrorCount = 0;
  while (control.running) {
    const int result = heartbeat();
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
