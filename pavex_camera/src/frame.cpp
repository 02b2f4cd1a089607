// Frames: what a capture fills, and what is derived from it only when asked for.
#include <mutex>

#include "frame_derivation.h"
#include "pavex/imaging/kernels/colour_views.h"

namespace pavex {

struct Frame::Derived {
  std::mutex mutex;
  cv::Mat points, heightMap;
  bool pointsReady = false, heightsReady = false;
};

namespace {

// Another cv::Mat shares these pixels. The count is read atomically: a copy on another thread
// may let go of it at the same time.
bool heldElsewhere(const cv::Mat& mat) {
  return mat.u != nullptr && __atomic_load_n(&mat.u->refcount, __ATOMIC_ACQUIRE) > 1;
}

void makeWritable(cv::Mat& mat, int rows, int columns, int type) {
  if (heldElsewhere(mat) || mat.rows != rows || mat.cols != columns || mat.type() != type ||
      !mat.isContinuous()) {
    mat.release();
  }
  mat.create(rows, columns, type);
}

}  // namespace

Frame::Frame() : derived_(std::make_shared<Derived>()) {}

const cv::Mat& Frame::points() const {
  std::lock_guard<std::mutex> hold(derived_->mutex);
  if (!derived_->pointsReady) {
    detail::depthToPoints(depth, geometry, derived_->points);
    derived_->pointsReady = true;
  }
  return derived_->points;
}

const cv::Mat& Frame::heightMap() const {
  const cv::Mat& cloud = points();
  std::lock_guard<std::mutex> hold(derived_->mutex);
  if (!derived_->heightsReady) {
    if (!geometry.hasStandardPlane && !depth.empty())
      throw Error(kRejected, "height map: the camera gave no standard plane");
    detail::pointsToHeights(depth, cloud, geometry, derived_->heightMap);
    derived_->heightsReady = true;
  }
  return derived_->heightMap;
}

void Frame::setPoints(cv::Mat points) {
  std::lock_guard<std::mutex> hold(derived_->mutex);
  derived_->points = std::move(points);
  derived_->pointsReady = true;
}

void Frame::setHeightMap(cv::Mat heights) {
  std::lock_guard<std::mutex> hold(derived_->mutex);
  derived_->heightMap = std::move(heights);
  derived_->heightsReady = true;
}

namespace detail {

void prepareFrame(Frame& frame, CaptureMode mode, int rows, int columns, int channels) {
  frame.mode = mode;
  makeWritable(frame.depth, rows, columns, CV_32FC1);
  makeWritable(frame.image, rows, columns, channels == 1 ? CV_8UC1 : CV_8UC3);
  // Derived buffers are reused only when no copy of the frame shares them.
  if (frame.derived_.use_count() != 1) {
    frame.derived_ = std::make_shared<Frame::Derived>();
    return;
  }
  // The buffers stay for the next derivation, which writes in place where nobody holds them.
  Frame::Derived& derived = *frame.derived_;
  std::lock_guard<std::mutex> hold(derived.mutex);
  derived.pointsReady = derived.heightsReady = false;
}

void depthToPoints(const cv::Mat& depth, const FrameGeometry& geometry, cv::Mat& points) {
  makeWritable(points, depth.rows, depth.cols, CV_32FC3);
  const cv::Mat whole = depth.isContinuous() ? depth : depth.clone();
  imaging::kernels::depthMapToPoints(whole.ptr<float>(), whole.cols, whole.rows,
                                     {geometry.fx, geometry.fy, geometry.cx, geometry.cy},
                                     points.ptr<float>());
}

void pointsToHeights(const cv::Mat& depth, const cv::Mat& points, const FrameGeometry& geometry,
                     cv::Mat& heights) {
  makeWritable(heights, depth.rows, depth.cols, CV_32FC1);
  const float* R = geometry.planeRotation.data();
  const float* T = geometry.planeTranslation.data();
  for (int i = 0; i < depth.rows; ++i) {
    const float* z = depth.ptr<float>(i);
    const float* p = points.ptr<float>(i);
    float* height = heights.ptr<float>(i);
    for (int j = 0; j < depth.cols; ++j, p += 3) {
      height[j] = z[j] > 0 ? R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + T[2] : 0.0f;
    }
  }
}

}  // namespace detail
}  // namespace pavex
