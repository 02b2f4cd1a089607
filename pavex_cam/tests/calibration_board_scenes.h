// Calibration boards for tests: printed from the library's own board model, placed in front of
// a camera at a known pose, rendered by the emulated camera's board renderer.
#pragma once

#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "calibration_board/board_detection.h"
#include "calibration_board/board_model.h"
#include "pavex/emulator/board_scene.h"

namespace pavex::testing {

namespace board = PAVEX::calibration_board;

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

}  // namespace pavex::testing

// The names both board test files use, declared once.
namespace PAVEX {
namespace board = calibration_board;
using pavex::testing::placeBoard;
using pavex::testing::printedBoard;
using pavex::testing::projectBoardPoint;
}  // namespace PAVEX
