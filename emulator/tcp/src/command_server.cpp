/*
 * Serves the emulated camera's connections, one request on each. serve reads the command code and
 * token, settles which fault applies, lets a handler answer through a RequestSession and files the
 * request. The session numbers the blocks it sends and distorts them as the fault says, so
 * handlers need not know about faults; they only have to stop when a send returns false. Handlers,
 * chaos plan and chaos events are shared between connections under mutex_, which is released while
 * a handler or listener runs.
 */
#include "pavex/emulator/command_server.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "camera_commands.h"
#include "pavex/emulator/chaos_plan.h"

namespace pavex::emulator {

namespace {

using protocol::CommandCode;
using protocol::ReplyCode;

constexpr int kClientTimeoutMs = 10000;
// A silent connection wakes at this interval to see whether the server is stopping.
constexpr int kSilentPollMs = 50;
constexpr std::size_t kTokenBlockSize = protocol::kTokenSize;
// A long-running camera keeps only the most recent requests and chaos events.
constexpr std::size_t kMaxRecordedRequests = 10000;
constexpr std::size_t kMaxChaosEvents = 10000;
// Long enough for the client to read the first half of a split length field on its own.
constexpr std::chrono::milliseconds kSplitLengthPause{20};

}  // namespace

// A null fault gives a session that behaves. Only the pointer is kept, so the Fault must outlive
// the session.
RequestSession::RequestSession(net::SocketHandle socket, ReceivedRequest& record,
                               const Fault* fault, CameraDevice& device,
                               std::function<void()> onReplyBroken,
                               std::function<void(const ReceivedRequest&)> beforeReply)
    : channel_(socket),
      record_(record),
      fault_(fault),
      device_(device),
      onReplyBroken_(std::move(onReplyBroken)),
      beforeReply_(std::move(beforeReply)) {}

// Hands the request over before any reply byte leaves, so a client that has seen a reply can
// already find its request recorded. The byte count prevents repeats: the callback runs again only
// if more of the request was read since the last time, as when a setter's payload arrived between
// two sends.
void RequestSession::aboutToReply() {
  if (!beforeReply_ || bytesGivenBeforeReply_ == record_.rawBytes.size()) return;
  bytesGivenBeforeReply_ = record_.rawBytes.size();
  beforeReply_(record_);
}

bool RequestSession::sendBlock(const void* bytes, std::size_t length) {
  if (closed_) return false;
  aboutToReply();
  // Counts calls, so the reply code is block 0 and the first payload block 1. sendRaw does not
  // take part in the numbering.
  const int index = blocksSent_++;
  const bool targeted = fault_ != nullptr && fault_->blockIndex == index;
  std::vector<unsigned char> rewritten;
  // The rewriter sees every block, not just the targeted one, and chooses by index. It works on a
  // copy because the bytes belong to the handler and may be shared, like the speed test block. The
  // copy is declared outside this branch since bytes points into it until the send is over.
  if (fault_ != nullptr && fault_->rewritePayload) {
    const auto* first = static_cast<const unsigned char*>(bytes);
    rewritten.assign(first, first + length);
    fault_->rewritePayload(index, rewritten);
    // A block of another length than the handler's is a reply the client cannot accept.
    if (rewritten.size() != length && onReplyBroken_) onReplyBroken_();
    bytes = rewritten.data();
    length = rewritten.size();
  }
  // A fault that names this block but sets none of the three framing fields, such as poisoned
  // numbers, goes out in normal framing.
  const bool misframed =
      targeted && (fault_->announcedLength || fault_->closeMidBlock || fault_->splitLengthField);
  if (!misframed) return channel_.sendBlock(bytes, length);

  // The fault's block, framed wrongly on purpose.
  std::int32_t announced = static_cast<std::int32_t>(length);
  if (fault_->announcedLength) announced = *fault_->announcedLength;
  const bool closeAfter = fault_->closeMidBlock;
  // For a block of 10 bytes the cut is 5 by default and 3 if bytesBeforeClose is 3; a request for
  // 20 is limited to the 10 that exist.
  const std::size_t cut =
      closeAfter ? std::min(length, fault_->bytesBeforeClose.value_or(length / 2)) : length;
  // Marked before anything goes out, so the mark is there by the time the client has read it.
  const bool broken =
      announced < 0 || static_cast<std::size_t>(announced) != length || cut < length;
  // A 4-byte block announced as 3 counts as broken. One whose length field is merely split does
  // not, since all its bytes still arrive.
  if (broken && onReplyBroken_) onReplyBroken_();

  if (fault_->splitLengthField) {
    const auto* field = reinterpret_cast<const unsigned char*>(&announced);
    if (!channel_.sendRaw(field, 2)) return false;
    std::this_thread::sleep_for(kSplitLengthPause);
    if (!channel_.sendRaw(field + 2, 2)) return false;
  } else if (!channel_.sendRaw(&announced, sizeof announced)) {
    return false;
  }
  if (closeAfter) {
    // The result does not matter, as the session ends either way. closed_ makes later sends and
    // receives fail at once, and returning false tells the handler to stop.
    channel_.sendRaw(bytes, cut);
    closed_ = true;
    return false;
  }
  // Sends the real length whatever was announced. If a 4-byte block was announced as 5, the client
  // takes the first byte of whatever follows as its fifth.
  return channel_.sendRaw(bytes, length);
}

bool RequestSession::sendRaw(const void* bytes, std::size_t length) {
  if (closed_) return false;
  aboutToReply();
  return channel_.sendRaw(bytes, length);
}

bool RequestSession::sendReplyCode(std::int32_t code) { return sendValue(code); }

bool RequestSession::sendReply(ReplyCode code) { return sendReplyCode(protocol::toWire(code)); }

bool RequestSession::receiveBlock(std::vector<unsigned char>& payload, std::size_t maxLength) {
  if (closed_) return false;
  // The buffer has the maximum size while reading and is cut to what arrived. A shorter block
  // still succeeds, so callers that need an exact size must compare it themselves; after a false
  // return the content means nothing.
  payload.resize(maxLength);
  const protocol::BlockReceipt block =
      channel_.receiveBlock(payload.data(), maxLength, std::chrono::milliseconds(kClientTimeoutMs));
  // The record keeps what was read whole: the length field, and the payload once complete.
  if (!block.lengthArrived) return false;
  // rawBytes mirrors the wire: a command code block adds 8 bytes, 4 of length and 4 of payload.
  const auto* field = reinterpret_cast<const unsigned char*>(&block.announced);
  record_.rawBytes.insert(record_.rawBytes.end(), field, field + sizeof block.announced);
  if (!block.complete()) return false;
  payload.resize(block.received);
  record_.rawBytes.insert(record_.rawBytes.end(), payload.begin(), payload.end());
  record_.payloadBlocks.push_back(payload);
  return true;
}

CommandServer::CommandServer(CameraDevice& device, Options options)
    : device_(device),
      options_(std::move(options)),
      requests_(kMaxRecordedRequests),
      connections_([this](net::SocketHandle socket) { serve(socket); }) {
  // Done before start can be called, so no connection meets an empty table.
  installCameraCommands(*this);
}

// Connections run serve, which uses the members, so they are stopped before those are destroyed.
CommandServer::~CommandServer() { stop(); }

bool CommandServer::start(std::string* errorText) {
  return connections_.start(options_.ip, options_.port, errorText);
}

void CommandServer::stop() { connections_.stop(); }

void CommandServer::setHandler(CommandCode code, CommandHandler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  handlers_[protocol::toWire(code)] = std::move(handler);
}

void CommandServer::injectFault(CommandCode code, Fault fault) {
  faults_.inject(protocol::toWire(code), std::move(fault));
}

void CommandServer::clearFaults() { faults_.clear(); }

void CommandServer::enableChaos(std::uint64_t seed,
                                std::function<void(const ChaosEvent&)> onEvent) {
  // Clearing the counts makes each code start again at occurrence 0, so enabling the same seed
  // twice repeats the same schedule.
  std::lock_guard<std::mutex> hold(mutex_);
  chaos_ = std::make_shared<const ChaosPlan>(seed);
  onChaosEvent_ = std::move(onEvent);
  chaosRequestCounts_.clear();
  chaosEvents_.clear();
}

std::vector<ChaosEvent> CommandServer::chaosEvents() const {
  // Returns copies made under the lock, because markReplyBroken may still change an event whose
  // reply is under way.
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<ChaosEvent> events;
  events.reserve(chaosEvents_.size());
  for (const auto& event : chaosEvents_) events.push_back(*event);
  return events;
}

void CommandServer::clearChaosEvents() {
  std::lock_guard<std::mutex> hold(mutex_);
  chaosEvents_.clear();
}

std::optional<Fault> CommandServer::takeChaos(std::int32_t code,
                                              std::shared_ptr<ChaosEvent>& event) {
  std::shared_ptr<const ChaosPlan> plan;
  std::uint64_t occurrence = 0;
  {
    // The occurrence number is taken under the lock, so two connections with the same code never
    // share one. The plan is held by shared pointer, so choose can run unlocked even if
    // enableChaos replaces it meanwhile.
    std::lock_guard<std::mutex> hold(mutex_);
    if (!chaos_) return std::nullopt;
    plan = chaos_;
    occurrence = chaosRequestCounts_[code]++;
  }
  std::optional<ChaosChoice> choice = plan->choose(code, occurrence);
  if (!choice) return std::nullopt;
  event = std::make_shared<ChaosEvent>();
  event->code = code;
  event->mutation = choice->mutation;
  event->replyBroken = choice->breaksReply;
  event->replyCode = choice->fault.replyCode;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // At the limit the oldest event goes. A connection still working on it holds its own pointer,
    // so the event lives on until that reply is finished.
    if (chaosEvents_.size() >= kMaxChaosEvents) chaosEvents_.erase(chaosEvents_.begin());
    chaosEvents_.push_back(event);
  }
  return std::move(choice->fault);
}

