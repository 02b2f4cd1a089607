#include "cloud_geometry.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "pavex/tools/frame_files.h"
#include "pavex/tools/ply_writer.h"

namespace pavex::viewer {
namespace {

constexpr float kDegreesPerPixel = 0.4f;
constexpr float kPitchLimitDegrees = 89.0f;
constexpr float kZoomFactorPerStep = 0.9f;
constexpr float kMinimumDistance = 1.0f;
constexpr float kFieldOfViewDegrees = 45.0f;

float radians(float degrees) { return degrees * 3.14159265f / 180.0f; }

// B, G, R bytes as r, g, b in 0..1.
void setColour(float* rgb, const cv::Vec3b& bgr) {
  rgb[0] = bgr[2] / 255.0f;
  rgb[1] = bgr[1] / 255.0f;
  rgb[2] = bgr[0] / 255.0f;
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
  buildCloudVertices(frame, colouring, maxPoints, cloud);
  return cloud;
}

void buildCloudVertices(const pavex::Frame& frame, CloudColouring colouring, std::size_t maxPoints,
                        CloudVertices& cloud) {
  cloud.data.clear();
  cloud.centre = QVector3D();
  cloud.radius = 0;
  if (frame.points.empty() || frame.points.type() != CV_32FC3 ||
      frame.depth.size() != frame.points.size() || frame.depth.type() != CV_32FC1) {
    return;
  }
  const std::size_t total = frame.points.total();
  const int step = std::max(
      1,
      static_cast<int>(std::ceil(std::sqrt(
          static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(maxPoints, 1))))));
  const bool byDepth = colouring == CloudColouring::kDepth;
  const bool sameSize = frame.image.size() == frame.points.size();
  const bool grayImage = sameSize && frame.image.type() == CV_8UC1;
  const bool colourImage = sameSize && frame.image.type() == CV_8UC3;
  // Only the drawn pixels are read, so the cost follows the points drawn, not the frame size.
  float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
  float nearest = 0, farthest = 0;
  const std::size_t rowsDrawn = static_cast<std::size_t>((frame.points.rows + step - 1) / step);
  const std::size_t columnsDrawn = static_cast<std::size_t>((frame.points.cols + step - 1) / step);
  cloud.data.resize(rowsDrawn * columnsDrawn * 6);
  float* out = cloud.data.data();
  for (int row = 0; row < frame.points.rows; row += step) {
    const auto* points = frame.points.ptr<cv::Vec3f>(row);
    const auto* depth = frame.depth.ptr<float>(row);
    for (int column = 0; column < frame.points.cols; column += step) {
      const cv::Vec3f& p = points[column];
      if (!pavex::tools::hasDepth(depth[column]) || !std::isfinite(p[0]) || !std::isfinite(p[1]) ||
          !std::isfinite(p[2])) {
        continue;
      }
      for (int axis = 0; axis < 3; ++axis) {
        out[axis] = p[axis];
        low[axis] = std::min(low[axis], p[axis]);
        high[axis] = std::max(high[axis], p[axis]);
      }
      if (byDepth) {
        // The depth waits in the colour's place until the range is known.
        const bool first = out == cloud.data.data();
        nearest = first ? depth[column] : std::min(nearest, depth[column]);
        farthest = first ? depth[column] : std::max(farthest, depth[column]);
        out[3] = depth[column];
      } else {
        cv::Vec3b bgr(255, 255, 255);
        if (grayImage) {
          bgr = cv::Vec3b::all(frame.image.ptr<unsigned char>(row)[column]);
        } else if (colourImage) {
          bgr = frame.image.ptr<cv::Vec3b>(row)[column];
        }
        setColour(out + 3, bgr);
      }
      out += 6;
    }
  }
  cloud.data.resize(static_cast<std::size_t>(out - cloud.data.data()));
  if (byDepth) {
    for (std::size_t at = 3; at < cloud.data.size(); at += 6) {
      setColour(&cloud.data[at], pavex::tools::depthColour(cloud.data[at], nearest, farthest));
    }
  }
  if (cloud.count() > 0) {
    const QVector3D lowest(low[0], low[1], low[2]), highest(high[0], high[1], high[2]);
    cloud.centre = (lowest + highest) / 2;
    cloud.radius = std::max((highest - lowest).length() / 2, kMinimumDistance);
  }
}

}  // namespace pavex::viewer
