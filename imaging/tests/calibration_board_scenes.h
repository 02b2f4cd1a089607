// Calibration boards for tests: printed from the library's own board model, placed in front of
// a camera at a known pose, rendered by the emulated camera's board renderer.
#pragma once

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "pavex/emulator/board_scene.h"
#include "pavex/imaging/calibration_board/board_detection.h"
#include "pavex/imaging/calibration_board/board_model.h"

namespace pavex::testing {

namespace board = pavex::imaging::calibration_board;

// The printed board of a type; marker boards carry the given identifiers at their model points
// (identifier i at point i by default), extra markers continue the grid's last row.
inline emulator::PrintedBoard printedBoard(const board::BoardGeometry& geometry,
                                           std::vector<int> identifiers = {}) {
  emulator::PrintedBoard printed;
  const auto model = board::boardModelPoints(geometry);
  if (geometry.detector == board::BoardDetector::kCircleGrid) {
    printed.style = emulator::PrintedBoard::Style::kLightDiscs;
    printed.featureRadius = board::kCircleRadiusPerSpacing * geometry.spacing;
    printed.margin = 0.6 * geometry.spacing;
    for (const auto& p : model) printed.features.push_back({p.x, p.y, {}});
    return printed;
  }
  printed.style = emulator::PrintedBoard::Style::kRingMarkers;
  printed.featureRadius = board::kRingMarkerRadiusPerSpacing * geometry.spacing;
  printed.margin = 0.4 * geometry.spacing;
  if (identifiers.empty()) identifiers = {0, 1, 2, 3, 4, 5};
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    // Extra markers go on a further row below the board's three.
    const double x = i < model.size() ? model[i].x : (i - model.size()) * geometry.spacing;
    const double y = i < model.size() ? model[i].y : (geometry.rows + 1) * geometry.rowStep;
    std::vector<double> radii;
    for (const double r : board::ringMarkerRadii(identifiers[i])) radii.push_back(r / 100.0);
    printed.features.push_back({x, y, radii});
  }
  return printed;
}

// Rotation about x by a, then about y by b (degrees), row-major.
inline std::array<double, 9> tiltRotation(double aDegrees, double bDegrees) {
  const double a = aDegrees * CV_PI / 180, b = bDegrees * CV_PI / 180;
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  return {cb, sb * sa, sb * ca, 0, ca, -sa, -sb, cb * sa, cb * ca};
}

// The board centred on the gray camera's axis, tilted, at the distance where its width
// fills `fraction` of the image width (fx of the gray camera).
inline emulator::BoardPlacement placeBoard(emulator::PrintedBoard printed, double fx, int width,
                                           double tiltX, double tiltY, double fraction = 0.5) {
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  for (const auto& f : printed.features) {
    minX = std::min(minX, f.x), maxX = std::max(maxX, f.x);
    minY = std::min(minY, f.y), maxY = std::max(maxY, f.y);
  }
  const double reach = printed.featureRadius + printed.margin;
  const double extent = maxX - minX + 2 * reach;
  const double distance = fx * extent / (fraction * width);
  emulator::BoardPlacement placement;
  placement.board = std::move(printed);
  placement.rotation = tiltRotation(tiltX, tiltY);
  const auto& R = placement.rotation;
  const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  placement.translation = {-(R[0] * cx + R[1] * cy), -(R[3] * cx + R[4] * cy),
                           distance - (R[6] * cx + R[7] * cy)};
  return placement;
}

// Where the gray camera (pinhole fx, fy, cx, cy) sees the board point (x, y, 0).
inline cv::Point2d projectBoardPoint(const emulator::BoardPlacement& placement, double x, double y,
                                     double fx, double fy, double cx, double cy) {
  const auto& R = placement.rotation;
  const auto& T = placement.translation;
  const double X = R[0] * x + R[1] * y + T.x, Y = R[3] * x + R[4] * y + T.y,
               Z = R[6] * x + R[7] * y + T.z;
  return {fx * X / Z + cx, fy * Y / Z + cy};
}

// A gray image of a board seen by a pinhole camera of this size (fx = fy = 0.9 width).
struct BoardImage {
  cv::Mat gray;
  double fx, fy, cx, cy;
};

// How the image is spoilt after rendering: Gaussian blur, then uneven lighting (brightness
// falling linearly from 1 at the left edge to 1 - lightingFalloff at the right), then Gaussian
// noise of a fixed seed, saturated to 8 bits.
struct ImageSpoiling {
  double blurSigma = 0;
  double noiseSigma = 0;
  double lightingFalloff = 0;
  std::uint32_t seed = 3;
};

inline BoardImage renderBoardImage(const emulator::BoardPlacement& placement, int width, int height,
                                   const ImageSpoiling& spoiling) {
  BoardImage image{{}, 0.9 * width, 0.9 * width, width / 2.0 - 3.3, height / 2.0 + 2.7};
  ::CameraCalibParam calibration{};
  const float K[9] = {
      float(image.fx), 0, float(image.cx), 0, float(image.fy), float(image.cy), 0, 0, 1};
  std::copy(K, K + 9, calibration.camera_intrinsic);
  std::copy(K, K + 9, calibration.rgb_camera_intrinsic);
  calibration.rotation_matrix[0] = calibration.rotation_matrix[4] = calibration.rotation_matrix[8] =
      1;
  emulator::RenderedFrame frame;
  emulator::renderBoard(placement, calibration, width, height, 2, 2, frame);
  cv::Mat gray(height, width, CV_8UC1, frame.brightness.data());
  cv::Mat spoilt;
  if (spoiling.blurSigma > 0) {
    cv::GaussianBlur(gray, spoilt, cv::Size(), spoiling.blurSigma);
  } else {
    spoilt = gray.clone();
  }
  if (spoiling.noiseSigma > 0 || spoiling.lightingFalloff > 0) {
    cv::Mat sum;
    spoilt.convertTo(sum, CV_32F);
    if (spoiling.lightingFalloff > 0) {
      for (int y = 0; y < height; ++y) {
        auto* row = sum.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
          row[x] *= static_cast<float>(1 - spoiling.lightingFalloff * x / (width - 1.0));
        }
      }
    }
    if (spoiling.noiseSigma > 0) {
      cv::Mat noise(spoilt.size(), CV_32F);
      cv::RNG rng(spoiling.seed);
      rng.fill(noise, cv::RNG::NORMAL, 0, spoiling.noiseSigma);
      sum += noise;
    }
    sum.convertTo(spoilt, CV_8U);  // saturating
  }
  image.gray = spoilt;
  return image;
}

inline BoardImage renderBoardImage(const emulator::BoardPlacement& placement, int width, int height,
                                   double blurSigma, double noiseSigma, std::uint32_t seed = 3) {
  ImageSpoiling spoiling;
  spoiling.blurSigma = blurSigma;
  spoiling.noiseSigma = noiseSigma;
  spoiling.seed = seed;
  return renderBoardImage(placement, width, height, spoiling);
}

}  // namespace pavex::testing

// The names the board tests use, declared once.
namespace pavex::imaging {
namespace board = calibration_board;
using pavex::testing::placeBoard;
using pavex::testing::printedBoard;
using pavex::testing::projectBoardPoint;
using pavex::testing::renderBoardImage;
}  // namespace pavex::imaging
