// The colour commands' use of the depth-to-colour map, with their progress lines.
#pragma once

#include <opencv2/core.hpp>

namespace raysight {

cv::Mat depthToPointCloudMasked(const cv::Mat& depth, const cv::Mat& intrinsic, const cv::Mat& map,
                                const cv::Mat& mask);
cv::Mat convertDepthToColor(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& map);

}  // namespace raysight
