/*
 * Turns a captured frame into coloured points and draws them in software into a QImage, as seen
 * from an orbiting viewpoint. buildCloudVertices samples the frame on a grid and works out a
 * centre and radius, in the form OrbitView::fit takes, and the typical spacing of neighbouring
 * points. drawCloud combines that spacing with a focal length in pixels to size each point's
 * square, so that a surface looks closed, and resolves overlaps in a depth buffer passed in by the
 * caller. Coordinates have y pointing down and z away from the camera.
 */
#include "cloud_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "pavex/imaging/frame_files.h"
#include "pavex/imaging/ply_writer.h"

namespace pavex::viewer {
namespace {

constexpr float kDegreesPerPixel = 0.4f;
// Short of 90, where the view direction would be parallel to the up vector and the cross products
// in pan() would vanish.
constexpr float kPitchLimitDegrees = 89.0f;
constexpr float kZoomFactorPerStep = 0.9f;
// Also the smallest cloud radius; keeps the eye off the target, so that the view direction stays
// defined.
constexpr float kMinimumDistance = 1.0f;
constexpr float kFieldOfViewDegrees = 45.0f;

float radians(float degrees) { return degrees * 3.14159265f / 180.0f; }

QRgb toRgb(const cv::Vec3b& bgr) { return qRgb(bgr[2], bgr[1], bgr[0]); }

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
  // Half the visible height at the target then equals the radius: a radius of 100 gives a distance
  // of about 241.
  distance_ = std::max(kMinimumDistance, radius / std::tan(radians(kFieldOfViewDegrees / 2)));
  yawDegrees_ = 0;
  pitchDegrees_ = 0;
}

void OrbitView::orbit(float dxPixels, float dyPixels) {
  // The wrap keeps the angle small, so that long dragging does not eat into float precision.
  yawDegrees_ = std::fmod(yawDegrees_ + dxPixels * kDegreesPerPixel, 360.0f);
  pitchDegrees_ = std::clamp(pitchDegrees_ + dyPixels * kDegreesPerPixel, -kPitchLimitDegrees,
                             kPitchLimitDegrees);
}

// Moves the target against the drag, so that the scene follows the pointer; the eye is computed
// from the target and moves with it.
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
  // Steps multiply: 2 bring the eye to 0.81 of its distance, -1 moves it out by 1/0.9.
  distance_ = std::max(kMinimumDistance, distance_ * std::pow(kZoomFactorPerStep, steps));
}

QMatrix4x4 OrbitView::viewMatrix() const {
  QMatrix4x4 view;
  view.lookAt(eye(), target_, QVector3D(0, -1, 0));
  return view;
}

QMatrix4x4 OrbitView::projectionMatrix(float aspect) const {
  QMatrix4x4 projection;
  // The clip planes scale with the distance, so zooming keeps the target between them; below a
  // distance of 10 the near plane stays at 0.1.
  projection.perspective(kFieldOfViewDegrees, aspect, std::max(distance_ / 100, 0.1f),
                         distance_ * 100);
  return projection;
}

// A length L at view depth w covers L * focalPixels / w pixels; a viewport 1000 pixels high gives
// about 1207.
float OrbitView::focalPixels(int viewportHeight) const {
  return 0.5f * static_cast<float>(viewportHeight) / std::tan(radians(kFieldOfViewDegrees / 2));
}

CloudVertices buildCloudVertices(const pavex::Frame& frame, CloudColouring colouring,
                                 std::size_t maxPoints) {
  CloudVertices cloud;
  buildCloudVertices(frame, colouring, maxPoints, cloud);
  return cloud;
}

