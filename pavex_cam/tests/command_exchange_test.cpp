// The transport and the standard exchange against an emulated camera on loopback.
#include "command_exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/emulated_camera.h"
#include "support/log_capture.h"

namespace PAVEX {
namespace {

constexpr float kCameraGain = 2.5f;
// Nothing listens on this loopback address: connections are refused at once.
constexpr const char* kNobodyListens = "127.0.200.1";

// Each test gets its own camera, lock, socket and token. The tests cause failures by injecting a
// fault into the camera or by changing `ip`, `token` or `socket` before the exchange, then check
// the result, the caller's variable, the log, and often the socket and the lock.
class CommandExchangeTest : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so no test runs against a camera that
  // did not start. The token has to come from this camera, since it rejects one it did not issue.
  void SetUp() override {
    ASSERT_TRUE(camera.ok()) << "no free loopback address for the emulated camera";
    ip = camera.ip();
    token = camera.device().issueToken();
    camera.server().setHandler(CommandCode::kGetParamCameraGain, [](RequestSession& session) {
      // The reply code goes out as block 0 and the gain as block 1; `Fault::blockIndex` counts in
      // this order.
      if (session.sendReply(ReplyCode::kAccepted)) session.sendValue(kCameraGain);
    });
  }

  // Built anew for each exchange, so a test may change `ip` or `token` between calls. The endpoint
  // works on the fixture's own lock and socket, which is why tests can inspect both afterwards.
  CommandEndpoint endpoint() { return CommandEndpoint{lock, socket, ip, token}; }

  // Reads the gain into `value`; `payloadRan` tells whether the payload phase ran.
  int readGain(float& value, bool& payloadRan, bool testsDeclined = true) {
    // The lambda captures locals by reference, which is sound because the operation does not
    // outlive this call.
    CommandOperation operation{CommandCode::kGetParamCameraGain, testsDeclined,
                               [&](PayloadChannel& channel) {
                                 // Set before the receive, so a payload phase that starts and then
                                 // fails still counts as run.
                                 payloadRan = true;
                                 return channel.receiveValue(value);
                               }};
    return runCommandExchange(endpoint(), operation);
  }

  EmulatedCamera camera;
  std::timed_mutex lock;
  SocketHandle socket = kInvalidSocket;
  std::string ip;
  Token token{};
  LogCapture log;
};

// One row of the reply table. `testsDeclined` says whether the operation treats a declined reply
// as a failure: 20000003 gives -2 with it and 0 without it, and the payload is skipped either way.
struct ReplyCase {
  const char* name;
  std::int32_t reply;
  bool testsDeclined;
  int expectedResult;
  bool expectPayload;
};

class ReplyCodeTable : public CommandExchangeTest,
                       public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyCodeTable, MapsTheReplyToTheResultAndRunsThePayloadOnlyOnAcceptance) {
  const ReplyCase& c = GetParam();
  // The accepted row needs no fault, because the handler's own reply is already the accepted one
  // and the gain follows it.
  if (c.reply != toWire(ReplyCode::kAccepted)) {
    Fault fault;
    fault.replyCode = c.reply;
    camera.server().injectFault(CommandCode::kGetParamCameraGain, fault);
  }
  // -1 can't be confused with the 2.5 the camera sends, so an untouched variable is recognisable.
  float value = -1.0f;
  bool payloadRan = false;
  EXPECT_EQ(readGain(value, payloadRan, c.testsDeclined), c.expectedResult);
  EXPECT_EQ(payloadRan, c.expectPayload);
  EXPECT_EQ(value, c.expectPayload ? kCameraGain : -1.0f) << "the caller's variable";
  EXPECT_EQ(socket, kInvalidSocket) << "the socket is closed on every path";
  EXPECT_TRUE(lock.try_lock()) << "the lock is released on every path";
  // The probe above took the lock, so it must be given back: destroying a mutex that is still held
  // is undefined behaviour.
  lock.unlock();
}

// The codes are plain numbers, so the table also pins the wire values. A result of 0 does not
// prove that a value arrived: a declined reply that is not tested for and an unlisted code such as
// 12345 both return 0 and leave the caller's variable alone. The row names become test names, so
// they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyCodeTable,
    ::testing::Values(ReplyCase{"Accepted", 20000001, true, 0, true},
                      ReplyCase{"Rejected", 20000002, true, -3, false},
                      ReplyCase{"DeclinedWhereTested", 20000003, true, -2, false},
                      ReplyCase{"DeclinedWhereNotTested", 20000003, false, 0, false},
                      ReplyCase{"UnlistedCode", 12345, true, 0, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& param) { return param.param.name; });

