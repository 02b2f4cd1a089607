/*
 * Fits the rotation and translation that carry measured points onto model points with the least
 * squared error, then reports the mean distance left over. Points are paired by index, so both
 * lists must follow the same feature order.
 */
#include "pavex/imaging/calibration_board/rigid_fit.h"

#include <cmath>

namespace pavex::imaging::calibration_board {
namespace {

// The list must not be empty, as the sum is divided by its size.
cv::Vec3d meanOf(const std::vector<cv::Point3f>& points) {
  cv::Vec3d sum(0, 0, 0);
  for (const auto& p : points) sum += cv::Vec3d(p.x, p.y, p.z);
  return sum / static_cast<double>(points.size());
}

}  // namespace

RigidTransform fitRigidTransform(const std::vector<cv::Point3f>& measured,
                                 const std::vector<cv::Point3f>& model) {
  const cv::Vec3d measuredMean = meanOf(measured);
  const cv::Vec3d modelMean = meanOf(model);
  cv::Mat H = cv::Mat::zeros(3, 3, CV_64F);
  for (std::size_t i = 0; i < measured.size() && i < model.size(); ++i) {
    const cv::Vec3d p = cv::Vec3d(measured[i].x, measured[i].y, measured[i].z) - measuredMean;
    const cv::Vec3d q = cv::Vec3d(model[i].x, model[i].y, model[i].z) - modelMean;
    for (int r = 0; r < 3; ++r) {
      // Sums the products of the centred pairs, measured along rows and model along columns; this
      // order makes V * U^T below rotate measured onto model, not the reverse.
      for (int c = 0; c < 3; ++c) H.at<double>(r, c) += p[r] * q[c];
    }
  }
  cv::Mat W, U, Vt;
  cv::SVD::compute(H, W, U, Vt, 0);
  cv::Mat R = Vt.t() * U.t();
  // When the model points lie in one plane the smallest singular value is about 0, so the
  // decomposition may return either sign for that axis.
  if (cv::determinant(R) < 0) {
    // The best orthogonal map is a reflection: flip the axis of the smallest singular value.
    Vt.row(2) *= -1;
    R = Vt.t() * U.t();
  }
  RigidTransform fit;
  fit.rotation = cv::Matx33d(R);
  // Sends the rotated measured mean exactly onto the model mean.
  fit.translation = modelMean - fit.rotation * measuredMean;
  return fit;
}

double meanFitError(const std::vector<cv::Point3f>& measured, const std::vector<cv::Point3f>& model,
                    const RigidTransform& fit) {
  // A mean distance cannot be negative, so -1 marks lists that are empty or cannot be paired.
  if (measured.size() != model.size() || measured.empty()) return -1.0;
  double sum = 0;
  for (std::size_t i = 0; i < measured.size(); ++i) {
    const cv::Vec3d p(measured[i].x, measured[i].y, measured[i].z);
    const cv::Vec3d moved = fit.rotation * p + fit.translation;
    const float dx = model[i].x - static_cast<float>(moved[0]);
    const float dy = model[i].y - static_cast<float>(moved[1]);
    const float dz = model[i].z - static_cast<float>(moved[2]);
    sum += std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  return sum / static_cast<double>(measured.size());
}

}  // namespace pavex::imaging::calibration_board
