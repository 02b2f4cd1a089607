// Connection lifecycle against the emulated camera: connect, disconnect, the heartbeat and
// the dropped callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/connected_camera.h"
#include "support/log_capture.h"

namespace PAVEX {
namespace {

using namespace std::chrono_literals;

// Checks how a PCameraImpl connects, keeps its heartbeat going, notices a lost camera and
// disconnects, judged by result codes, log lines and the requests the emulated camera recorded. A
// typical test connects, injects a fault for one command, then waits for heartbeats to arrive
// before it looks at counters or the log. The heartbeat and the dropped callback run on a thread
// of their own, so values shared with a callback are atomic and outcomes are polled with a limit.
// The parameterised table calls connectNet, disconnectNet and heartbeat directly, without that
// thread.
constexpr const char* kNobodyListens = "127.0.200.1";
// Three heartbeats a second apart, with margin for a loaded machine.
constexpr auto kDropWithin = 10s;

class ConnectionTest : public pavex::testing::EmulatedCameraTest {
 protected:
  // Lost heartbeats still reach the server and still count in heartbeatsSoFar, so a test can wait
  // for the failures themselves. Tests pass -1 when the loss has to last until the drop.
  void loseHeartbeats(int count) {
    Fault lost;
    lost.dropConnection = true;  // the camera closes without answering
    lost.remainingUses = count;
    emulated.server().injectFault(CommandCode::kHeartBeat, lost);
  }
  std::size_t heartbeatsSoFar() { return emulated.ownHeartbeats(); }
  // `count` is a total, not an increment, so callers add to an earlier heartbeatsSoFar. Tests that
  // expect false pass a short timeout, because proving silence costs the full wait.
  bool waitForHeartbeats(std::size_t count, std::chrono::milliseconds timeout = kDropWithin) {
    return emulated.waitForOwnHeartbeats(count, timeout);
  }

