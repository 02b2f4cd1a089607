/*
 * Carries one request to the camera and its answer back over a connection opened for that request
 * alone, steered by the flags and hooks of a CommandOperation. runCommandExchange takes the
 * command lock if the operation wants it, then exchangeOnSocket connects, sends the command code
 * and usually the token, and reads the reply code. classifyReply turns that code into an ending,
 * and only an accepted request goes on to the payload phase. Blocks received there are copied when
 * an observer listens and handed to it once the phase has succeeded. The hooks run on the calling
 * thread, inside the lock when there is one.
 */
#include "command_exchange.h"

#include <easylogging++.h>

#include <chrono>

namespace PAVEX {

namespace protocol = pavex::protocol;

namespace {

constexpr std::chrono::milliseconds kLockAttempt{1};

// Compares before adding, because now + kLockAttempt would overflow when now is near the clock's
// maximum: half a millisecond before it, the result is the maximum itself. The attribute is there
// because the ThreadSanitizer branch below does not call this.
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

// Returns only once the lock is held, however long that takes. The mutex is not recursive, so a
// hook of a locked exchange must not start another locked exchange on the same thread.
CommandLockGuard::CommandLockGuard(std::timed_mutex& lock) : lock_(lock) {
  while (!tryLockFor1ms(lock_)) {
    LOG(INFO) << "--";
  }
}

CommandLockGuard::~CommandLockGuard() { lock_.unlock(); }

// Example: kDeclined with testsDeclined false leaves the switch and becomes kNothingToTransfer
// under kStandard, but kUnexpectedReply under kAcceptedOrRejected.
ReplyOutcome classifyReply(std::int32_t replyCode, bool testsDeclined, ReplyRule rule) {
  // Tested ahead of the switch so that even an accepted or rejected code ends a disconnection the
  // same way.
  if (rule == ReplyRule::kAnyCodeEnds) return ReplyOutcome::kNothingToTransfer;
  switch (static_cast<protocol::ReplyCode>(replyCode)) {
    case protocol::ReplyCode::kAccepted:
      return ReplyOutcome::kRunPayload;
    case protocol::ReplyCode::kRejected:
      return ReplyOutcome::kRejectedByCamera;
    case protocol::ReplyCode::kDeclined:
      if (testsDeclined) return ReplyOutcome::kDeclinedByCamera;
      break;
  }
  return rule == ReplyRule::kAcceptedOrRejected ? ReplyOutcome::kUnexpectedReply
                                                : ReplyOutcome::kNothingToTransfer;
}

namespace {

// The pointers handed over lead into `received`, which dies with the payload phase; an observer
// that wants the bytes later has to copy them during the call.
void deliverReply(const ReplyObserver& observer, protocol::CommandCode code,
                  const ReceivedBlocks& received) {
  std::vector<const unsigned char*> blocks;
  std::vector<int> sizes;
  blocks.reserve(received.size());
  sizes.reserve(received.size());
  for (const auto& block : received) {
    blocks.push_back(block.data());
    sizes.push_back(static_cast<int>(block.size()));
  }
  try {
    observer.callback(observer.context, protocol::toWire(code), static_cast<int>(blocks.size()),
                      blocks.data(), sizes.data());
  } catch (...) {
    // The application's observer must not end the exchange: what it threw is its own matter.
    LOG(ERROR) << "the reply observer failed on command " << protocol::toWire(code);
  }
}

// Writes the request; false (after the operation's hook) when a checked write failed.
bool sendRequest(const CommandEndpoint& endpoint, const CommandOperation& operation) {
  const std::int32_t code = protocol::toWire(operation.code);
  // The write comes first in the condition, so it is attempted in either case; checksWrites only
  // decides whether its failure ends the exchange here.
  if (!send_block(endpoint.socket, sizeof code, &code) && operation.checksWrites) {
    if (operation.onRequestFailed) operation.onRequestFailed(RequestStep::kCommandBlock);
    return false;
  }
  if (!operation.sendsToken) return true;
  if (!send_block(endpoint.socket, static_cast<std::int32_t>(endpoint.token.size()),
                  endpoint.token.data()) &&
      operation.checksWrites) {
    if (operation.onRequestFailed) operation.onRequestFailed(RequestStep::kTokenBlock);
    return false;
  }
  return true;
}

// The payload phase and, for the connection request, the token the camera issues.
bool runAcceptedPhase(const CommandEndpoint& endpoint, const CommandOperation& operation) {
  const bool observed = endpoint.observer != nullptr && endpoint.observer->callback != nullptr;
  ReceivedBlocks received;
  // Without an observer the channel gets no store, which spares a second copy of every block.
  PayloadChannel channel(endpoint.socket, observed ? &received : nullptr);
  // A failed payload leaves before the observer is called, so it hears nothing of partial
  // transfers.
  if (operation.payload && !operation.payload(channel)) return false;
  if (operation.onTokenIssued) {
    Token issued{};
    // Read through the same channel after the payload phase; reading it earlier would take the
    // operation's own blocks for the token.
    if (!channel.receive(issued.data(), static_cast<std::int32_t>(issued.size()))) return false;
    operation.onTokenIssued(issued);
  }
  if (observed) deliverReply(*endpoint.observer, operation.code, received);
  return true;
}

int exchangeOnSocket(const CommandEndpoint& endpoint, const CommandOperation& operation) {
  if (operation.logOpening) operation.logOpening();
  if (operation.refuseBeforeConnecting && operation.refuseBeforeConnecting()) {
    return kTransferFailed;
  }

  // Created before the connection is opened, so its destructor runs on each return below, a failed
  // open included, and after the hooks.
  SocketCloser closer(endpoint.socket);
  if (setup_socket(endpoint.ip.c_str(), endpoint.socket) != 0) {
    if (operation.onRequestFailed) operation.onRequestFailed(RequestStep::kOpen);
    return kTransferFailed;
  }
  if (operation.onConnected) operation.onConnected();
  if (!sendRequest(endpoint, operation)) return kTransferFailed;

  std::int32_t reply = 0;
  if (recv_command(&reply, endpoint.socket) != 0) {
    LOG(ERROR) << "Failed to recv command";
    if (operation.onReplyUnreadable) operation.onReplyUnreadable();
    return kTransferFailed;
  }

  // The first three outcomes return without onSuccess. The last two break out of the switch and
  // share the ending with onSuccess and kOk.
  switch (classifyReply(reply, operation.testsDeclined, operation.replies)) {
    case ReplyOutcome::kRejectedByCamera:
      if (operation.onRejected) operation.onRejected();
      return kRejected;
    case ReplyOutcome::kDeclinedByCamera:
      return kDeclined;
    case ReplyOutcome::kUnexpectedReply:
      return kTransferFailed;
    case ReplyOutcome::kNothingToTransfer:
      if (operation.onOtherReply) operation.onOtherReply();
      break;
    case ReplyOutcome::kRunPayload:
      if (!runAcceptedPhase(endpoint, operation)) return kTransferFailed;
      break;
  }
  if (operation.onSuccess) operation.onSuccess();
  return kOk;
}

}  // namespace

int runCommandExchange(CommandEndpoint endpoint, const CommandOperation& operation) {
  if (!operation.takesCommandLock) return exchangeOnSocket(endpoint, operation);
  // Outlives everything local to exchangeOnSocket, so the next thread cannot touch the shared
  // socket before this exchange has finished with it.
  CommandLockGuard locked(endpoint.lock);
  return exchangeOnSocket(endpoint, operation);
}

}  // namespace PAVEX
