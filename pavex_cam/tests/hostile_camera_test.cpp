// The library against cameras that report odd or absurd facts, split or trickle their bytes,
// and against callbacks that do what applications do (reconnect, destroy the object).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "guarded_camera.h"
#include "support/connected_camera.h"
#include "support/log_capture.h"
#include "transport/socket_tcp.h"

namespace PAVEX {
namespace {

using namespace std::chrono_literals;

constexpr unsigned char kGuardByte = 0xA5;
constexpr std::size_t kGuardBytes = 64;

// A caller's buffer of exactly `size` elements followed by guard bytes that must survive.
template <typename T>
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t size)
      : size_(size), bytes_(size * sizeof(T) + kGuardBytes, kGuardByte) {}
  T* data() { return reinterpret_cast<T*>(bytes_.data()); }
  bool guardIntact() const {
    for (std::size_t k = size_ * sizeof(T); k < bytes_.size(); ++k) {
      if (bytes_[k] != kGuardByte) return false;
    }
    return true;
  }
  bool untouched() const {
    for (unsigned char byte : bytes_) {
      if (byte != kGuardByte) return false;
    }
    return true;
  }

 private:
  std::size_t size_;
  std::vector<unsigned char> bytes_;
};

// Whether a line at `level` starts with `prefix`.
bool logHas(const LogCapture& log, el::Level level, const std::string& prefix) {
  for (const auto& line : log.lines()) {
    if (line.level == level && line.message.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class HostileCameraTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emulated.ok()); }

  bool heartbeatArrivesWithin(std::chrono::milliseconds timeout) {
    return emulated.waitForOwnHeartbeats(emulated.ownHeartbeats() + 1, timeout);
  }
  void loseHeartbeats(int count) {
    Fault lost;
    lost.dropConnection = true;
    lost.remainingUses = count;
    emulated.server().injectFault(CommandCode::kHeartBeat, lost);
  }

  LogCapture log;
  EmulatedCamera emulated;
};

// Every view buffer is sized from the view's exact width and height, whether or not the
// colour pixel count is a multiple of 4; the getters write exactly width x height pixels.
TEST_F(HostileCameraTest, OddColourResolutionsCaptureAndDeliverExactViews) {
  for (const auto& colour :
       {pavex::emulator::Resolution{65, 49}, pavex::emulator::Resolution{17, 13}}) {
    SCOPED_TRACE(std::to_string(colour.width) + " x " + std::to_string(colour.height));
    emulated.device().setResolutions({64, 40}, colour);
    PCameraImpl camera;
    ASSERT_EQ(camera.connect(emulated.ip().c_str()), 0);
    for (const int mode : {1, 2}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      camera.setCaptureMode(mode);
      int width = 0, height = 0;
      ASSERT_EQ(camera.getCaptureResolution(&width, &height), 0);
      EXPECT_EQ(width, mode == 1 ? colour.width / 2 : colour.width);
      EXPECT_EQ(height, mode == 1 ? colour.height / 2 : colour.height);
      char timestamp[32];
      ASSERT_GE(camera.captureData(1, timestamp), 0);

      const auto pixels = static_cast<std::size_t>(width) * height;
      GuardedBuffer<float> depth(pixels), points(3 * pixels), heights(pixels);
      GuardedBuffer<unsigned char> image(3 * pixels);
      float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, translation[3] = {0, 0, 0};
      EXPECT_EQ(camera.getDepthDataFloat(depth.data()), 0);
      EXPECT_EQ(camera.getBrightnessData(image.data()), 0);
      EXPECT_EQ(camera.getPointcloudData(points.data()), 0);
      EXPECT_EQ(camera.getHeightMapDataBaseParam(rotation, translation, heights.data()), 0);
      EXPECT_TRUE(depth.guardIntact() && image.guardIntact() && points.guardIntact() &&
                  heights.guardIntact());
      // The re-projected scene reaches the view: not an all-empty depth map.
      const float* d = depth.data();
      EXPECT_TRUE(std::any_of(d, d + pixels, [](float z) { return z > 0; }));
    }
    EXPECT_EQ(camera.disconnect(nullptr), 0);
  }
}

