// Ring markers through the CCTag library, when the build has it (PAVEX_WITH_CCTAG). Its heavy
// headers and public compile definitions stay in this one source.
#include <cctag/ICCTag.hpp>

#include "pavex/imaging/calibration_board/board_detection.h"

namespace pavex::imaging::calibration_board {

bool ringMarkerLibraryAvailable() { return true; }

std::vector<RingMarker> detectRingMarkersWithLibrary(const cv::Mat& gray) {
  constexpr std::size_t kCrowns = 3;
  constexpr int kPipe = 0;
  constexpr std::size_t kFrame = 0;
  const cctag::Parameters params(kCrowns);
  boost::ptr_list<cctag::ICCTag> detected;
  cctag::cctagDetection(detected, kPipe, kFrame, gray, params, nullptr, nullptr);
  std::vector<RingMarker> markers;
  for (const auto& marker : detected) {
    // The library lists candidates it could not identify with a status other than 1.
    if (marker.getStatus() != 1 || marker.id() < 0) continue;
    markers.push_back({cv::Point2f(static_cast<float>(marker.x()), static_cast<float>(marker.y())),
                       static_cast<int>(marker.id())});
  }
  return markers;
}

}  // namespace pavex::imaging::calibration_board
