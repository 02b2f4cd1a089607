// A robot carrying the camera or the board in front of the emulated camera: the printed boards
// the camera can be shown, and the board as the camera sees it for each robot pose and a
// hidden hand-eye transform.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "pavex/emulator/board_scene.h"

namespace pavex::emulator {

// The printed calibration board of a type (4, 12, 20, 40, 80: light discs; 45, 90, 130, 180: ring
// markers 0 to 5), its features where the board's frame has them: x along a row, y from row to
// row, z into the board; nothing for another type.
std::optional<PrintedBoard> printedBoardOfType(int type);

// The board facing the gray camera, centred on its axis, filling about half its width.
BoardPlacement boardFacingCamera(const PrintedBoard& board, const CameraCalibParam& calibration,
                                 int grayWidth);

using RigidMatrix = std::array<double, 16>;  // row-major 4x4, millimetres

// The hidden transform: eye-in-hand, the gray camera in the flange frame and the board in the
// robot base frame; eye-to-hand, the gray camera in the base frame and the board in the flange
// frame.
struct HandEyeRig {
  bool eyeInHand = true;
  RigidMatrix camera{};
  RigidMatrix board{};
};

// Reads {"setup": "eye-in-hand"|"eye-to-hand", "camera": 4x4, "board": 4x4} (rows of four
// numbers, or 16 numbers); throws std::runtime_error naming what is wrong.
HandEyeRig readHandEyeRig(const std::string& path);

// Where the board stands in the gray camera's frame when the flange is at `flange` (in the base).
BoardPlacement boardSeenFrom(const HandEyeRig& rig, const RigidMatrix& flange,
                             const PrintedBoard& board);

}  // namespace pavex::emulator
