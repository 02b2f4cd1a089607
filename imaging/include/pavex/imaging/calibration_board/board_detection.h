// Finding a calibration board's features in a one-channel 8-bit image.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "pavex/imaging/calibration_board/board_model.h"

namespace pavex::imaging::calibration_board {

// The circle-grid board's centres, row by row, or an empty list when the board is not found.
// The light discs are found as dark blobs of the inverted image by OpenCV's grid finder.
std::vector<cv::Point2f> detectCircleGrid(const cv::Mat& gray, const BoardGeometry& board);

// A concentric-ring marker: where its centre is seen and which identifier its rings spell.
struct RingMarker {
  cv::Point2f centre;
  int identifier;
};

// The radii r1 > ... > r5 of the filled circles inside a marker of outer radius 100: the five
// bands 100 - r1, r1 - r2, ..., r4 - r5 are 10 units wide for a 0 bit and 15 for a 1 bit,
// outermost band first, most significant bit first. Identifiers 0 to 31.
std::array<double, 5> ringMarkerRadii(int identifier);

// Every ring marker in the image whose rings spell an identifier, in no particular order.
std::vector<RingMarker> detectRingMarkers(const cv::Mat& gray);

// The same through the CCTag library (3 crowns); only when built with it.
bool ringMarkerLibraryAvailable();
std::vector<RingMarker> detectRingMarkersWithLibrary(const cv::Mat& gray);

// The markers the board check uses: ours, whose centres do not change from run to run; when the
// build has the CCTag library, a marker it reads with another identifier at the same place is
// dropped.
std::vector<RingMarker> locateRingMarkers(const cv::Mat& gray);

// Which detector the build uses, for the log.
std::string ringMarkerDetectorName();

// The board's six marker centres indexed by identifier 0 to 5, or an empty list unless exactly
// six markers with identifiers 0 to 5 were found and their identifiers are distinct.
std::vector<cv::Point2f> markerBoardCentres(const std::vector<RingMarker>& markers);

}  // namespace pavex::imaging::calibration_board
