// Hand-eye calibration: from robot flange poses and board poses seen by the camera to the
// camera's pose on the flange (eye-in-hand) or in the robot base (eye-to-hand), with the
// residual of every pose. Lengths are millimetres throughout; poses are 4x4 rigid transforms
// that map coordinates of the named frame into its parent (the flange pose maps flange
// coordinates into base coordinates).
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pavex/handeye/robot_pose_file.h"

namespace pavex::handeye {

// ---- Solving --------------------------------------------------------------------------------

enum class Setup {
  kEyeInHand,  // camera on the flange: solves the camera in the flange frame
  kEyeToHand,  // camera fixed: solves the camera in the robot base frame
};
std::string toString(Setup setup);

// Tsai to Daniilidis are the hand-eye methods, Shah and Li solve the camera and the board
// together.
enum class Method { kTsai, kPark, kHoraud, kAndreff, kDaniilidis, kShah, kLi };
const std::vector<Method>& allMethods();
std::string toString(Method method);
std::optional<Method> parseMethod(const std::string& text);  // "tsai", ..., "li"

struct Options {
  std::vector<Method> methods = allMethods();
  // A joint non-linear least squares over all poses from the best method's result.
  bool refine = true;
  // Leaves out the poses named as outliers and solves again (until none is left, keeping at
  // least three poses).
  bool dropOutliers = false;
  // Two robot poses whose orientations differ by less than this say little about the camera.
  double minRotationDeg = 5.0;
  // A pose is an outlier when its rotation or translation residual exceeds this many times
  // the median of all poses', and the floor.
  double outlierFactor = 4.0;
  double outlierFloorDeg = 0.05;
  double outlierFloorMm = 0.5;
};

// The closed loop of one pose: how far it moves the board from where the solution puts it.
struct PoseResidual {
  double rotationDeg = 0;
  double translationMm = 0;
  bool outlier = false;  // named as an outlier in the solution it belongs to
  bool dropped = false;  // left out of the solution
};

struct ResidualSummary {
  double rmsRotationDeg = 0, rmsTranslationMm = 0;
  double maxRotationDeg = 0, maxTranslationMm = 0;
};

struct MethodResult {
  Method method;
  Pose camera;
  ResidualSummary residuals;
};

struct SimilarPair {
  std::size_t first, second;  // pose indices, from 0
  double rotationDeg;
};

struct Solution {
  Setup setup = Setup::kEyeInHand;
  Method method = Method::kTsai;  // the best closed-form result, the refinement's start
  bool refined = false;
  // Eye-in-hand: the camera in the flange frame and the board in the base frame; eye-to-hand:
  // the camera in the base frame and the board in the flange frame.
  Pose camera;
  Pose board;
  std::vector<PoseResidual> poses;  // one per input pose, dropped ones included
  ResidualSummary residuals;        // over the poses kept
  std::vector<std::size_t> outliers;
  std::vector<MethodResult> methods;      // every closed-form method's result on the kept poses
  std::vector<SimilarPair> similarPairs;  // robot poses too alike (kept, but said)
};

// The robot pose pairs whose orientations differ by less than minRotationDeg.
std::vector<SimilarPair> findSimilarPairs(const std::vector<Pose>& robot, double minRotationDeg);

// robot[i]: the flange in the base frame; board[i]: the board in the camera frame. Throws
// Error for fewer than three pairs, lists of different lengths, or motions that cannot fix
// the rotation (fewer than three poses differing by minRotationDeg, or all turning about one
// axis), naming the pairs that are too alike.
Solution solve(const std::vector<Pose>& robot, const std::vector<Pose>& board, Setup setup,
               const Options& options = {});

// The residuals of every pose for a given camera and board pose.
std::vector<PoseResidual> closedLoopResiduals(const std::vector<Pose>& robot,
                                              const std::vector<Pose>& board, Setup setup,
                                              const Pose& camera, const Pose& boardPose);

// Rotation angle (degrees) and translation length between two poses.
double rotationAngleDeg(const Pose& a, const Pose& b);
double translationDistance(const Pose& a, const Pose& b);
Pose inverse(const Pose& pose);

// ---- Board pose -----------------------------------------------------------------------------

// The board of `boardType` in the camera frame from a one-channel 8-bit image, with the
// camera's intrinsic matrix and distortion (k1, k2, p1, p2, k3), in millimetres; nothing when
// the board is not found. The board frame is the board check's: x and y in the board plane,
// z into the board. Throws Error for a board type the check does not know.
std::optional<Pose> boardPose(const cv::Mat& gray, int boardType, const cv::Matx33d& intrinsic,
                              const std::vector<double>& distortion);

// ---- Output files ---------------------------------------------------------------------------

// eye_hand_info.txt as the example program reads it: the IP line, the pose's four rows and
// "gray_to_rgb: true" for a pose of the gray camera ("false" for the colour camera's).
std::string eyeHandInfoText(const std::string& ip, const Pose& camera, bool grayCamera);

// What the report states besides the solution.
struct ReportContext {
  std::vector<std::string> inputFiles;
  std::string cameraFrame = "gray";       // "gray" or "colour"
  std::vector<std::string> captureNames;  // one per pose, for naming them; empty: "pose N"
};
// The JSON report: setup, method, refinement, the transform, units and conventions, every
// method's figures, per-pose residuals, outliers and dropped poses, similar pairs, inputs.
std::string reportJson(const Solution& solution, const ReportContext& context);

// Writes `text` to `path` whole or not at all (a temporary file beside it, then renamed). An
// existing file is replaced only with `overwrite`; otherwise Error.
void writeFileWhole(const std::string& path, const std::string& text, bool overwrite);

}  // namespace pavex::handeye
