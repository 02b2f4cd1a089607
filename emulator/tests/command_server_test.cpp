// The emulated camera's command front end, driven by a raw client: the token life cycle,
// faults and the request record.
#include "pavex/emulator/command_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/chaos_plan.h"
#include "pavex/emulator/server/request_log.h"
#include "pavex/net/socket.h"
#include "pavex/protocol/framing.h"

namespace pavex::emulator {
namespace {

using protocol::CommandCode;
using protocol::ReplyCode;
using protocol::toWire;

// A client that speaks the protocol byte by byte, independent of the camera library.
class RawClient {
 public:
  // A failed connect is only remembered in connected_; the test goes on and the failure shows up
  // as an empty result from the first receive.
  explicit RawClient(const std::string& ip) : socket_(net::createTcpSocket()) {
    connected_ = net::connectIpv4(socket_, ip.c_str(), protocol::kCameraPort);
    // The timeouts bound each later send and receive, so a camera that stays silent ends in
    // nullopt instead of hanging the test run.
    net::setTimeouts(socket_, 5000, 5000);
  }
  ~RawClient() { net::closeSocket(socket_); }

  bool connected() const { return connected_; }
  bool sendRaw(const std::vector<unsigned char>& bytes) {
    return net::sendAll(socket_, bytes.data(), bytes.size());
  }
  // A request is a command block followed by a token block. With a null token only the command
  // goes out, which is how connect() asks for a token and how a set is not sent. Send failures are
  // not reported here; they surface as nullopt from the next receive.
  void sendRequest(CommandCode code, const Token* token) {
    sendRaw(protocol::encodeValueBlock(toWire(code)));
    if (token) sendRaw(protocol::encodeBlock(token->data(), token->size()));
  }
  // One framed block; nullopt when the camera closed instead.
  std::optional<std::vector<unsigned char>> receiveBlock() {
    // The length prefix is read straight into an int32, so it is taken in the host's byte order.
    // Negative lengths and those above 1 << 20 (1048576) are refused before the allocation below;
    // a length of 0 is valid and gives an empty vector, which differs from nullopt.
    std::int32_t length = 0;
    if (!net::receiveAll(socket_, &length, sizeof length) || length < 0 || length > 1 << 20) {
      return std::nullopt;
    }
    std::vector<unsigned char> payload(static_cast<std::size_t>(length));
    if (length > 0 && !net::receiveAll(socket_, payload.data(), payload.size()))
      return std::nullopt;
    return payload;
  }
  // nullopt stands for a closed connection, a timeout or a block that is not exactly 4 bytes. It
  // compares unequal to every reply code, so callers can compare the result directly without
  // testing it first.
  std::optional<std::int32_t> receiveReply() {
    const auto block = receiveBlock();
    if (!block || block->size() != 4) return std::nullopt;
    std::int32_t code;
    std::memcpy(&code, block->data(), sizeof code);
    return code;
  }

 private:
  net::SocketHandle socket_;
  bool connected_ = false;
};

class CommandServerTest : public ::testing::Test {
 protected:
  // The ASSERT is fatal, and googletest skips the test body after a fatal failure in SetUp, so
  // tests may use server without a null check.
  void SetUp() override {
    server = CommandServer::startOnFreeLoopback(device);
    ASSERT_NE(server, nullptr) << "no free loopback address";
  }

  // The handshake runs on a connection of its own that closes on return, so the token has to stay
  // valid beyond the connection it was issued on. The reply code comes first and the token block
  // only after kAccepted; a block of any other size than Token is refused before the copy.
  std::optional<Token> connect() {
    RawClient client(server->ip());
    client.sendRequest(CommandCode::kConnect, nullptr);
    if (client.receiveReply() != toWire(ReplyCode::kAccepted)) return std::nullopt;
    const auto block = client.receiveBlock();
    if (!block || block->size() != sizeof(Token)) return std::nullopt;
    Token token;
    std::memcpy(token.data(), block->data(), token.size());
    return token;
  }