void CommandServer::markReplyBroken(ChaosEvent& event) {
  std::lock_guard<std::mutex> hold(mutex_);
  event.replyBroken = true;
}

std::vector<ReceivedRequest> CommandServer::requests() const { return requests_.all(); }

std::vector<ReceivedRequest> CommandServer::requestsFor(CommandCode code) const {
  return requests_.matching(
      [&](const ReceivedRequest& request) { return request.code == protocol::toWire(code); });
}

void CommandServer::clearRequests() { requests_.clear(); }

bool CommandServer::waitForRequests(CommandCode code, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
  return requests_.waitFor(
      [&](const ReceivedRequest& request) { return request.code == protocol::toWire(code); }, count,
      timeout);
}

std::unique_ptr<CommandServer> CommandServer::startOnFreeLoopback(CameraDevice& device,
                                                                  int thirdOctet) {
  // A candidate that fails to start is discarded and the callback returns false; if none starts,
  // the result is null.
  std::unique_ptr<CommandServer> started;
  server::startOnFreeLoopback(thirdOctet, 2, [&](const std::string& ip) {
    Options options;
    options.ip = ip;
    auto candidate = std::make_unique<CommandServer>(device, options);
    if (!candidate->start()) return false;
    started = std::move(candidate);
    return true;
  });
  return started;
}

