/*
 * Reads a 3D point for each image position out of a three-channel float point map, blending the
 * four surrounding pixels by their distance to the position. The result has the order and length
 * of the positions, so index i still pairs with position i.
 */
#include "pavex/imaging/calibration_board/board_accuracy.h"

#include <algorithm>
#include <cmath>

namespace pavex::imaging::calibration_board {

std::vector<cv::Point3f> samplePoints(const cv::Mat& pointMap,
                                      const std::vector<cv::Point2f>& imagePoints) {
  CV_Assert(pointMap.type() == CV_32FC3 && !pointMap.empty());
  std::vector<cv::Point3f> points;
  points.reserve(imagePoints.size());
  const int lastColumn = pointMap.cols - 1, lastRow = pointMap.rows - 1;
  for (const auto& p : imagePoints) {
    // A detector reports points inside the image; clamping keeps any other one in bounds.
    const float x = std::clamp(p.x, 0.0f, static_cast<float>(lastColumn));
    const float y = std::clamp(p.y, 0.0f, static_cast<float>(lastRow));
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    // On the last column or row the second neighbour folds back onto the first instead of leaving
    // the map. With 640 columns, x = 639 gives x0 = x1 = 639 and ax = 0, so the value is
    // unchanged.
    const int x1 = std::min(x0 + 1, lastColumn), y1 = std::min(y0 + 1, lastRow);
    const float ax = x - static_cast<float>(x0), ay = y - static_cast<float>(y0);
    const cv::Vec3f& p00 = pointMap.at<cv::Vec3f>(y0, x0);
    const cv::Vec3f& p01 = pointMap.at<cv::Vec3f>(y0, x1);
    const cv::Vec3f& p10 = pointMap.at<cv::Vec3f>(y1, x0);
    const cv::Vec3f& p11 = pointMap.at<cv::Vec3f>(y1, x1);
    cv::Vec3f value;
    for (int c = 0; c < 3; ++c) {
      value[c] = (1 - ax) * (1 - ay) * p00[c] + ax * (1 - ay) * p01[c] + (1 - ax) * ay * p10[c] +
                 ax * ay * p11[c];
    }
    points.emplace_back(value[0], value[1], value[2]);
  }
  return points;
}

}  // namespace pavex::imaging::calibration_board
