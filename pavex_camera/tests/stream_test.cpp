// Streams and camera groups against emulated cameras: the frames equal single captures, each
// drop policy with a slow consumer, a camera lost and found again during a stream, buffers
// reused in steady state, and a group in which one camera refuses.
#include "pavex/stream.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"

namespace {

using namespace std::chrono_literals;
using pavex::Camera;
using pavex::CaptureMode;
using pavex::DropPolicy;
using pavex::Frame;
using pavex::Stream;
using pavex::StreamOptions;
using pavex::StreamState;
using pavex::emulator::CommandServer;
using pavex::protocol::CommandCode;

// Bounds only keep a broken build from hanging; no test measures time.
constexpr auto kPatience = 60s;

pavex::emulator::CameraConfig cameraOf(int width, int height) {
  pavex::emulator::CameraConfig config;
  config.gray = {width, height};
  config.rgb = {width + 18, height + 11};
  return config;
}

struct EmulatedCamera {
  explicit EmulatedCamera(int thirdOctet = 0, int width = 64, int height = 40)
      : device(cameraOf(width, height)),
        server(CommandServer::startOnFreeLoopback(device, thirdOctet)) {}
  pavex::emulator::CameraDevice device;
  std::unique_ptr<CommandServer> server;
};

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(camera_.server) << "no free loopback address"; }
  const std::string& ip() const { return camera_.server->ip(); }
  EmulatedCamera camera_;
};

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF) == 0;
}

Frame nextFrame(Stream& stream) {
  std::optional<Frame> frame = stream.next(kPatience);
  if (!frame) throw std::runtime_error("no frame came");
  return std::move(*frame);
}

TEST_F(StreamTest, StreamedFramesEqualSingleCapturesInEveryMode) {
  Camera camera(ip());
  for (CaptureMode mode :
       {CaptureMode::kGray, CaptureMode::kHalfColour, CaptureMode::kFullColour}) {
    SCOPED_TRACE(static_cast<int>(mode));
    camera.setCaptureMode(mode);
    const Frame single = camera.capture();
    std::vector<Frame> frames;
    {
      Stream stream(camera, {});
      for (int k = 0; k < 5; ++k) frames.push_back(nextFrame(stream));
      // Other calls on the camera wait between frames.
      camera.setExposure(camera.exposure());
    }
    for (const Frame& frame : frames) {
      EXPECT_EQ(frame.mode, mode);
      EXPECT_TRUE(samePixels(frame.depth, single.depth));
      EXPECT_TRUE(samePixels(frame.image, single.image));
      EXPECT_TRUE(samePixels(frame.points(), single.points()));
      EXPECT_LE(frame.requestedMonotonicNs, frame.monotonicNs);
      EXPECT_FALSE(frame.timestamp.empty());
    }
    for (std::size_t k = 1; k < frames.size(); ++k) {
      EXPECT_GT(frames[k].sequence, frames[k - 1].sequence);
      EXPECT_GE(frames[k].monotonicNs, frames[k - 1].monotonicNs);
    }
  }
  EXPECT_NO_THROW(camera.capture()) << "the camera stays usable after its streams";
}

// A consumer that reads one frame and then sleeps, for each policy: the counts add up, `all`
// drops nothing and misses no sequence number, `latest` hands out the newest frames after a
// pause and `oldest` the first ones.
TEST_F(StreamTest, EachPolicyMeetsASlowConsumerAndTheCountsAddUp) {
  for (DropPolicy policy : {DropPolicy::kAll, DropPolicy::kLatest, DropPolicy::kOldest}) {
    SCOPED_TRACE(pavex::toString(policy));
    Camera camera(ip());
    StreamOptions options;
    options.queueSize = 2;
    options.policy = policy;
    Stream stream(camera, options);
    // Let the camera run ahead of a consumer that has not read yet: `all` waits with a full
    // queue, the others go on capturing.
    const auto ranAhead = [&] {
      const pavex::StreamStats stats = stream.stats();
      return policy == DropPolicy::kAll ? stats.queued == 2 : stats.captured >= 12;
    };
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (!ranAhead() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(ranAhead());
    const std::uint64_t capturedBefore = stream.stats().captured;
    std::vector<Frame> frames;
    frames.push_back(nextFrame(stream));
    for (int k = 0; k < 5; ++k) {
      std::this_thread::sleep_for(20ms);
      frames.push_back(nextFrame(stream));
    }
    stream.stop();
    while (std::optional<Frame> rest = stream.next(0ms)) frames.push_back(std::move(*rest));
    const pavex::StreamStats stats = stream.stats();
    EXPECT_EQ(stats.captured, stats.delivered + stats.dropped);
    EXPECT_EQ(stats.delivered, frames.size());
    EXPECT_EQ(stats.queued, 0u);
    EXPECT_EQ(stats.failed, 0u);
    switch (policy) {
      case DropPolicy::kAll:
        for (std::size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k].sequence, k + 1);
        // Only what was in flight when the stream stopped: one frame received, one handed
        // over, one waiting for room in the queue.
        EXPECT_LE(stats.dropped, 3u);
        break;
      case DropPolicy::kLatest:
        EXPECT_GT(frames.front().sequence, capturedBefore / 2) << "an old frame was kept";
        EXPECT_GT(stats.dropped, 3u);
        break;
      case DropPolicy::kOldest:
        EXPECT_EQ(frames.front().sequence, 1u) << "the first frames stay queued";
        EXPECT_GT(stats.dropped, 3u);
        break;
    }
  }
}