void CommandServer::serve(net::SocketHandle socket) {
  net::setTimeouts(socket, kClientTimeoutMs, kClientTimeoutMs);
  const auto arrivedIn = requests_.arrive();
  ReceivedRequest request;
  // Reads the request without a fault, so misbehaviour can only affect the reply.
  RequestSession reader(socket, request, nullptr, device_);

  std::vector<unsigned char> block;
  const bool haveCode =
      reader.receiveBlock(block, sizeof(std::int32_t)) && block.size() == sizeof(std::int32_t);
  if (haveCode) std::memcpy(&request.code, block.data(), sizeof request.code);
  bool wellFormed = haveCode;
  // kConnect is the one command without a token block, as its reply is what hands the token out.
  if (wellFormed && request.code != protocol::toWire(CommandCode::kConnect)) {
    wellFormed = reader.receiveBlock(block, kTokenBlockSize) && block.size() == kTokenBlockSize;
    if (wellFormed) {
      request.hasToken = true;
      std::memcpy(request.token.data(), block.data(), kTokenBlockSize);
    }
  }
  // The command and token blocks are the request itself, not payload.
  request.payloadBlocks.clear();
  // A malformed request is recorded but gets no answer, and it uses up neither an injected fault
  // nor a chaos occurrence.
  if (!wellFormed) {
    requests_.record(std::move(request), arrivedIn);
    return;
  }

  std::shared_ptr<ChaosEvent> chaosEvent;
  // An injected fault comes first. Chaos is asked only when there is none, so injected faults do
  // not advance the chaos schedule.
  std::optional<Fault> fault = faults_.take(request.code);
  if (!fault) fault = takeChaos(request.code, chaosEvent);
  std::function<void()> onReplyBroken;
  if (chaosEvent) onReplyBroken = [this, chaosEvent] { markReplyBroken(*chaosEvent); };
  RequestSession session(
      socket, request, fault ? &*fault : nullptr, device_, onReplyBroken,
      [this, arrivedIn](const ReceivedRequest& soFar) { requests_.recordSoFar(soFar, arrivedIn); });
  // The delay ends early when the server stops, and the connection then closes without a reply.
  const bool stillRunning = !fault || connections_.sleepUnlessStopped(fault->delay);

  if (!stillRunning || (fault && fault->dropConnection)) {
    // Close without a word.
  } else if (fault && fault->silent) {
    // The short timeout lets the loop look at running() regularly; a byte from the client also
    // ends the wait.
    net::setTimeouts(socket, kSilentPollMs, kSilentPollMs);
    unsigned char ignored;
    while (connections_.running() && net::receiveSome(socket, &ignored, 1) < 0) {
    }
  } else if (fault && fault->replyCode) {
    // Comes before the token check, so the fault's code is sent even for an unknown token, and no
    // payload follows it.
    session.sendReplyCode(*fault->replyCode);
  } else if (request.hasToken && !device_.knowsToken(request.token)) {
    // kConnect has no token and skips this test; otherwise it could never be answered.
    session.sendReply(ReplyCode::kRejected);
  } else {
    CommandHandler handler;
    {
      // The handler is copied out so it runs without the lock. It may wait seconds for the client,
      // and other connections need the table meanwhile.
      std::lock_guard<std::mutex> hold(mutex_);
      const auto found = handlers_.find(request.code);
      if (found != handlers_.end()) handler = found->second;
    }
    if (handler) {
      handler(session);
    } else {
      session.sendReply(ReplyCode::kRejected);
    }
  }
  if (fault && fault->trailingBytes > 0 && !session.closed()) {
    const std::vector<unsigned char> extra(fault->trailingBytes, 0xA5);
    net::sendAll(socket, extra.data(), extra.size());
  }
  // Let the client read everything before the connection goes away.
  net::shutdownSend(socket);
  // Filed only now, so payload blocks read by the handler are included. The request is moved from
  // here, so the session must not be used afterwards.
  requests_.record(std::move(request), arrivedIn);
  if (chaosEvent) {
    std::function<void(const ChaosEvent&)> listener;
    ChaosEvent finished;
    {
      // The event is copied under the lock and the listener called after it is released, so a
      // listener may call chaosEvents() without deadlock.
      std::lock_guard<std::mutex> hold(mutex_);
      listener = onChaosEvent_;
      finished = *chaosEvent;
    }
    if (listener) listener(finished);
  }
}

}  // namespace pavex::emulator
