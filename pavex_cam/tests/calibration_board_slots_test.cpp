// The over-exposure slots of the camera object, which hand images to the board check's marking.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "pcamera_impl.h"

namespace PAVEX {
namespace {

// Passes the over-exposure slots images they accept and images they refuse. A saturated pixel
// comes out as (0, 0, 255) in a separate three-channel image, while a refused input gives an error
// code and leaves the output as it was.
TEST(Overexposure, TheSlotsChooseByTypeShareNothingAndRefuseOtherImages) {
  PCameraImpl camera;
  cv::Mat gray = (cv::Mat_<unsigned char>(2, 2) << 255, 0, 128, 255);
  cv::Mat marked;
  ASSERT_EQ(camera.markOverexposedPixels(gray, marked), 0);
  EXPECT_EQ(marked.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 255));
  // One channel at 255 is enough for the pixel to be marked.
  cv::Mat colour(2, 2, CV_8UC3, cv::Scalar(255, 1, 2));
  ASSERT_EQ(camera.markOverexposedPixels(colour, marked), 0);
  EXPECT_EQ(marked.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
  EXPECT_NE(marked.data, colour.data);
  colour.setTo(cv::Scalar(1, 2, 3));  // the output is a copy
  EXPECT_EQ(marked.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));

  cv::Mat before = cv::Mat(3, 3, CV_8UC1, cv::Scalar(42));
  marked = before;
  // A refused call that reallocated or replaced the output would change this pointer.
  const unsigned char* data = marked.data;
  for (const int type : {CV_16UC1, CV_8UC2, CV_32FC1, CV_16UC3}) {
    EXPECT_EQ(camera.markOverexposedPixels(cv::Mat(4, 4, type, cv::Scalar(255)), marked), -1);
    EXPECT_EQ(marked.data, data);
  }
  EXPECT_EQ(camera.markOverexposedPixelsGray(colour, marked), -7);
  EXPECT_EQ(camera.markOverexposedPixelsRGB(gray, marked), -7);
  EXPECT_EQ(marked.data, data);
}

}  // namespace
}  // namespace PAVEX
