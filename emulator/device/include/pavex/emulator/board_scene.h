// A printed calibration board in the emulated camera's view: light discs on a dark board, or
// concentric-ring markers on a white board, at a known pose in gray-camera coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pavex/camera_records.h"
#include "pavex/emulator/synthetic_scene.h"

namespace pavex::emulator {

struct PrintedFeature {
  double x, y;  // on the board plane, in depth units
  // Ring markers only: the radii of the filled circles inside the black disk, outermost first,
  // as fractions of the marker's outer radius (white, black, white, ... alternately).
  std::vector<double> ringRadii;
};

struct PrintedBoard {
  enum class Style { kLightDiscs, kRingMarkers };
  Style style = Style::kLightDiscs;
  std::vector<PrintedFeature> features;
  double featureRadius = 0;  // disc radius, or the markers' outer radius
  double margin = 0;         // board beyond the features' outer edges
};

struct BoardPlacement {
  PrintedBoard board;
  // A board point (x, y, 0) lies at rotation * (x, y, 0) + translation (row-major rotation).
  std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  Vec3 translation{0, 0, 1000};
  // When false the board stands in front of the default scene (nothing may stand in front of
  // the board); when true it is all the cameras see.
  bool replacesScene = true;
};

// Reflectance of the board (0 to 1) at a board point, or nothing off the board.
std::optional<double> boardReflectance(const PrintedBoard& board, double x, double y);

// Draws the board into a rendered frame (gray depth and brightness, colour, half colour),
// anti-aliased; depthNoise adds a deterministic uniform noise of that amplitude to the board's
// depth. With replacesScene the frame's other content is cleared first.
void renderBoard(const BoardPlacement& placement, const CameraCalibParam& calibration,
                 int grayWidth, int grayHeight, int colourWidth, int colourHeight,
                 RenderedFrame& frame, float depthNoise = 0.0f, std::uint32_t noiseSeed = 7);

}  // namespace pavex::emulator
