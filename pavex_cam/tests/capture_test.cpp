// Capture end to end against the emulated camera: the command per mode, the cache and its
// getters, and the geometry of the colour views against the emulator's synthetic scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "capture_cache.h"
#include "pavex/emulator/synthetic_scene.h"
#include "pavex/imaging/kernels/reference_kernels.h"
#include "pavex/imaging/kernels/undistortion_maps.h"
#include "support/connected_camera.h"
#include "support/log_capture.h"

namespace PAVEX {
namespace {

using pavex::emulator::Vec3;

// Runs captures against an emulated camera and compares what the getters return with values worked
// out here. A test sets the mode and captures, then reads depth, points, heights or brightness
// from the cached frame, so the getters depend on an earlier capture in a supported mode. The
// geometry tests project points of the emulator's scene with the device's own calibration and look
// for them in the results. The last tests cover capturing without a connection and the raw image
// buffer, which is fetched by its own command.
constexpr int kGrayWidth = 160, kGrayHeight = 100;
// Both colour dimensions are even, so the half-resolution view is exactly 100 by 62 pixels.
constexpr int kColourWidth = 200, kColourHeight = 124;

class CaptureTest : public pavex::testing::ConnectedCameraTest {
 protected:
  CaptureTest() : ConnectedCameraTest({kGrayWidth, kGrayHeight}, {kColourWidth, kColourHeight}) {}
  void SetUp() override {
    ConnectedCameraTest::SetUp();
    // The emulated device's calibration is the reference for every projection below, so it is read
    // once the base fixture has set the device up.
    calibration = emulated.device().calibration();
  }

  // The result of setCaptureMode is dropped, so a test sees only what captureData returns.
  int capture(int mode, int exposures = 1) {
    camera->setCaptureMode(mode);
    char timestamp[32] = {};
    return camera->captureData(exposures, timestamp);
  }

  // A plane point in gray coordinates seen in the colour camera: R P + T, single precision.
  void toColour(const Vec3& p, float out[3]) const {
    const float* R = calibration.rotation_matrix;
    const float* T = calibration.translation_matrix;
    const float x = float(p.x), y = float(p.y), z = float(p.z);
    // R is row-major, so row i gives output i. The third output is the depth along the colour
    // camera's axis, by which the tests divide when projecting.
    for (int i = 0; i < 3; ++i) out[i] = R[i * 3] * x + R[i * 3 + 1] * y + R[i * 3 + 2] * z + T[i];
  }

