// The viewer's logic without a camera or a display: the depth read-out, the point cloud's
// vertices and its orbiting view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "cloud_geometry.h"
#include "depth_readout.h"
#include "pavex/imaging/frame_files.h"

namespace {

using pavex::viewer::CloudColouring;
using pavex::viewer::OrbitView;

// A 3 x 2 frame: depth 0 (none), NaN and a point at the origin with depth among valid ones.
pavex::Frame smallFrame() {
  pavex::Frame frame;
  frame.mode = pavex::CaptureMode::kHalfColour;
  frame.depth =
      (cv::Mat_<float>(2, 3) << 500, 0, std::numeric_limits<float>::quiet_NaN(), 750, 600, 800);
  cv::Mat points(2, 3, CV_32FC3);
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) {
      points.at<cv::Vec3f>(row, column) =
          cv::Vec3f(10.0f * column - 10, 5.0f * row, frame.depth.at<float>(row, column));
    }
  }
  points.at<cv::Vec3f>(1, 1) = cv::Vec3f(0, 0, 0);  // zero coordinates, valid depth
  frame.setPoints(points);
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
  const pavex::viewer::CloudPoint& origin = cloud.points[2];
  EXPECT_EQ(origin.x, 0.0f);
  EXPECT_EQ(origin.z, 0.0f);
  // B, G, R (10, 20, 30) becomes r, g, b.
  EXPECT_EQ(origin.colour, qRgb(30, 20, 10));
  EXPECT_FLOAT_EQ(cloud.centre.z(), 400.0f);  // between 0 and 800

  const auto byDepth = pavex::viewer::buildCloudVertices(frame, CloudColouring::kDepth, 100);
  ASSERT_EQ(byDepth.count(), 4u);
  // Nearest and farthest depths get different colours.
  EXPECT_NE(byDepth.points[0].colour, byDepth.points[3].colour);
  // The depth pane's colours over the depths drawn; the depth, not z, decides (the point at the
  // origin has depth 600).
  const float drawnDepths[] = {500, 750, 600, 800};
  for (std::size_t point = 0; point < 4; ++point) {
    const cv::Vec3b bgr = pavex::imaging::depthColour(drawnDepths[point], 500, 800);
    EXPECT_EQ(byDepth.points[point].colour, qRgb(bgr[2], bgr[1], bgr[0])) << point;
  }
}

TEST(CloudVertices, ThinsALargeFrameToAboutTheLimit) {
  pavex::Frame frame;
  frame.depth = cv::Mat(1200, 1920, CV_32FC1, cv::Scalar(900));
  frame.setPoints(cv::Mat(1200, 1920, CV_32FC3, cv::Scalar(1, 2, 900)));
  frame.image = cv::Mat(1200, 1920, CV_8UC1, cv::Scalar(128));
  const std::size_t limit = 250000;
  const auto cloud = pavex::viewer::buildCloudVertices(frame, CloudColouring::kImage, limit);
  EXPECT_LE(cloud.count(), limit);
  EXPECT_GT(cloud.count(), limit / 4);
  EXPECT_EQ(cloud.points[0].colour, qRgb(128, 128, 128));  // gray becomes equal r, g, b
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

// The pixels of `picture` that are not the background, as (column, row) -> colour.
std::map<std::pair<int, int>, QRgb> drawnPixels(const QImage& picture, QRgb background) {
  std::map<std::pair<int, int>, QRgb> drawn;
  for (int row = 0; row < picture.height(); ++row) {
    for (int column = 0; column < picture.width(); ++column) {
      const QRgb pixel = picture.pixel(column, row);
      if (pixel != background) drawn[{column, row}] = pixel;
    }
  }
  return drawn;
}

// The cloud seen from the camera's side, as the camera sees it: x to the right, y downwards;
// a nearer point hides a farther one whatever their order; what lies outside the view is not
// drawn, and a square at the edge is cut to the picture.
TEST(DrawCloud, ProjectsLikeTheCameraKeepsTheNearestAndCutsAtTheEdges) {
  constexpr int kWidth = 40, kHeight = 30;
  constexpr QRgb kBackground = 0xff000000, kRed = 0xffff0000, kBlue = 0xff0000ff;
  OrbitView view;
  view.fit(QVector3D(0, 0, 1000), 100);
  const QMatrix4x4 transform =
      view.projectionMatrix(static_cast<float>(kWidth) / kHeight) * view.viewMatrix();
  const float distance = view.distance();
  const QVector3D eye = view.eye();
  using Pixels = std::map<std::pair<int, int>, QRgb>;
  const struct {
    const char* what;
    std::vector<pavex::viewer::CloudPoint> points;
    Pixels expected;
  } cases[] = {
      {"the target, at the centre, 2 x 2",
       {{0, 0, 1000, kRed}},
       {{{19, 14}, kRed}, {{20, 14}, kRed}, {{19, 15}, kRed}, {{20, 15}, kRed}}},
      {"nearer first",
       {{0, 0, 900, kBlue}, {0, 0, 1000, kRed}},
       {{{19, 14}, kBlue}, {{20, 14}, kBlue}, {{19, 15}, kBlue}, {{20, 15}, kBlue}}},
      {"nearer last",
       {{0, 0, 1000, kRed}, {0, 0, 900, kBlue}},
       {{{19, 14}, kBlue}, {{20, 14}, kBlue}, {{19, 15}, kBlue}, {{20, 15}, kBlue}}},
      {"behind the eye", {{0, 0, eye.z() - 10, kRed}}, {}},
      {"beyond the far plane", {{0, 0, 1000 + 200 * distance, kRed}}, {}},
      {"far off to the side", {{50 * distance, 0, 1000, kRed}}, {}},
      {"empty", {}, {}},
  };
  QImage picture(kWidth, kHeight, QImage::Format_RGB32);
  std::vector<float> nearest;
  for (const auto& c : cases) {
    pavex::viewer::CloudVertices cloud;
    cloud.points = c.points;
    pavex::viewer::drawCloud(cloud, transform, 2, 0, kBackground, picture, nearest);
    EXPECT_EQ(drawnPixels(picture, kBackground), c.expected) << c.what;
  }

  // x to the right and y downwards, as in the camera's image.
  const float offset = 0.1f * distance;
  for (const QVector3D& position : {QVector3D(offset, 0, 1000), QVector3D(0, offset, 1000)}) {
    pavex::viewer::CloudVertices cloud;
    cloud.points = {{position.x(), position.y(), position.z(), kRed}};
    pavex::viewer::drawCloud(cloud, transform, 2, 0, kBackground, picture, nearest);
    const Pixels drawn = drawnPixels(picture, kBackground);
    ASSERT_EQ(drawn.size(), 4u);
    const auto [column, row] = drawn.begin()->first;
    EXPECT_EQ(column > 20, position.x() > 0) << column;
    EXPECT_EQ(row > 15, position.y() > 0) << row;
  }

  // Just inside the left edge of the view: only the half of the square inside the picture.
  const float halfWidthAtTarget =
      distance * std::tan(22.5f * 3.14159265f / 180.0f) * kWidth / kHeight;
  pavex::viewer::CloudVertices cloud;
  cloud.points = {{-0.99f * halfWidthAtTarget, 0, 1000, kRed}};
  pavex::viewer::drawCloud(cloud, transform, 2, 0, kBackground, picture, nearest);
  const Pixels drawn = drawnPixels(picture, kBackground);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn.begin()->first.first, 0);
}