TEST_F(CommandExchangeTest, SendsTheCommandBlockThenTheTokenBlockLittleEndian) {
  float value = 0;
  bool payloadRan = false;
  ASSERT_EQ(readGain(value, payloadRan), 0);

  // The camera records a request once it has served it, which may be just after the client
  // returned.
  ASSERT_TRUE(camera.server().waitForRequests(CommandCode::kGetParamCameraGain, 1,
                                              std::chrono::seconds(5)));
  const auto requests = camera.server().requestsFor(CommandCode::kGetParamCameraGain);
  ASSERT_EQ(requests.size(), 1u);
  // Each block is a 4-byte length followed by its content: 4 and the command code, then 8 and the
  // token. 13100003 is 0x00C7E3E3, hence E3 E3 C7 00 with the lowest byte first, and the request
  // is 20 bytes long.
  std::vector<unsigned char> expected = {4, 0, 0, 0, 0xE3, 0xE3, 0xC7, 0x00,  // 13100003
                                         8, 0, 0, 0};
  expected.insert(expected.end(), token.begin(), token.end());
  EXPECT_EQ(requests[0].rawBytes, expected);
}

TEST_F(CommandExchangeTest, ATokenTheCameraDidNotIssueIsRejected) {
  token = Token{1, 2, 3, 4, 5, 6, 7, 8};
  float value = -1.0f;
  bool payloadRan = false;
  EXPECT_EQ(readGain(value, payloadRan), -3);
  EXPECT_FALSE(payloadRan);
  EXPECT_EQ(value, -1.0f);
}

// The client reads only the 4 bytes it has room for and compares that count with the announced 8.
// The mismatch fails the exchange before the payload phase.
TEST_F(CommandExchangeTest, ABlockAnnouncedLongerThanExpectedFails) {
  Fault fault;
  fault.blockIndex = 0;  // the reply code block: 8 announced, 4 expected
  fault.announcedLength = 8;
  camera.server().injectFault(CommandCode::kGetParamCameraGain, fault);

  float value = -1.0f;
  bool payloadRan = false;
  EXPECT_EQ(readGain(value, payloadRan), -1);
  EXPECT_FALSE(payloadRan);
  EXPECT_TRUE(log.contains(el::Level::Error, "recv err buffer_size < size: ")) << log.dump();
  EXPECT_TRUE(log.contains(el::Level::Info, "buffer_size: 4"));
  EXPECT_TRUE(log.contains(el::Level::Info, "size: 8"));
  EXPECT_TRUE(log.contains(el::Level::Error, "recv err: n_recv != size "));
  EXPECT_TRUE(log.contains(el::Level::Error, "n_recv = 4"));
  EXPECT_TRUE(log.contains(el::Level::Error, "Failed to recv command"));
}

TEST_F(CommandExchangeTest, APeerThatClosesMidBlockFailsAfterTheEmptyReads) {
  const std::vector<unsigned char> block(64, 0xAB);
  // The handler keeps its own copy: the camera's thread may still hold it after the test.
  camera.server().setHandler(CommandCode::kGetParamCameraGain, [block](RequestSession& session) {
    if (session.sendReply(ReplyCode::kAccepted)) session.sendBlock(block.data(), block.size());
  });
  Fault fault;
  fault.blockIndex = 1;  // the payload block
  fault.closeMidBlock = true;
  camera.server().injectFault(CommandCode::kGetParamCameraGain, fault);

  // Zeros differ from the 0xAB being sent, so the buffer shows which bytes really arrived.
  std::vector<unsigned char> received(block.size(), 0);
  CommandOperation operation{CommandCode::kGetParamCameraGain, true, [&](PayloadChannel& channel) {
                               return channel.receive(received.data(),
                                                      static_cast<std::int32_t>(received.size()));
                             }};
  EXPECT_EQ(runCommandExchange(endpoint(), operation), -1);
  EXPECT_EQ(log.count(el::Level::Info, "recv_buffer failed!"), 1u) << log.dump();
  EXPECT_EQ(received[0], 0xAB) << "the half that arrived was kept";
  EXPECT_EQ(received[63], 0) << "nothing was invented for the half that did not";
}

