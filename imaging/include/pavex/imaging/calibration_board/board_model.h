// The calibration boards the accuracy check knows: which detector finds each one and where its
// features lie on the board plane, in the unit of the camera's depth.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace pavex::imaging::calibration_board {

enum class BoardDetector { kCircleGrid, kRingMarkers };

struct BoardGeometry {
  int type;  // equals the feature spacing
  BoardDetector detector;
  int featuresPerRow;
  int rows;
  double spacing;
  double rowStep;
  std::size_t featureCount() const { return static_cast<std::size_t>(featuresPerRow) * rows; }
};

// The board of this type, or nothing for a type the check does not know.
std::optional<BoardGeometry> findBoardGeometry(int boardType);

// Feature positions on the board plane (z = 0), row by row and position by position, which is
// the order the circle-grid finder reports; for marker boards, index i is marker identifier i.
std::vector<cv::Point3f> boardModelPoints(const BoardGeometry& board);

// Printed sizes, relative to the spacing: the circle-grid discs and the outer radius of the ring
// markers. Ring markers at 0.3 leave a white gap of about a third of their radius between
// diagonal neighbours (0.707 of the spacing apart), which the marker detectors need.
inline constexpr double kCircleRadiusPerSpacing = 0.2;
inline constexpr double kRingMarkerRadiusPerSpacing = 0.3;

}  // namespace pavex::imaging::calibration_board
