// The one command exchange that every camera operation uses, connection management and the
// heartbeat included: lock, fresh connection, command and token blocks, reply code, the
// operation's payload phase, close, result.
// Operations are described as data (CommandOperation), not as copies of this routine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pavex/pcamera.h"
#include "pavex/protocol/command_codes.h"
#include "transport/socket_tcp.h"

namespace PAVEX {

using Token = std::array<unsigned char, pavex::protocol::kTokenSize>;

// Interface results.
inline constexpr int kOk = 0;
inline constexpr int kTransferFailed = -1;
inline constexpr int kDeclined = -2;
inline constexpr int kRejected = -3;
inline constexpr int kNotConnected = -4;
inline constexpr int kFrameStatusFailed = -5;
inline constexpr int kBadGrayResolution = -6;
inline constexpr int kOutOfRange = -7;

// Holds a camera's command lock for its lifetime. The lock is taken in 1 ms timed attempts,
// logging "--" for every failed one, so a waiting thread shows up in the log.
class CommandLockGuard {
 public:
  explicit CommandLockGuard(std::timed_mutex& lock);
  ~CommandLockGuard();
  CommandLockGuard(const CommandLockGuard&) = delete;
  CommandLockGuard& operator=(const CommandLockGuard&) = delete;

 private:
  std::timed_mutex& lock_;
};

using ReceivedBlocks = std::vector<std::vector<unsigned char>>;

// The socket of an accepted request, as the payload phase sees it.
class PayloadChannel {
 public:
  explicit PayloadChannel(SocketHandle& socket, ReceivedBlocks* keep = nullptr)
      : socket_(socket), keep_(keep) {}

  // One framed block out.
  bool send(const void* bytes, std::int32_t length) { return send_block(socket_, length, bytes); }
  template <typename T>
  bool sendValue(const T& value) {
    return send(&value, static_cast<std::int32_t>(sizeof(T)));
  }

  // One framed block in, of exactly `length` bytes.
  bool receive(void* buffer, std::int32_t length) {
    if (recv_buffer(buffer, length, socket_) != 0) return false;
    // Copied as it arrived: the operation may post-process its buffer in place.
    if (keep_ != nullptr) {
      const auto* first = static_cast<const unsigned char*>(buffer);
      keep_->emplace_back(first, first + length);
    }
    return true;
  }
  template <typename T>
  bool receiveValue(T& value) {
    return receive(&value, static_cast<std::int32_t>(sizeof(T)));
  }

 private:
  SocketHandle& socket_;
  ReceivedBlocks* keep_;  // every block received, while a reply observer listens
};

// Hears the blocks of every accepted exchange (see observePCameraReplies).
struct ReplyObserver {
  PCameraReplyObserver callback = nullptr;
  void* context = nullptr;
};

// How an exchange reads reply codes besides 20000001 and 20000002.
enum class ReplyRule {
  kStandard,            // any other code: 0 without payload (20000003 too, unless tested)
  kAcceptedOrRejected,  // the connection request: any other code ends with -1
  kAnyCodeEnds,         // the disconnection request: every code, 20000002 too, ends with 0
};

// What the camera's reply code means for the exchange.
enum class ReplyOutcome {
  kRunPayload,
  kRejectedByCamera,
  kDeclinedByCamera,
  kNothingToTransfer,
  kUnexpectedReply,
};
ReplyOutcome classifyReply(std::int32_t replyCode, bool testsDeclined,
                           ReplyRule rule = ReplyRule::kStandard);

// The steps of sending a request that an exchange can report as failed.
enum class RequestStep { kOpen, kCommandBlock, kTokenBlock };

// One operation's exchange, described as data: its code, whether it tests 20000003, and the
// hooks it needs. Every hook is optional.
struct CommandOperation {
  CommandOperation(pavex::protocol::CommandCode commandCode, bool testsDeclinedReply,
                   std::function<bool(PayloadChannel&)> payloadPhase = nullptr)
      : code(commandCode), testsDeclined(testsDeclinedReply), payload(std::move(payloadPhase)) {}

  pavex::protocol::CommandCode code;
  bool testsDeclined;  // whether 20000003 ends the exchange with -2
  ReplyRule replies = ReplyRule::kStandard;
  // The heartbeat runs on a socket of its own and never waits for the command lock.
  bool takesCommandLock = true;
  // The connection request sends no token block: the camera issues the token.
  bool sendsToken = true;
  // Connection management checks each write of the request: a failed one ends the exchange
  // with -1 before the reply is read. Elsewhere a failed write surfaces as a failed read.
  bool checksWrites = false;
  // After acceptance; false when a transfer failed.
  std::function<bool(PayloadChannel&)> payload;
  // The connection request's token hook: after the payload phase the exchange reads the token
  // block the camera issues and hands it over (a failed read ends the exchange with -1).
  std::function<void(const Token&)> onTokenIssued;
  // Runs once the lock is held (or at the start, without the lock).
  std::function<void()> logOpening;
  // Runs after the opening log; true ends the exchange with -1 before any connection.
  std::function<bool()> refuseBeforeConnecting;
  // Runs once the connection is open.
  std::function<void()> onConnected;
  // Runs when the connection could not be opened or a checked write failed.
  std::function<void(RequestStep)> onRequestFailed;
  // Runs when the reply code could not be read, after "Failed to recv command".
  std::function<void()> onReplyUnreadable;
  // Runs when the camera rejected the request (20000002), before the connection closes.
  std::function<void()> onRejected;
  // Runs when the reply was none of the codes the exchange acts on, before onSuccess.
  std::function<void()> onOtherReply;
  // Runs, still under the lock and before the connection closes, when the exchange ends
  // with 0: after a successful payload phase, or after a reply that transfers nothing.
  std::function<void()> onSuccess;
};

// What an exchange needs of the camera object.
struct CommandEndpoint {
  std::timed_mutex& lock;
  SocketHandle& socket;
  const std::string& ip;
  const Token& token;
  // Set while an application observes the camera's replies; the heartbeat never has one.
  const ReplyObserver* observer = nullptr;
};

// Runs the exchange the operation describes. Results: 0, -1, -2 (only when testsDeclined), -3
// (not for ReplyRule::kAnyCodeEnds).
int runCommandExchange(CommandEndpoint endpoint, const CommandOperation& operation);

}  // namespace PAVEX
