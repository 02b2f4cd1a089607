/*
 * Makes calibration boards and works out where they stand in front of the gray camera. A board is
 * generated from a table of layouts and then placed either squarely before the camera or through a
 * chain of rigid transforms from a hand-eye rig and a flange pose. The rig is read from JSON, and
 * its matrices are checked for rigidity on reading because the inversion used later depends on it.
 * Unusable files are reported by throwing std::runtime_error.
 */
#include "pavex/emulator/hand_eye_rig.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pavex::emulator {
namespace {

struct BoardLayout {
  int type;
  bool rings;
  int perRow, rows;
  double spacing, rowStep;
};

// The boards as printed: rows of features, odd rows shifted by half the spacing.
constexpr BoardLayout kLayouts[] = {
    {4, false, 7, 11, 4, 2},    {12, false, 7, 11, 12, 6},  {20, false, 7, 11, 20, 10},
    {40, false, 7, 11, 40, 20}, {80, false, 9, 13, 80, 40}, {45, true, 2, 3, 45, 22.5},
    {90, true, 2, 3, 90, 45},   {130, true, 2, 3, 130, 65}, {180, true, 2, 3, 180, 90},
};

// A ring marker's five filled circles inside the outer radius 1: bands of 0.10 for a 0 bit and
// 0.15 for a 1 bit, outermost band and most significant bit first.
std::vector<double> ringRadii(int identifier) {
  // Identifier 5 is 00101 in five bits, giving the radii 0.90, 0.80, 0.65, 0.55 and 0.40. Only the
  // low five bits count, so identifiers above 31 would repeat earlier patterns.
  std::vector<double> radii;
  double radius = 1.0;
  for (int k = 0; k < 5; ++k) {
    radius -= ((identifier >> (4 - k)) & 1) != 0 ? 0.15 : 0.10;
    radii.push_back(radius);
  }
  return radii;
}

// Row-major product a b, which applies b first and a second. The result must start at zero because
// the loop adds into it.
RigidMatrix multiply(const RigidMatrix& a, const RigidMatrix& b) {
  RigidMatrix c{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) c[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
    }
  }
  return c;
}

// Transposes the rotation and uses -R^T t as the translation, which is an inverse only for a rigid
// transform. The flange pose given to boardSeenFrom() must therefore be rigid too.
RigidMatrix inverse(const RigidMatrix& m) {
  RigidMatrix out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i * 4 + j] = m[j * 4 + i];
    out[i * 4 + 3] = -(m[0 * 4 + i] * m[3] + m[1 * 4 + i] * m[7] + m[2 * 4 + i] * m[11]);
  }
  out[15] = 1;
  return out;
}

// Takes either four nested rows or one flat list, as long as 16 numbers result in row-major order.
RigidMatrix readMatrix(const nlohmann::json& value, const std::string& what) {
  std::vector<double> numbers;
  const auto take = [&](const nlohmann::json& v) {
    if (!v.is_number()) throw std::runtime_error(what + " holds something not a number");
    numbers.push_back(v.get<double>());
  };
  if (!value.is_array()) throw std::runtime_error(what + " is not a 4x4 matrix");
  for (const auto& row : value) {
    if (row.is_array()) {
      for (const auto& v : row) take(v);
    } else {
      take(row);
    }
  }
  if (numbers.size() != 16) throw std::runtime_error(what + " is not a 4x4 matrix");
  RigidMatrix m{};
  std::copy(numbers.begin(), numbers.end(), m.begin());
  // A rigid transform: orthonormal rotation and bottom row 0 0 0 1.
  double worst = std::abs(m[12]) + std::abs(m[13]) + std::abs(m[14]) + std::abs(m[15] - 1);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int k = 0; k < 3; ++k) dot += m[k * 4 + i] * m[k * 4 + j];
      // Compares the dot product of columns i and j with the identity. A rotation scaled by 1.001
      // gives 1.002 on the diagonal and is refused by the 1e-6 limit below.
      worst = std::max(worst, std::abs(dot - (i == j ? 1.0 : 0.0)));
    }
  }
  if (!(worst < 1e-6)) throw std::runtime_error(what + " is not a rigid transform");
  return m;
}

}  // namespace

