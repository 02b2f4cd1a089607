// The calibration-board slots end to end against the emulated camera: boards captured in the
// gray and the half-resolution colour view, their accuracy check with and without depth noise,
// and the calibration image set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <random>

#include "calibration_board_scenes.h"
#include "pavex/imaging/calibration_board/rigid_fit.h"
#include "support/connected_camera.h"
#include "support/log_capture.h"

namespace PAVEX {
namespace {

namespace board = pavex::imaging::calibration_board;
using pavex::testing::placeBoard;
using pavex::testing::printedBoard;
using pavex::testing::projectBoardPoint;

constexpr int kGrayWidth = 960, kGrayHeight = 600;
constexpr int kColourWidth = 1280, kColourHeight = 800;

struct Capture {
  cv::Mat image, depth;
};

class BoardAccuracyTest : public pavex::testing::ConnectedCameraTest {
 protected:
  BoardAccuracyTest()
      : ConnectedCameraTest({kGrayWidth, kGrayHeight}, {kColourWidth, kColourHeight}) {}
  void SetUp() override {
    ConnectedCameraTest::SetUp();
    calibration = emulated.device().calibration();
  }

  pavex::emulator::BoardPlacement showBoard(int type, double tiltX = 15, double tiltY = -10) {
    const auto placement = placeBoard(printedBoard(*board::findBoardGeometry(type)),
                                      calibration.camera_intrinsic[0], kGrayWidth, tiltX, tiltY);
    emulated.device().setBoard(placement);
    return placement;
  }

  Capture capture(int mode) {
    EXPECT_EQ(camera->setCaptureMode(mode), 0);
    char timestamp[32] = {};
    EXPECT_EQ(camera->captureData(1, timestamp), 0);
    int width = 0, height = 0, channels = 0;
    camera->getCaptureResolution(&width, &height);
    camera->getBrightnessChannels(&channels);
    Capture captured{cv::Mat(height, width, channels == 3 ? CV_8UC3 : CV_8UC1),
                     cv::Mat(height, width, CV_32FC1)};
    EXPECT_EQ(camera->getBrightnessData(captured.image.data), 0);
    EXPECT_EQ(camera->getDepthDataFloat(captured.depth.ptr<float>()), 0);
    return captured;
  }

