// Colour copies of 8-bit images with saturated pixels painted red (bytes 0, 0, 255, which
// OpenCV's BGR order shows as pure red).
#pragma once

#include <opencv2/core.hpp>

namespace pavex::imaging::calibration_board {

// One-channel 8-bit image: 255 becomes red, any other value v becomes (v, v, v).
cv::Mat markOverexposedGray(const cv::Mat& image);
// Three-channel 8-bit image: a pixel whose first byte is 255 becomes red; others are copied.
cv::Mat markOverexposedColour(const cv::Mat& image);

}  // namespace pavex::imaging::calibration_board