  // Opens a new connection per request and reads the reply code alone. A payload that follows the
  // code is left unread, so getters whose value matters need a RawClient of their own.
  std::optional<std::int32_t> request(CommandCode code, const Token& token) {
    RawClient client(server->ip());
    client.sendRequest(code, &token);
    return client.receiveReply();
  }

  // Declared before server on purpose: members are destroyed in reverse order, so the server goes
  // first while the device it was started with still exists.
  CameraDevice device;
  std::unique_ptr<CommandServer> server;
};

TEST_F(CommandServerTest, TokenLifeCycle) {
  const auto token = connect();
  ASSERT_TRUE(token);
  EXPECT_NE(*token, Token{}) << "a token is never all zero";
  const auto other = connect();
  ASSERT_TRUE(other);
  EXPECT_NE(*token, *other) << "every connection gets its own token";

  constexpr auto kAccepted = toWire(ReplyCode::kAccepted);
  constexpr auto kRejected = toWire(ReplyCode::kRejected);
  struct Step {
    const char* what;
    CommandCode code;
    Token token;
    std::int32_t expected;
  };
  // The steps share one device, so their order matters. The same heartbeat with the same token is
  // accepted in the first step and rejected after the disconnection, and the last step shows that
  // the disconnection removed only its own token.
  const Step steps[] = {
      {"heartbeat with an issued token", CommandCode::kHeartBeat, *token, kAccepted},
      {"heartbeat with a zero token", CommandCode::kHeartBeat, Token{}, kRejected},
      {"unknown command", static_cast<CommandCode>(10009999), *token, kRejected},
      {"disconnection", CommandCode::kDisconnect, *token, kAccepted},
      {"heartbeat after the disconnection", CommandCode::kHeartBeat, *token, kRejected},
      {"the other connection lives on", CommandCode::kHeartBeat, *other, kAccepted},
  };
  for (const Step& step : steps)
    EXPECT_EQ(request(step.code, step.token), step.expected) << step.what;

  // Comes last because it invalidates the token of the other connection. That token was accepted
  // in the step just before, so the rejection below can only come from the restart.
  device.restart();
  EXPECT_EQ(request(CommandCode::kHeartBeat, *other), kRejected) << "a restart forgets tokens";
}

TEST_F(CommandServerTest, CamerasSideBySideKeepTheirOwnTokens) {
  CameraDevice secondDevice;
  // Both servers listen on the same kCameraPort, so they can run together only on different
  // loopback addresses.
  auto second = CommandServer::startOnFreeLoopback(secondDevice);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->ip(), server->ip());

