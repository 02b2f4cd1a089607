// The C++ layer against an emulated camera: frame sizes and contents per capture mode,
// result codes in exceptions, disconnection on destruction, and reconnection after a drop.
#include "pavex/camera.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"

namespace {

using pavex::Camera;
using pavex::CaptureMode;
using pavex::ConnectionState;
using pavex::emulator::CommandServer;
using pavex::protocol::CommandCode;

// Small odd-sized cameras keep frames cheap and make the half colour view round down.
pavex::emulator::CameraConfig smallCamera() {
  pavex::emulator::CameraConfig config;
  config.gray = {64, 40};
  config.rgb = {82, 51};
  return config;
}

// Cameras on 127.0.<thirdOctet>.x; tests that stop and restart their camera use an octet of
// their own, so no camera started meanwhile by a test running in parallel takes the address.
template <int thirdOctet>
class CameraOnOctet : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_) << "no free loopback address"; }
  const std::string& ip() const { return server_->ip(); }

  pavex::emulator::CameraDevice device_{smallCamera()};
  std::unique_ptr<CommandServer> server_ = CommandServer::startOnFreeLoopback(device_, thirdOctet);
};
using CameraTest = CameraOnOctet<0>;
using RestartedCameraTest = CameraOnOctet<132>;

// No emulated camera serves here: they take addresses 127.0.x.y.
constexpr char kNobodyServes[] = "127.255.255.254";

struct CameraDeleter {
  void operator()(PAVEX::PCamera* camera) const { destroyPCamera(camera); }
};

// The same frame read through the slot interface with buffers sized by hand.
struct RawFrame {
  int width = 0, height = 0, channels = 0;
  std::vector<float> depth, points, heights;
  std::vector<unsigned char> image;
};

RawFrame captureThroughInterface(const std::string& ip, int mode) {
  std::unique_ptr<PAVEX::PCamera, CameraDeleter> camera(createPCamera());
  RawFrame raw;
  EXPECT_EQ(camera->connect(ip.c_str()), 0);
  EXPECT_EQ(camera->setCaptureMode(mode), 0);
  camera->getCaptureResolution(&raw.width, &raw.height);
  camera->getBrightnessChannels(&raw.channels);
  const std::size_t pixels = static_cast<std::size_t>(raw.width) * raw.height;
  raw.depth.resize(pixels);
  raw.heights.resize(pixels);
  raw.points.resize(pixels * 3);
  raw.image.resize(pixels * raw.channels);
  char timestamp[128] = {};
  EXPECT_EQ(camera->captureData(1, timestamp), 0);
  EXPECT_EQ(camera->getDepthDataFloat(raw.depth.data()), 0);
  EXPECT_EQ(camera->getBrightnessData(raw.image.data()), 0);
  EXPECT_EQ(camera->getPointcloudData(raw.points.data()), 0);
  EXPECT_EQ(camera->getHeightMapData(raw.heights.data()), 0);
  camera->disconnect(ip.c_str());
  return raw;
}

bool sameBytes(const cv::Mat& mat, const void* data, std::size_t bytes) {
  return mat.isContinuous() && mat.total() * mat.elemSize() == bytes &&
         std::memcmp(mat.data, data, bytes) == 0;
}

TEST_F(CameraTest, FramesAreSizedForTheirModeAndMatchTheInterface) {
  struct Case {
    CaptureMode mode;
    cv::Size size;
    int imageType;
  };
  const Case cases[] = {{CaptureMode::kGray, {64, 40}, CV_8UC1},
                        {CaptureMode::kHalfColour, {41, 25}, CV_8UC3},
                        {CaptureMode::kFullColour, {82, 51}, CV_8UC3}};
  Camera camera(ip());
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    camera.setCaptureMode(c.mode);
    const pavex::Frame frame = camera.capture();
    EXPECT_EQ(frame.mode, c.mode);
    EXPECT_EQ(frame.depth.size(), c.size);
    EXPECT_EQ(frame.depth.type(), CV_32FC1);
    EXPECT_EQ(frame.image.size(), c.size);
    EXPECT_EQ(frame.image.type(), c.imageType);
    EXPECT_EQ(frame.points.size(), c.size);
    EXPECT_EQ(frame.points.type(), CV_32FC3);
    EXPECT_EQ(frame.heightMap.size(), c.size);
    EXPECT_EQ(frame.heightMap.type(), CV_32FC1);
    EXPECT_FALSE(frame.timestamp.empty());
    EXPECT_GT(cv::countNonZero(frame.depth), 0) << "the scene has depth";

    const RawFrame raw = captureThroughInterface(ip(), static_cast<int>(c.mode));
    ASSERT_EQ(cv::Size(raw.width, raw.height), c.size);
    EXPECT_TRUE(sameBytes(frame.depth, raw.depth.data(), raw.depth.size() * sizeof(float)));
    EXPECT_TRUE(sameBytes(frame.points, raw.points.data(), raw.points.size() * sizeof(float)));
    EXPECT_TRUE(sameBytes(frame.heightMap, raw.heights.data(), raw.heights.size() * sizeof(float)));
    // The interface gives R, G, B; the frame holds B, G, R.
    cv::Mat image(raw.height, raw.width, c.imageType, const_cast<unsigned char*>(raw.image.data()));
    cv::Mat expected = image.clone();
    if (raw.channels == 3) cv::cvtColor(image, expected, cv::COLOR_RGB2BGR);
    EXPECT_TRUE(sameBytes(frame.image, expected.data, raw.image.size()));
  }
}

