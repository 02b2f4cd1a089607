// The C++ layer against an emulated camera: frame sizes and contents per capture mode,
// result codes in exceptions, disconnection on destruction, and reconnection after a drop.
#include "pavex/camera.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/settings.hpp"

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
  // The half colour view of this sensor is 41 by 25: 82 / 2 is 41, and 51 / 2 is 25.5, which loses
  // its half. The tests below expect these numbers, so changing a size here means changing them
  // too.
  config.rgb = {82, 51};
  return config;
}

// Cameras on 127.0.<thirdOctet>.x; tests that stop and restart their camera use an octet of
// their own, so no camera started meanwhile by a test running in parallel takes the address.
template <int thirdOctet>
class CameraOnOctet : public ::testing::Test {
 protected:
  // The server is started by the member initialiser, before SetUp() runs. A fatal failure here
  // makes googletest skip the test body, which would otherwise dereference a null server_ through
  // ip().
  void SetUp() override { ASSERT_TRUE(server_) << "no free loopback address"; }
  const std::string& ip() const { return server_->ip(); }

  // Declared before server_, which is built on it: members are destroyed in reverse order, so the
  // server goes first and never outlives the device it serves.
  pavex::emulator::CameraDevice device_{smallCamera()};
  std::unique_ptr<CommandServer> server_ = CommandServer::startOnFreeLoopback(device_, thirdOctet);
};
using CameraTest = CameraOnOctet<0>;
using RestartedCameraTest = CameraOnOctet<132>;

// No emulated camera serves here: they take addresses 127.0.x.y.
constexpr char kNobodyServes[] = "127.255.255.254";

// The camera comes from createPCamera(), so it must go back through destroyPCamera() and not
// through a plain delete. As a unique_ptr deleter this also runs when a test leaves early.
struct CameraDeleter {
  void operator()(PAVEX::PCamera* camera) const { destroyPCamera(camera); }
};

// The same frame read through the slot interface with buffers sized by hand.
struct RawFrame {
  int width = 0, height = 0, channels = 0;
  // Depth and heights take one float per pixel and points take three, so a 41 by 25 view has 1025,
  // 1025 and 3075 floats.
  std::vector<float> depth, points, heights;
  std::vector<unsigned char> image;
};

