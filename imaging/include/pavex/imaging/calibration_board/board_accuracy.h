// The measured side of the accuracy check: board points looked up in a point map.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace pavex::imaging::calibration_board {

// The X, Y, Z of a float three-channel point map at each image point, interpolated bilinearly;
// the neighbours to the right and below are clamped to the last column and row.
std::vector<cv::Point3f> samplePoints(const cv::Mat& pointMap,
                                      const std::vector<cv::Point2f>& imagePoints);

}  // namespace pavex::imaging::calibration_board