// A camera without colour pixels connects ("error rgb camera"), but its colour views have
// nothing to deliver: capture and getters answer -1 and touch no memory (null buffers here).
TEST_F(HostileCameraTest, AColourCameraWithoutPixelsRefusesTheColourViews) {
  for (const auto& colour :
       {pavex::emulator::Resolution{0, 0}, pavex::emulator::Resolution{-1, -1},
        pavex::emulator::Resolution{-640, 480}, pavex::emulator::Resolution{1, 1}}) {
    SCOPED_TRACE(std::to_string(colour.width) + " x " + std::to_string(colour.height));
    emulated.device().setResolutions({32, 20}, colour);
    PCameraImpl camera;
    ASSERT_EQ(camera.connect(emulated.ip().c_str()), 0);
    if (colour.width < 1) {
      EXPECT_TRUE(log.contains(el::Level::Info, "error rgb camera"));
    }
    emulated.server().clearRequests();
    for (const int mode : {1, 2}) {
      if (colour.width == 1 && mode == 2) continue;  // a 1 x 1 full view has a pixel
      camera.setCaptureMode(mode);
      char timestamp[32];
      EXPECT_EQ(camera.captureData(1, timestamp), -1) << "mode " << mode;
      EXPECT_EQ(camera.getDepthDataFloat(nullptr), -1);
      EXPECT_EQ(camera.getBrightnessData(nullptr), -1);
      EXPECT_EQ(camera.getPointcloudData(nullptr), -1);
      EXPECT_EQ(camera.getHeightMapDataBaseParam(nullptr, nullptr, nullptr), -1);
    }
    EXPECT_TRUE(emulated.server().requestsFor(CommandCode::kGetFrame04).empty());
    camera.setCaptureMode(0);
    char timestamp[32];
    EXPECT_EQ(camera.captureData(1, timestamp), 0) << "the gray view still works";
    std::vector<float> depth(32 * 20);
    EXPECT_EQ(camera.getDepthDataFloat(depth.data()), 0);
    EXPECT_EQ(camera.disconnect(nullptr), 0);
  }
}

// A resolution whose cache would pass the limit is refused before anything is allocated, the
// camera is told to disconnect and no heartbeat runs. Through the object the factory returns,
// so an escaping exception would end the test.
TEST_F(HostileCameraTest, AbsurdResolutionsAreRefusedWithoutAllocatingOrThrowing) {
  struct Case {
    pavex::emulator::Resolution gray, colour;
  };
  for (const Case& c : {Case{{100000, 100000}, {1920, 1200}}, Case{{64, 40}, {60000, 60000}},
                        Case{{INT_MAX, INT_MAX}, {INT_MAX, 2}}}) {
    SCOPED_TRACE(std::to_string(c.gray.width) + " / " + std::to_string(c.colour.width));
    emulated.device().setResolutions(c.gray, c.colour);
    emulated.server().clearRequests();
    GuardedCamera camera;
    EXPECT_EQ(camera.connect(emulated.ip().c_str()), -7);
    EXPECT_TRUE(logHas(log, el::Level::Error, "capture cache of ")) << log.dump();
    EXPECT_TRUE(emulated.server().waitForRequests(CommandCode::kDisconnect, 1, 5s));
    EXPECT_FALSE(heartbeatArrivesWithin(1500ms)) << "no heartbeat left running";
    EXPECT_EQ(camera.disconnect(nullptr), -4);
    CalibrationParam param;
    EXPECT_EQ(camera.getCalibrationParam(&param), -4);
  }
}