// Opens a second connection of its own, takes one frame in the given mode and copies every result
// out before disconnecting. The mode is set before the resolution and channel count are read,
// because the buffers are sized from them. The checks are EXPECT and not ASSERT, since ASSERT
// returns without a value and cannot be used in a function that returns a RawFrame; after a
// failure the function therefore carries on.
RawFrame captureThroughInterface(const std::string& ip, int mode) {
  std::unique_ptr<PAVEX::PCamera, CameraDeleter> camera(createPCamera());
  RawFrame raw;
  EXPECT_EQ(camera->connect(ip.c_str()), 0);
  EXPECT_EQ(camera->setCaptureMode(mode), 0);
  camera->getCaptureResolution(&raw.width, &raw.height);
  camera->getBrightnessChannels(&raw.channels);
  // The cast comes first, so the product is computed in std::size_t and not in int.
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

// The order of the tests matters: memcmp reads the pixels as one run, which is only valid for a
// continuous matrix, and the size must match before that many bytes are read. Comparing bytes is
// stricter than comparing floats, as 0.0 and -0.0 differ, but two NaNs with the same bits count as
// equal.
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
  // One camera goes through all the modes, so the sizes must also follow a change of mode on an
  // open connection.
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
    EXPECT_EQ(frame.points().size(), c.size);
    EXPECT_EQ(frame.points().type(), CV_32FC3);
    EXPECT_EQ(frame.heightMap().size(), c.size);
    EXPECT_EQ(frame.heightMap().type(), CV_32FC1);
    EXPECT_FALSE(frame.timestamp.empty());
    EXPECT_GT(cv::countNonZero(frame.depth), 0) << "the scene has depth";

    // This is a separate capture over another connection, made while the first camera is still
    // open. The byte comparisons hold only because the emulated scene gives the same frame both
    // times.
    const RawFrame raw = captureThroughInterface(ip(), static_cast<int>(c.mode));
    ASSERT_EQ(cv::Size(raw.width, raw.height), c.size);
    EXPECT_TRUE(sameBytes(frame.depth, raw.depth.data(), raw.depth.size() * sizeof(float)));
    EXPECT_TRUE(sameBytes(frame.points(), raw.points.data(), raw.points.size() * sizeof(float)));
    EXPECT_TRUE(
        sameBytes(frame.heightMap(), raw.heights.data(), raw.heights.size() * sizeof(float)));
    // The interface gives R, G, B; the frame holds B, G, R.
    cv::Mat image(raw.height, raw.width, c.imageType, const_cast<unsigned char*>(raw.image.data()));
    // The matrix above is only a view of raw.image, so the expected pixels get storage of their
    // own. For a gray frame the clone is already the expected image, and only three channels are
    // reordered.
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
  // The frame is the only holder of its matrices here, so this capture should write in place.
  // Equal data pointers before and after show that nothing was allocated anew.
  camera.capture(frame);
  EXPECT_EQ(frame.depth.data, depthPixels) << "nobody else held the depth";
  EXPECT_EQ(frame.image.data, imagePixels);

  // Marks no scene value has, to see any write into pixels held elsewhere.
  frame.depth.setTo(-1);
  // Copying a cv::Mat copies the header and shares the pixels, so setTo() below also marks the
  // points the frame itself keeps.
  cv::Mat points = frame.points();
  points.setTo(cv::Scalar::all(-1));
  // A second header on the same depth pixels, which raises their reference count. This is what
  // must make the next capture take a new depth buffer.
  const cv::Mat handedOn = frame.depth;
  // A 4 by 4 view into the points. It keeps the whole buffer alive by its reference count, even
  // though it shows only a corner of it.
  const cv::Mat region = points(cv::Rect(0, 0, 4, 4));
  // Drops the full-size header, so that outside the frame only the small region still holds the
  // points. A partial view has to protect the pixels as well as a whole one does.
  points.release();
  camera.capture(frame);
  ASSERT_EQ(frame.points().size(), frame.depth.size()) << "derived again from the new depth";
  EXPECT_NE(frame.depth.data, handedOn.data);
  // The comparison gives a mask that is nonzero wherever a pixel is no longer -1, so a count of 0
  // means every marked pixel is still there.
  EXPECT_EQ(cv::countNonZero(handedOn != -1), 0) << "a held copy is untouched";
  EXPECT_EQ(cv::norm(region, cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(-1)), cv::NORM_INF), 0);
  // Reuse is decided for each matrix by itself: the held depth was replaced, while the image of
  // the same frame kept its buffer.
  EXPECT_EQ(frame.image.data, imagePixels) << "the image was still nobody else's";
  EXPECT_GT(cv::countNonZero(frame.depth > 0), 0) << "the new depth is whole";

  // The frame now goes from 64 by 40 gray to 82 by 51 colour, so both the size and the type of the
  // image must change.
  camera.setCaptureMode(CaptureMode::kFullColour);
  camera.capture(frame);
  EXPECT_EQ(frame.depth.size(), cv::Size(82, 51));
  EXPECT_EQ(frame.image.type(), CV_8UC3);
  // Capturing into a new frame and into a reused one must give the same result. NORM_INF is the
  // largest absolute difference, so 0 means no element differs.
  const pavex::Frame single = camera.capture();
  EXPECT_EQ(cv::norm(single.image, frame.image, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(single.points(), frame.points(), cv::NORM_INF), 0);
}

