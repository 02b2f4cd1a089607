// Resolutions, calibration records, device texts and the speed test against the emulated
// camera, and the mode-dependent calibration derived from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "pavex/protocol/payload_sizes.h"
#include "support/connected_camera.h"
#include "support/log_capture.h"

namespace PAVEX {
namespace {

// Checks what a connected camera object reports about its device: resolutions, calibration, texts,
// raw records and network speed. Tests compare the getters' output with the state held by the
// emulated device, or use replyWith to force a reply code and then look at both the result and the
// output argument, since a refused query may keep, replace or clear it. Resolution and calibration
// also depend on the capture mode, so those tests set the mode first. The last test uses an object
// that was never connected and needs no emulated camera.
class DeviceInfoTest : public pavex::testing::ConnectedCameraTest {
 protected:
  // Gray is 64 x 48 and colour 80 x 60; they share no dimension, so a value taken from the wrong
  // sensor shows up.
  DeviceInfoTest() : ConnectedCameraTest({64, 48}, {80, 60}) {}
  void replyWith(CommandCode code, std::int32_t reply) {
    Fault fault;
    fault.replyCode = reply;
    emulated.server().injectFault(code, fault);
  }
};

TEST_F(DeviceInfoTest, ConnectStoresTheReportedResolutionsPerMode) {
  struct ModeCase {
    int mode, width, height, channels;
  };
  // Mode 1 halves each colour dimension (80 x 60 becomes 40 x 30), mode 2 keeps them, and mode 0
  // is the gray view with a single channel.
  for (const ModeCase c : {ModeCase{0, 64, 48, 1}, {1, 40, 30, 3}, {2, 80, 60, 3}}) {
    ASSERT_EQ(camera->setCaptureMode(c.mode), 0);
    int width = 0, height = 0, channels = 0;
    EXPECT_EQ(camera->getCaptureResolution(&width, &height), 0);
    EXPECT_EQ(camera->getBrightnessChannels(&channels), 0);
    EXPECT_EQ(width, c.width) << c.mode;
    EXPECT_EQ(height, c.height) << c.mode;
    EXPECT_EQ(channels, c.channels) << c.mode;
  }
}

TEST_F(DeviceInfoTest, ARefusedResolutionQueryKeepsTheStoredResolution) {
  // The device now differs from what the object stored at connect, so reading 64 x 48 below proves
  // that the stored values were returned and not a new answer.
  emulated.device().setResolutions({640, 480}, {800, 600});
  struct RefusalCase {
    std::int32_t reply;
    int expected;
  };
  for (const RefusalCase c : {RefusalCase{20000002, -3}, {20000003, -2}}) {
    replyWith(CommandCode::kGetGrayCameraResolution, c.reply);
    replyWith(CommandCode::kGetRGBCameraResolution, c.reply);
    // The -1 start values show that a refused query still writes its outputs, filling them from
    // the stored resolution.
    int width = -1, height = -1;
    EXPECT_EQ(camera->getGrayCameraResolution(&width, &height), c.expected);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(camera->getRGBCameraResolution(&width, &height), c.expected);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 60);
  }
  emulated.server().clearFaults();
  int width = 0, height = 0;
  pavex::testing::LogCapture log;
  EXPECT_EQ(camera->getGrayCameraResolution(&width, &height), 0);
  EXPECT_EQ(width, 640) << "an accepted query reports the camera's answer";
  EXPECT_TRUE(log.contains(el::Level::Info, "width: 640"));
}

TEST_F(DeviceInfoTest, CalibrationOfEachCaptureMode) {
  const CameraCalibParam stored = emulated.device().calibration();
  CalibrationParam param;

  ASSERT_EQ(camera->setCaptureMode(0), 0);
  ASSERT_EQ(camera->getCalibrationParam(&param), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(param.intrinsic[i], stored.camera_intrinsic[i]);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(param.distortion[i], stored.camera_distortion[i]);
  // The camera's record has 5 distortion coefficients and the result has 12; the rest must be
  // zeroed, not left as they were.
  for (int i = 5; i < 12; ++i) EXPECT_EQ(param.distortion[i], 0.0f);

  for (const int mode : {1, 2}) {
    ASSERT_EQ(camera->setCaptureMode(mode), 0);
    ASSERT_EQ(camera->getCalibrationParam(&param), 0);
    // Halving the image halves focal lengths and centre. Multiplying by 0.5 is exact in binary
    // floating point, so the comparison needs no tolerance.
    const float scale = mode == 1 ? 0.5f : 1.0f;
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(param.intrinsic[i], stored.rgb_camera_intrinsic[i] * scale);
    // The last matrix entry is the homogeneous 1 and must not be scaled with the other eight.
    EXPECT_EQ(param.intrinsic[8], 1.0f);
    for (float d : param.distortion) EXPECT_EQ(d, 0.0f);
    // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so this expects the identity.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(param.extrinsic[i], i % 5 == 0 ? 1.0f : 0.0f);
  }

  // setCaptureMode accepts the unknown mode 7; the refusal comes only when the calibration is
  // asked for.
  ASSERT_EQ(camera->setCaptureMode(7), 0);
  param.intrinsic[0] = 123.0f;
  EXPECT_EQ(camera->getCalibrationParam(&param), -1);
  EXPECT_EQ(param.intrinsic[0], 123.0f) << "nothing written";
}

TEST_F(DeviceInfoTest, CalibrationInHalfResolutionModeOfAKnownMatrix) {
  CameraCalibParam calibration = emulated.device().calibration();
  const float rgb[9] = {1000, 0, 960, 0, 1000, 600, 0, 0, 1};
  std::memcpy(calibration.rgb_camera_intrinsic, rgb, sizeof rgb);
  emulated.device().setCalibration(calibration);
  // The object works from the calibration fetched during connect, so the changed matrix takes
  // effect only after connecting again.
  ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  ASSERT_EQ(camera->setCaptureMode(1), 0);
  CalibrationParam param;
  ASSERT_EQ(camera->getCalibrationParam(&param), 0);
  // Focal length 1000 becomes 500 and the centre (960, 600) becomes (480, 300).
  const float expected[9] = {500, 0, 480, 0, 500, 300, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(param.intrinsic[i], expected[i]);
}

TEST_F(DeviceInfoTest, TextsAreBoundedByTheirFirstNulOrTheBlock) {
  std::string text;
  EXPECT_EQ(camera->getFirmwareVersionString(&text), 0);
  EXPECT_EQ(text, emulated.device().config().firmwareVersion);
  EXPECT_EQ(camera->getProductInfoString(&text), 0);
  EXPECT_EQ(text, emulated.device().config().productInfo);
  EXPECT_EQ(camera->getDeviceMacAddr(&text), 0);
  EXPECT_EQ(text, emulated.device().config().macAddress);

  // A MAC block of 500 bytes without any NUL gives exactly 500 characters.
  emulated.server().setHandler(CommandCode::kGetDeviceMacAddr, [](RequestSession& session) {
    const std::string full(pavex::protocol::kMacTextSize, 'M');
    if (session.sendReply(ReplyCode::kAccepted)) session.sendBlock(full.data(), full.size());
  });
  // `text` still holds the earlier address, so a length of exactly 500 also shows that the string
  // is replaced, not appended to.
  EXPECT_EQ(camera->getDeviceMacAddr(&text), 0);
  EXPECT_EQ(text, std::string(500, 'M'));
}

TEST_F(DeviceInfoTest, RefusedTextQueriesReportTheirFixedErrorText) {
  replyWith(CommandCode::kGetFirmwareVersion, 20000002);
  replyWith(CommandCode::kGetProductInfo, 20000002);
  replyWith(CommandCode::kGetDeviceMacAddr, 20000002);
  std::string version, info, mac = "untouched";
  EXPECT_EQ(camera->getFirmwareVersionString(&version), -3);
  EXPECT_EQ(version, "Get Firmware Version Error!");
  EXPECT_EQ(camera->getProductInfoString(&info), -3);
  EXPECT_EQ(info, "Get Product Info Error!");
  // Unlike the two getters above, this one leaves the caller's string alone on refusal, so callers
  // have to check the result.
  EXPECT_EQ(camera->getDeviceMacAddr(&mac), -3);
  EXPECT_EQ(mac, "untouched");

  // An unlisted reply transfers nothing: an empty text, result 0.
  replyWith(CommandCode::kGetFirmwareVersion, 12345);
  // `version` holds the error text from before, so the empty result shows that the getter clears
  // it even when no text arrives.
  EXPECT_EQ(camera->getFirmwareVersionString(&version), 0);
  EXPECT_EQ(version, "");
}

TEST_F(DeviceInfoTest, TemperatureAndRecordsRoundTrip) {
  pavex::testing::LogCapture log;
  float temperature = 0;
  EXPECT_EQ(camera->getDeviceTemperature(temperature), 0);
  EXPECT_EQ(temperature, emulated.device().config().temperature);
  EXPECT_TRUE(log.contains(el::Level::Info, "CPU temperature: 47.5"));

  CameraCalibParamOri record;
  ASSERT_EQ(camera->getOriCalibParam(record), 0);
  // Flipping all bits changes every byte, so a set request that had no effect could not pass the
  // comparison below.
  for (auto& byte : record.bytes) byte = static_cast<unsigned char>(byte ^ 0xFF);
  ASSERT_EQ(camera->setOriCalibParam(record), 0);
  // Waits until the camera has the set request on record before the record is read back.
  ASSERT_TRUE(emulated.server().waitForRequests(CommandCode::kSetOriCalibParam, 1,
                                                std::chrono::seconds(5)));
  CameraCalibParamOri back;
  ASSERT_EQ(camera->getOriCalibParam(back), 0);
  EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
  EXPECT_TRUE(log.contains(el::Level::Info, "get calib param success! "));
  EXPECT_TRUE(log.contains(el::Level::Info, "set calib param success! "));

  SystemConfigParam system;
  ASSERT_EQ(camera->getSystemConfigParam(system), 0);
  const SystemConfigParam expected = emulated.device().systemConfig();
  EXPECT_EQ(std::memcmp(&system, &expected, sizeof system), 0);

  replyWith(CommandCode::kGetDeviceTemperature, 12345);
  // An unlisted reply gives 0 without any data, so only this start value reveals that no
  // temperature was written.
  temperature = -5;
  EXPECT_EQ(camera->getDeviceTemperature(temperature), 0);
  EXPECT_EQ(temperature, -5) << "untouched";
}

TEST_F(DeviceInfoTest, NetworkSpeedOverLoopbackIsReported) {
  pavex::testing::LogCapture log;
  double speed = 0;
  ASSERT_EQ(camera->testNetworkSpeed(&speed), 0);
  EXPECT_GT(speed, 0.0);
  EXPECT_TRUE(std::isfinite(speed));
  bool logged = false;
  for (const auto& line : log.lines()) {
    // The measured figure varies, so only the start and end of the line are matched. The size
    // check keeps the unsigned `size() - 4` from wrapping round on a short message.
    logged |= line.message.rfind("Speed Test Result: ", 0) == 0 && line.message.size() > 4 &&
              line.message.substr(line.message.size() - 4) == "Mbps";
  }
  EXPECT_TRUE(logged) << log.dump();
  std::cout << "loopback speed test: " << speed << " Mbps\n";
}

TEST(CalibrationBeforeConnecting, IsRefusedWithOnlyTheTagLogged) {
  pavex::testing::LogCapture log;
  PCameraImpl camera;
  CalibrationParam param;
  EXPECT_EQ(camera.getCalibrationParam(&param), -4);
  // The capture starts before the object is built, so exactly one line also means that
  // construction logs nothing.
  ASSERT_EQ(log.lines().size(), 1u) << log.dump();
  EXPECT_EQ(log.lines()[0].message, "KsGetCalibrationParam:");
}

}  // namespace
}  // namespace PAVEX
