#include "cloud_geometry.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "pavex/tools/frame_files.h"

namespace pavex::viewer {
namespace {

constexpr float kDegreesPerPixel = 0.4f;
constexpr float kPitchLimitDegrees = 89.0f;
constexpr float kZoomFactorPerStep = 0.9f;
constexpr float kMinimumDistance = 1.0f;
constexpr float kFieldOfViewDegrees = 45.0f;

float radians(float degrees) { return degrees * 3.14159265f / 180.0f; }

// The depth pane's colours, without its scale bar, so both panes agree.
cv::Mat depthColours(const cv::Mat& depth) {
  return pavex::tools::colourMappedDepth(depth)(cv::Rect(0, 0, depth.cols, depth.rows));
}

}  // namespace

QVector3D OrbitView::eye() const {
  const float yaw = radians(yawDegrees_);
  const float pitch = radians(pitchDegrees_);
  // At yaw and pitch 0 the eye stands on the camera's side of the target (-z).
  const QVector3D offset(std::sin(yaw) * std::cos(pitch), -std::sin(pitch),
                         -std::cos(yaw) * std::cos(pitch));
  return target_ + offset * distance_;
}

void OrbitView::fit(const QVector3D& centre, float radius) {
  target_ = centre;
  distance_ = std::max(kMinimumDistance, radius / std::tan(radians(kFieldOfViewDegrees / 2)));
  yawDegrees_ = 0;
  pitchDegrees_ = 0;
}

void OrbitView::orbit(float dxPixels, float dyPixels) {
  yawDegrees_ = std::fmod(yawDegrees_ + dxPixels * kDegreesPerPixel, 360.0f);
  pitchDegrees_ = std::clamp(pitchDegrees_ + dyPixels * kDegreesPerPixel, -kPitchLimitDegrees,
                             kPitchLimitDegrees);
}

void OrbitView::pan(float dxPixels, float dyPixels, int viewportHeight) {
  const QVector3D forward = (target_ - eye()).normalized();
  const QVector3D up(0, -1, 0);
  const QVector3D right = QVector3D::crossProduct(forward, up).normalized();
  const QVector3D screenUp = QVector3D::crossProduct(right, forward).normalized();
  // Millimetres per pixel at the target's distance.
  const float scale = 2.0f * distance_ * std::tan(radians(kFieldOfViewDegrees / 2)) /
                      static_cast<float>(std::max(viewportHeight, 1));
  target_ += (-right * dxPixels + screenUp * dyPixels) * scale;
}

void OrbitView::zoom(float steps) {
  distance_ = std::max(kMinimumDistance, distance_ * std::pow(kZoomFactorPerStep, steps));
}

QMatrix4x4 OrbitView::viewMatrix() const {
  QMatrix4x4 view;
  view.lookAt(eye(), target_, QVector3D(0, -1, 0));
  return view;
}

QMatrix4x4 OrbitView::projectionMatrix(float aspect) const {
  QMatrix4x4 projection;
  projection.perspective(kFieldOfViewDegrees, aspect, std::max(distance_ / 100, 0.1f),
                         distance_ * 100);
  return projection;
}

CloudVertices buildCloudVertices(const pavex::Frame& frame, CloudColouring colouring,
                                 std::size_t maxPoints) {
  CloudVertices cloud;
  if (frame.points.empty() || frame.points.type() != CV_32FC3 ||
      frame.depth.size() != frame.points.size() || frame.depth.type() != CV_32FC1) {
    return cloud;
  }
  const std::size_t total = frame.points.total();
  const int step = std::max(
      1,
      static_cast<int>(std::ceil(std::sqrt(
          static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(maxPoints, 1))))));
  cv::Mat colours;
  if (colouring == CloudColouring::kDepth) {
    colours = depthColours(frame.depth);
  } else if (frame.image.size() == frame.points.size() && frame.image.type() == CV_8UC1) {
    cv::cvtColor(frame.image, colours, cv::COLOR_GRAY2BGR);
  } else if (frame.image.size() == frame.points.size() && frame.image.type() == CV_8UC3) {
    colours = frame.image;
  } else {
    colours = cv::Mat(frame.points.size(), CV_8UC3, cv::Scalar::all(255));
  }
  QVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
  cloud.data.reserve((total / (static_cast<std::size_t>(step) * step) + 1) * 6);
  for (int row = 0; row < frame.points.rows; row += step) {
    const auto* points = frame.points.ptr<cv::Vec3f>(row);
    const auto* depth = frame.depth.ptr<float>(row);
    const auto* colour = colours.ptr<cv::Vec3b>(row);
    for (int column = 0; column < frame.points.cols; column += step) {
      const cv::Vec3f& p = points[column];
      if (!(depth[column] > 0) || !std::isfinite(depth[column]) || !std::isfinite(p[0]) ||
          !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        continue;
      }
      const cv::Vec3b& bgr = colour[column];
      cloud.data.insert(cloud.data.end(),
                        {p[0], p[1], p[2], bgr[2] / 255.0f, bgr[1] / 255.0f, bgr[0] / 255.0f});
      const QVector3D point(p[0], p[1], p[2]);
      low = QVector3D(std::min(low.x(), point.x()), std::min(low.y(), point.y()),
                      std::min(low.z(), point.z()));
      high = QVector3D(std::max(high.x(), point.x()), std::max(high.y(), point.y()),
                       std::max(high.z(), point.z()));
    }
  }
  if (cloud.count() > 0) {
    cloud.centre = (low + high) / 2;
    cloud.radius = std::max((high - low).length() / 2, kMinimumDistance);
  }
  return cloud;
}

}  // namespace pavex::viewer