template <typename T>
std::vector<unsigned char> bytesOf(const std::vector<T>& values) {
  // Viewing objects as unsigned char is allowed by the aliasing rules. The bytes come out in the
  // host's order, and the length is the element count times sizeof(T): four floats give 16 bytes.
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
    // The size is compared first, so memcmp never reads past a block that is too short.
    calibrationKept = reply.blocks[0].size() == sizeof sent &&
                      std::memcmp(reply.blocks[0].data(), &sent, sizeof sent) == 0;
  }
  EXPECT_TRUE(calibrationKept);

  std::vector<pavex::Reply> heard;
  // A block is given as a pointer and a size, so the bytes are copied into a Reply that owns them
  // and can be compared after the capture has returned.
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
  // Fatal on purpose, because the lines below index blocks 0 to 2.
  ASSERT_EQ(heard[0].blocks.size(), 3u);
  EXPECT_TRUE(heard[0].blocks[0] == bytesOf(sent->depth));
  EXPECT_TRUE(heard[0].blocks[1] == sent->brightness);
  EXPECT_TRUE(heard[0].blocks[2] == sent->colour) << "the raw colour image, not the view";

  // An observer that throws loses nothing for the caller.
  camera.setReplyObserver([](int, const std::vector<pavex::ReplyBlock>&) { throw 7; });
  // The observer throws an int, which a handler for std::exception would not catch. The capture
  // must still return its complete half colour frame.
  EXPECT_EQ(camera.capture().depth.size(), cv::Size(41, 25));

  const std::size_t before = heard.size();
  camera.setReplyObserver(nullptr);
  camera.capture();
  camera.temperature();
  EXPECT_EQ(heard.size(), before) << "a cleared observer hears nothing";
}

TEST(ReplyObserverExport, RefusesObjectsItDidNotMake) {
  // A null camera is answered with -7, while the same null arguments for a camera from
  // createPCamera() give 0.
  EXPECT_EQ(observePCameraReplies(nullptr, nullptr, nullptr), -7);
  std::unique_ptr<PAVEX::PCamera, CameraDeleter> camera(createPCamera());
  EXPECT_EQ(observePCameraReplies(camera.get(), nullptr, nullptr), 0);
}

TEST_F(CameraTest, FailuresCarryTheResultCode) {
  {
    Camera camera(ip());
    pavex::emulator::Fault refuse;
    refuse.replyCode = 20000002;
    // The fault is set on the exposure command alone, so opening the camera is unaffected and the
    // refusal reaches the caller through setExposure(). The message must name the setting as well
    // as carry the code.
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
    // The constructor connects, so a failure leaves no Camera object behind. The code is
    // kTransferFailed here, unlike the kNotConnected of a camera that was closed.
    Camera camera(kNobodyServes);
    FAIL() << "connecting to a stopped camera must throw";
  } catch (const pavex::Error& error) {
    EXPECT_EQ(error.code(), pavex::kTransferFailed);
  }
}

TEST_F(CameraTest, SettingsRoundTripAndDestructionDisconnects) {
  {
    // The inner scope ends the camera's life before the disconnect is awaited, so the destructor
    // is what has to send it.
    Camera camera(ip());
    camera.setExposure(21.5f);
    camera.setGain(2.0f);
    camera.setLedCurrent(7);
    camera.setRgbAutoExposure(true);
    // Exact comparison is fine for these values: 21.5 and 2.0 have exact binary representations
    // and lose nothing as floats.
    EXPECT_EQ(camera.exposure(), 21.5f);
    EXPECT_EQ(camera.gain(), 2.0f);
    EXPECT_EQ(camera.ledCurrent(), 7);
    EXPECT_TRUE(camera.rgbAutoExposure());
    EXPECT_EQ(camera.grayResolution(), cv::Size(64, 40));
    EXPECT_EQ(camera.rgbResolution(), cv::Size(82, 51));
    EXPECT_EQ(camera.macAddress(), device_.config().macAddress);
    // Shows that nothing has disconnected while the camera is still in use, so a disconnect seen
    // later belongs to its destruction.
    EXPECT_TRUE(server_->requestsFor(CommandCode::kDisconnect).empty());
  }
  // Recorded once answered, possibly after the destructor returned.
  ASSERT_TRUE(server_->waitForRequests(CommandCode::kDisconnect, 1, std::chrono::seconds(60)));
  EXPECT_EQ(server_->requestsFor(CommandCode::kDisconnect).size(), 1u);
}

