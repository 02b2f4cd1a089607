// The rigid transform that best maps measured board points onto the board model, and the mean
// distance that remains.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace pavex::imaging::calibration_board {

struct RigidTransform {
  cv::Matx33d rotation;
  cv::Vec3d translation;
};

// Least-squares rotation and translation with model ~ R * measured + T (Kabsch, in double
// precision, never a reflection). Both lists have the same length, at least one point.
RigidTransform fitRigidTransform(const std::vector<cv::Point3f>& measured,
                                 const std::vector<cv::Point3f>& model);

// Mean of |model_i - (R * measured_i + T)|, the transformed point and each distance in single
// precision, summed in double; -1 when the lists differ in length or are empty.
double meanFitError(const std::vector<cv::Point3f>& measured, const std::vector<cv::Point3f>& model,
                    const RigidTransform& fit);

}  // namespace pavex::imaging::calibration_board