  const auto token = connect();
  ASSERT_TRUE(token);
  RawClient client(second->ip());
  client.sendRequest(CommandCode::kHeartBeat, &*token);
  EXPECT_EQ(client.receiveReply(), toWire(ReplyCode::kRejected));
}

TEST_F(CommandServerTest, FaultsApplyToTheirCommandForTheirNumberOfUses) {
  const auto token = connect();
  ASSERT_TRUE(token);
  Fault declined;
  declined.replyCode = toWire(ReplyCode::kDeclined);
  // Two uses: the first two heartbeats below are declined and the third meets no fault any more
  // and is accepted.
  declined.remainingUses = 2;
  server->injectFault(CommandCode::kHeartBeat, declined);
  Fault dropped;
  dropped.dropConnection = true;
  // Both faults are pending at the same time under different commands, so the heartbeats below
  // must not use up the one meant for the disconnection.
  server->injectFault(CommandCode::kDisconnect, dropped);

  EXPECT_EQ(request(CommandCode::kHeartBeat, *token), toWire(ReplyCode::kDeclined));
  EXPECT_EQ(request(CommandCode::kHeartBeat, *token), toWire(ReplyCode::kDeclined));
  EXPECT_EQ(request(CommandCode::kHeartBeat, *token), toWire(ReplyCode::kAccepted));
  EXPECT_EQ(request(CommandCode::kDisconnect, *token), std::nullopt) << "closed without a word";
  // Had the disconnection been carried out before the connection was dropped, the token would be
  // gone here.
  EXPECT_TRUE(device.knowsToken(*token)) << "a dropped request had no effect";
}

TEST_F(CommandServerTest, RecordsTheExactBytesOfEveryRequest) {
  const auto token = connect();
  ASSERT_TRUE(token);
  server->clearRequests();
  ASSERT_EQ(request(CommandCode::kHeartBeat, *token), toWire(ReplyCode::kAccepted));
  // The reply can reach the client before the request is in the log, so reading the log straight
  // away would race with the server's recording.
  ASSERT_TRUE(server->waitForRequests(CommandCode::kHeartBeat, 1, std::chrono::seconds(5)));
  const auto recorded = server->requestsFor(CommandCode::kHeartBeat);
  ASSERT_EQ(recorded.size(), 1u);
  // The expected bytes are built in the order sendRequest sends them: the command block with its
  // length prefix, then the token block with its own.
  std::vector<unsigned char> expected = protocol::encodeValueBlock(toWire(CommandCode::kHeartBeat));
  const auto tokenBlock = protocol::encodeBlock(token->data(), token->size());
  expected.insert(expected.end(), tokenBlock.begin(), tokenBlock.end());
  EXPECT_EQ(recorded[0].rawBytes, expected);
  EXPECT_TRUE(recorded[0].hasToken);
  EXPECT_EQ(recorded[0].token, *token);
}

// The client sends a set's value after the camera accepted it and does not wait for more, so a
// getter that comes in between must wait for the value, not answer the old one.
TEST_F(CommandServerTest, AGetterAnswersTheValueOfASetAcceptedBeforeIt) {
  const auto token = connect();
  ASSERT_TRUE(token);
  // This connection stays open with the set half done: accepted, but without its value until the
  // sendRaw further down.
  RawClient setter(server->ip());
  setter.sendRequest(CommandCode::kSetParamCameraExposure, &*token);
  ASSERT_EQ(setter.receiveReply(), toWire(ReplyCode::kAccepted));

  std::promise<void> asked;
  std::optional<std::vector<unsigned char>> answered;
  // The getter runs on its own thread because its receive blocks until the set is completed from
  // this one.
  std::thread getter([&] {
    RawClient client(server->ip());
    client.sendRequest(CommandCode::kGetParamCameraExposure, &*token);
    asked.set_value();
    if (client.receiveReply() == toWire(ReplyCode::kAccepted)) answered = client.receiveBlock();
  });
  // Once the getter asked, the camera gets a moment in which it could answer the old value;
  // a camera that waits is not slowed by it.
  asked.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(setter.sendRaw(protocol::encodeValueBlock(21.5f)));
  // The join must come before answered is read: the thread writes it without a lock, and only the
  // join orders that write before the checks below.
  getter.join();
  ASSERT_TRUE(answered);
  float value = 0;
  ASSERT_EQ(answered->size(), sizeof value);
  std::memcpy(&value, answered->data(), sizeof value);
  // 21.5 has an exact binary representation and travels as raw bytes, so comparing for equality is
  // sound.
  EXPECT_EQ(value, 21.5f);
}

// The first four bytes are the length 100 in little-endian order, and only four bytes follow,
// whereas a well-formed command block announces the 4 bytes of its code.
TEST_F(CommandServerTest, AMalformedRequestIsDroppedWithoutAnAnswer) {
  RawClient client(server->ip());
  // A command block announcing 100 bytes.
  client.sendRaw({100, 0, 0, 0, 1, 2, 3, 4});
  EXPECT_EQ(client.receiveReply(), std::nullopt);
}

// Reads a reply as the camera library does: a reply code block, then blocks of exactly the
// expected sizes. True only when every block arrived whole with the announced length.
bool readsAsSuccess(const std::string& ip, CommandCode code, const Token& token,
                    std::initializer_list<std::size_t> payloadSizes) {
  // From here on whole carries the outcome: each step runs only while it is still true, so after
  // the first failure nothing more is sent or read and control falls through to the single close
  // at the end.
  const net::SocketHandle socket = net::createTcpSocket();
  bool whole = net::connectIpv4(socket, ip.c_str(), protocol::kCameraPort) &&
               net::setTimeouts(socket, 5000, 5000);
  const auto command = protocol::encodeValueBlock(toWire(code));
  const auto tokenBlock = protocol::encodeBlock(token.data(), token.size());
  whole = whole && net::sendAll(socket, command.data(), command.size()) &&
          net::sendAll(socket, tokenBlock.data(), tokenBlock.size());
  // Reads as many bytes as the caller expects, whatever the length prefix says, and compares the
  // two afterwards. With size 4 and a prefix of 5, both receives can succeed and the block still
  // counts as broken. The sign is tested before the cast to size_t.
  auto readBlock = [&](std::size_t size, std::vector<unsigned char>& payload) {
    std::int32_t announced = 0;
    payload.assign(size, 0);
    return net::receiveAll(socket, &announced, sizeof announced) &&
           net::receiveAll(socket, payload.data(), size) && announced >= 0 &&
           static_cast<std::size_t>(announced) == size;
  };
  std::vector<unsigned char> payload;
  whole = whole && readBlock(4, payload);
  std::int32_t reply = 0;
  if (whole) std::memcpy(&reply, payload.data(), sizeof reply);
  // Payload blocks are read only after kAccepted. Any other code leaves whole as it is, and
  // replyCodeFailsCommand below decides whether that code means failure for this command.
  if (whole && reply == toWire(ReplyCode::kAccepted)) {
    for (const std::size_t size : payloadSizes) whole = whole && readBlock(size, payload);
  }
  net::closeSocket(socket);
  return whole && !replyCodeFailsCommand(toWire(code), reply);
}

TEST_F(CommandServerTest, ChaosMarksExactlyTheRepliesAClientCannotAccept) {
  const auto token = connect();
  ASSERT_TRUE(token);
  struct Exchange {
    CommandCode code;
    std::initializer_list<std::size_t> payloadSizes;
  };
  // The lists inside live as long as this array because Exchange is an aggregate. If it got a
  // constructor taking the list, the list's storage would end with the initialiser and the loop
  // would read dead memory.
  const Exchange exchanges[] = {
      {CommandCode::kGetDeviceTemperature, {4}},
      {CommandCode::kGetGrayCameraResolution, {4, 4}},
      {CommandCode::kGetParamCameraExposure, {4}},
      {CommandCode::kGetCalibrationParam, {sizeof(CameraCalibParam)}},
  };
  // Enabled only after connect(), so the token exchange itself is not disturbed. The fixed seed
  // goes with 40 rounds of 4 exchanges, 160 requests in all.
  server->enableChaos(11);
  std::size_t broken = 0, mutated = 0;
  for (int round = 0; round < 40; ++round) {
    for (const Exchange& exchange : exchanges) {
      // Cleared before each exchange, so an event found afterwards belongs to this one and can be
      // held against its outcome.
      server->clearChaosEvents();
      const bool success =
          readsAsSuccess(server->ip(), exchange.code, *token, exchange.payloadSizes);
      const auto events = server->chaosEvents();
      ASSERT_LE(events.size(), 1u);
      if (events.empty()) {
        EXPECT_TRUE(success) << toWire(exchange.code) << " served unchanged";
        continue;
      }
      ++mutated;
      if (events[0].replyBroken) ++broken;
      EXPECT_EQ(success, !events[0].replyBroken)
          << toWire(exchange.code) << ": " << events[0].mutation;
    }
  }
  // These two checks keep the loop from passing emptily: at least one reply must have been broken,
  // and at least one must have been altered yet stayed readable.
  EXPECT_GT(broken, 0u);
  EXPECT_GT(mutated, broken) << "some misbehaviours leave the reply readable";
}

TEST(ChaosPlan, TheSameSeedMakesTheSameChoices) {
  const ChaosPlan plan(42), again(42), other(43);
  std::size_t differences = 0;
  for (const CommandCode code :
       {CommandCode::kConnect, CommandCode::kGetFrame04, CommandCode::kGetCameraRawDataOptional}) {
    for (std::uint64_t occurrence = 0; occurrence < 50; ++occurrence) {
      // A choice is looked up by command and occurrence number, here 3 commands with 50
      // occurrences each. The ASSERT on has_value() comes first so that second can be dereferenced
      // whenever first holds a value.
      const auto first = plan.choose(toWire(code), occurrence);
      const auto second = again.choose(toWire(code), occurrence);
      ASSERT_EQ(first.has_value(), second.has_value());
      if (first) {
        EXPECT_EQ(first->mutation, second->mutation);
      }
      const auto third = other.choose(toWire(code), occurrence);
      // Counts a pair when only one plan misbehaves or when both do so differently. The first test
      // guards the second: once it is false, third holds a value exactly when first does.
      if (first.has_value() != third.has_value() || (first && first->mutation != third->mutation))
        ++differences;
    }
  }
  EXPECT_GT(differences, 0u) << "another seed, other choices";
}

// The camera records a request after its reply, so a client can be past the next clear() first:
// what arrived before a clear stays out of the log, in order with what follows it.
TEST(RequestLog, ARequestThatArrivedBeforeAClearIsNotRecordedAfterIt) {
  // With room for 3 entries: 1 is recorded and cleared, 2 is refused because its arrival lies
  // before the clear, and 3 arrives after it. Then 4, 5 and 6, recorded without an arrival of
  // their own, push out 3.
  server::RequestLog<int> log(3);
  const auto before = log.arrive();
  log.record(1, before);
  log.clear();
  log.record(2, before);
  log.record(3, log.arrive());
  EXPECT_EQ(log.all(), std::vector<int>{3});
  for (const int value : {4, 5, 6}) log.record(value);
  EXPECT_EQ(log.all(), (std::vector<int>{4, 5, 6})) << "bounded: the oldest goes first";
}

// A slow reply is recorded after the quick one its client sent next; the log still lists them
// as they arrived, and a full log drops the earliest arrival, however late it was recorded.
TEST(RequestLog, RequestsAreListedInTheOrderTheyArrived) {
  server::RequestLog<int> log(3);
  const auto slow = log.arrive();
  const auto quick = log.arrive();
  log.record(2, quick);
  EXPECT_EQ(log.all(), std::vector<int>{2});
  log.record(1, slow);
  EXPECT_EQ(log.all(), (std::vector<int>{1, 2}));

  // Taken before 4 and 5 arrive. Recording those makes 1, 2, 4, 5, one too many, so 1 goes.
  // Recording 3 late puts it between 2 and 4, again one too many, and now 2 goes although 3 was
  // recorded last.
  const auto slowest = log.arrive();
  log.record(4, log.arrive());
  log.record(5, log.arrive());
  EXPECT_EQ(log.all(), (std::vector<int>{2, 4, 5}));
  log.record(3, slowest);
  EXPECT_EQ(log.all(), (std::vector<int>{3, 4, 5}));
}

// A request is listed as it stood at each of its replies and, once it ended, as a whole: one
// entry, in its place among the others. Waiting is for requests recorded whole.
TEST(RequestLog, ARequestIsListedBeforeItEndsAndWaitedForUntilItDoes) {
  server::RequestLog<int> log(3);
  const auto setter = log.arrive();
  log.recordSoFar(1, setter);
  log.record(2, log.arrive());
  EXPECT_EQ(log.all(), (std::vector<int>{1, 2}));
  // Matches both the interim value 1 and the final 10, so the failed wait below is due to the
  // request being unfinished and not to a value it does not recognise.
  const auto isSetter = [](int value) { return value == 1 || value == 10; };
  EXPECT_FALSE(log.waitFor(isSetter, 1, std::chrono::milliseconds(0)));
  std::thread ending([&] { log.record(10, setter); });
  // The 60 seconds are only an upper limit; the wait ends as soon as the other thread records the
  // whole request.
  EXPECT_TRUE(log.waitFor(isSetter, 1, std::chrono::seconds(60)));
  ending.join();
  // 10 takes the place of 1 ahead of 2, because both were recorded under the same arrival.
  EXPECT_EQ(log.all(), (std::vector<int>{10, 2}));
}

}  // namespace
}  // namespace pavex::emulator