// Records the states the reconnection reports and lets the test wait for one.
class StateLog {
 public:
  // May be called from another thread than the one that waits, hence the lock around the list and
  // the notification.
  void operator()(ConnectionState state) {
    std::lock_guard<std::mutex> hold(mutex_);
    states_.push_back(state);
    changed_.notify_all();
  }
  // The bound only keeps a broken build from hanging; the test does not measure time.
  bool waitFor(ConnectionState state) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Searches the whole history and not just the latest state. A state that was reported before
    // the wait began, or has been followed by others since, is still found.
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] {
      return std::find(states_.begin(), states_.end(), state) != states_.end();
    });
  }
  std::vector<ConnectionState> states() {
    // Returns a copy made under the lock, so the caller can go through it while more states are
    // being reported.
    std::lock_guard<std::mutex> hold(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ConnectionState> states_;
};

// Every command code other than the heartbeat that reached the camera, in order.
std::vector<std::int32_t> commandsOf(const CommandServer& server) {
  std::vector<std::int32_t> codes;
  for (const auto& request : server.requests()) {
    // Heartbeats are not part of any call a test makes, and their codes would break the exact
    // comparisons of command lists.
    if (request.code != pavex::protocol::toWire(CommandCode::kHeartBeat))
      codes.push_back(request.code);
  }
  return codes;
}

TEST_F(CameraTest, ACaptureSendsOnlyItsModesFrameExchange) {
  using C = CommandCode;
  const auto wire = [](C code) { return pavex::protocol::toWire(code); };
  struct Case {
    CaptureMode mode;
    int exposures;
    C frame;
  };
  // The mode picks the frame command and more than one exposure picks its HDR form. Both colour
  // modes share one command, as the half view is made from the full colour image on this side.
  const Case cases[] = {{CaptureMode::kGray, 1, C::kGetFrame01},
                        {CaptureMode::kGray, 3, C::kGetFrame01HDR},
                        {CaptureMode::kHalfColour, 1, C::kGetFrame04},
                        {CaptureMode::kFullColour, 1, C::kGetFrame04},
                        {CaptureMode::kFullColour, 2, C::kGetFrame04HDR}};
  Camera camera(ip());
  for (const Case& c : cases) {
    // Puts the mode and the exposure count into one number for the failure message; the last digit
    // is the exposure count.
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.exposures);
    camera.setCaptureMode(c.mode);
    // Cleared after the mode is set and before the capture, so that the log holds what the capture
    // itself sent.
    server_->clearRequests();
    const pavex::Frame frame = camera.capture(c.exposures);
    // Points and heights are derived here, from the frame, without the camera.
    EXPECT_EQ(frame.points().size(), frame.depth.size());
    EXPECT_EQ(frame.heightMap().size(), frame.depth.size());
    // Each request is recorded after its reply, so both are awaited; the log lists them as
    // they arrived.
    ASSERT_TRUE(server_->waitForRequests(c.frame, 1, std::chrono::seconds(60)));
    ASSERT_TRUE(server_->waitForRequests(C::kGetFrameStatus, 1, std::chrono::seconds(60)));
    EXPECT_EQ(commandsOf(*server_),
              (std::vector<std::int32_t>{wire(c.frame), wire(C::kGetFrameStatus)}));
  }
}

TEST_F(CameraTest, TheCamerasFrameStatusComesWithTheFrameAndBadExposureCountsAreRefused) {
  Camera camera(ip());
  // The status is passed on as it is, even when negative: none of these values makes the capture
  // throw or costs the frame its depth.
  for (const std::int32_t status : {0, 1, 2, -7}) {
    SCOPED_TRACE(status);
    device_.setFrameStatus(status);
    const pavex::Frame frame = camera.capture();
    EXPECT_EQ(frame.status, status);
    EXPECT_GT(cv::countNonZero(frame.depth), 0);
  }
  device_.setFrameStatus(0);
  server_->clearRequests();
  // Covers both edges of the accepted range, 0 just below 1 and one above kMaxExposures, plus
  // values further out. The log was cleared just before, so the empty command list below shows
  // that the count is refused before anything is sent.
  for (const int exposures : {-1, 0, pavex::kMaxExposures + 1, 99}) {
    try {
      camera.capture(exposures);
      ADD_FAILURE() << exposures << " exposures accepted";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kOutOfRange) << exposures;
    }
  }
  EXPECT_TRUE(commandsOf(*server_).empty());
  // A frame that does not arrive is still the library's failure.
  pavex::emulator::Fault refuse;
  refuse.replyCode = 20000002;
  server_->injectFault(CommandCode::kGetFrame01, refuse);
  try {
    camera.capture();
    ADD_FAILURE() << "a refused frame must throw";
  } catch (const pavex::Error& error) {
    // A refused frame request is reported as kCaptureFailed, whereas a setting refused with the
    // same reply code gives kRejected.
    EXPECT_EQ(error.code(), pavex::kCaptureFailed);
  }
}