void buildCloudVertices(const pavex::Frame& frame, CloudColouring colouring, std::size_t maxPoints,
                        CloudVertices& cloud) {
  // Cleared before any check, so an unusable frame leaves an empty cloud, while the vectors keep
  // their capacity for the next frame.
  cloud.points.clear();
  cloud.depths.clear();
  cloud.spacings.clear();
  cloud.centre = QVector3D();
  cloud.radius = 0;
  cloud.spacingPerDepth = 0;
  if (frame.depth.empty()) return;
  const cv::Mat& allPoints = frame.points();
  // The loop reads both images at the same row and column through unchecked typed pointers, so
  // sizes and types must match.
  if (allPoints.empty() || allPoints.type() != CV_32FC3 || frame.depth.size() != allPoints.size() ||
      frame.depth.type() != CV_32FC1) {
    return;
  }
  const std::size_t total = allPoints.total();
  // The step applies to rows and columns alike, hence the square root: 1920 x 1200 pixels with
  // maxPoints 500000 give 2.15, rounded up to 3, so 640 x 400 pixels are visited.
  const int step = std::max(
      1,
      static_cast<int>(std::ceil(std::sqrt(
          static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(maxPoints, 1))))));
  const bool byDepth = colouring == CloudColouring::kDepth;
  // An image of another size cannot be indexed by the point's pixel; unless coloured by depth, the
  // points then stay white.
  const bool sameSize = frame.image.size() == allPoints.size();
  const bool grayImage = sameSize && frame.image.type() == CV_8UC1;
  const bool colourImage = sameSize && frame.image.type() == CV_8UC3;
  // Only the drawn pixels are read, so the cost follows the points drawn, not the frame size.
  float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
  const std::size_t rowsDrawn = static_cast<std::size_t>((allPoints.rows + step - 1) / step);
  const std::size_t columnsDrawn = static_cast<std::size_t>((allPoints.cols + step - 1) / step);
  cloud.points.reserve(rowsDrawn * columnsDrawn);
  if (byDepth) cloud.depths.reserve(rowsDrawn * columnsDrawn);
  for (int row = 0; row < allPoints.rows; row += step) {
    const auto* points = allPoints.ptr<cv::Vec3f>(row);
    const auto* depth = frame.depth.ptr<float>(row);
    const cv::Vec3f* left = nullptr;  // the point drawn just before in this row, if any
    for (int column = 0; column < allPoints.cols; column += step) {
      const cv::Vec3f& p = points[column];
      if (!pavex::imaging::hasDepth(depth[column]) || !std::isfinite(p[0]) ||
          !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        // No spacing is measured across a hole.
        left = nullptr;
        continue;
      }
      if (left != nullptr && (*left)[2] > 0) {
        // Divided by z, the spacing of an evenly sampled surface hardly depends on its distance:
        // neighbours 2 apart at z 1000 give 0.002. It includes the sampling step.
        cloud.spacings.push_back(static_cast<float>(cv::norm(p - *left)) / (*left)[2]);
      }
      left = &p;
      for (int axis = 0; axis < 3; ++axis) {
        low[axis] = std::min(low[axis], p[axis]);
        high[axis] = std::max(high[axis], p[axis]);
      }
      QRgb colour = qRgb(255, 255, 255);
      if (byDepth) {
        // Pushed once for each point, so that depths and points share their indices in the
        // colouring pass below.
        cloud.depths.push_back(depth[column]);  // coloured once the range is known
      } else if (grayImage) {
        colour = toRgb(cv::Vec3b::all(frame.image.ptr<unsigned char>(row)[column]));
      } else if (colourImage) {
        colour = toRgb(frame.image.ptr<cv::Vec3b>(row)[column]);
      }
      cloud.points.push_back({p[0], p[1], p[2], colour});
    }
  }
  if (byDepth && !cloud.depths.empty()) {
    const auto [nearest, farthest] = std::minmax_element(cloud.depths.begin(), cloud.depths.end());
    for (std::size_t at = 0; at < cloud.points.size(); ++at) {
      cloud.points[at].colour =
          toRgb(pavex::imaging::depthColour(cloud.depths[at], *nearest, *farthest));
    }
  }
  if (!cloud.spacings.empty()) {
    // The median: a step in depth between two neighbours is no spacing of the surface.
    const auto middle =
        cloud.spacings.begin() + static_cast<std::ptrdiff_t>(cloud.spacings.size() / 2);
    // Reorders spacings, which from here on no longer follow the order of the points.
    std::nth_element(cloud.spacings.begin(), middle, cloud.spacings.end());
    cloud.spacingPerDepth = *middle;
  }
  if (cloud.count() > 0) {
    const QVector3D lowest(low[0], low[1], low[2]), highest(high[0], high[1], high[2]);
    cloud.centre = (lowest + highest) / 2;
    // A single point has a box of no size; the lower bound still gives it a usable radius.
    cloud.radius = std::max((highest - lowest).length() / 2, kMinimumDistance);
  }
}

