// Depth images as the line-laser tool uses them: depth to points (through the one kernel), the
// masked variant, and depth-to-colour resampling. No I/O here.
#pragma once

#include <opencv2/core.hpp>

namespace pavex::imaging {

// Point image (rows x cols of float32 x, y, z) from a float32 depth image and a 3x3
// float32 camera matrix K. A pixel of depth d > 0 or NaN at row i, column j gives
// x = (j - cx) / fx * d, y = (i - cy) / fy * d, z = d; others stay (0, 0, 0).
cv::Mat pointImageFromDepth(const cv::Mat& depth, const cv::Mat& intrinsic);

// As pointImageFromDepth, keeping only pixels whose map entry (u = column, v = row of the
// colour image, a rows x (2 cols) uint16 image) satisfies 0 < u < mask.cols and
// 0 < v < mask.rows, and whose mask value at (v, u) is 255.
cv::Mat maskedPointImageFromDepth(const cv::Mat& depth, const cv::Mat& intrinsic,
                                  const cv::Mat& map, const cv::Mat& mask);

// The colour of each depth pixel with depth > 0 whose map entry lies inside the colour
// image (0 < u < cols, 0 < v < rows): rows x cols, B,G,R. Other pixels stay black.
cv::Mat depthColourImage(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& map);

// The RGB camera matrix for the half-resolution images: fx, fy, cx, cy times 0.5.
cv::Mat halfResolutionIntrinsic(const float rgbIntrinsic[9]);

}  // namespace pavex::imaging