  CameraCalibParam calibration{};
};

cv::Point2d boardCentre(const pavex::emulator::PrintedBoard& printed) {
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  for (const auto& f : printed.features) {
    minX = std::min(minX, f.x), maxX = std::max(maxX, f.x);
    minY = std::min(minY, f.y), maxY = std::max(maxY, f.y);
  }
  return {(minX + maxX) / 2, (minY + maxY) / 2};
}

struct AccuracyCase {
  int type;
  int mode;
  double boundPixels;  // mean error for noise-free depth, in pixels of the view on the board
};

class BoardAccuracyEndToEnd : public BoardAccuracyTest,
                              public ::testing::WithParamInterface<AccuracyCase> {};

TEST_P(BoardAccuracyEndToEnd, ANoiseFreeBoardFitsItsModelAndIsDrawn) {
  const AccuracyCase c = GetParam();
  const auto placement = showBoard(c.type);
  const cv::Point2d placementCentre = boardCentre(placement.board);
  Capture captured = capture(c.mode);
  const cv::Mat depthBefore = captured.depth.clone();
  const cv::Mat imageBefore = captured.image.clone();
  double meanError = -99;
  cv::Mat drawn;
  ASSERT_EQ(
      camera->testCalibBoardAccuracy(c.type, 0, captured.image, captured.depth, &meanError, drawn),
      0);
  // What one pixel of the view spans on the board, at its centre.
  const double viewFx =
      c.mode == 0 ? calibration.camera_intrinsic[0] : 0.5 * calibration.rgb_camera_intrinsic[0];
  const auto& R = placement.rotation;
  const auto& T = placement.translation;
  const double boardDistance = T.z + R[6] * placementCentre.x + R[7] * placementCentre.y;
  EXPECT_GE(meanError, 0);
  EXPECT_LT(meanError, c.boundPixels * boardDistance / viewFx);

  // The caller's depth came back median-filtered, in its own data; the image is untouched.
  cv::Mat expected;
  cv::medianBlur(depthBefore, expected, 3);
  EXPECT_EQ(cv::countNonZero(captured.depth != expected), 0);
  EXPECT_EQ(cv::countNonZero(cv::Mat(captured.image != imageBefore).reshape(1)), 0);

  ASSERT_EQ(drawn.type(), CV_8UC3);
  ASSERT_EQ(drawn.size(), captured.image.size());
  EXPECT_NE(drawn.data, captured.image.data);
  if (c.mode == 0) {
    // Coloured marks where the board's centres are seen, on an otherwise gray picture.
    const auto model = board::boardModelPoints(*board::findBoardGeometry(c.type));
    const float* K = calibration.camera_intrinsic;
    for (const auto& p : model) {
      const cv::Point2d at = projectBoardPoint(placement, p.x, p.y, K[0], K[4], K[2], K[5]);
      const cv::Rect window(cv::Point(int(at.x) - 4, int(at.y) - 4), cv::Size(9, 9));
      int coloured = 0;
      for (int y = window.y; y < window.br().y; ++y) {
        for (int x = window.x; x < window.br().x; ++x) {
          const auto v = drawn.at<cv::Vec3b>(y, x);
          if (v[0] != v[1] || v[1] != v[2]) ++coloured;
        }
      }
      EXPECT_GT(coloured, 0) << "no mark near " << at;
    }
  }
}

// Bounds: bilinear sampling of the point map of a plane is exact up to float rounding, and the
// median keeps a plane planar away from its edges, so what remains is the detectors' centre
// error carried onto the tilted board: measured about 0.01 pixel for the circle grid and 0.04
// for the rings in the gray view. The colour view adds the re-projection of depth into it
// (nearest surface per pixel, so up to half a pixel of the board's slope): about 0.14 pixel.
INSTANTIATE_TEST_SUITE_P(BoardsAndModes, BoardAccuracyEndToEnd,
                         ::testing::Values(AccuracyCase{40, 0, 0.05}, AccuracyCase{40, 1, 0.25},
                                           AccuracyCase{90, 0, 0.1}, AccuracyCase{90, 1, 0.25},
                                           AccuracyCase{80, 0, 0.05}, AccuracyCase{180, 0, 0.1}),
                         [](const auto& testCase) {
                           return "Board" + std::to_string(testCase.param.type) + "Mode" +
                                  std::to_string(testCase.param.mode);
                         });

// The mean residual that depth noise alone leaves after the fit, by simulation: each measured
// point moves along its ray by the noise after a 3 x 3 median of uniform samples, bilinearly
// interpolated at the centre's position, and the rigid fit then absorbs what it can.
double simulatedNoiseResidual(const std::vector<cv::Point3f>& measured,
                              const std::vector<cv::Point2f>& centres,
                              const std::vector<cv::Point3f>& model, float amplitude) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  const auto medianNoise = [&] {
    cv::Mat patch(4, 4, CV_32F);
    for (int i = 0; i < 16; ++i) patch.at<float>(i / 4, i % 4) = uniform(random);
    cv::Mat filtered(2, 2, CV_32F);
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) {
        std::vector<float> v(patch(cv::Rect(c, r, 3, 3)).clone().reshape(1, 1));
        std::nth_element(v.begin(), v.begin() + 4, v.end());
        filtered.at<float>(r, c) = v[4];
      }
    }
    return filtered;
  };
  double total = 0;
  constexpr int kTrials = 300;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<cv::Point3f> noisy;
    for (std::size_t i = 0; i < measured.size(); ++i) {
      const cv::Mat n = medianNoise();
      const float ax = centres[i].x - std::floor(centres[i].x);
      const float ay = centres[i].y - std::floor(centres[i].y);
      const float e = (1 - ax) * (1 - ay) * n.at<float>(0, 0) + ax * (1 - ay) * n.at<float>(0, 1) +
                      (1 - ax) * ay * n.at<float>(1, 0) + ax * ay * n.at<float>(1, 1);
      noisy.push_back(measured[i] * (1 + e / measured[i].z));
    }
    total += board::meanFitError(noisy, model, board::fitRigidTransform(noisy, model));
  }
  return total / kTrials;
}

