/*
 * Keeps a fixed table of calibration boards, looked up by type number, and lays out the ideal
 * feature positions of an entry on the plane z = 0. An unknown type gives an empty optional.
 * Points come row by row, an order that matters wherever they are paired by index with measured
 * ones.
 */
#include "pavex/imaging/calibration_board/board_model.h"

#include <array>

namespace pavex::imaging::calibration_board {
namespace {

constexpr std::array<BoardGeometry, 9> kBoards{{
    {4, BoardDetector::kCircleGrid, 7, 11, 4, 2},
    {12, BoardDetector::kCircleGrid, 7, 11, 12, 6},
    {20, BoardDetector::kCircleGrid, 7, 11, 20, 10},
    {40, BoardDetector::kCircleGrid, 7, 11, 40, 20},
    {80, BoardDetector::kCircleGrid, 9, 13, 80, 40},
    {45, BoardDetector::kRingMarkers, 2, 3, 45, 22.5},
    {90, BoardDetector::kRingMarkers, 2, 3, 90, 45},
    {130, BoardDetector::kRingMarkers, 2, 3, 130, 65},
    {180, BoardDetector::kRingMarkers, 2, 3, 180, 90},
}};

}  // namespace

std::optional<BoardGeometry> findBoardGeometry(int boardType) {
  for (const auto& board : kBoards) {
    if (board.type == boardType) return board;
  }
  return std::nullopt;
}

std::vector<cv::Point3f> boardModelPoints(const BoardGeometry& board) {
  // Board 45 has a half-unit row step, so its points are listed as printed.
  if (board.type == 45) {
    return {{0, 0, 0}, {45, 0, 0}, {22.5f, 22.5f, 0}, {67.5f, 22.5f, 0}, {0, 45, 0}, {45, 45, 0}};
  }
  // Whole numbers suffice here: the one fractional step in the table, 22.5, would be cut to 22,
  // and that board has returned above.
  const int spacing = static_cast<int>(board.spacing);
  const int rowStep = static_cast<int>(board.rowStep);
  std::vector<cv::Point3f> points;
  points.reserve(board.featureCount());
  for (int row = 0; row < board.rows; ++row) {
    for (int k = 0; k < board.featuresPerRow; ++k) {
      // Odd rows shift by half the spacing: with spacing 20 and row step 10, row 1 starts at (10,
      // 10) and row 2 at (0, 20).
      const float oddRowOffset = (row % 2 == 1) ? static_cast<float>(spacing * 0.5) : 0.0f;
      points.emplace_back(static_cast<float>(k * spacing) + oddRowOffset,
                          static_cast<float>(row * rowStep), 0.0f);
    }
  }
  return points;
}

}  // namespace pavex::imaging::calibration_board
