// The emulated camera's TCP front end: serves the command protocol on ip:port, one request
// per connection, with faults that tests inject per command code, and a record of every
// byte each request sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/server/connection_server.h"
#include "pavex/emulator/server/fault_table.h"
#include "pavex/emulator/server/request_log.h"
#include "pavex/net/socket.h"
#include "pavex/protocol/block_channel.h"
#include "pavex/protocol/command_codes.h"

namespace pavex::emulator {

// A misbehaviour injected for one command code.
struct Fault {
  // Answer this reply code and nothing else, instead of serving the request.
  std::optional<std::int32_t> replyCode;
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};
  // Never answer: keep the connection open until the client gives up.
  bool silent = false;
  // Close the connection without answering.
  bool dropConnection = false;
  // Corrupt the n-th block the camera sends (0 is the reply code block): announce this
  // length instead of the true one, or close the connection half way through its payload.
  int blockIndex = 0;
  std::optional<std::int32_t> announcedLength;
  bool closeMidBlock = false;
  // With closeMidBlock: how many payload bytes go out before the close (default: half).
  std::optional<std::size_t> bytesBeforeClose;
  // Send the targeted block's length field in two pieces, a moment apart, as a slow network
  // may deliver it.
  bool splitLengthField = false;
  // Rewrites the payload of every block (by its index) before it goes out; the length
  // follows the new payload unless announcedLength says otherwise.
  std::function<void(int blockIndex, std::vector<unsigned char>& payload)> rewritePayload;
  // Bytes the camera sends after its answer, outside any block.
  std::size_t trailingBytes = 0;
  // How many requests the fault applies to; negative means every request.
  int remainingUses = -1;
};

// Every byte one request sent, in order, and how the camera read it.
// What a chaos camera did to one request; replyBroken says whether the client was sent a
// reply it cannot have read as a success (a block of the wrong length, a cut block, a
// closed connection, or a reply code that makes the operation fail).
struct ChaosEvent {
  std::int32_t code = 0;
  std::string mutation;
  bool replyBroken = false;
  // Set when the misbehaviour was this reply code in place of the answer.
  std::optional<std::int32_t> replyCode;
};

struct ReceivedRequest {
  std::int32_t code = 0;
  bool hasToken = false;
  Token token{};
  std::vector<unsigned char> rawBytes;                    // the whole stream from the client
  std::vector<std::vector<unsigned char>> payloadBlocks;  // blocks after acceptance
};

class RequestSession;
// Serves one accepted request (the token has been checked). It sends the reply code and
// payload through the session.
using CommandHandler = std::function<void(RequestSession&)>;

class RequestSession {
 public:
  // `beforeReply` (optional) is called before anything is sent to the client, with the request
  // as received so far: the server records it there, so that a client holding a reply finds it.
  RequestSession(net::SocketHandle socket, ReceivedRequest& record, const Fault* fault,
                 CameraDevice& device, std::function<void()> onReplyBroken = nullptr,
                 std::function<void(const ReceivedRequest&)> beforeReply = nullptr);

  CameraDevice& device() { return device_; }
  const ReceivedRequest& request() const { return record_; }

  // One framed block to the client, with the block fault applied if it targets this block.
  bool sendBlock(const void* bytes, std::size_t length);
  // Bytes exactly as given, unframed: for tests of how a client copes with odd segmenting.
  bool sendRaw(const void* bytes, std::size_t length);
  bool sendReply(protocol::ReplyCode code);
  bool sendReplyCode(std::int32_t code);
  template <typename T>
  bool sendValue(const T& value) {
    return sendBlock(&value, sizeof(T));
  }

  // One framed block from the client of at most maxLength bytes; false when the client
  // closed, timed out or announced more than maxLength.
  bool receiveBlock(std::vector<unsigned char>& payload, std::size_t maxLength);

  bool closed() const { return closed_; }

 private:
  void aboutToReply();

  protocol::BlockChannel channel_;
  ReceivedRequest& record_;
  const Fault* fault_;
  CameraDevice& device_;
  std::function<void()> onReplyBroken_;
  std::function<void(const ReceivedRequest&)> beforeReply_;
  // How much of the request beforeReply_ was last given; it is called again only for more.
  std::optional<std::size_t> bytesGivenBeforeReply_;
  int blocksSent_ = 0;
  bool closed_ = false;
};

class ChaosPlan;

class CommandServer {
 public:
  struct Options {
    std::string ip = "127.0.0.2";
    std::uint16_t port = protocol::kCameraPort;
  };

  CommandServer(CameraDevice& device, Options options);
  ~CommandServer();
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  // Binds and starts serving; false (with errorText) when the address cannot be bound.
  bool start(std::string* errorText = nullptr);
  void stop();
  const std::string& ip() const { return options_.ip; }

  // The command table: handlers for codes beyond the built-in connection management.
  void setHandler(protocol::CommandCode code, CommandHandler handler);

  void injectFault(protocol::CommandCode code, Fault fault);
  void clearFaults();

  // Chaos mode: every request without an injected fault may get a misbehaviour drawn from
  // the seed (see ChaosPlan); the same seed gives the same misbehaviour to the n-th request
  // of each command code. What was done is kept, in order, for the caller to check.
  // `onEvent` (optional) hears of each misbehaviour once its request is over.
  void enableChaos(std::uint64_t seed, std::function<void(const ChaosEvent&)> onEvent = nullptr);
  std::vector<ChaosEvent> chaosEvents() const;
  void clearChaosEvents();

  // The requests in the order they arrived. One still being served is listed as it stood at
  // its last reply, so a client holding a reply finds its request; a set's value, which the
  // client sends after the camera accepted, may not be in it yet: waitForRequests() waits for it.
  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requestsFor(protocol::CommandCode code) const;
  void clearRequests();
  // Waits until at least `count` requests with this code were served to their end; false on
  // time-out.
  bool waitForRequests(protocol::CommandCode code, std::size_t count,
                       std::chrono::milliseconds timeout) const;

  // Starts a server on the first free loopback address 127.0.<thirdOctet>.x, x from 2 to
  // 254, so that tests running in parallel each get their own camera on port 8080.
  static std::unique_ptr<CommandServer> startOnFreeLoopback(CameraDevice& device,
                                                            int thirdOctet = 0);

 private:
  void serve(net::SocketHandle socket);
  // The chaos plan's misbehaviour for this request, with its event already recorded.
  std::optional<Fault> takeChaos(std::int32_t code, std::shared_ptr<ChaosEvent>& event);
  void markReplyBroken(ChaosEvent& event);

  CameraDevice& device_;
  Options options_;

  server::FaultTable<std::int32_t, Fault> faults_;
  server::RequestLog<ReceivedRequest> requests_;
  mutable std::mutex mutex_;
  std::map<std::int32_t, CommandHandler> handlers_;
  std::shared_ptr<const ChaosPlan> chaos_;
  std::function<void(const ChaosEvent&)> onChaosEvent_;
  std::map<std::int32_t, std::uint64_t> chaosRequestCounts_;
  std::vector<std::shared_ptr<ChaosEvent>> chaosEvents_;
  // Last, so that its connection threads are gone before anything they use.
  server::ConnectionServer connections_;
};

}  // namespace pavex::emulator
