/*
 * Wraps two imaging library calls with the progress lines the colour commands print: one turns
 * depth into masked points, the other builds a colour image from the depth, the colour image and
 * the map between them.
 */
#include "depth_color_mapping.h"

#include <iostream>

#include "capture_output.h"
#include "pavex/imaging/depth_images.h"

namespace raysight {

cv::Mat depthToPointCloudMasked(const cv::Mat& depth, const cv::Mat& intrinsic, const cv::Mat& map,
                                const cv::Mat& mask) {
  printDepthSize(depth);
  return pavex::imaging::maskedPointImageFromDepth(depth, intrinsic, map, mask);
}

cv::Mat convertDepthToColor(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& map) {
  std::cout << "convertDepthToColor" << std::endl;
  cv::Mat result = pavex::imaging::depthColourImage(depth, colour, map);
  std::cout << "convertDepthToColor finish" << std::endl;
  return result;
}

}  // namespace raysight