TEST_F(CameraTest, AClosedCameraSendsNothingAndSaysSo) {
  Camera camera(ip());
  camera.close();
  server_->clearRequests();
  // Each call is wrapped so that it runs in a try block of its own; one that wrongly succeeds is
  // reported by its index and the rest are still tried.
  const std::function<void()> calls[] = {
      [&] { camera.exposure(); },        [&] { camera.setExposure(100); },
      [&] { camera.temperature(); },     [&] { camera.firmwareVersion(); },
      [&] { camera.macAddress(); },      [&] { camera.grayResolution(); },
      [&] { camera.calibration(); },     [&] { camera.standardPlane(); },
      [&] { camera.getSetting("hdr"); }, [&] { camera.setSetting("depth-filter", "on"); },
      [&] { camera.capture(); },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    try {
      calls[i]();
      ADD_FAILURE() << "call " << i << " succeeded on a closed camera";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kNotConnected) << "call " << i << ": " << error.what();
    }
  }
  EXPECT_TRUE(commandsOf(*server_).empty());
}

TEST(ReconnectPolicyTest, APolicyThatCannotBackOffIsRefused) {
  using std::chrono::milliseconds;
  // In turn: a first wait of zero, a negative one, a first wait longer than the longest, an
  // infinite factor, a NaN and a factor below 1. With 0.5 a wait of 10 ms would shrink to 5 ms
  // instead of growing. NaN needs care in the check, because every ordered comparison with it is
  // false.
  const pavex::ReconnectPolicy refused[] = {
      {milliseconds(0), milliseconds(100), 2.0},
      {milliseconds(-5), milliseconds(100), 2.0},
      {milliseconds(200), milliseconds(100), 2.0},
      {milliseconds(10), milliseconds(100), std::numeric_limits<double>::infinity()},
      {milliseconds(10), milliseconds(100), std::numeric_limits<double>::quiet_NaN()},
      {milliseconds(10), milliseconds(100), 0.5},
  };
  // Never opened: the policy is checked without needing a connection.
  Camera camera;
  for (const auto& policy : refused) {
    try {
      camera.enableReconnect(policy, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kOutOfRange);
    }
  }
  // The boundary that is still accepted: equal waits and a factor of exactly 1 give a constant
  // interval of 1 ms.
  EXPECT_NO_THROW(camera.enableReconnect({milliseconds(1), milliseconds(1), 1.0}, nullptr));
}

TEST_F(CameraTest, AnOpenThatFailsAfterConnectingDisconnects) {
  Camera camera(ip());
  // The camera object remembers this setting and sends it again on the next open. That is what
  // lets the fault below strike after the connection has been made.
  camera.setExposure(33.0f);
  camera.close();
  // The first disconnect must be in the log before it is cleared; recorded later, it could pass
  // for the one the failed open has to send.
  ASSERT_TRUE(server_->waitForRequests(CommandCode::kDisconnect, 1, std::chrono::seconds(60)));
  pavex::emulator::Fault refuse;
  refuse.replyCode = 20000002;
  server_->injectFault(CommandCode::kSetParamCameraExposure, refuse);
  server_->clearRequests();
  try {
    camera.open(ip());
    FAIL() << "a refused setting must fail the open";
  } catch (const pavex::Error& error) {
    EXPECT_EQ(error.code(), pavex::kRejected);
  }
  EXPECT_FALSE(camera.isOpen());
  ASSERT_TRUE(server_->waitForRequests(CommandCode::kDisconnect, 1, std::chrono::seconds(60)))
      << "the connection made was closed again";
  // The failed open connected once and did not try again by itself.
  EXPECT_EQ(server_->requestsFor(CommandCode::kConnect).size(), 1u);
}