TEST_F(BoardAccuracyTest, DepthNoiseOfAKnownSizeGivesTheExpectedError) {
  constexpr int kType = 40;
  constexpr float kAmplitude = 1.5f;  // uniform, so a standard deviation of 0.87
  const auto placement = showBoard(kType);
  const auto geometry = *board::findBoardGeometry(kType);
  const auto model = board::boardModelPoints(geometry);

  // The noise-free points and centres, from the same pose.
  const float* K = calibration.camera_intrinsic;
  std::vector<cv::Point2f> centres;
  std::vector<cv::Point3f> exact;
  for (const auto& p : model) {
    const cv::Point2d c = projectBoardPoint(placement, p.x, p.y, K[0], K[4], K[2], K[5]);
    centres.emplace_back(float(c.x), float(c.y));
    const auto& R = placement.rotation;
    const auto& T = placement.translation;
    exact.emplace_back(float(R[0] * p.x + R[1] * p.y + T.x), float(R[3] * p.x + R[4] * p.y + T.y),
                       float(R[6] * p.x + R[7] * p.y + T.z));
  }
  const double expected = simulatedNoiseResidual(exact, centres, model, kAmplitude);

  emulated.device().setDepthNoise(kAmplitude);
  Capture captured = capture(0);
  double meanError = -1;
  cv::Mat drawn;
  ASSERT_EQ(
      camera->testCalibBoardAccuracy(kType, 0, captured.image, captured.depth, &meanError, drawn),
      0);
  // One capture of 77 points: its mean scatters by about 6 % around the expectation.
  EXPECT_NEAR(meanError, expected, 0.2 * expected) << "expected " << expected;
  // Far below the raw noise, whose mean magnitude is half the amplitude.
  EXPECT_LT(meanError, 0.5 * kAmplitude);
}

TEST_F(BoardAccuracyTest, NoBoardOrAnUnknownTypeLeavesEverythingUntouched) {
  showBoard(90);
  Capture captured = capture(0);
  const cv::Mat depthBefore = captured.depth.clone();
  struct Case {
    int type;
    int result;
  };
  // A marker board is no circle grid; 41 and 0 are no boards at all.
  for (const Case c : {Case{40, -1}, Case{41, -1}, Case{0, -1}, Case{45, 0}}) {
    double meanError = 123;
    cv::Mat drawn(2, 2, CV_8UC1, cv::Scalar(9));
    const unsigned char* drawnData = drawn.data;
    const int result = camera->testCalibBoardAccuracy(c.type, 0, captured.image, captured.depth,
                                                      &meanError, drawn);
    if (c.type == 45) {
      // Board 90 printed, board 45 asked for: the same markers, so a fit with a scale error.
      EXPECT_EQ(result, 0);
      EXPECT_GT(meanError, 1.0);
      continue;
    }
    EXPECT_EQ(result, c.result) << c.type;
    EXPECT_EQ(meanError, 123);
    EXPECT_EQ(drawn.data, drawnData);
    EXPECT_EQ(cv::countNonZero(captured.depth != depthBefore), 0) << c.type;
  }
}

TEST_F(BoardAccuracyTest, InputsThatDoNotMatchTheViewAreRefused) {
  showBoard(40);
  Capture captured = capture(0);
  double meanError = 5;
  cv::Mat drawn;
  const cv::Mat smallDepth = captured.depth(cv::Rect(0, 0, 100, 100)).clone();
  const cv::Mat smallImage = captured.image(cv::Rect(0, 0, 100, 100)).clone();
  EXPECT_EQ(camera->testCalibBoardAccuracy(40, 0, smallImage, smallDepth, &meanError, drawn), -7);
  EXPECT_EQ(camera->testCalibBoardAccuracy(40, 0, captured.image, smallDepth, &meanError, drawn),
            -7);
  cv::Mat depth16;
  captured.depth.convertTo(depth16, CV_16U);
  EXPECT_EQ(camera->testCalibBoardAccuracy(40, 0, captured.image, depth16, &meanError, drawn), -7);
  EXPECT_EQ(meanError, 5);
  EXPECT_TRUE(drawn.empty());
}

TEST(BoardAccuracyUnconnected, ThePointMapStaysZeroSoTheErrorIsZero) {
  // Without a connection there is no depth-to-point conversion: every point is the origin.
  const auto geometry = *board::findBoardGeometry(40);
  auto placement = placeBoard(printedBoard(geometry), 720, 960, 0, 0);
  CameraCalibParam calibration{};
  const float K[9] = {720, 0, 480, 0, 720, 300, 0, 0, 1};
  std::copy(K, K + 9, calibration.camera_intrinsic);
  std::copy(K, K + 9, calibration.rgb_camera_intrinsic);
  pavex::emulator::RenderedFrame frame;
  pavex::emulator::renderBoard(placement, calibration, 960, 600, 2, 2, frame);
  cv::Mat image(600, 960, CV_8UC1, frame.brightness.data());
  cv::Mat depth(600, 960, CV_32FC1, frame.depth.data());
  PCameraImpl camera;
  double meanError = -5;
  cv::Mat drawn;
  ASSERT_EQ(camera.testCalibBoardAccuracy(40, 0, image, depth, &meanError, drawn), 0);
  // The model's own spread about its centroid, since all measured points coincide.
  double spread = 0;
  const auto model = board::boardModelPoints(geometry);
  cv::Point3f centroid(0, 0, 0);
  for (const auto& p : model) centroid += p * (1.0f / model.size());
  for (const auto& p : model) spread += cv::norm(p - centroid);
  EXPECT_NEAR(meanError, spread / model.size(), 1e-3);
}