TEST_F(CommandExchangeTest, AHugeAnnouncedLengthNeverWritesPastTheCallersBuffer) {
  camera.server().setHandler(CommandCode::kGetParamCameraGain, [](RequestSession& session) {
    if (!session.sendReply(ReplyCode::kAccepted)) return;
    // Far more than the 4 bytes the client asks for, so there is real data on the wire that could
    // overrun its buffer.
    std::vector<unsigned char> flood(4096, 0xEE);
    session.sendBlock(flood.data(), flood.size());
  });
  Fault fault;
  fault.blockIndex = 1;
  // The largest signed 32-bit value: a client that trusted it as a read size would go far beyond
  // the float.
  fault.announcedLength = 0x7fffffff;
  camera.server().injectFault(CommandCode::kGetParamCameraGain, fault);

  // The guard follows the float without padding, so the first byte written too far lands in it.
  // 0x5A differs from the 0xEE of the flood.
  struct Guarded {
    float value;
    std::array<unsigned char, 64> guard;
  } target{};
  target.guard.fill(0x5A);
  CommandOperation operation{CommandCode::kGetParamCameraGain, true, [&](PayloadChannel& channel) {
                               return channel.receiveValue(target.value);
                             }};
  EXPECT_EQ(runCommandExchange(endpoint(), operation), -1);
  for (unsigned char byte : target.guard) ASSERT_EQ(byte, 0x5A) << "a byte past the buffer changed";
  EXPECT_TRUE(log.contains(el::Level::Info, "size: 2147483647")) << log.dump();
}

TEST_F(CommandExchangeTest, AStaleOpenSocketCostsExactlyOneFailedCall) {
  SocketHandle stale = pavex::net::createTcpSocket();
  ASSERT_NE(stale, kInvalidSocket);
  // A copy, so that `stale` keeps the original handle to compare with.
  SocketHandle untouched = stale;
  EXPECT_EQ(setup_socket(ip.c_str(), untouched), -1);
  EXPECT_EQ(untouched, stale) << "setup_socket leaves an open socket alone";
  EXPECT_TRUE(log.contains(el::Level::Warning, "Socket alrealy setup!"));

  // The fixture's socket now holds an open handle that was never connected. The exchange can't set
  // it up again and fails, but closes and resets it, which lets the next call connect.
  socket = stale;
  float value = 0;
  bool payloadRan = false;
  EXPECT_EQ(readGain(value, payloadRan), -1);
  EXPECT_EQ(socket, kInvalidSocket) << "the failed exchange closed the stale socket";
  EXPECT_EQ(readGain(value, payloadRan), 0) << "the next exchange works again";
  EXPECT_EQ(value, kCameraGain);
}