void drawCloud(const CloudVertices& cloud, const QMatrix4x4& transform, int minPointSize,
               float focalPixels, QRgb background, QImage& picture, std::vector<float>& nearest) {
  picture.fill(background);
  const int width = picture.width(), height = picture.height();
  if (width <= 0 || height <= 0 || picture.format() != QImage::Format_RGB32) return;
  // Infinity lets the first point to reach a pixel win; assign() reuses the caller's buffer
  // between pictures of the same size.
  nearest.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                 std::numeric_limits<float>::infinity());
  const float* m = transform.constData();  // column by column
  const float smallest = static_cast<float>(std::clamp(minPointSize, 1, kMaxPointSize));
  const float largest = static_cast<float>(kMaxPointSize);
  // A point's neighbours lie spacingPerDepth * z away, which appears that length times
  // focalPixels / clipW on the screen.
  const float spacingPixels = cloud.spacingPerDepth * focalPixels;
  auto* pixels = reinterpret_cast<QRgb*>(picture.bits());
  const std::size_t pixelsPerLine = static_cast<std::size_t>(picture.bytesPerLine()) / 4;
  const float halfWidth = 0.5f * static_cast<float>(width);
  const float halfHeight = 0.5f * static_cast<float>(height);
  for (const CloudPoint& point : cloud.points) {
    const float clipX = m[0] * point.x + m[4] * point.y + m[8] * point.z + m[12];
    const float clipY = m[1] * point.x + m[5] * point.y + m[9] * point.z + m[13];
    const float clipZ = m[2] * point.x + m[6] * point.y + m[10] * point.z + m[14];
    const float clipW = m[3] * point.x + m[7] * point.y + m[11] * point.z + m[15];
    // The comparisons are negated so that NaN coordinates are rejected too. A point whose centre
    // is outside the view is dropped whole, even if its square would reach into the picture.
    if (!(clipW > 0 && clipW < std::numeric_limits<float>::infinity()) ||
        !(std::abs(clipX) <= clipW) || !(std::abs(clipY) <= clipW) || !(std::abs(clipZ) <= clipW)) {
      continue;
    }
    // Whole pixels, rounded up: squares placed by rounding their corners then leave no gap
    // between neighbours that lie `spacing` apart.
    float spacing = spacingPixels * point.z / clipW;
    // Written this way round, NaN and negative spacings also fall back to the smallest size, as
    // does a cloud with no measured spacing.
    if (!(spacing > smallest)) spacing = smallest;
    if (spacing > largest) spacing = largest;
    const int pointSize = static_cast<int>(std::ceil(spacing));
    const float size = static_cast<float>(pointSize), halfSize = 0.5f * size;
    // Window coordinates as OpenGL's, y downwards here. The square covers the pointSize x
    // pointSize pixels around its centre; both coordinates lie in [0, size], so adding
    // pointSize before truncating floors them.
    const float windowX = (clipX / clipW + 1.0f) * halfWidth;
    const float windowY = (1.0f - clipY / clipW) * halfHeight;
    // With windowX 10.2 and pointSize 3 the sum is 12.2, truncated to 12, so the square covers
    // columns 9 to 11. At windowX 0 it starts at -1 and is clipped below.
    const int firstColumn = static_cast<int>(windowX - halfSize + 0.5f + size) - pointSize;
    const int firstRow = static_cast<int>(windowY - halfSize + 0.5f + size) - pointSize;
    const int left = std::max(0, firstColumn), right = std::min(width, firstColumn + pointSize);
    const int top = std::max(0, firstRow), bottom = std::min(height, firstRow + pointSize);
    for (int row = top; row < bottom; ++row) {
      float* depths = nearest.data() + static_cast<std::size_t>(row) * width;
      QRgb* line = pixels + static_cast<std::size_t>(row) * pixelsPerLine;
      for (int column = left; column < right; ++column) {
        // clipW serves as the depth for the whole square; at equal depth the point drawn earlier
        // stays.
        if (clipW < depths[column]) {
          depths[column] = clipW;
          line[column] = point.colour;
        }
      }
    }
  }
}

}  // namespace pavex::viewer
