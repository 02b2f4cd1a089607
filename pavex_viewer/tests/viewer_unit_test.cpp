// The viewer's logic without a camera or a display: the depth read-out, the point cloud's
// vertices and its orbiting view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cloud_geometry.h"
#include "depth_readout.h"
#include "pavex/tools/frame_files.h"

namespace {

using pavex::viewer::CloudColouring;
using pavex::viewer::OrbitView;

// A 3 x 2 frame: depth 0 (none), NaN and a point at the origin with depth among valid ones.
pavex::Frame smallFrame() {
  pavex::Frame frame;
  frame.mode = pavex::CaptureMode::kHalfColour;
  frame.depth =
      (cv::Mat_<float>(2, 3) << 500, 0, std::numeric_limits<float>::quiet_NaN(), 750, 600, 800);
  frame.points = cv::Mat(2, 3, CV_32FC3);
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) {
      frame.points.at<cv::Vec3f>(row, column) =
          cv::Vec3f(10.0f * column - 10, 5.0f * row, frame.depth.at<float>(row, column));
    }
  }
  frame.points.at<cv::Vec3f>(1, 1) = cv::Vec3f(0, 0, 0);  // zero coordinates, valid depth
  frame.image = cv::Mat(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
  return frame;
}

TEST(DepthReadout, GivesDepthAndCoordinatesOrSaysThereIsNone) {
  const pavex::Frame frame = smallFrame();
  const struct {
    QPoint pixel;
    const char* text;
  } cases[] = {
      {{0, 0}, "column 0, row 0: depth 500.0 mm, X -10.0 Y 0.0 Z 500.0 mm"},
      {{1, 0}, "column 1, row 0: no depth"},
      {{2, 0}, "column 2, row 0: no depth"},  // NaN
      {{1, 1}, "column 1, row 1: depth 600.0 mm, X 0.0 Y 0.0 Z 0.0 mm"},
      {{3, 0}, ""},
      {{0, 2}, ""},
      {{-1, 0}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pavex::viewer::describeDepthAt(frame, c.pixel).toStdString(), c.text)
        << c.pixel.x() << "," << c.pixel.y();
  }
  EXPECT_TRUE(pavex::viewer::describeDepthAt(pavex::Frame{}, {0, 0}).isEmpty());
}

TEST(CloudVertices, KeepsPointsWithDepthIncludingZeroCoordinatesWithTheirColours) {
  const pavex::Frame frame = smallFrame();
  const auto cloud = pavex::viewer::buildCloudVertices(frame, CloudColouring::kImage, 100);
  ASSERT_EQ(cloud.count(), 4u);  // 6 pixels, one without depth, one NaN
  // Row 1, column 1: zero coordinates are a point.
  const float* origin = &cloud.data[6 * 2];
  EXPECT_EQ(origin[0], 0.0f);
  EXPECT_EQ(origin[2], 0.0f);
  // B, G, R (10, 20, 30) becomes r, g, b.
  EXPECT_FLOAT_EQ(origin[3], 30 / 255.0f);
  EXPECT_FLOAT_EQ(origin[5], 10 / 255.0f);
  EXPECT_FLOAT_EQ(cloud.centre.z(), 400.0f);  // between 0 and 800

  const auto byDepth = pavex::viewer::buildCloudVertices(frame, CloudColouring::kDepth, 100);
  ASSERT_EQ(byDepth.count(), 4u);
  // Nearest and farthest depths get different colours.
  const float* nearest = &byDepth.data[0];
  const float* farthest = &byDepth.data[6 * 3];
  EXPECT_NE(std::vector<float>(nearest + 3, nearest + 6),
            std::vector<float>(farthest + 3, farthest + 6));
  // The depth pane's colours over the depths drawn; the depth, not z, decides (the point at the
  // origin has depth 600).
  const float drawnDepths[] = {500, 750, 600, 800};
  for (std::size_t point = 0; point < 4; ++point) {
    const cv::Vec3b bgr = pavex::tools::depthColour(drawnDepths[point], 500, 800);
    const float* colour = &byDepth.data[point * 6 + 3];
    EXPECT_EQ(std::vector<float>(colour, colour + 3),
              (std::vector<float>{bgr[2] / 255.0f, bgr[1] / 255.0f, bgr[0] / 255.0f}))
        << point;
  }
}

TEST(CloudVertices, ThinsALargeFrameToAboutTheLimit) {
  pavex::Frame frame;
  frame.depth = cv::Mat(1200, 1920, CV_32FC1, cv::Scalar(900));
  frame.points = cv::Mat(1200, 1920, CV_32FC3, cv::Scalar(1, 2, 900));
  frame.image = cv::Mat(1200, 1920, CV_8UC1, cv::Scalar(128));
  const std::size_t limit = 250000;
  const auto cloud = pavex::viewer::buildCloudVertices(frame, CloudColouring::kImage, limit);
  EXPECT_LE(cloud.count(), limit);
  EXPECT_GT(cloud.count(), limit / 4);
  EXPECT_FLOAT_EQ(cloud.data[3], 128 / 255.0f);  // gray becomes equal r, g, b
  EXPECT_FLOAT_EQ(cloud.data[5], 128 / 255.0f);
  // Mismatched buffers give nothing rather than a read past one of them.
  frame.depth = cv::Mat(10, 10, CV_32FC1, cv::Scalar(900));
  EXPECT_EQ(pavex::viewer::buildCloudVertices(frame, CloudColouring::kImage, limit).count(), 0u);
}

TEST(OrbitView, FitsTurnsMovesAndZoomsAroundTheTarget) {
  OrbitView view;
  view.fit(QVector3D(0, 0, 1000), 200);
  EXPECT_EQ(view.target(), QVector3D(0, 0, 1000));
  // Looking from the camera's side: the eye lies towards the camera (smaller z).
  EXPECT_LT(view.eye().z(), 1000.0f);
  EXPECT_NEAR(view.eye().x(), 0.0f, 1e-3f);
  const QVector3D centreOnScreen = view.viewMatrix().map(view.target());
  EXPECT_NEAR(centreOnScreen.x(), 0.0f, 1e-3f);
  EXPECT_NEAR(centreOnScreen.y(), 0.0f, 1e-3f);

  const float distance = view.distance();
  view.orbit(100, 0);
  EXPECT_NE(view.yawDegrees(), 0.0f);
  EXPECT_NEAR((view.eye() - view.target()).length(), distance, 1e-2f);
  view.orbit(0, 100000);
  EXPECT_LT(view.pitchDegrees(), 90.0f) << "never straight overhead, where up is undefined";

  const QVector3D before = view.target();
  view.pan(50, 0, 600);
  EXPECT_NE(view.target(), before);
  EXPECT_NEAR((view.eye() - view.target()).length(), distance, 1e-2f);

  view.zoom(3);
  EXPECT_LT(view.distance(), distance);
  view.zoom(1000);
  EXPECT_GT(view.distance(), 0.0f);
}

}  // namespace
