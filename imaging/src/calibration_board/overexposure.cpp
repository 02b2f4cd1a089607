/*
 * Makes a BGR copy of an 8-bit image with overexposed pixels painted red, leaving the input
 * untouched. The gray variant reads one byte per pixel and the colour variant three, so each needs
 * an image of that form.
 */
#include "pavex/imaging/calibration_board/overexposure.h"

#include <opencv2/imgproc.hpp>

namespace pavex::imaging::calibration_board {

cv::Mat markOverexposedGray(const cv::Mat& image) {
  cv::Mat marked = cv::Mat::zeros(image.size(), CV_8UC3);
  for (int row = 0; row < image.rows; ++row) {
    const unsigned char* source = image.ptr<unsigned char>(row);
    cv::Vec3b* target = marked.ptr<cv::Vec3b>(row);
    for (int column = 0; column < image.cols; ++column) {
      const unsigned char v = source[column];
      target[column] = v == 255 ? cv::Vec3b(255, 0, 0) : cv::Vec3b(v, v, v);
    }
  }
  // Written in RGB order, handed out in OpenCV's BGR order.
  cv::Mat swapped;
  // Swapping the first and third channels turns the marker (255, 0, 0) into (0, 0, 255); gray
  // pixels have equal channels and stay the same.
  cv::cvtColor(marked, swapped, cv::COLOR_BGR2RGB);
  return swapped.clone();
}

cv::Mat markOverexposedColour(const cv::Mat& image) {
  cv::Mat marked = cv::Mat::zeros(image.size(), CV_8UC3);
  for (int row = 0; row < image.rows; ++row) {
    const cv::Vec3b* source = image.ptr<cv::Vec3b>(row);
    cv::Vec3b* target = marked.ptr<cv::Vec3b>(row);
    for (int column = 0; column < image.cols; ++column) {
      target[column] = source[column][0] == 255 ? cv::Vec3b(0, 0, 255) : source[column];
    }
  }
  return marked.clone();
}

}  // namespace pavex::imaging::calibration_board