// A capture loop reuses its frame's buffers, but never writes into pixels handed on earlier,
// and takes new ones when the mode changes their size.
TEST_F(CameraTest, CapturingIntoAFrameReusesOnlyBuffersNobodyElseHolds) {
  Camera camera(ip());
  pavex::Frame frame;
  camera.capture(frame);
  const unsigned char* depthPixels = frame.depth.data;
  const unsigned char* imagePixels = frame.image.data;
  camera.capture(frame);
  EXPECT_EQ(frame.depth.data, depthPixels) << "nobody else held the depth";
  EXPECT_EQ(frame.image.data, imagePixels);

  // Marks no scene value has, to see any write into pixels held elsewhere.
  frame.depth.setTo(-1);
  frame.points.setTo(cv::Scalar::all(-1));
  const cv::Mat handedOn = frame.depth;
  const cv::Mat region = frame.points(cv::Rect(0, 0, 4, 4));
  camera.capture(frame);
  EXPECT_NE(frame.depth.data, handedOn.data);
  EXPECT_EQ(cv::countNonZero(handedOn != -1), 0) << "a held copy is untouched";
  EXPECT_EQ(cv::norm(region, cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(-1)), cv::NORM_INF), 0);
  EXPECT_EQ(frame.image.data, imagePixels) << "the image was still nobody else's";
  EXPECT_GT(cv::countNonZero(frame.depth > 0), 0) << "the new depth is whole";

  camera.setCaptureMode(CaptureMode::kFullColour);
  camera.capture(frame);
  EXPECT_EQ(frame.depth.size(), cv::Size(82, 51));
  EXPECT_EQ(frame.image.type(), CV_8UC3);
  const pavex::Frame single = camera.capture();
  EXPECT_EQ(cv::norm(single.image, frame.image, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(single.points, frame.points, cv::NORM_INF), 0);
}

template <typename T>
std::vector<unsigned char> bytesOf(const std::vector<T>& values) {
  const auto* first = reinterpret_cast<const unsigned char*>(values.data());
  return std::vector<unsigned char>(first, first + values.size() * sizeof(T));
}

TEST_F(CameraTest, TheReplyObserverHearsFramesAsSentAndTheConnectionIsKept) {
  Camera camera(ip());
  // Set after open(): the connection's replies are kept for it.
  bool calibrationKept = false;
  for (const pavex::Reply& reply : camera.connectionReplies()) {
    if (reply.commandCode != static_cast<int>(CommandCode::kGetCalibrationParam)) continue;
    const CameraCalibParam sent = device_.calibration();
    ASSERT_EQ(reply.blocks.size(), 1u);
    calibrationKept = reply.blocks[0].size() == sizeof sent &&
                      std::memcmp(reply.blocks[0].data(), &sent, sizeof sent) == 0;
  }
  EXPECT_TRUE(calibrationKept);

  std::vector<pavex::Reply> heard;
  camera.setReplyObserver([&](int code, const std::vector<pavex::ReplyBlock>& blocks) {
    pavex::Reply reply{code, {}};
    for (const auto& block : blocks) reply.blocks.emplace_back(block.data, block.data + block.size);
    heard.push_back(std::move(reply));
  });
  camera.setCaptureMode(CaptureMode::kHalfColour);
  camera.capture();
  const auto sent = device_.frame();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard[0].commandCode, static_cast<int>(CommandCode::kGetFrame04));
  ASSERT_EQ(heard[0].blocks.size(), 3u);
  EXPECT_TRUE(heard[0].blocks[0] == bytesOf(sent->depth));
  EXPECT_TRUE(heard[0].blocks[1] == sent->brightness);
  EXPECT_TRUE(heard[0].blocks[2] == sent->colour) << "the raw colour image, not the view";

  // An observer that throws loses nothing for the caller.
  camera.setReplyObserver([](int, const std::vector<pavex::ReplyBlock>&) { throw 7; });
  EXPECT_EQ(camera.capture().depth.size(), cv::Size(41, 25));

  const std::size_t before = heard.size();
  camera.setReplyObserver(nullptr);
  camera.capture();
  camera.temperature();
  EXPECT_EQ(heard.size(), before) << "a cleared observer hears nothing";
}

