// The line-laser tool's point images come from the one depth-to-points kernel: bit for bit the
// formula its files were always written with, NaN depths kept as NaN points.
#include "pavex/imaging/depth_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace pavex::imaging {
namespace {

// The tool's own formula, written out as a plain loop.
cv::Mat plainPointImage(const cv::Mat& depth, float fx, float fy, float cx, float cy) {
  cv::Mat points(depth.rows, depth.cols, CV_32FC3, cv::Scalar::all(0));
  for (int i = 0; i < depth.rows; ++i) {
    for (int j = 0; j < depth.cols; ++j) {
      const float d = depth.at<float>(i, j);
      if (d > 0.0f || std::isnan(d)) {
        points.at<cv::Vec3f>(i, j) = {(static_cast<float>(j) - cx) / fx * d,
                                      (static_cast<float>(i) - cy) / fy * d, d};
      }
    }
  }
  return points;
}

bool sameBits(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && a.isContinuous() && b.isContinuous() &&
         std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

TEST(DepthImages, PointImagesAreBitIdenticalToThePlainFormula) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> depths(-50.0f, 2000.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Sizes below and above the two-core threshold, odd widths, and a region of a larger image
  // (not continuous).
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(641, 130)}) {
    cv::Mat depth(size, CV_32FC1);
    for (float& d : cv::Mat_<float>(depth)) d = depths(random);
    depth.at<float>(0, 0) = nan;
    if (size.area() > 2) depth.at<float>(size.height - 1, size.width - 1) = 0.0f;
    const float fx = 1234.5f, fy = 1230.25f, cx = 320.7f, cy = 64.3f;
    const cv::Mat k = (cv::Mat_<float>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
    const cv::Mat expected = plainPointImage(depth, fx, fy, cx, cy);
    EXPECT_TRUE(sameBits(pointImageFromDepth(depth, k), expected)) << size;

    cv::Mat wider(size.height, size.width + 5, CV_32FC1, cv::Scalar(9));
    depth.copyTo(wider(cv::Rect(2, 0, size.width, size.height)));
    EXPECT_TRUE(
        sameBits(pointImageFromDepth(wider(cv::Rect(2, 0, size.width, size.height)), k), expected))
        << size << " as a region";
  }
}

TEST(DepthImages, MaskedPointsKeepTheFormulaWhereTheMaskAllows) {
  const cv::Mat depth = (cv::Mat_<float>(1, 3) << 3.0f, 5.0f, 7.0f);
  const cv::Mat k = (cv::Mat_<float>(3, 3) << 3, 0, 1.5f, 0, 7, 0.25f, 0, 0, 1);
  const cv::Mat map = (cv::Mat_<std::uint16_t>(1, 6) << 1, 1, 1, 1, 2, 1);
  cv::Mat mask(2, 3, CV_8UC1, cv::Scalar(255));
  mask.at<std::uint8_t>(1, 2) = 0;
  const cv::Mat points = maskedPointImageFromDepth(depth, k, map, mask);
  const cv::Mat all = pointImageFromDepth(depth, k);
  EXPECT_EQ(points.at<cv::Vec3f>(0, 0), all.at<cv::Vec3f>(0, 0));
  EXPECT_EQ(points.at<cv::Vec3f>(0, 1), all.at<cv::Vec3f>(0, 1));
  EXPECT_EQ(points.at<cv::Vec3f>(0, 2), cv::Vec3f(0, 0, 0));
  EXPECT_NE(all.at<cv::Vec3f>(0, 2), cv::Vec3f(0, 0, 0));
}

}  // namespace
}  // namespace pavex::imaging
