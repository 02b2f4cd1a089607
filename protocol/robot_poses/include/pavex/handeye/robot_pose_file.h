// Robot pose files: the flange's pose in the robot base frame, one per capture, with the units
// and the rotation convention stated in the file, never assumed. Read by the hand-eye
// calibration and by the emulated camera that plays a robot's poses.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace pavex::handeye {

// A rigid transform, row-major 4x4, translation in millimetres.
using Pose = cv::Matx44d;

// Bad input (a file, a convention, too few or too alike poses): what() says what and where.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the numbers of a robot pose are to be read. Nothing has a default: a file states both.
struct PoseConvention {
  enum class Unit { kMillimetre, kMetre };
  enum class Rotation { kMatrix, kQuaternionWxyz, kRotationVector, kEuler };
  Unit unit = Unit::kMillimetre;
  Rotation rotation = Rotation::kMatrix;
  // Euler only: three axes, capitals for intrinsic (about the turning axes: "ZYX" is
  // R = Rz(a) Ry(b) Rx(c)), lower case for extrinsic (about the fixed axes: "xyz" is
  // R = Rz(c) Ry(b) Rx(a)); the angles in the order of the letters.
  std::string eulerAxes;
  // Euler angles and rotation vectors: degrees or radians.
  bool degrees = false;

  // As a file spells them: "mm" or "m"; "matrix", "quaternion-wxyz", "rotvec", "rotvec-deg",
  // "euler-ZYX-deg", "euler-xyz-rad".
  std::string unitText() const;
  std::string rotationText() const;
  // How many numbers one pose has: 16 for a matrix, else 3 + the rotation's.
  std::size_t numbersPerPose() const;
};

// The accepted spellings, for messages and help texts.
extern const char* const kAcceptedUnits;
extern const char* const kAcceptedRotations;

// Reads the two texts of a convention; anything else throws Error listing the accepted forms.
PoseConvention parseConvention(const std::string& unit, const std::string& rotation);

// One pose from its numbers (translation first, then the rotation; a row-major 4x4 for a
// matrix), in millimetres. A rotation that is no rotation (a matrix far from orthonormal or
// mirrored, a quaternion far from unit length, a bottom row other than 0 0 0 1) or a number
// that is not finite throws Error.
Pose poseFromNumbers(const std::vector<double>& numbers, const PoseConvention& convention);
// The inverse: the numbers that poseFromNumbers reads back as `pose`.
std::vector<double> numbersFromPose(const Pose& pose, const PoseConvention& convention);

struct PoseFile {
  PoseConvention convention;
  std::vector<Pose> poses;  // millimetres
};

// The three forms of a pose file, chosen by its name: ".json" ({"units", "rotation", "poses"}),
// ".csv" ("# units: mm" and "# rotation: ..." lines, then a header row naming the columns, then
// one pose a row) and ".txt" (a "units: mm" line, then four rows of four numbers per pose, as
// the matrix rows of eye_hand_info.txt). `name` appears in messages.
enum class PoseFileFormat { kJson, kCsv, kMatrixRows };
PoseFile parsePoseFile(const std::string& text, PoseFileFormat format, const std::string& name);
PoseFile readPoseFile(const std::string& path);
// The JSON form of `poses` in `convention`, as text.
std::string poseFileJson(const std::vector<Pose>& poses, const PoseConvention& convention);

}  // namespace pavex::handeye
