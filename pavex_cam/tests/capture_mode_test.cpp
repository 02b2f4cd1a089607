// Capture modes and pose transforms: local state only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/connected_camera.h"
#include "support/log_capture.h"

namespace PAVEX {
namespace {

// Checks the capture mode settings and the conversion of poses between the gray and colour
// cameras. The mode test runs on an unconnected object, where the mode alone decides resolution
// and channel count. The pose tests connect to an emulated camera with chosen extrinsics first,
// because the transforms work with the rotation and translation of the connected device.
TEST(CaptureMode, ANewObjectReportsTheGrayViewAtDefaultResolution) {
  pavex::testing::LogCapture log;
  PCameraImpl camera;
  int mode = -1, channels = 0, width = 0, height = 0;
  EXPECT_EQ(camera.getCaptureMode(&mode), 0);
  EXPECT_EQ(camera.getBrightnessChannels(&channels), 0);
  EXPECT_EQ(camera.getCaptureResolution(&width, &height), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1200);

  EXPECT_EQ(camera.setCaptureMode(1), 0);
  EXPECT_EQ(camera.getCaptureResolution(&width, &height), 0);
  EXPECT_EQ(camera.getBrightnessChannels(&channels), 0);
  EXPECT_EQ(width, 960);
  EXPECT_EQ(height, 600);
  EXPECT_EQ(channels, 3);

  // Mode 7 is stored but has no resolution. The resolution getter answers -1, the channel getter
  // still answers 0, and neither writes its outputs, so the -9 marks survive.
  EXPECT_EQ(camera.setCaptureMode(7), 0);
  EXPECT_EQ(camera.getCaptureMode(&mode), 0);
  EXPECT_EQ(mode, 7);
  width = height = channels = -9;
  EXPECT_EQ(camera.getCaptureResolution(&width, &height), -1);
  EXPECT_EQ(camera.getBrightnessChannels(&channels), 0);
  EXPECT_EQ(width, -9);
  EXPECT_EQ(channels, -9);
  EXPECT_TRUE(log.lines().empty()) << "local operations write no log line";
}

class PoseTransformTest : public pavex::testing::ConnectedCameraTest {
 protected:
  // Reconnects to a camera reporting these extrinsics.
  void useExtrinsics(const float rotation[9], const float translation[3]) {
    // Starting from the device's present calibration keeps the intrinsics, so only the extrinsics
    // change.
    CameraCalibParam calibration = emulated.device().calibration();
    std::memcpy(calibration.rotation_matrix, rotation, 9 * sizeof(float));
    std::memcpy(calibration.translation_matrix, translation, 3 * sizeof(float));
    emulated.device().setCalibration(calibration);
    ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  }
};

constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST_F(PoseTransformTest, PureTranslationMovesThePoseBothWays) {
  const float t[3] = {10, 0, 0};
  useExtrinsics(kIdentity, t);
  const float zero[3] = {0, 0, 0};
  float r[9], v[3];
  ASSERT_EQ(camera->transformPoseGrayToRGB(kIdentity, zero, r, v), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], kIdentity[i]);
  // With R the identity and T = (10, 0, 0), a pose at the origin moves to 0 - 10 = -10; the
  // opposite direction adds T and gives 10.
  EXPECT_EQ(v[0], -10.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.0f);
  ASSERT_EQ(camera->transformPoseRGBToGray(kIdentity, zero, r, v), 0);
  EXPECT_EQ(v[0], 10.0f);
}

TEST_F(PoseTransformTest, TheTwoTransformsAreInverseAndMayWorkInPlace) {
  // A quarter turn about z differs from its transpose, so mixing up R and R^T would show here.
  const float rz90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const float t[3] = {-60, 2.5f, 7};
  useExtrinsics(rz90, t);
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  const float pose[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  const float position[3] = {100, -200, 650};

  float r[9], v[3];
  std::memcpy(r, pose, sizeof r);
  std::memcpy(v, position, sizeof v);
  ASSERT_EQ(camera->transformPoseGrayToRGB(r, v, r, v), 0);  // outputs alias inputs
  // Independent check in double: S' = S R^T, v' = -S R^T T + v.
  for (int i = 0; i < 3; ++i) {
    double expectedV = position[i];
    for (int j = 0; j < 3; ++j) {
      double rotated = 0;
      // The index j * 3 + k walks row j of R, which is column j of R^T.
      for (int k = 0; k < 3; ++k) rotated += double(pose[i * 3 + k]) * rz90[j * 3 + k];
      EXPECT_NEAR(r[i * 3 + j], rotated, 1e-6);
      expectedV -= rotated * t[j];
    }
    EXPECT_NEAR(v[i], expectedV, 1e-3);
  }
  ASSERT_EQ(camera->transformPoseRGBToGray(r, v, r, v), 0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], pose[i], 1e-6);
  // Positions reach 650, where single precision steps by about 6e-5, hence the wider tolerance
  // than for the rotation.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], position[i], 1e-3);
}

TEST(PoseTransformBeforeConnecting, GivesAZeroRotationAndTheInputTranslation) {
  PCameraImpl camera;
  const float t[3] = {1, 2, 3};
  float r[9], v[3];
  ASSERT_EQ(camera.transformPoseGrayToRGB(kIdentity, t, r, v), 0);
  for (float value : r) EXPECT_EQ(value, 0.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], t[i]);
}

}  // namespace
}  // namespace PAVEX