  // Members are destroyed in reverse order: the camera and its heartbeat thread go before the log
  // capture, and the emulated camera in the base class outlives both.
  LogCapture log;
  std::unique_ptr<PCameraImpl> camera = std::make_unique<PCameraImpl>();
};

TEST_F(ConnectionTest, ConnectThenDisconnectTwice) {
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  EXPECT_TRUE(waitForHeartbeats(1)) << "the first heartbeat goes out at once";
  EXPECT_EQ(camera->disconnect(nullptr), 0);
  EXPECT_EQ(camera->disconnect(nullptr), -4);

  ASSERT_TRUE(emulated.server().waitForRequests(CommandCode::kDisconnect, 1, kDropWithin));
  const auto disconnections = emulated.server().requestsFor(CommandCode::kDisconnect);
  ASSERT_EQ(disconnections.size(), 1u);
  EXPECT_FALSE(emulated.device().knowsToken(disconnections[0].token)) << "the token was ended";
  // Read after the disconnect, so earlier heartbeats do not count. The 1500 ms wait below is
  // longer than the one-second interval, so a thread still running would send at least one more.
  const std::size_t afterDisconnect = heartbeatsSoFar();
  EXPECT_FALSE(waitForHeartbeats(afterDisconnect + 1, 1500ms)) << "the heartbeat stopped";
  for (const char* line : {"KsConnect: ", "KsConnectNet: ", "sending connection cmd",
                           "Recieved connection ok", "KsDisconnect:", "Camera disconnected"}) {
    EXPECT_TRUE(log.contains(el::Level::Info, line)) << line;
  }
}

TEST_F(ConnectionTest, ARejectedOrUnreachableConnectLeavesTheObjectDisconnected) {
  Fault rejected;
  rejected.replyCode = 20000002;
  emulated.server().injectFault(CommandCode::kConnect, rejected);
  EXPECT_EQ(camera->connect(emulated.ip().c_str()), -3);
  EXPECT_TRUE(log.contains(el::Level::Info, "connection rejected"));
  // A successful connect sends its first heartbeat at once, so 500 ms is enough to show that none
  // was started.
  EXPECT_FALSE(waitForHeartbeats(1, 500ms)) << "no heartbeat thread";
  CalibrationParam param;
  EXPECT_EQ(camera->getCalibrationParam(&param), -4);

  // Reusing the rejected object shows that a failure leaves it able to try again, and that an
  // unreachable address (-1) is told apart from a rejection (-3).
  EXPECT_EQ(camera->connect(kNobodyListens), -1);
  EXPECT_EQ(camera->disconnect(nullptr), -4);
}

TEST_F(ConnectionTest, AFailedCalibrationFetchTellsTheCameraToDisconnect) {
  Fault declined;
  declined.replyCode = 20000002;
  // The connection request itself succeeds; the failure comes one step later, when the camera
  // already counts the client as connected. Connect has to end that session itself, because the
  // caller's own disconnect only answers -4 afterwards.
  emulated.server().injectFault(CommandCode::kGetCalibrationParam, declined);
  EXPECT_EQ(camera->connect(emulated.ip().c_str()), -3);
  EXPECT_TRUE(emulated.server().waitForRequests(CommandCode::kDisconnect, 1, kDropWithin));
  EXPECT_EQ(emulated.server().requestsFor(CommandCode::kDisconnect).size(), 1u);
  EXPECT_EQ(camera->disconnect(nullptr), -4);
}

TEST_F(ConnectionTest, AGrayResolutionBelowOneRefusesTheConnection) {
  // The gray width of 0 is the only value out of range; the colour size is valid, so -6 can only
  // stem from the gray check.
  emulated.device().setResolutions({0, 1200}, {1920, 1200});
  EXPECT_EQ(camera->connect(emulated.ip().c_str()), -6);
  EXPECT_TRUE(emulated.server().waitForRequests(CommandCode::kDisconnect, 1, 5s));
}

TEST_F(ConnectionTest, ThreeLostHeartbeatsInARowDropTheConnectionOnce) {
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  std::atomic<int> calls{0};
  camera->registerOnDropped([&](void* context) {
    EXPECT_EQ(context, nullptr);
    ++calls;
    return 0;
  });
  const std::size_t before = heartbeatsSoFar();
  loseHeartbeats(-1);
  ASSERT_TRUE(waitForHeartbeats(before + 3));
  // The server sees the third request before the client has noticed its failure and run the
  // callback, hence up to 2 s of polling (200 x 10 ms) instead of an immediate check.
  for (int i = 0; i < 200 && calls == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls, 1);
  for (const char* line : {"heartbeat error count: 1", "heartbeat error count: 2",
                           "heartbeat error count: 3", "close connect"}) {
    // Exactly one line per count shows the counter going 1, 2, 3 and then stopping, with a single
    // close.
    EXPECT_EQ(log.count(el::Level::Error, line), 1u) << line << "\n" << log.dump();
  }
  const std::size_t atDrop = heartbeatsSoFar();
  EXPECT_FALSE(waitForHeartbeats(atDrop + 1, 1500ms)) << "no heartbeat after the drop";
  EXPECT_EQ(calls, 1);
  // A drop ends the heartbeat but not the connected state: the result is 0, not -4. Only
  // heartbeats are faulted, so the disconnect request still gets through.
  EXPECT_EQ(camera->disconnect(nullptr), 0) << "the dropped object still disconnects";
}

TEST_F(ConnectionTest, OneGoodHeartbeatBetweenFailuresResetsTheCount) {
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  std::atomic<int> calls{0};
  camera->registerOnDropped([&](void*) { return ++calls; });
  const std::size_t before = heartbeatsSoFar();
  loseHeartbeats(2);
  // The error count runs 1, 2, 0 here and 1, 2, 0 again in the next round. Without the reset the
  // second round would log 3 and drop the connection.
  ASSERT_TRUE(waitForHeartbeats(before + 3));  // lost, lost, answered
  loseHeartbeats(2);
  ASSERT_TRUE(waitForHeartbeats(before + 6));  // lost, lost, answered
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(log.count(el::Level::Error, "heartbeat error count: 2"), 2u) << log.dump();
  EXPECT_FALSE(log.contains(el::Level::Error, "heartbeat error count: 3"));
  EXPECT_FALSE(log.contains(el::Level::Error, "close connect"));
}

TEST_F(ConnectionTest, RejectedHeartbeatsAreNeverReportedAsLost) {
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  std::atomic<int> calls{0};
  camera->registerOnDropped([&](void*) { return ++calls; });
  const std::size_t before = heartbeatsSoFar();
  emulated.device().restart();  // every heartbeat is now answered 20000002
  // Four rejected heartbeats are one more than the three losses that cause a drop, so a rejection
  // counted as a loss would have fired the callback.
  ASSERT_TRUE(waitForHeartbeats(before + 4));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(log.contains(el::Level::Error, "heartbeat error count: 1"));
}

TEST_F(ConnectionTest, ACallbackRegisteredBeforeConnectIsReplacedByTheDefault) {
  std::atomic<int> early{0};
  // Connect installs its own callback, which logs "Network dropped!", over whatever was registered
  // earlier. Applications must therefore register after connecting, as the other tests do.
  camera->registerOnDropped([&](void*) { return ++early; });
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  loseHeartbeats(-1);
  for (int i = 0; i < 1000 && !log.contains(el::Level::Info, "Network dropped!\n"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(log.contains(el::Level::Info, "Network dropped!\n")) << log.dump();
  EXPECT_EQ(early, 0);
}

TEST_F(ConnectionTest, DisconnectFromInsideTheCallbackDoesNotJoinItsOwnThread) {
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  // 99 marks "callback not run yet"; it must differ from any result disconnect may give, or the
  // polling loop below would stop too early or not at all.
  std::atomic<int> result{99};
  camera->registerOnDropped([&](void*) {
    // This runs on the heartbeat thread, and a thread cannot join itself, so disconnect has to
    // leave the join for later.
    result = camera->disconnect(nullptr);
    return 0;
  });
  loseHeartbeats(-1);
  for (int i = 0; i < 1000 && result == 99; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(camera->disconnect(nullptr), -4);
  camera.reset();  // joins the finished heartbeat thread
}

TEST_F(ConnectionTest, ReplacingTheCallbackWhileItRunsIsSafe) {
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  std::atomic<int> calls{0};
  camera->registerOnDropped([&](void*) {
    // The callback lasts 50 ms while the loop below replaces it about every 10 ms, so several
    // replacements fall inside one running call.
    std::this_thread::sleep_for(50ms);
    return ++calls;
  });
  loseHeartbeats(-1);
  // Keep replacing the callback while the heartbeat may be calling the previous one.
  for (int i = 0; i < 400 && calls == 0; ++i) {
    camera->registerOnDropped([&](void*) {
      std::this_thread::sleep_for(50ms);
      return ++calls;
    });
    std::this_thread::sleep_for(10ms);
  }
  for (int i = 0; i < 100 && calls == 0; ++i) std::this_thread::sleep_for(10ms);
  // Whichever callback was current at the drop runs, and only once, despite all the replacements.
  EXPECT_EQ(calls, 1);
}

TEST_F(ConnectionTest, DestroyingAConnectedObjectStopsItsHeartbeat) {
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  // Makes sure the heartbeat thread is really running before the object is destroyed; otherwise
  // the silence afterwards would prove little.
  ASSERT_TRUE(waitForHeartbeats(1));
  camera.reset();
  const std::size_t afterDestroy = heartbeatsSoFar();
  EXPECT_FALSE(waitForHeartbeats(afterDestroy + 1, 1500ms));
  EXPECT_TRUE(emulated.server().requestsFor(CommandCode::kDisconnect).empty())
      << "destruction never contacts the camera";
}

TEST_F(ConnectionTest, ConnectOnAConnectedObjectReconnectsWithANewToken) {
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  // Copied before clearRequests empties the server's record.
  const auto connects = emulated.server().requestsFor(CommandCode::kConnect);
  ASSERT_EQ(connects.size(), 2u);
  emulated.server().clearRequests();
  ASSERT_TRUE(waitForHeartbeats(1));
  float gain = 0;
  EXPECT_EQ(camera->getParamCameraGain(gain), 0) << "commands use the new token";
  EXPECT_EQ(camera->disconnect(nullptr), 0);
  // Connections do not nest: after two connects, one disconnect is enough and the next answers -4.
  EXPECT_EQ(camera->disconnect(nullptr), -4);
}

// The connection request, the disconnection request and the heartbeat read reply codes their
// own way; each row is one code answered to one of them.
struct ManagementReplyCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  CommandCode command;
  // A plain integer rather than ReplyCode, so that a row can send a code outside the listed ones,
  // such as 12345.
  std::int32_t reply;
  int expectedResult;
};

class ManagementReplyTable : public ConnectionTest,
                             public ::testing::WithParamInterface<ManagementReplyCase> {};

TEST_P(ManagementReplyTable, MapsTheReplyCodeToTheResult) {
  const ManagementReplyCase& c = GetParam();
  if (c.command != CommandCode::kConnect) {
    // Needs to come before the fault is injected. connectNet rather than connect, because a
    // background heartbeat could use up the fault before the call under test.
    ASSERT_EQ(camera->connectNet(emulated.ip().c_str()), 0);
  }
  Fault answer;
  answer.replyCode = c.reply;
  emulated.server().injectFault(c.command, answer);
  int result = 0;
  switch (c.command) {
    case CommandCode::kConnect:
      result = camera->connectNet(emulated.ip().c_str());
      break;
    case CommandCode::kDisconnect:
      result = camera->disconnectNet();
      break;
    default:
      result = camera->heartbeat();
      break;
  }
  EXPECT_EQ(result, c.expectedResult) << log.dump();
  // A heartbeat answered 20000003 or 12345 still returns 0, so the result cannot tell it from an
  // accepted one; only this error line does. For the other commands the line must be absent.
  const bool unlistedHeartbeatReply =
      c.command == CommandCode::kHeartBeat && c.reply != 20000001 && c.reply != 20000002;
  EXPECT_EQ(log.contains(el::Level::Error, "Failed recv heart beat command"),
            unlistedHeartbeatReply);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ManagementReplyTable,
    ::testing::Values(
        ManagementReplyCase{"ConnectRejected", CommandCode::kConnect, 20000002, -3},
        ManagementReplyCase{"ConnectDeclined", CommandCode::kConnect, 20000003, -1},
        ManagementReplyCase{"ConnectUnlisted", CommandCode::kConnect, 12345, -1},
        ManagementReplyCase{"DisconnectRejected", CommandCode::kDisconnect, 20000002, 0},
        ManagementReplyCase{"DisconnectUnlisted", CommandCode::kDisconnect, 12345, 0},
        ManagementReplyCase{"HeartbeatAccepted", CommandCode::kHeartBeat, 20000001, 0},
        ManagementReplyCase{"HeartbeatRejected", CommandCode::kHeartBeat, 20000002, -3},
        ManagementReplyCase{"HeartbeatDeclined", CommandCode::kHeartBeat, 20000003, 0},
        ManagementReplyCase{"HeartbeatUnlisted", CommandCode::kHeartBeat, 12345, 0}),
    [](const ::testing::TestParamInfo<ManagementReplyCase>& param) { return param.param.name; });

TEST_F(ConnectionTest, TheConnectionRequestCarriesNoTokenAndLaterRequestsCarryTheIssuedOne) {
  ASSERT_EQ(camera->connectNet(emulated.ip().c_str()), 0);
  ASSERT_EQ(camera->heartbeat(), 0);
  ASSERT_EQ(camera->disconnectNet(), 0);
  ASSERT_TRUE(emulated.server().waitForRequests(CommandCode::kDisconnect, 1, kDropWithin));
  const auto connects = emulated.server().requestsFor(CommandCode::kConnect);
  ASSERT_EQ(connects.size(), 1u);
  // Two little-endian 32-bit values: the block length 4, then 0x00989681. A token sent along would
  // add bytes and break the comparison.
  const std::vector<unsigned char> commandOnly = {4, 0, 0, 0, 0x81, 0x96, 0x98, 0x00};  // 10000001
  EXPECT_EQ(connects[0].rawBytes, commandOnly);
  const auto heartbeats = emulated.server().requestsFor(CommandCode::kHeartBeat);
  const auto disconnections = emulated.server().requestsFor(CommandCode::kDisconnect);
  // Exactly one, the call made by hand above: connectNet starts no heartbeat of its own.
  ASSERT_EQ(heartbeats.size(), 1u);
  ASSERT_EQ(disconnections.size(), 1u);
  EXPECT_EQ(heartbeats[0].token, disconnections[0].token);
  EXPECT_FALSE(emulated.device().knowsToken(disconnections[0].token)) << "the token was ended";
}

}  // namespace
}  // namespace PAVEX
