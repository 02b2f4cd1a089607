/*
 * Turns depth images into point images and coloured depth images. A map with one (u, v) pair per
 * depth pixel links each to a mask or colour image; pixels whose pair falls outside that image, or
 * which the mask rejects, come out as zeros. The point geometry is left to the kernel, which
 * maskedPointImageFromDepth reaches through pointImageFromDepth before it clears what the mask
 * excludes.
 */
#include "pavex/imaging/depth_images.h"

#include "pavex/imaging/kernels/colour_views.h"

namespace pavex::imaging {
namespace {

kernels::PinholeMatrix pinholeOf(const cv::Mat& intrinsic) {
  CV_Assert(intrinsic.type() == CV_32FC1 && intrinsic.rows == 3 && intrinsic.cols == 3);
  return {intrinsic.at<float>(0, 0), intrinsic.at<float>(1, 1), intrinsic.at<float>(0, 2),
          intrinsic.at<float>(1, 2)};
}

// The map's pair (u, v) for a depth pixel, if each lies strictly between 0 and its bound.
bool mappedInside(const cv::Mat& map, int row, int column, int columns, int rows, int& u, int& v) {
  // The pair lies side by side in a single-channel row, so column 5 reads elements 10 and 11.
  const std::uint16_t* pair = map.ptr<std::uint16_t>(row) + 2 * column;
  u = pair[0];
  v = pair[1];
  return u > 0 && u < columns && v > 0 && v < rows;
}

void checkMap(const cv::Mat& depth, const cv::Mat& map) {
  CV_Assert(depth.type() == CV_32FC1 && map.type() == CV_16UC1 && map.rows == depth.rows &&
            map.cols == 2 * depth.cols);
}

}  // namespace

cv::Mat pointImageFromDepth(const cv::Mat& depth, const cv::Mat& intrinsic) {
  CV_Assert(depth.type() == CV_32FC1);
  const kernels::PinholeMatrix camera = pinholeOf(intrinsic);
  // The kernel gets a bare pointer and no row stride, so rows must follow each other without gaps;
  // a cut-out of a larger image is cloned first.
  const cv::Mat continuous = depth.isContinuous() ? depth : depth.clone();
  cv::Mat points(depth.rows, depth.cols, CV_32FC3);
  kernels::depthMapToPoints(continuous.ptr<float>(), depth.cols, depth.rows, camera,
                            points.ptr<float>(), kernels::PointFormula::kRayTimesDepth);
  return points;
}

cv::Mat maskedPointImageFromDepth(const cv::Mat& depth, const cv::Mat& intrinsic,
                                  const cv::Mat& map, const cv::Mat& mask) {
  checkMap(depth, map);
  // Called for its assertion alone: a wrong intrinsic fails here even when an empty mask returns
  // early.
  pinholeOf(intrinsic);
  if (mask.empty()) return cv::Mat(depth.rows, depth.cols, CV_32FC3, cv::Scalar::all(0));
  CV_Assert(mask.type() == CV_8UC1);
  cv::Mat points = pointImageFromDepth(depth, intrinsic);
  for (int i = 0; i < depth.rows; ++i) {
    cv::Vec3f* pointRow = points.ptr<cv::Vec3f>(i);
    for (int j = 0; j < depth.cols; ++j) {
      int u = 0;
      int v = 0;
      // The bounds test must come first, as it guards the mask read. Only 255 keeps a point; 254
      // clears it.
      if (!mappedInside(map, i, j, mask.cols, mask.rows, u, v) ||
          mask.at<std::uint8_t>(v, u) != 255) {
        pointRow[j] = cv::Vec3f(0, 0, 0);
      }
    }
  }
  return points;
}

cv::Mat depthColourImage(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& map) {
  checkMap(depth, map);
  CV_Assert(colour.type() == CV_8UC3);
  // Cleared, so that pixels without a colour are the same on every run.
  cv::Mat result(depth.rows, depth.cols, CV_8UC3, cv::Scalar::all(0));
  for (int i = 0; i < depth.rows; ++i) {
    const float* depthRow = depth.ptr<float>(i);
    cv::Vec3b* resultRow = result.ptr<cv::Vec3b>(i);
    for (int j = 0; j < depth.cols; ++j) {
      int u = 0;
      int v = 0;
      if (depthRow[j] > 0.0f && mappedInside(map, i, j, colour.cols, colour.rows, u, v)) {
        resultRow[j] = colour.at<cv::Vec3b>(v, u);
      }
    }
  }
  return result;
}

cv::Mat halfResolutionIntrinsic(const float rgbIntrinsic[9]) {
  cv::Mat intrinsic(3, 3, CV_32FC1);
  for (int e = 0; e < 9; ++e) intrinsic.at<float>(e / 3, e % 3) = rgbIntrinsic[e];
  // Focal lengths and principal point scale with the image, so 1000 becomes 500; the other entries
  // are copied unchanged.
  for (const auto& [row, column] : {std::pair{0, 0}, {1, 1}, {0, 2}, {1, 2}}) {
    float& value = intrinsic.at<float>(row, column);
    value = static_cast<float>(static_cast<double>(value) * 0.5);
  }
  return intrinsic;
}

}  // namespace pavex::imaging
