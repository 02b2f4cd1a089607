#include "pcamera_impl.h"

#include <easylogging++.h>

namespace PAVEX {

PCameraImpl::PCameraImpl() = default;

PCameraImpl::~PCameraImpl() {
  // Destruction never contacts the camera; it only stops our own thread.
  stopHeartbeat();
  // Destroyed from inside the dropped callback: the heartbeat thread ends on its own.
  if (heartbeatThread.joinable()) heartbeatThread.detach();
}

int PCameraImpl::exchange(const CommandOperation& operation) {
  // The exchange reads the observer under the command lock it takes.
  return runCommandExchange(
      CommandEndpoint{commandLock, commandSocket, cameraIp, token, &replyObserver}, operation);
}

int PCameraImpl::observeReplies(PCameraReplyObserver observer, void* context) {
  CommandLockGuard locked(commandLock);
  replyObserver = ReplyObserver{};  // a cleared observer keeps no copied blocks either
  replyObserver.callback = observer;
  replyObserver.context = observer != nullptr ? context : nullptr;
  return kOk;
}

int PCameraImpl::setCaptureSelector(int value) {
  if (value != 1 && value != 2) return kOutOfRange;
  captureSelector = value;
  return kOk;
}

int PCameraImpl::setCaptureCount(int value) {
  if (value < 2 || value > 10) return kOutOfRange;
  captureCount = value;
  return kOk;
}

}  // namespace PAVEX