TEST_F(StreamTest, AFrameLimitAsksTheCameraForNoMoreFrames) {
  Camera camera(ip());
  StreamOptions options;
  options.queueSize = 2;
  options.policy = DropPolicy::kAll;
  options.frameLimit = 5;
  Stream stream(camera, options);
  std::vector<std::uint64_t> sequences;
  while (std::optional<Frame> frame = stream.next(kPatience)) sequences.push_back(frame->sequence);
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(stream.running());
  EXPECT_EQ(stream.state(), StreamState::kStopped);
  EXPECT_EQ(camera_.server->requestsFor(CommandCode::kGetFrame01).size(), 5u);

  // Asked to stop, a stream requests nothing more and still delivers what it requested.
  Stream draining(camera, options);
  ASSERT_TRUE(draining.next(kPatience));
  draining.requestStop();
  std::uint64_t delivered = 1;
  while (draining.next(kPatience)) ++delivered;
  const pavex::StreamStats stats = draining.stats();
  EXPECT_EQ(stats.dropped, 0u);
  EXPECT_EQ(stats.captured, delivered);
  EXPECT_LE(stats.captured, 5u);
}

TEST_F(StreamTest, ACallbackHearsEveryFrameOnTheStreamsThread) {
  Camera camera(ip());
  camera.setCaptureMode(CaptureMode::kHalfColour);
  const Frame single = camera.capture();
  std::mutex mutex;
  std::condition_variable heard;
  std::vector<std::uint64_t> sequences;
  bool allEqual = true;
  std::thread::id callbackThread;
  StreamOptions options;
  options.onFrame = [&](const Frame& frame) {
    std::lock_guard<std::mutex> hold(mutex);
    sequences.push_back(frame.sequence);
    allEqual =
        allEqual && samePixels(frame.depth, single.depth) && samePixels(frame.image, single.image);
    callbackThread = std::this_thread::get_id();
    heard.notify_all();
  };
  Stream stream(camera, options);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(heard.wait_for(lock, kPatience, [&] { return sequences.size() >= 10; }));
  }
  EXPECT_FALSE(stream.next(0ms)) << "with a callback there is no queue";
  stream.stop();
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_TRUE(allEqual);
  EXPECT_NE(callbackThread, std::this_thread::get_id());
  EXPECT_TRUE(std::is_sorted(sequences.begin(), sequences.end()));
  const pavex::StreamStats stats = stream.stats();
  EXPECT_EQ(stats.delivered, sequences.size());
  EXPECT_EQ(stats.captured, stats.delivered + stats.dropped);
}

TEST_F(StreamTest, WrongRequestsAreRefused) {
  Camera camera(ip());
  StreamOptions noQueue;
  noQueue.queueSize = 0;
  StreamOptions tooManyExposures;
  tooManyExposures.exposures = pavex::kMaxExposures + 1;
  for (const StreamOptions& options : {noQueue, tooManyExposures}) {
    try {
      Stream stream(camera, options);
      ADD_FAILURE() << "started";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kOutOfRange);
    }
  }
  EXPECT_THROW(pavex::parseDropPolicy("newest"), pavex::Error);
  EXPECT_EQ(pavex::parseDropPolicy("oldest"), DropPolicy::kOldest);
  camera.close();
  try {
    Stream stream(camera, {});
    ADD_FAILURE() << "started on a closed camera";
  } catch (const pavex::Error& error) {
    EXPECT_EQ(error.code(), pavex::kNotConnected);
  }
}

// Records a stream's states and lets the test wait for one.
class StreamStates {
 public:
  void operator()(StreamState state) {
    std::lock_guard<std::mutex> hold(mutex_);
    states_.push_back(state);
    changed_.notify_all();
  }
  bool waitFor(StreamState state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      return std::find(states_.begin(), states_.end(), state) != states_.end();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StreamState> states_;
};

// Cameras on an octet of their own: their address must stay free while they are stopped.
constexpr int kRestartOctet = 133;

// A camera that will be stopped under a stream that has delivered its first frame.
class StreamRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulated_.server);
    camera_.emplace(emulated_.server->ip());
  }
  std::unique_ptr<Stream> startStream() {
    StreamOptions options;
    options.onState = [states = states_](StreamState state) { (*states)(state); };
    auto stream = std::make_unique<Stream>(*camera_, options);
    EXPECT_TRUE(stream->next(kPatience)) << "no first frame";
    return stream;
  }

  EmulatedCamera emulated_{kRestartOctet};
  std::optional<Camera> camera_;
  std::shared_ptr<StreamStates> states_ = std::make_shared<StreamStates>();
};