TEST(GuardedSlot, TurnsAnyExceptionIntoMinusOneWithALogLine) {
  pavex::testing::installLogCaptureOnce();
  LogCapture log;
  EXPECT_EQ(runGuarded("connect", []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(runGuarded("getCalibFrame",
                       []() -> int { CV_Error(cv::Error::StsBadArg, "a caller's matrix"); }),
            -1);
  EXPECT_EQ(runGuarded("captureData", []() -> int { throw 42; }), -1);
  EXPECT_EQ(runGuarded("setCaptureMode", [] { return 3; }), 3) << "results pass through";
  EXPECT_TRUE(log.contains(el::Level::Error, "connect failed: std::bad_alloc")) << log.dump();
  EXPECT_TRUE(log.contains(el::Level::Error, "captureData failed: unknown exception"));
  EXPECT_TRUE(logHas(log, el::Level::Error, "getCalibFrame failed: OpenCV")) << log.dump();
}

// A block length that arrives in two TCP segments is read until complete.
TEST_F(HostileCameraTest, ABlockLengthSplitOverTwoSegmentsIsReadWhole) {
  PCameraImpl camera;
  ASSERT_EQ(camera.connect(emulated.ip().c_str()), 0);
  emulated.server().setHandler(CommandCode::kGetParamCameraGain, [](RequestSession& session) {
    if (!session.sendReply(ReplyCode::kAccepted)) return;
    const unsigned char lengthHead[2] = {4, 0}, lengthTail[2] = {0, 0};
    const float gain = 2.5f;
    session.sendRaw(lengthHead, sizeof lengthHead);
    std::this_thread::sleep_for(100ms);  // the client's first receive returns 2 bytes
    session.sendRaw(lengthTail, sizeof lengthTail);
    session.sendRaw(&gain, sizeof gain);
  });
  float gain = 0;
  EXPECT_EQ(camera.getParamCameraGain(gain), 0);
  EXPECT_EQ(gain, 2.5f);
  EXPECT_TRUE(log.contains(el::Level::Info, "size: 4"));
  EXPECT_EQ(camera.disconnect(nullptr), 0);
}

// One deadline per block: a camera that trickles bytes, or never sends the length, cannot
// stretch a block past it, and a failed length read ends the block at once.
class BlockDeadlineTest : public HostileCameraTest {
 protected:
  // Opens an exchange of the gain getter by hand, up to the accepted reply code.
  void openAcceptedExchange() {
    token = emulated.device().issueToken();
    ASSERT_EQ(setup_socket(emulated.ip().c_str(), socket), 0);
    const std::int32_t code = pavex::protocol::toWire(CommandCode::kGetParamCameraGain);
    ASSERT_TRUE(send_block(socket, sizeof code, &code));
    ASSERT_TRUE(send_block(socket, static_cast<std::int32_t>(token.size()), token.data()));
    std::int32_t reply = 0;
    ASSERT_EQ(recv_command(&reply, socket), 0);
    ASSERT_EQ(reply, pavex::protocol::toWire(ReplyCode::kAccepted));
  }
  void TearDown() override { closeCommandSocket(socket); }

  Token token{};
  SocketHandle socket = kInvalidSocket;
  std::atomic<int> bytesTrickled{0};
};

TEST_F(BlockDeadlineTest, ATricklingCameraFailsTheBlockAtItsDeadline) {
  constexpr int kPayload = 40;
  emulated.server().setHandler(CommandCode::kGetParamCameraGain, [this](RequestSession& session) {
    if (!session.sendReply(ReplyCode::kAccepted)) return;
    const std::int32_t length = kPayload;
    session.sendRaw(&length, sizeof length);
    // One byte every 100 ms: each receive gets something long before any time-out.
    for (int k = 0; k < kPayload && session.sendRaw("x", 1); ++k) {
      ++bytesTrickled;
      std::this_thread::sleep_for(100ms);
    }
  });
  openAcceptedExchange();
  std::vector<unsigned char> buffer(kPayload);
  EXPECT_EQ(recv_buffer_within(buffer.data(), kPayload, socket, 500ms), -1);
  EXPECT_LT(bytesTrickled.load(), kPayload) << "the block ended before the camera finished";
}

TEST_F(BlockDeadlineTest, ALengthThatNeverArrivesEndsTheBlockWithoutReadingOn) {
  emulated.server().setHandler(CommandCode::kGetParamCameraGain, [](RequestSession& session) {
    if (!session.sendReply(ReplyCode::kAccepted)) return;
    const unsigned char twoOfFour[2] = {4, 0};
    session.sendRaw(twoOfFour, sizeof twoOfFour);
    std::this_thread::sleep_for(2s);
  });
  openAcceptedExchange();
  float value = -1;
  EXPECT_EQ(recv_buffer_within(&value, sizeof value, socket, 300ms), -1);
  EXPECT_EQ(value, -1) << "nothing written";
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message.rfind("recieve buffer size failed", 0), 0u)
      << "the failed length is the block's last word, no payload read after it\n"
      << log.dump();
}

// Reconnecting from the dropped callback: the old heartbeat thread ends after the callback,
// the new connection has a heartbeat of its own.
TEST_F(HostileCameraTest, TheDroppedCallbackMayReconnect) {
  PCameraImpl camera;
  ASSERT_EQ(camera.connect(emulated.ip().c_str()), 0);
  std::atomic<int> reconnectResult{1};
  std::atomic<bool> callbackDone{false};
  const std::string ip = emulated.ip();
  camera.registerOnDropped([&](void*) {
    reconnectResult = camera.connect(ip.c_str());
    callbackDone = true;
    return 0;
  });
  loseHeartbeats(3);
  for (int wait = 0; wait < 200 && !callbackDone; ++wait) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(callbackDone);
  EXPECT_EQ(reconnectResult, 0);
  EXPECT_TRUE(emulated.server().waitForRequests(CommandCode::kConnect, 2, 5s));
  EXPECT_TRUE(heartbeatArrivesWithin(5s)) << "the new connection's heartbeat runs";
  EXPECT_EQ(camera.disconnect(nullptr), 0);
  EXPECT_FALSE(heartbeatArrivesWithin(1500ms)) << "and stops with the disconnect";
}

// Destroying the object from the dropped callback: afterwards the heartbeat thread touches
// nothing the object owned (the address sanitizer reports it otherwise).
TEST_F(HostileCameraTest, TheDroppedCallbackMayDestroyTheObject) {
  PCamera* camera = new GuardedCamera();  // what createPCamera hands out
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  std::atomic<bool> destroyed{false};
  camera->registerOnDropped([&](void*) {
    delete camera;  // what destroyPCamera does
    destroyed = true;
    return 0;
  });
  loseHeartbeats(3);
  for (int wait = 0; wait < 200 && !destroyed; ++wait) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(destroyed);
  // Long enough for a heartbeat loop that went on to tick and send again.
  EXPECT_FALSE(heartbeatArrivesWithin(2s));
}

// A connect that fails after the camera issued a token leaves no heartbeat behind, even when
// telling the camera to disconnect fails too.
TEST_F(HostileCameraTest, AFailedConnectLeavesNoHeartbeat) {
  for (const CommandCode failing :
       {CommandCode::kGetCalibrationParam, CommandCode::kGetRGBCameraResolution}) {
    emulated.server().clearFaults();
    Fault rejected;
    rejected.replyCode = 20000002;
    emulated.server().injectFault(failing, rejected);
    Fault unreachable;
    unreachable.dropConnection = true;
    emulated.server().injectFault(CommandCode::kDisconnect, unreachable);
    PCameraImpl camera;
    EXPECT_EQ(camera.connect(emulated.ip().c_str()), -3);
    EXPECT_FALSE(heartbeatArrivesWithin(1500ms));
    EXPECT_EQ(camera.disconnect(nullptr), -4);
  }
}

// The log size limit comes with its roll-over, on a successful connect only. In a process of
// its own, since the logging configuration is process-wide.
TEST_F(HostileCameraTest, OnlyASuccessfulConnectLimitsTheLogSize) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const auto limitOf = [] {
    return el::Loggers::getLogger("default")->typedConfigurations()->maxLogFileSize(
        el::Level::Info);
  };
  EXPECT_EXIT(
      {
        Fault rejected;
        rejected.replyCode = 20000002;
        emulated.server().injectFault(CommandCode::kGetCalibrationParam, rejected);
        PCameraImpl camera;
        if (camera.connect(emulated.ip().c_str()) != -3) std::exit(3);
        if (el::Loggers::hasFlag(el::LoggingFlag::StrictLogFileSizeCheck) || limitOf() != 0) {
          std::exit(1);
        }
        emulated.server().clearFaults();
        if (camera.connect(emulated.ip().c_str()) != 0) std::exit(4);
        const bool limited =
            el::Loggers::hasFlag(el::LoggingFlag::StrictLogFileSizeCheck) && limitOf() == 104857600;
        camera.disconnect(nullptr);
        std::exit(limited ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// A reply with the width but not the height leaves the resolution the object held: both
// values or neither.
TEST_F(HostileCameraTest, AHalfGrayResolutionReplyKeepsTheWholeStoredResolution) {
  emulated.device().setResolutions({16, 12}, {20, 12});
  Fault cut;
  cut.blockIndex = 2;  // reply code, width, height: the height block is cut
  cut.closeMidBlock = true;
  emulated.server().injectFault(CommandCode::kGetGrayCameraResolution, cut);
  PCameraImpl camera;
  ASSERT_EQ(camera.connect(emulated.ip().c_str()), 0);
  int width = 0, height = 0;
  ASSERT_EQ(camera.getCaptureResolution(&width, &height), 0);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1200);
  EXPECT_TRUE(log.contains(el::Level::Info, "gray resolution query failed, keeping 1920x1200"))
      << log.dump();
  EXPECT_EQ(camera.disconnect(nullptr), 0);
}

// The raw image log line counts images in 64 bits: counts of a valid record can pass INT_MAX.
TEST_F(HostileCameraTest, TheRawImageCountLineDoesNotOverflow) {
  PCameraImpl camera;
  ASSERT_EQ(camera.connect(emulated.ip().c_str()), 0);
  RawImagesParam layout{};
  layout.count[0] = layout.count[1] = INT_MAX;  // images of 0 x 0 pixels: 0 bytes in all
  emulated.device().setRawImageLayout(layout);
  cv::Mat gray1, gray2, colour;
  EXPECT_EQ(camera.getCalibFrame(gray1, gray2, colour), -1) << "no images in the set";
  EXPECT_TRUE(log.contains(el::Level::Info, "recived images num: 4294967294")) << log.dump();
  EXPECT_EQ(camera.disconnect(nullptr), 0);
}

// getBrightness never writes past `size`: a size other than the half image's is -7, with the
// buffer untouched and nothing asked of the camera.
TEST_F(HostileCameraTest, GetBrightnessWritesOnlyTheHalfImageItWasGivenRoomFor) {
  PCameraImpl camera;
  GuardedBuffer<unsigned char> early(12);
  EXPECT_EQ(camera.getBrightness(early.data(), 12), -7) << "before connect, 1920 x 1200";
  EXPECT_TRUE(early.untouched());

  emulated.device().setResolutions({32, 20}, {17, 13});
  ASSERT_EQ(camera.connect(emulated.ip().c_str()), 0);
  constexpr int kHalfImage = 8 * 6 * 3;
  GuardedBuffer<unsigned char> exact(kHalfImage);
  EXPECT_EQ(camera.getBrightness(exact.data(), kHalfImage), 0);
  EXPECT_TRUE(exact.guardIntact());

  emulated.server().clearRequests();
  for (const int size : {(17 * 13 * 3) / 4, 12, 0, -1}) {
    GuardedBuffer<unsigned char> wrong(size > 0 ? static_cast<std::size_t>(size) : 0);
    EXPECT_EQ(camera.getBrightness(wrong.data(), size), -7) << size;
    EXPECT_TRUE(wrong.untouched()) << size;
  }
  Fault unlisted;
  unlisted.replyCode = 12345;  // transfers nothing: the buffer would be undistorted as it is
  emulated.server().injectFault(CommandCode::kGetBrightness, unlisted);
  GuardedBuffer<unsigned char> small(12);
  EXPECT_EQ(camera.getBrightness(small.data(), 12), -7);
  EXPECT_TRUE(small.untouched());
  EXPECT_TRUE(emulated.server().requestsFor(CommandCode::kGetBrightness).empty());
  EXPECT_EQ(camera.disconnect(nullptr), 0);
}

}  // namespace
}  // namespace PAVEX