TEST(ReplyObserverExport, RefusesObjectsItDidNotMake) {
  EXPECT_EQ(observePCameraReplies(nullptr, nullptr, nullptr), -7);
  std::unique_ptr<PAVEX::PCamera, CameraDeleter> camera(createPCamera());
  EXPECT_EQ(observePCameraReplies(camera.get(), nullptr, nullptr), 0);
}

TEST_F(CameraTest, FailuresCarryTheResultCode) {
  {
    Camera camera(ip());
    pavex::emulator::Fault refuse;
    refuse.replyCode = 20000002;
    server_->injectFault(CommandCode::kSetParamCameraExposure, refuse);
    try {
      camera.setExposure(12.0f);
      FAIL() << "a refused setting must throw";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kRejected);
      EXPECT_NE(std::string(error.what()).find("exposure"), std::string::npos) << error.what();
    }
    EXPECT_THROW(camera.setCaptureMode(static_cast<CaptureMode>(3)), pavex::Error);
    camera.close();
    try {
      camera.capture();
      FAIL() << "capture on a closed camera must throw";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kNotConnected);
    }
  }
  try {
    Camera camera(kNobodyServes);
    FAIL() << "connecting to a stopped camera must throw";
  } catch (const pavex::Error& error) {
    EXPECT_EQ(error.code(), pavex::kTransferFailed);
  }
}

TEST_F(CameraTest, SettingsRoundTripAndDestructionDisconnects) {
  {
    Camera camera(ip());
    camera.setExposure(21.5f);
    camera.setGain(2.0f);
    camera.setLedCurrent(7);
    camera.setRgbAutoExposure(true);
    EXPECT_EQ(camera.exposure(), 21.5f);
    EXPECT_EQ(camera.gain(), 2.0f);
    EXPECT_EQ(camera.ledCurrent(), 7);
    EXPECT_TRUE(camera.rgbAutoExposure());
    EXPECT_EQ(camera.grayResolution(), cv::Size(64, 40));
    EXPECT_EQ(camera.rgbResolution(), cv::Size(82, 51));
    EXPECT_EQ(camera.macAddress(), device_.config().macAddress);
    EXPECT_TRUE(server_->requestsFor(CommandCode::kDisconnect).empty());
  }
  // Recorded once answered, possibly after the destructor returned.
  ASSERT_TRUE(server_->waitForRequests(CommandCode::kDisconnect, 1, std::chrono::seconds(60)));
  EXPECT_EQ(server_->requestsFor(CommandCode::kDisconnect).size(), 1u);
}

// Records the states the reconnection reports and lets the test wait for one.
class StateLog {
 public:
  void operator()(ConnectionState state) {
    std::lock_guard<std::mutex> hold(mutex_);
    states_.push_back(state);
    changed_.notify_all();
  }
  // The bound only keeps a broken build from hanging; the test does not measure time.
  bool waitFor(ConnectionState state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] {
      return std::find(states_.begin(), states_.end(), state) != states_.end();
    });
  }
  std::vector<ConnectionState> states() {
    std::lock_guard<std::mutex> hold(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ConnectionState> states_;
};

TEST_F(RestartedCameraTest, ReconnectsAfterADropAndReappliesSettings) {
  auto log = std::make_shared<StateLog>();
  Camera camera(ip());
  camera.enableReconnect({std::chrono::milliseconds(10), std::chrono::milliseconds(200), 2.0},
                         [log](ConnectionState state) { (*log)(state); });
  camera.setCaptureMode(CaptureMode::kHalfColour);
  camera.setExposure(33.0f);
  camera.setSmoothing(3);

  server_->stop();
  ASSERT_TRUE(log->waitFor(ConnectionState::kLost));
  ASSERT_TRUE(log->waitFor(ConnectionState::kReconnecting));
  server_->clearRequests();
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(log->waitFor(ConnectionState::kReconnected));

  const std::vector<ConnectionState> states = log->states();
  EXPECT_EQ(states.front(), ConnectionState::kLost);
  EXPECT_EQ(states.back(), ConnectionState::kReconnected);
  // The camera records a request once it has answered it, which may be after the client
  // went on: wait for the record of the last setting applied.
  ASSERT_TRUE(
      server_->waitForRequests(CommandCode::kSetParamBilateralFilter, 1, std::chrono::seconds(60)));
  EXPECT_EQ(server_->requestsFor(CommandCode::kConnect).size(), 1u);
  const auto exposures = server_->requestsFor(CommandCode::kSetParamCameraExposure);
  ASSERT_EQ(exposures.size(), 1u);
  ASSERT_EQ(exposures[0].payloadBlocks.size(), 1u);
  float sent = 0;
  ASSERT_EQ(exposures[0].payloadBlocks[0].size(), sizeof sent);
  std::memcpy(&sent, exposures[0].payloadBlocks[0].data(), sizeof sent);
  EXPECT_EQ(sent, 33.0f);

  // The capture mode made through the class holds again.
  EXPECT_EQ(camera.captureMode(), CaptureMode::kHalfColour);
  EXPECT_EQ(camera.capture().depth.size(), cv::Size(41, 25));
}

}  // namespace