TEST_F(StreamRestartTest, ALostCameraIsReportedAndTheStreamResumesWithReconnection) {
  camera_->enableReconnect({10ms, 200ms, 2.0}, nullptr);
  const auto stream = startStream();
  emulated_.server->stop();
  ASSERT_TRUE(states_->waitFor(StreamState::kCameraLost));
  EXPECT_TRUE(stream->running()) << "it waits for the camera";
  ASSERT_TRUE(emulated_.server->start());
  ASSERT_TRUE(states_->waitFor(StreamState::kResumed));
  // Frames queued before the loss may come first; then new ones.
  const std::uint64_t capturedAtResume = stream->stats().captured;
  Frame frame = nextFrame(*stream);
  while (frame.sequence <= capturedAtResume) frame = nextFrame(*stream);
  EXPECT_GT(cv::countNonZero(frame.depth), 0);
  EXPECT_GT(stream->stats().failed, 0u);
}

TEST_F(StreamRestartTest, WithoutReconnectionALossEndsTheStreamWithAnError) {
  const auto stream = startStream();
  emulated_.server->stop();
  ASSERT_TRUE(states_->waitFor(StreamState::kStopped));
  EXPECT_FALSE(stream->running());
  bool thrown = false;
  for (int k = 0; k < 16 && !thrown; ++k) {
    try {
      stream->next(kPatience);  // the queued frames first, then the error
    } catch (const pavex::Error&) {
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown);
  EXPECT_FALSE(stream->next(0ms)) << "the error is told once";
}

// Heap in use, including blocks the allocator maps on their own (frame-sized buffers).
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(StreamSteadyStateTest, AThousandFramesReuseTheirBuffers) {
  EmulatedCamera emulated(0, 640, 480);
  ASSERT_TRUE(emulated.server);
  Camera camera(emulated.server->ip());
  StreamOptions options;
  options.queueSize = 4;
  options.policy = DropPolicy::kAll;
  Stream stream(camera, options);
  std::set<const unsigned char*> depthBuffers;
  std::size_t heapAfterWarmUp = 0;
  for (int k = 0; k < 1000; ++k) {
    const Frame frame = nextFrame(stream);
    depthBuffers.insert(frame.depth.data);
    if (k == 99) heapAfterWarmUp = heapInUse();
  }
  // The pool holds at most the queue and four frames more.
  EXPECT_LE(depthBuffers.size(), options.queueSize + 4);
  // A frame is 1.5 MB: one kept per frame would be 1.3 GB over the last 900.
  EXPECT_LT(heapInUse(), heapAfterWarmUp + (8u << 20));
}

class CameraGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& camera : cameras_) ASSERT_TRUE(camera.server) << "no free loopback address";
  }
  std::vector<std::string> ips() const {
    std::vector<std::string> addresses;
    for (const auto& camera : cameras_) addresses.push_back(camera.server->ip());
    return addresses;
  }
  EmulatedCamera cameras_[3];
};

TEST_F(CameraGroupTest, OneRefusingCameraLeavesItsPlaceEmptyAndTheOthersDeliver) {
  pavex::CameraGroup group(ips());
  ASSERT_EQ(group.size(), 3u);
  pavex::emulator::Fault refuse;
  refuse.replyCode = 20000002;
  refuse.remainingUses = 1;
  cameras_[1].server->injectFault(CommandCode::kGetFrame01, refuse);

  const pavex::FrameSet refused = group.capture();
  EXPECT_FALSE(refused.complete());
  EXPECT_EQ(refused.missing(), std::vector<std::size_t>{1});
  EXPECT_FALSE(refused.errors[1].empty());
  for (std::size_t k : {0u, 2u}) {
    ASSERT_TRUE(refused.frames[k]);
    EXPECT_TRUE(refused.errors[k].empty());
    EXPECT_GT(cv::countNonZero(refused.frames[k]->depth), 0);
  }
  EXPECT_GE(refused.requestSpreadNs, 0);

  const pavex::FrameSet whole = group.capture();
  EXPECT_TRUE(whole.complete());
  for (const auto& frame : whole.frames) EXPECT_GT(frame->monotonicNs, frame->requestedMonotonicNs);
  EXPECT_GE(whole.receiveSpreadNs, 0);
}

TEST_F(CameraGroupTest, AnAddressNobodyServesIsNamed) {
  std::vector<std::string> addresses = ips();
  addresses.push_back("127.255.255.254");
  try {
    pavex::CameraGroup group(addresses);
    ADD_FAILURE() << "opened";
  } catch (const pavex::Error& error) {
    EXPECT_NE(std::string(error.what()).find("127.255.255.254"), std::string::npos);
  }
}

}  // namespace