std::optional<PrintedBoard> printedBoardOfType(int type) {
  for (const BoardLayout& layout : kLayouts) {
    if (layout.type != type) continue;
    PrintedBoard board;
    board.style =
        layout.rings ? PrintedBoard::Style::kRingMarkers : PrintedBoard::Style::kLightDiscs;
    // For type 20 this gives radius 4 and margin 12; for the ring board 90 it gives radius 27 and
    // margin 36.
    board.featureRadius = (layout.rings ? 0.3 : 0.2) * layout.spacing;
    board.margin = (layout.rings ? 0.4 : 0.6) * layout.spacing;
    int identifier = 0;
    for (int row = 0; row < layout.rows; ++row) {
      for (int k = 0; k < layout.perRow; ++k) {
        // On board type 20, row 0 starts at x = 0 and row 1 at x = 10, y = 10, which makes the
        // staggered pattern.
        const double x = k * layout.spacing + (row % 2 == 1 ? layout.spacing / 2 : 0.0);
        board.features.push_back({x, row * layout.rowStep,
                                  layout.rings ? ringRadii(identifier++) : std::vector<double>{}});
      }
    }
    return board;
  }
  return std::nullopt;
}

BoardPlacement boardFacingCamera(const PrintedBoard& board, const CameraCalibParam& calibration,
                                 int grayWidth) {
  // The limits start inside out so that the first feature sets them all; the board needs at least
  // one feature.
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  for (const auto& f : board.features) {
    minX = std::min(minX, f.x), maxX = std::max(maxX, f.x);
    minY = std::min(minY, f.y), maxY = std::max(maxY, f.y);
  }
  const double extent = maxX - minX + 2 * (board.featureRadius + board.margin);
  BoardPlacement placement;
  placement.board = board;
  // The distance makes the board's width span half the image. Type 20 is 162 wide including its
  // border; with focal length 750 and 1000 pixels, z = 750 * 162 / 500 = 243, and 750 * 162 / 243
  // is 500 pixels.
  placement.translation = {-(minX + maxX) / 2, -(minY + maxY) / 2,
                           calibration.camera_intrinsic[0] * extent / (0.5 * grayWidth)};
  return placement;
}

HandEyeRig readHandEyeRig(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path + ": not JSON (" + e.what() + ")");
  }
  if (!document.is_object()) throw std::runtime_error(path + ": expected an object");
  HandEyeRig rig;
  const auto found = document.find("setup");
  // get_ptr yields null when the value is not a string, so a missing and a wrongly typed "setup"
  // end in the same error below.
  const std::string* setupText =
      found != document.end() ? found->get_ptr<const std::string*>() : nullptr;
  const std::string setup = setupText != nullptr ? *setupText : std::string();
  if (setup != "eye-in-hand" && setup != "eye-to-hand") {
    throw std::runtime_error(path + ": \"setup\" is \"eye-in-hand\" or \"eye-to-hand\"");
  }
  rig.eyeInHand = setup == "eye-in-hand";
  for (const char* key : {"camera", "board"}) {
    // Checked beforehand because operator[] on a mutable JSON object would quietly insert a null
    // for an absent key.
    if (!document.contains(key)) throw std::runtime_error(path + ": \"" + key + "\" is missing");
  }
  rig.camera = readMatrix(document["camera"], path + ": \"camera\"");
  rig.board = readMatrix(document["board"], path + ": \"board\"");
  return rig;
}

BoardPlacement boardSeenFrom(const HandEyeRig& rig, const RigidMatrix& flange,
                             const PrintedBoard& board) {
  // Eye-in-hand: camera <- flange <- base <- board; eye-to-hand: camera <- base <- flange <- board.
  const RigidMatrix seen = rig.eyeInHand
                               ? multiply(multiply(inverse(rig.camera), inverse(flange)), rig.board)
                               : multiply(multiply(inverse(rig.camera), flange), rig.board);
  BoardPlacement placement;
  placement.board = board;
  for (int i = 0; i < 3; ++i) {
    // Copies the upper-left 3x3 part of the 4x4 matrix; elements 3, 7 and 11 are its last column,
    // the board's origin seen from the camera.
    for (int j = 0; j < 3; ++j) placement.rotation[i * 3 + j] = seen[i * 4 + j];
  }
  placement.translation = {seen[3], seen[7], seen[11]};
  return placement;
}

}  // namespace pavex::emulator
