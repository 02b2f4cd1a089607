#include "command_exchange.h"

#include <easylogging++.h>

#include <chrono>

namespace PAVEX {

namespace protocol = pavex::protocol;

namespace {

constexpr std::chrono::milliseconds kLockAttempt{1};

[[maybe_unused]] std::chrono::steady_clock::time_point deadlineAfter(
    std::chrono::steady_clock::time_point now) {
  const auto latest = std::chrono::steady_clock::time_point::max();
  return now > latest - kLockAttempt ? latest : now + kLockAttempt;
}

// One timed attempt to take the lock. ThreadSanitizer as shipped with GCC 12 does not see the
// steady-clock wait (pthread_mutex_clocklock) and then reports every later unlock as wrong;
// under it the attempt waits on the system clock, whose wait it does see.
bool tryLockFor1ms(std::timed_mutex& lock) {
#if defined(__SANITIZE_THREAD__)
  return lock.try_lock_until(std::chrono::system_clock::now() + kLockAttempt);
#else
  return lock.try_lock_until(deadlineAfter(std::chrono::steady_clock::now()));
#endif
}

}  // namespace

CommandLockGuard::CommandLockGuard(std::timed_mutex& lock) : lock_(lock) {
  while (!tryLockFor1ms(lock_)) {
    LOG(INFO) << "--";
  }
}

CommandLockGuard::~CommandLockGuard() { lock_.unlock(); }

ReplyOutcome classifyReply(std::int32_t replyCode, bool testsDeclined) {
  switch (static_cast<protocol::ReplyCode>(replyCode)) {
    case protocol::ReplyCode::kAccepted:
      return ReplyOutcome::kRunPayload;
    case protocol::ReplyCode::kRejected:
      return ReplyOutcome::kRejectedByCamera;
    case protocol::ReplyCode::kDeclined:
      return testsDeclined ? ReplyOutcome::kDeclinedByCamera : ReplyOutcome::kNothingToTransfer;
  }
  return ReplyOutcome::kNothingToTransfer;
}

int runCommandExchange(CommandEndpoint endpoint, const CommandOperation& operation) {
  CommandLockGuard locked(endpoint.lock);
  if (operation.logOpening) operation.logOpening();
  if (operation.refuseBeforeConnecting && operation.refuseBeforeConnecting()) {
    return kTransferFailed;
  }

  SocketCloser closer(endpoint.socket);
  if (setup_socket(endpoint.ip.c_str(), endpoint.socket) != 0) return kTransferFailed;
  if (operation.onConnected) operation.onConnected();

  // Write failures are not tested here: they surface as a failed reply read.
  const std::int32_t code = protocol::toWire(operation.code);
  send_block(endpoint.socket, sizeof code, &code);
  send_block(endpoint.socket, static_cast<std::int32_t>(endpoint.token.size()),
             endpoint.token.data());

  std::int32_t reply = 0;
  if (recv_command(&reply, endpoint.socket) != 0) {
    LOG(ERROR) << "Failed to recv command";
    if (operation.onReplyUnreadable) operation.onReplyUnreadable();
    return kTransferFailed;
  }

  switch (classifyReply(reply, operation.testsDeclined)) {
    case ReplyOutcome::kRejectedByCamera:
      if (operation.onRejected) operation.onRejected();
      return kRejected;
    case ReplyOutcome::kDeclinedByCamera:
      return kDeclined;
    case ReplyOutcome::kNothingToTransfer:
      break;
    case ReplyOutcome::kRunPayload:
      if (operation.payload) {
        PayloadChannel channel(endpoint.socket);
        if (!operation.payload(channel)) return kTransferFailed;
      }
      break;
  }
  if (operation.onSuccess) operation.onSuccess();
  return kOk;
}

}  // namespace PAVEX