TEST_F(RestartedCameraTest, ReconnectsAfterADropAndReappliesEverySetting) {
  using C = CommandCode;
  // A value other than the camera's own for every setting of the table.
  const std::map<std::string, std::string> values = {{"exposure", "33"},
                                                     {"gain", "2.5"},
                                                     {"gamma", "0.7"},
                                                     {"rgb-exposure", "9000"},
                                                     {"rgb-gain", "3"},
                                                     {"rgb-auto-exposure", "off"},
                                                     {"confidence", "0.25"},
                                                     {"led-current", "700"},
                                                     {"smoothing", "3"},
                                                     {"depth-filter", "on"},
                                                     {"depth-filter-threshold", "2.5"},
                                                     {"radius-filter", "on"},
                                                     {"radius-filter-radius", "4"},
                                                     {"radius-filter-min-points", "12"},
                                                     {"hdr", "1000:500,2000:800"}};
  // Twelve commands carry the fifteen settings: the two depth filter settings share one command,
  // and the three radius filter settings share another.
  const C setters[] = {C::kSetParamCameraExposure,   C::kSetParamCameraGain,
                       C::kSetParamCameraGamma,      C::kSetParamRGBCameraExposure,
                       C::kSetParamRGBCameraGain,    C::kSetParamRGBCameraUseAutoExposure,
                       C::kSetParamCameraConfidence, C::kSetParamLedCurrent,
                       C::kSetParamBilateralFilter,  C::kSetParamDepthFilter,
                       C::kSetParamRadiusFilter,     C::kSetParamMixedHdr};

  // The callback captures the shared pointer by value, so the log stays alive for as long as a
  // copy of the callback exists.
  auto log = std::make_shared<StateLog>();
  Camera camera(ip());
  camera.enableReconnect({std::chrono::milliseconds(10), std::chrono::milliseconds(200), 2.0},
                         [log](ConnectionState state) { (*log)(state); });
  camera.setCaptureMode(CaptureMode::kHalfColour);
  for (const pavex::SettingInfo& info : pavex::settings()) {
    // The loop follows the library's own table of settings, so a setting added there without a
    // value here fails the test instead of going unchecked.
    ASSERT_EQ(values.count(info.name), 1u) << "no test value for " << info.name;
    camera.setSetting(info.name, values.at(info.name));
  }
  // What each setter sent last, whole filters included.
  std::map<C, std::vector<std::vector<unsigned char>>> sent;
  for (const C setter : setters) {
    ASSERT_TRUE(server_->waitForRequests(setter, 1, std::chrono::seconds(60)));
    sent[setter] = server_->requestsFor(setter).back().payloadBlocks;
  }

  server_->stop();
  ASSERT_TRUE(log->waitFor(ConnectionState::kLost));
  ASSERT_TRUE(log->waitFor(ConnectionState::kReconnecting));
  // Cleared while the server is down, so that what is logged from here on belongs to the new
  // connection.
  server_->clearRequests();
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(log->waitFor(ConnectionState::kReconnected));

  const std::vector<ConnectionState> states = log->states();
  EXPECT_EQ(states.front(), ConnectionState::kLost);
  EXPECT_EQ(states.back(), ConnectionState::kReconnected);
  // The camera records a request once it has answered it, which may be after the client
  // went on: wait for the record of each setting applied.
  for (const C setter : setters) {
    SCOPED_TRACE(pavex::protocol::toWire(setter));
    ASSERT_TRUE(server_->waitForRequests(setter, 1, std::chrono::seconds(60)));
    const auto again = server_->requestsFor(setter);
    // Exactly one request per command: a filter made up of several settings is sent again as a
    // whole and not once for each setting.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].payloadBlocks == sent[setter]) << "sent again as it was set";
  }
  EXPECT_EQ(server_->requestsFor(CommandCode::kConnect).size(), 1u);

  // The capture mode made through the class holds again.
  EXPECT_EQ(camera.captureMode(), CaptureMode::kHalfColour);
  EXPECT_EQ(camera.capture().depth.size(), cv::Size(41, 25));
}

}  // namespace