TEST_F(CommandExchangeTest, UnreachableAndUnparsableAddressesFailWithConnectError) {
  for (const char* address : {kNobodyListens, "not-an-address"}) {
    SocketHandle fresh = kInvalidSocket;
    EXPECT_EQ(setup_socket(address, fresh), -1) << address;
    EXPECT_EQ(fresh, kInvalidSocket) << address;
  }
  // One line for each address. Counted before the exchange below, which tries to connect again and
  // could add to it.
  EXPECT_EQ(log.count(el::Level::Error, "Connect error !"), 2u) << log.dump();

  ip = kNobodyListens;
  float value = -1.0f;
  bool payloadRan = false;
  EXPECT_EQ(readGain(value, payloadRan), -1);
  EXPECT_FALSE(payloadRan);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST_F(CommandExchangeTest, ASecondThreadWaitsForTheLockAndLogsWhileWaiting) {
  // The delay keeps the first exchange holding the lock long enough for the loop below to notice
  // it and for the second thread to wait. With a single use, the second exchange is not delayed
  // itself.
  Fault slow;
  slow.delay = std::chrono::milliseconds(150);
  slow.remainingUses = 1;
  camera.server().injectFault(CommandCode::kGetParamCameraGain, slow);

  float first = 0, second = 0;
  bool firstRan = false, secondRan = false;
  int firstResult = -99, secondResult = -99;
  std::thread holder([&] { firstResult = readGain(first, firstRan); });
  // Let the first exchange take the lock before the second one asks for it.
  while (lock.try_lock()) {
    lock.unlock();
    std::this_thread::yield();
  }
  std::thread waiter([&] { secondResult = readGain(second, secondRan); });
  holder.join();
  waiter.join();

  EXPECT_EQ(firstResult, 0);
  EXPECT_EQ(secondResult, 0);
  EXPECT_EQ(first, kCameraGain);
  EXPECT_EQ(second, kCameraGain);
  // A wait of about 150 ms would give some 150 lines; the low bound leaves room for coarse timers
  // and a busy machine.
  EXPECT_GT(log.count(el::Level::Info, "--"), 10u) << "about one line per millisecond of waiting";
}

// What an observer heard: one entry per exchange, its blocks copied.
struct HeardReplies {
  std::vector<std::int32_t> codes;
  std::vector<std::vector<std::vector<unsigned char>>> blocks;

  // Static, so that it fits a plain function pointer; the object to fill arrives through
  // `context`.
  static void hear(void* context, int code, int count, const unsigned char* const* blocks,
                   const int* sizes) {
    auto& heard = *static_cast<HeardReplies*>(context);
    heard.codes.push_back(code);
    // Added even when `count` is 0, so `codes` and `blocks` keep matching indices.
    heard.blocks.emplace_back();
    for (int i = 0; i < count; ++i)
      heard.blocks.back().emplace_back(blocks[i], blocks[i] + sizes[i]);
  }
};

TEST_F(CommandExchangeTest, TheObserverHearsEveryBlockExactlyAsSentAndNothingElse) {
  // Three blocks of odd sizes with a byte pattern that shows any shift or truncation; shared
  // with the handler, which the camera's threads may still hold after this test's body.
  auto blocks = std::make_shared<std::vector<std::vector<unsigned char>>>(3);
  // 70001 does not fit in 16 bits, so a length cut to that size would show.
  const std::size_t sizes[] = {1, 4093, 70001};
  for (std::size_t b = 0; b < 3; ++b) {
    // The pattern repeats only after 256 bytes, and `b` shifts its start: block 1 begins 1, 8, 15.
    for (std::size_t i = 0; i < sizes[b]; ++i)
      (*blocks)[b].push_back(static_cast<unsigned char>(i * 7 + b));
  }
  const std::vector<std::vector<unsigned char>> sent = *blocks;
  camera.server().setHandler(CommandCode::kGetParamRadiusFilter, [blocks](RequestSession& session) {
    if (!session.sendReply(ReplyCode::kAccepted)) return;
    for (const auto& block : *blocks) session.sendBlock(block.data(), block.size());
  });
  std::vector<std::vector<unsigned char>> received = {std::vector<unsigned char>(sizes[0]),
                                                      std::vector<unsigned char>(sizes[1]),
                                                      std::vector<unsigned char>(sizes[2])};
  const CommandOperation threeBlocks{
      CommandCode::kGetParamRadiusFilter, true, [&](PayloadChannel& channel) {
        for (auto& block : received) {
          if (!channel.receive(block.data(), static_cast<std::int32_t>(block.size()))) return false;
          // An exchange that fails half way is not heard, so the observer is told only after the
          // operation has finished. If it were handed these buffers instead of the bytes as
          // received, it would hear zeros.
          block.assign(block.size(), 0);  // the operation changes its buffer in place
        }
        return true;
      }};

  HeardReplies heard;
  const ReplyObserver observer{&HeardReplies::hear, &heard};
  CommandEndpoint observed{lock, socket, ip, token, &observer};
  ASSERT_EQ(runCommandExchange(observed, threeBlocks), 0);
  ASSERT_EQ(heard.codes, std::vector<std::int32_t>{toWire(CommandCode::kGetParamRadiusFilter)});
  EXPECT_TRUE(heard.blocks[0] == sent) << "blocks as the camera sent them, in order";

  // Refused, failed half way, or with nobody listening: no accepted exchange, nothing heard.
  Fault rejected;
  rejected.replyCode = toWire(ReplyCode::kRejected);
  rejected.remainingUses = 1;
  camera.server().injectFault(CommandCode::kGetParamRadiusFilter, rejected);
  EXPECT_EQ(runCommandExchange(observed, threeBlocks), -3);
  Fault cut;
  // Block 0 is the reply code, so this cuts the third payload block after two have arrived whole.
  cut.blockIndex = 3;
  cut.closeMidBlock = true;
  cut.remainingUses = 1;
  camera.server().injectFault(CommandCode::kGetParamRadiusFilter, cut);
  EXPECT_EQ(runCommandExchange(observed, threeBlocks), -1);
  EXPECT_EQ(heard.codes.size(), 1u);

  // Without an observer the exchange still works and nobody hears it.
  ASSERT_EQ(runCommandExchange(endpoint(), threeBlocks), 0);
  // Here the endpoint does have an observer, but one without a function to call, so checking the
  // observer pointer alone would not be enough.
  const ReplyObserver unset{};
  CommandEndpoint cleared{lock, socket, ip, token, &unset};
  ASSERT_EQ(runCommandExchange(cleared, threeBlocks), 0);
  EXPECT_EQ(heard.codes.size(), 1u);
}

}  // namespace
}  // namespace PAVEX
