/*
 * Finds the centres of an asymmetric circle grid with OpenCV and returns either one centre for
 * each feature of the board or an empty vector, not a partial grid.
 */
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include "pavex/imaging/calibration_board/board_detection.h"

namespace pavex::imaging::calibration_board {

std::vector<cv::Point2f> detectCircleGrid(const cv::Mat& gray, const BoardGeometry& board) {
  cv::Mat inverted;
  // OpenCV's default blob parameters look for dark blobs, so light circles must be turned dark
  // first.
  cv::bitwise_not(gray, inverted);
  const cv::SimpleBlobDetector::Params params;
  const cv::Ptr<cv::FeatureDetector> blobs = cv::SimpleBlobDetector::create(params);
  std::vector<cv::Point2f> centres;
  const bool found =
      cv::findCirclesGrid(inverted, cv::Size(board.featuresPerRow, board.rows), centres,
                          cv::CALIB_CB_ASYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING, blobs);
  if (!found || centres.size() != board.featureCount()) return {};
  return centres;
}

}  // namespace pavex::imaging::calibration_board
