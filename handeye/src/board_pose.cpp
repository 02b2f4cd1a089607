// The board's pose in the camera frame from one image, through the board check's detectors.
#include <opencv2/calib3d.hpp>

#include "pavex/handeye.hpp"
#include "pavex/imaging/calibration_board/board_detection.h"
#include "pavex/imaging/calibration_board/board_model.h"

namespace pavex::handeye {

namespace board = pavex::imaging::calibration_board;

// An unknown board type or a wrong image format throws, while an image in which the board cannot
// be located gives an empty result.
std::optional<Pose> boardPose(const cv::Mat& gray, int boardType, const cv::Matx33d& intrinsic,
                              const std::vector<double>& distortion) {
  const auto geometry = board::findBoardGeometry(boardType);
  if (!geometry) throw Error("board type " + std::to_string(boardType) + " is not known");
  if (gray.empty() || gray.type() != CV_8UC1) throw Error("the board image is not 8-bit gray");
  const std::vector<cv::Point2f> centres =
      geometry->detector == board::BoardDetector::kRingMarkers
          ? board::markerBoardCentres(board::locateRingMarkers(gray))
          : board::detectCircleGrid(gray, *geometry);
  const std::vector<cv::Point3f> model = board::boardModelPoints(*geometry);
  // Centres and model points are paired by index, so a partly detected board cannot be used.
  if (centres.empty() || centres.size() != model.size()) return std::nullopt;
  cv::Mat rotation, translation;
  // The planar solution first, then refined on the reprojection error.
  if (!cv::solvePnP(model, centres, intrinsic, distortion, rotation, translation, false,
                    cv::SOLVEPNP_IPPE)) {
    return std::nullopt;
  }
  // Starts from the rotation and translation found above and overwrites both in place.
  cv::solvePnPRefineLM(model, centres, intrinsic, distortion, rotation, translation);
  cv::Matx33d r;
  // solvePnP gives the rotation as a three-element axis-angle vector, and the pose needs the
  // matrix.
  cv::Rodrigues(rotation, r);
  const cv::Vec3d t(translation.at<double>(0), translation.at<double>(1),
                    translation.at<double>(2));
  // Row by row, with the translation in the fourth column, in the model points' unit.
  return Pose(r(0, 0), r(0, 1), r(0, 2), t[0], r(1, 0), r(1, 1), r(1, 2), t[1], r(2, 0), r(2, 1),
              r(2, 2), t[2], 0, 0, 0, 1);
}

}  // namespace pavex::handeye