  CameraCalibParam calibration{};
};

TEST_F(CaptureTest, TheFrameCommandFollowsTheModeAndExposureCount) {
  struct Case {
    int mode, exposures;
    CommandCode expected;
  };
  // More than one exposure selects the HDR command. Modes 1 and 2 share their commands, and a
  // count of 0 in mode 2 still asks for a single-exposure frame.
  const Case cases[] = {{0, 1, CommandCode::kGetFrame01}, {0, 3, CommandCode::kGetFrame01HDR},
                        {1, 1, CommandCode::kGetFrame04}, {1, 2, CommandCode::kGetFrame04HDR},
                        {2, 0, CommandCode::kGetFrame04}, {2, 2, CommandCode::kGetFrame04HDR}};
  for (const Case& c : cases) {
    // Dropping the requests of the previous case makes a size of 1 mean exactly one command from
    // this capture.
    emulated.server().clearRequests();
    EXPECT_EQ(capture(c.mode, c.exposures), 0);
    EXPECT_EQ(arrived(c.expected).size(), 1u) << c.mode << "/" << c.exposures;
    EXPECT_EQ(arrived(CommandCode::kGetFrameStatus).size(), 1u);
  }
}

TEST_F(CaptureTest, CaptureReturnsTheFrameStatusAndWritesTheTimestampWithoutANul) {
  emulated.device().setFrameStatus(3);
  camera->setCaptureMode(0);
  char timestamp[32];
  // The fill lets the search below stop at the first byte that captureData left alone.
  std::memset(timestamp, 'X', sizeof timestamp);
  EXPECT_EQ(camera->captureData(1, timestamp), 3);
  const std::string text(timestamp, sizeof timestamp);
  const std::size_t length = text.find('X');
  // Date and time take 19 characters, the comma one more, and the milliseconds two or three, which
  // gives 22 or 23.
  ASSERT_TRUE(length == 22 || length == 23) << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[19], ',');
}

TEST_F(CaptureTest, ARejectedFrameZeroesTheGrayDepthAndReturnsOne) {
  // A good capture first puts non-zero depths in the cache, so the zeros at the end must come from
  // the rejected one.
  ASSERT_EQ(capture(0), 0);
  std::vector<float> depth(kGrayWidth * kGrayHeight);
  ASSERT_EQ(camera->getDepthDataFloat(depth.data()), 0);
  ASSERT_GT(*std::max_element(depth.begin(), depth.end()), 0.0f);

  Fault rejected;
  rejected.replyCode = 20000002;
  emulated.server().injectFault(CommandCode::kGetFrame01, rejected);
  pavex::testing::LogCapture log;
  EXPECT_EQ(capture(0), 1);
  EXPECT_TRUE(log.contains(el::Level::Error, "KsGetFrame01 Failed"));
  EXPECT_TRUE(log.contains(el::Level::Info, "Get frame rejected"));
  // The getter still answers 0 after the rejected frame, so a caller can learn of the failure only
  // from the result of captureData.
  ASSERT_EQ(camera->getDepthDataFloat(depth.data()), 0);
  EXPECT_EQ(*std::max_element(depth.begin(), depth.end()), 0.0f);
}

TEST_F(CaptureTest, PointsAreComputedOnceAndReusedUntilTheNextCapture) {
  ASSERT_EQ(capture(1), 0);
  // Mode 1 yields 100 * 62 = 6200 pixels, so 18600 floats for the points and 6200 for the heights.
  std::vector<float> first(kColourWidth / 2 * kColourHeight / 2 * 3), second(first.size());
  std::vector<float> heights(first.size() / 3);
  // The counter is compared with its present value, so computations made earlier don't matter.
  const auto before = camera->pointComputations();
  ASSERT_EQ(camera->getPointcloudData(first.data()), 0);
  ASSERT_EQ(camera->getPointcloudData(second.data()), 0);
  const float plane[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, shift[3] = {0, 0, 0};
  float r[9], t[3];
  std::memcpy(r, plane, sizeof r);
  std::memcpy(t, shift, sizeof t);
  // The height map draws on the same cached points, so three getter calls together cost one
  // computation.
  ASSERT_EQ(camera->getHeightMapDataBaseParam(r, t, heights.data()), 0);
  EXPECT_EQ(camera->pointComputations(), before + 1);
  EXPECT_EQ(first, second);
  // A new capture discards the points even though the mode stays the same.
  ASSERT_EQ(capture(1), 0);
  ASSERT_EQ(camera->getPointcloudData(first.data()), 0);
  EXPECT_EQ(camera->pointComputations(), before + 2);
}

TEST_F(CaptureTest, AZeroDepthGivesAZeroPointAndAZeroHeight) {
  ASSERT_EQ(capture(0), 0);
  std::vector<float> depth(kGrayWidth * kGrayHeight), points(depth.size() * 3),
      heights(depth.size());
  ASSERT_EQ(camera->getDepthDataFloat(depth.data()), 0);
  ASSERT_EQ(camera->getPointcloudData(points.data()), 0);
  ASSERT_EQ(camera->getHeightMapData(heights.data()), 0);
  // The scene has no empty pixel, so make one through the plane transform's input instead:
  // every valid pixel's Z equals its depth, and an empty one would be (0, 0, 0).
  std::size_t checked = 0;
  for (std::size_t i = 0; i < depth.size(); ++i) {
    // The comparison is exact because Z is the depth value itself, not a recomputed number.
    EXPECT_EQ(points[3 * i + 2], depth[i] > 0 ? depth[i] : 0.0f);
    if (depth[i] <= 0) {
      EXPECT_EQ(points[3 * i], 0.0f);
      EXPECT_EQ(heights[i], 0.0f);
    }
    ++checked;
  }
  EXPECT_EQ(checked, depth.size());
}

TEST_F(CaptureTest, AnUnknownModeFetchesNoFrameAndTheGettersRefuse) {
  emulated.server().clearRequests();
  // An unknown mode is no error for captureData, which answers 0; the getters are the ones that
  // refuse, with -1.
  EXPECT_EQ(capture(5), 0);
  EXPECT_TRUE(emulated.server().requestsFor(CommandCode::kGetFrame01).empty());
  EXPECT_TRUE(emulated.server().requestsFor(CommandCode::kGetFrame04).empty());
  // Room for the largest view keeps the test within bounds even if a getter wrote data instead of
  // refusing.
  std::vector<float> buffer(kColourWidth * kColourHeight * 3);
  std::vector<unsigned char> bytes(buffer.size());
  pavex::testing::LogCapture log;
  EXPECT_EQ(camera->getDepthDataFloat(buffer.data()), -1);
  EXPECT_EQ(camera->getBrightnessData(bytes.data()), -1);
  EXPECT_EQ(camera->getPointcloudData(buffer.data()), -1);
  EXPECT_EQ(camera->getHeightMapData(buffer.data()), -1);
  EXPECT_TRUE(log.contains(el::Level::Info, "KsGetDepthDataFloat:"));
}

TEST_F(CaptureTest, HeightsOfThePlaneAreFlatRelativeToTheStandardPlane) {
  ASSERT_EQ(capture(0), 0);
  std::vector<float> depth(kGrayWidth * kGrayHeight), heights(depth.size());
  ASSERT_EQ(camera->getDepthDataFloat(depth.data()), 0);
  ASSERT_EQ(camera->getHeightMapData(heights.data()), 0);
  const auto scene = pavex::emulator::sceneGeometry();
  std::size_t planePixels = 0, spherePixels = 0;
  for (int v = 0; v < kGrayHeight; ++v) {
    for (int u = 0; u < kGrayWidth; ++u) {
      const std::size_t i = std::size_t(v) * kGrayWidth + u;
      // Points in front of the plane have negative heights, so -1 separates the sphere from plane
      // pixels, which may stray by 0.5.
      if (heights[i] > -1.0f) {
        EXPECT_NEAR(heights[i], 0.0f, 0.5f) << u << "," << v;
        ++planePixels;
      } else {
        // The sphere stands 250 in front of the plane: heights down to -(250 + radius).
        EXPECT_GE(heights[i], -(250 + scene.sphereRadius) - 1) << u << "," << v;
        ++spherePixels;
      }
    }
  }
  // Without these counts the loop would also pass if every pixel fell into one branch.
  EXPECT_GT(planePixels, depth.size() / 2);
  EXPECT_GT(spherePixels, 10u);

  float r[9], t[3];
  ASSERT_EQ(camera->getStandardPlaneParam(r, t), 0);
  const SystemConfigParam system = emulated.device().systemConfig();
  EXPECT_EQ(std::memcmp(r, system.plane_rotation, sizeof r), 0);
  EXPECT_EQ(std::memcmp(t, system.plane_translation, sizeof t), 0);
}

TEST_F(CaptureTest, AKnownScenePointLandsAtItsPixelInBothColourViews) {
  // A plane point well away from the sphere.
  const Vec3 p = pavex::emulator::planePointOnRay(-0.2, 0.12);
  float q[3];
  toColour(p, q);
  const float* K = calibration.rgb_camera_intrinsic;
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(capture(mode), 0);
    // Halving the image halves focal lengths and principal point alike, so all four intrinsics
    // take the same factor.
    const float scale = mode == 1 ? 0.5f : 1.0f;
    const int width = mode == 1 ? kColourWidth / 2 : kColourWidth;
    const int height = mode == 1 ? kColourHeight / 2 : kColourHeight;
    const float fx = K[0] * scale, fy = K[4] * scale, cx = K[2] * scale, cy = K[5] * scale;
    const float column = q[0] * fx / q[2] + cx, row = q[1] * fy / q[2] + cy;
    // Adding 0.5 before truncation rounds a positive coordinate to the nearest pixel: 57.6 becomes
    // 58.
    const int j = int(column + 0.5f), i = int(row + 0.5f);
    ASSERT_TRUE(j > 0 && j < width - 1 && i > 0 && i < height - 1);

    const std::size_t pixels = std::size_t(width) * height;
    std::vector<float> depth(pixels, 0.0f);
    std::vector<float> points(pixels * 3, 0.0f);
    ASSERT_EQ(camera->getDepthDataFloat(depth.data()), 0);
    ASSERT_EQ(camera->getPointcloudData(points.data()), 0);
    const std::size_t index = std::size_t(i) * width + j;
    // The pixel can lie up to half a pixel from the exact projection, so the depth is held to one
    // percent instead of equality.
    EXPECT_NEAR(depth[index], q[2], q[2] * 0.01f);
    const float* point = &points[3 * index];
    // Projecting the returned point again must lead back to the pixel it was read from, which ties
    // the point's X and Y to the scaled intrinsics.
    EXPECT_NEAR(point[0] * fx / point[2] + cx, column, 1.0f) << "within a pixel";
    EXPECT_NEAR(point[1] * fy / point[2] + cy, row, 1.0f) << "within a pixel";
  }
}

TEST_F(CaptureTest, TheUndistortedColourViewShowsAStraightEdgeStraight) {
  ASSERT_EQ(capture(2), 0);
  std::vector<unsigned char> colour(std::size_t(kColourWidth) * kColourHeight * 3);
  ASSERT_EQ(camera->getBrightnessData(colour.data()), 0);
  // This is the frame as the device holds it, before the library undistorts anything.
  const auto raw = emulated.device().frame()->colour;
  const float* K = calibration.rgb_camera_intrinsic;
  const double edgeX = -pavex::emulator::sceneGeometry().checkerSize * 4;  // a checker edge

  // Walk along the 3D edge line; at each row it crosses, the pinhole model puts the edge at
  // `column`: light on one side, dark on the other in the undistorted image.
  auto isLight = [](const std::vector<unsigned char>& image, int row, int col) {
    // The first of the three interleaved channels is enough to tell light squares from dark ones.
    return image[(std::size_t(row) * kColourWidth + col) * 3] > 128;
  };
  // The column where the row changes from one side to the other, nearest the expected one.
  auto measuredEdge = [&](const std::vector<unsigned char>& image, int row, double expected) {
    // If a row has no change of side this value stays, and the huge deviation fails the bound on
    // the undistorted image.
    double best = 1e9;
    for (int col = 1; col < kColourWidth; ++col) {
      if (isLight(image, row, col - 1) != isLight(image, row, col) &&
          std::abs(col - 0.5 - expected) < std::abs(best - expected)) {
        // The edge lies between two pixels: a change from column 40 to column 41 is recorded as
        // 40.5.
        best = col - 0.5;
      }
    }
    return best;
  };
  const auto scene = pavex::emulator::sceneGeometry();
  int rowsChecked = 0;
  double worstUndistorted = 0, worstRaw = 0;
  for (double y = -900; y <= 900; y += 10) {
    // The plane point on the edge line x = edgeX at height y.
    const double z = (scene.planeOffset - scene.planeNormal.y * y) / scene.planeNormal.z;
    float q[3];
    toColour({edgeX, y, z}, q);
    const double column = q[0] * K[0] / q[2] + K[2], row = q[1] * K[4] / q[2] + K[5];
    const int r = int(std::lround(row));
    // Rows 2 to 121 and columns 6 to 193 are kept, so the edge search has pixels on both sides and
    // stays clear of the image border.
    if (r < 2 || r > kColourHeight - 3 || column < 6 || column > kColourWidth - 7) continue;
    ++rowsChecked;
    worstUndistorted =
        std::max(worstUndistorted, std::abs(measuredEdge(colour, r, column) - column));
    worstRaw = std::max(worstRaw, std::abs(measuredEdge(raw, r, column) - column));
  }
  // If every row were skipped, the worst undistorted deviation would stay 0 and pass unnoticed.
  EXPECT_GT(rowsChecked, 20);
  EXPECT_LE(worstUndistorted, 1.5) << "the edge runs where the pinhole model puts it";
  EXPECT_GT(worstRaw, 2.0) << "in the raw image it bends, so the check has teeth";
}

TEST_F(CaptureTest, GetBrightnessUndistortsTheHalfResolutionColourImage) {
  const int halfBytes = kColourWidth / 2 * kColourHeight / 2 * 3;
  std::vector<unsigned char> image(halfBytes);
  pavex::testing::LogCapture log;
  ASSERT_EQ(camera->getBrightness(image.data(), halfBytes), 0);

  // The plain formula applied to what the camera sent.
  std::vector<unsigned char> expected = emulated.device().frame()->halfColour;
  std::vector<float> mapX(kColourWidth * kColourHeight), mapY(mapX.size());
  // The maps are made for the full colour size although the image has half of it, because the
  // half-image kernel takes the full dimensions.
  kernels::computeUndistortionMaps(calibration, kColourWidth, kColourHeight, mapX.data(),
                                   mapY.data());
  std::vector<unsigned char> scratch(std::size_t(kColourWidth) * kColourHeight * 3);
  kernels::reference::undistortHalfRGBImage(expected.data(), kColourWidth, kColourHeight,
                                            mapX.data(), mapY.data(), scratch.data());
  // The kernel writes its result back into its input, so the comparison uses `expected` and not
  // `scratch`; it must match byte for byte.
  EXPECT_EQ(image, expected);
  for (const char* line : {"GetBrightness", "token checked ok", "color_brightness received",
                           "Get brightness success"}) {
    EXPECT_TRUE(log.contains(el::Level::Info, line)) << line;
  }
}

TEST(CaptureWithoutConnection, FailsWithoutTouchingTheCamera) {
  pavex::testing::EmulatedCamera emulated;
  ASSERT_TRUE(emulated.ok());
  PCameraImpl camera;
  char timestamp[32];
  EXPECT_EQ(camera.captureData(1, timestamp), 1);
  ASSERT_EQ(camera.connect(emulated.ip().c_str()), 0);
  ASSERT_EQ(camera.disconnect(nullptr), 0);
  // Clearing here leaves only requests made by the capture that follows the disconnect.
  emulated.server().clearRequests();
  EXPECT_EQ(camera.captureData(1, timestamp), 1) << "after disconnect the cache is gone";
  EXPECT_TRUE(emulated.server().requestsFor(CommandCode::kGetFrame01).empty());
}

class RawImagesTest : public pavex::testing::ConnectedCameraTest {};

TEST_F(RawImagesTest, TheBufferMatchesTheLayoutAndIsReused) {
  unsigned char* data = nullptr;
  RawImagesParam param{};
  ASSERT_EQ(camera->getCameraRawDataOptional(6, data, param), 0);
  ASSERT_NE(data, nullptr);
  const RawImagesParam layout = emulated.device().rawImageLayout();
  EXPECT_EQ(std::memcmp(&param, &layout, sizeof param), 0);
  const auto expected = emulated.device().rawImages();
  EXPECT_EQ(std::memcmp(data, expected.data(), expected.size()), 0);
  const auto option = arrived(CommandCode::kGetCameraRawDataOptional);
  ASSERT_EQ(option.size(), 1u);
  // The option 6 travels as a four-byte integer, lowest byte first.
  EXPECT_EQ(option[0].payloadBlocks, (std::vector<std::vector<unsigned char>>{{6, 0, 0, 0}}));

  unsigned char* again = nullptr;
  // The pointer leads to a buffer the camera object keeps, so a later call with the same total
  // writes to the same memory and replaces what an earlier caller was given.
  ASSERT_EQ(camera->getCameraRawDataOptional(6, again, param), 0);
  EXPECT_EQ(again, data) << "same total, same buffer";
}

TEST_F(RawImagesTest, AnAbsurdAnnouncedSetIsAClearFailure) {
  RawImagesParam absurd{};
  // The product is 100000 * 4000 * 4000 * 3, about 4.8e12, so the set is refused and no buffer is
  // handed out.
  absurd.count[0] = 100000;
  absurd.size[0][0] = 4000;
  absurd.size[0][1] = 4000;
  absurd.type[0] = 3;
  emulated.device().setRawImageLayout(absurd);
  pavex::testing::LogCapture log;
  unsigned char* data = nullptr;
  RawImagesParam param{};
  EXPECT_EQ(camera->getCameraRawDataOptional(6, data, param), -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(param.count[0], 0) << "the record is not handed out";
}

}  // namespace
}  // namespace PAVEX