// A plane seen by a pinhole camera (focal length in pixels), every pixel with depth.
pavex::Frame planeFrame(cv::Size size, float focal, float depth) {
  pavex::Frame frame;
  frame.depth = cv::Mat(size, CV_32FC1, cv::Scalar(depth));
  cv::Mat points(size, CV_32FC3);
  for (int row = 0; row < size.height; ++row) {
    for (int column = 0; column < size.width; ++column) {
      points.at<cv::Vec3f>(row, column) =
          cv::Vec3f((column - size.width / 2.0f) * depth / focal,
                    (row - size.height / 2.0f) * depth / focal, depth);
    }
  }
  frame.setPoints(points);
  frame.image = cv::Mat(size, CV_8UC1, cv::Scalar(200));
  return frame;
}

// Background pixels inside the box around what was drawn, less `margin` on each side.
int gapsInside(const QImage& picture, QRgb background, int margin) {
  const auto drawn = drawnPixels(picture, background);
  if (drawn.empty()) return -1;
  int left = picture.width(), right = -1, top = picture.height(), bottom = -1;
  for (const auto& [pixel, colour] : drawn) {
    left = std::min(left, pixel.first);
    right = std::max(right, pixel.first);
    top = std::min(top, pixel.second);
    bottom = std::max(bottom, pixel.second);
  }
  int gaps = 0;
  for (int row = top + margin; row <= bottom - margin; ++row) {
    for (int column = left + margin; column <= right - margin; ++column) {
      if (picture.pixel(column, row) == background) ++gaps;
    }
  }
  return gaps;
}

// Thinned points drawn as squares of a fixed size leave a lattice of gaps (a moiré) once
// they stand further apart than a square is wide; sized from their spacing, they touch.
TEST(DrawCloud, SquaresSizedFromTheSpacingOfThePointsLeaveNoGaps) {
  constexpr float kFocal = 300, kDepth = 1000;
  constexpr QRgb kBackground = 0xff000000;
  const pavex::Frame frame = planeFrame({240, 150}, kFocal, kDepth);
  // One point in every 3 x 3 pixels: neighbours 3 / focal of their depth apart.
  const auto cloud = pavex::viewer::buildCloudVertices(frame, CloudColouring::kImage, 4000);
  ASSERT_EQ(cloud.count(), 80u * 50u);
  EXPECT_NEAR(cloud.spacingPerDepth, 3 / kFocal, 1e-6f);

  QImage picture(200, 150, QImage::Format_RGB32);
  std::vector<float> nearest;
  const struct {
    const char* what;
    float zoomSteps, yawPixels;
  } views[] = {{"fitted", 0, 0}, {"closer", 6, 0}, {"closer and turned", 6, 60}};
  for (const auto& v : views) {
    OrbitView view;
    view.fit(cloud.centre, cloud.radius);
    view.zoom(v.zoomSteps);
    view.orbit(v.yawPixels, 0);
    const QMatrix4x4 transform = view.projectionMatrix(200.0f / 150.0f) * view.viewMatrix();
    pavex::viewer::drawCloud(cloud, transform, 2, view.focalPixels(150), kBackground, picture,
                             nearest);
    EXPECT_EQ(gapsInside(picture, kBackground, pavex::viewer::kMaxPointSize), 0) << v.what;
  }
  // The same close view with squares of a fixed size does leave gaps: the case above is one
  // where the size matters.
  OrbitView view;
  view.fit(cloud.centre, cloud.radius);
  view.zoom(6);
  pavex::viewer::drawCloud(cloud, view.projectionMatrix(200.0f / 150.0f) * view.viewMatrix(), 2, 0,
                           kBackground, picture, nearest);
  EXPECT_GT(gapsInside(picture, kBackground, pavex::viewer::kMaxPointSize), 100);
}

}  // namespace