class CalibFrameTest : public pavex::testing::ConnectedCameraTest {};

TEST_F(CalibFrameTest, HandsOutGrayImagesOneAndThreeAndTheColourImage) {
  pavex::testing::LogCapture log;
  cv::Mat gray1, gray2, colour;
  ASSERT_EQ(camera->getCalibFrame(gray1, gray2, colour), 0);
  const auto raw = emulated.device().rawImages();
  ASSERT_EQ(raw.size(), 16128000u);
  struct Expected {
    const cv::Mat& image;
    std::size_t offset;
    int type;
    int rows, columns;
  };
  for (const auto& e : {Expected{gray1, 2304000, CV_8UC1, 1200, 1920},
                        Expected{gray2, 6912000, CV_8UC1, 1200, 1920},
                        Expected{colour, 9216000, CV_8UC3, 1200, 1920}}) {
    ASSERT_EQ(e.image.type(), e.type);
    ASSERT_EQ(e.image.rows, e.rows);
    ASSERT_EQ(e.image.cols, e.columns);
    ASSERT_TRUE(e.image.isContinuous());
    EXPECT_EQ(
        std::memcmp(e.image.data, raw.data() + e.offset, e.image.total() * e.image.elemSize()), 0)
        << "offset " << e.offset;
  }
  EXPECT_NE(std::memcmp(gray1.data, gray2.data, gray1.total()), 0);  // different fringe phases
  for (const char* line :
       {"getCalibFrame", "camera_width_: 1920", "camera_height_: 1200", "rgb_camera_width_: 1920",
        "rgb_camera_height_: 1200", "recived images num: 5", "recived buffer size: 16128000"}) {
    EXPECT_TRUE(log.contains(el::Level::Info, line)) << line << "\n" << log.dump();
  }

  // The outputs are the caller's own: a second fetch does not change them.
  const cv::Mat keep = gray1.clone();
  cv::Mat other1, other2, otherColour;
  ASSERT_EQ(camera->getCalibFrame(other1, other2, otherColour), 0);
  EXPECT_EQ(cv::countNonZero(gray1 != keep), 0);
  EXPECT_NE(other1.data, gray1.data);
}

TEST_F(CalibFrameTest, AShortOrFailedSetLeavesTheOutputsUntouched) {
  struct Case {
    int grayCount;
    int colourRows;
    std::optional<std::int32_t> reply;
    int result;
  };
  const Case cases[] = {
      {3, 1200, std::nullopt, -1},  // a gray image missing
      {4, 1100, std::nullopt, -1},  // a colour image smaller than the stored resolution
      {4, 0, std::nullopt, -1},     // no colour image
      {4, 1200, 20000002, -3},      // the camera rejects the request
      {4, 1200, 20000009, -1},      // an unknown reply delivers no images
  };
  for (const auto& c : cases) {
    RawImagesParam layout{};
    layout.count[0] = c.grayCount;
    layout.size[0][0] = 1200;
    layout.size[0][1] = 1920;
    layout.count[1] = c.colourRows > 0 ? 1 : 0;
    layout.size[1][0] = c.colourRows;
    layout.size[1][1] = 1920;
    layout.type[1] = 1;
    emulated.device().setRawImageLayout(layout);
    emulated.server().clearFaults();
    if (c.reply) {
      Fault fault;
      fault.replyCode = *c.reply;
      emulated.server().injectFault(CommandCode::kGetCameraRawDataOptional, fault);
    }
    cv::Mat gray1(1, 1, CV_8UC1, cv::Scalar(1)), gray2, colour(1, 1, CV_8UC3);
    const unsigned char* before = gray1.data;
    EXPECT_EQ(camera->getCalibFrame(gray1, gray2, colour), c.result)
        << c.grayCount << " " << c.colourRows;
    EXPECT_EQ(gray1.data, before);
    EXPECT_TRUE(gray2.empty());
    EXPECT_EQ(colour.rows, 1);
  }
}

}  // namespace
}  // namespace PAVEX
