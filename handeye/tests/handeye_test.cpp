// Hand-eye calibration on synthetic pose pairs from a hidden camera and board: recovery with
// and without noise and outliers, the pose conventions and units, the refusals, the result
// files.
#include "pavex/handeye.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <opencv2/calib3d.hpp>
#include <random>
#include <sstream>

#include "calibration_board_scenes.h"
#include "eye_hand_info.h"
#include "pavex/test_support/temporary_folder.h"

namespace pavex::handeye {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The vector's direction is the axis and its length the angle in degrees: {0, 0, 90} is a quarter
// turn about z. The translation is stored as given, in millimetres throughout these tests.
Pose poseOf(const cv::Vec3d& rotationVectorDeg, const cv::Vec3d& t) {
  cv::Matx33d r;
  // Rodrigues expects radians.
  cv::Rodrigues(rotationVectorDeg * (kPi / 180), r);
  return {r(0, 0), r(0, 1), r(0, 2), t[0], r(1, 0), r(1, 1), r(1, 2), t[1],
          r(2, 0), r(2, 1), r(2, 2), t[2], 0,       0,       0,       1};
}

// A hidden setup and robot poses around a view of the board: the camera looks at the board
// from 400 to 600 mm, turned up to about 30 degrees about varied axes.
struct Scene {
  Setup setup;
  Pose camera;  // eye-in-hand: in the flange; eye-to-hand: in the base
  Pose board;   // eye-in-hand: in the base; eye-to-hand: in the flange
  // robot[i] and boardSeen[i] belong to the same moment; solve pairs them by index.
  std::vector<Pose> robot;
  std::vector<Pose> boardSeen;  // the board in the camera frame
};

// Builds each robot pose backwards from a wanted view of the board, so that the chain of
// transforms closes exactly on the hidden camera and board. The seed fixes the scene, so a failure
// can be repeated.
Scene makeScene(Setup setup, int poses, std::uint32_t seed) {
  Scene s;
  s.setup = setup;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> angle(-30, 30), shift(-80, 80), depth(400, 600);
  if (setup == Setup::kEyeInHand) {
    s.camera = poseOf({3, -4, 91}, {42.5, -31.0, 118.0});
    // The turn of about 178 degrees about x points the board's z axis down in the base. A camera
    // at negative z in the board frame is therefore above the board.
    s.board = poseOf({178, 3, 12}, {650, 40, -20});
    for (int i = 0; i < poses; ++i) {
      // Camera pose in the base: over the board looking down, turned and moved.
      const Pose view = poseOf({angle(random), angle(random), angle(random)},
                               {shift(random), shift(random), -depth(random)});
      const Pose cameraInBase = s.board * view;  // the camera in the board frame, then base
      // The camera in the base is flange * camera, so multiplying by the inverse camera from the
      // right leaves the flange.
      const Pose flange = cameraInBase * inverse(s.camera);
      s.robot.push_back(flange);
      // The same loop solved for the board seen: flange * camera * boardSeen gives back s.board.
      s.boardSeen.push_back(inverse(s.camera) * inverse(flange) * s.board);
    }
  } else {
    s.camera = poseOf({-120, 5, 30}, {900, -350, 700});
    s.board = poseOf({2, 178, -7}, {10, -5, 85});
    for (int i = 0; i < poses; ++i) {
      // Here the view is drawn in the camera's frame, so the depth is positive, in front of the
      // lens.
      const Pose boardInCamera = poseOf({angle(random), angle(random), angle(random)},
                                        {shift(random), shift(random), depth(random)});
      // The board in the base is both camera * boardInCamera and flange * board; taking the board
      // off on the right leaves the flange.
      const Pose flange = s.camera * boardInCamera * inverse(s.board);
      s.robot.push_back(flange);
      s.boardSeen.push_back(boardInCamera);
    }
  }
  return s;
}

// Robot pose noise: translation and rotation, normally distributed of these deviations.
void addNoise(std::vector<Pose>& robot, double mm, double deg, std::uint32_t seed) {
  // Disturbs the robot poses alone and leaves the board poses exact. The small pose is multiplied
  // from the right, so each error acts in the flange's own frame.
  std::mt19937 random(seed);
  std::normal_distribution<double> t(0, mm), r(0, deg);
  for (auto& pose : robot)
    pose = pose * poseOf({r(random), r(random), r(random)}, {t(random), t(random), t(random)});
}

// One case: what is done to the scene, and how far the found camera may then be from the hidden
// one.
struct Recovery {
  const char* name;
  Setup setup;
  double noiseMm, noiseDeg;
  int outlier;  // index of a pose moved by 6 mm and 1.5 degrees, or -1
  bool dropOutliers;
  double boundMm, boundDeg;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const Recovery& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public ::testing::TestWithParam<Recovery> {};

TEST_P(RecoveryTest, FindsTheHiddenCameraWithinItsBound) {
  const Recovery& c = GetParam();
  // All cases of one setup use the same 15 poses and, where there is noise, the same noise, so
  // their results differ by the outlier and how it is treated.
  Scene scene = makeScene(c.setup, 15, 11);
  if (c.noiseMm > 0 || c.noiseDeg > 0) addNoise(scene.robot, c.noiseMm, c.noiseDeg, 5);
  // Applied after the noise and in the flange's frame, so the bad pose carries both errors.
  if (c.outlier >= 0)
    scene.robot[c.outlier] = scene.robot[c.outlier] * poseOf({1.5, 0, 0}, {6, 0, 0});
  Options options;
  options.dropOutliers = c.dropOutliers;
  const Solution solution = solve(scene.robot, scene.boardSeen, c.setup, options);

  EXPECT_LT(translationDistance(solution.camera, scene.camera), c.boundMm);
  EXPECT_LT(rotationAngleDeg(solution.camera, scene.camera), c.boundDeg);
  // The board is found through the camera, so its position takes on the camera's rotation error as
  // well: 0.05 degrees over 600 mm is about 0.52 mm. Hence the wider bound.
  EXPECT_LT(translationDistance(solution.board, scene.board), 2 * c.boundMm);
  // A method that fails is left out of the results, so equal counts mean that every method solved
  // this scene.
  EXPECT_EQ(solution.methods.size(), allMethods().size());
  // Fatal on failure, because the checks below index into the poses.
  ASSERT_EQ(solution.poses.size(), scene.robot.size());
  if (c.outlier >= 0) {
    // Exactly the disturbed pose must be named, so a good pose flagged beside it fails the test
    // too.
    EXPECT_EQ(solution.outliers, std::vector<std::size_t>{static_cast<std::size_t>(c.outlier)});
    EXPECT_TRUE(solution.poses[c.outlier].outlier);
    // The option decides whether the pose was used; it is reported as an outlier either way.
    EXPECT_EQ(solution.poses[c.outlier].dropped, c.dropOutliers);
    // The bad pose stands out from the rest whether it was used or not.
    EXPECT_GT(solution.poses[c.outlier].translationMm, 3 * solution.residuals.rmsTranslationMm);
  } else {
    EXPECT_TRUE(solution.outliers.empty());
    EXPECT_LT(solution.residuals.maxTranslationMm, c.boundMm);
  }
  std::cout << c.name << ": camera off by " << translationDistance(solution.camera, scene.camera)
            << " mm, " << rotationAngleDeg(solution.camera, scene.camera) << " deg; residual RMS "
            << solution.residuals.rmsTranslationMm << " mm, " << solution.residuals.rmsRotationDeg
            << " deg, max " << solution.residuals.maxTranslationMm << " mm, "
            << solution.residuals.maxRotationDeg << " deg; method " << toString(solution.method)
            << (solution.refined ? " refined" : "") << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    HandEye, RecoveryTest,
    ::testing::Values(
        Recovery{"EyeInHandExact", Setup::kEyeInHand, 0, 0, -1, false, 0.5, 0.05},
        Recovery{"EyeToHandExact", Setup::kEyeToHand, 0, 0, -1, false, 0.5, 0.05},
        Recovery{"EyeInHandNoisy", Setup::kEyeInHand, 0.1, 0.01, -1, false, 0.5, 0.05},
        Recovery{"EyeToHandNoisy", Setup::kEyeToHand, 0.1, 0.01, -1, false, 0.5, 0.05},
        Recovery{"EyeInHandOutlierKept", Setup::kEyeInHand, 0.1, 0.01, 4, false, 6, 0.5},
        Recovery{"EyeToHandOutlierKept", Setup::kEyeToHand, 0.1, 0.01, 4, false, 6, 0.5},
        Recovery{"EyeInHandOutlierDropped", Setup::kEyeInHand, 0.1, 0.01, 4, true, 0.5, 0.05},
        Recovery{"EyeToHandOutlierDropped", Setup::kEyeToHand, 0.1, 0.01, 4, true, 0.5, 0.05}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Without noise the loop must close almost perfectly, for both camera mountings.
TEST(HandEyeTest, ExactPosesLeaveNoResidual) {
  for (const handeye::Setup setup : {Setup::kEyeInHand, Setup::kEyeToHand}) {
    const Scene scene = makeScene(setup, 12, 3);
    const Solution solution = solve(scene.robot, scene.boardSeen, setup);
    EXPECT_LT(solution.residuals.maxTranslationMm, 1e-3) << toString(setup);
    EXPECT_LT(solution.residuals.maxRotationDeg, 1e-4) << toString(setup);
    for (const auto& m : solution.methods) {
      // The looser bound applies to the closed-form results, which are stored before any
      // refinement.
      EXPECT_LT(translationDistance(m.camera, scene.camera), 0.5) << toString(m.method);
    }
  }
}

// ---- Pose files -----------------------------------------------------------------------------

struct Spelling {
  // One way to write poses in a file: the unit and the rotation name, as parseConvention takes
  // them.
  const char* unit;
  const char* rotation;
};

class ConventionTest : public ::testing::TestWithParam<Spelling> {};

// Every spelling of the same poses reads back as the same poses and gives the same solution.
TEST_P(ConventionTest, SamePosesSameSolution) {
  const Scene scene = makeScene(Setup::kEyeInHand, 10, 21);
  const PoseConvention convention = parseConvention(GetParam().unit, GetParam().rotation);
  // Solved from the poses in memory, so a difference from it can come only from writing and
  // reading them.
  const Solution reference = solve(scene.robot, scene.boardSeen, Setup::kEyeInHand);

  // JSON, and for every convention the CSV form too.
  std::vector<PoseFile> files;
  // Written and parsed by the library itself. This alone would miss an error made the same way in
  // both directions, which the test with known numbers below covers.
  files.push_back(parsePoseFile(poseFileJson(scene.robot, convention), PoseFileFormat::kJson, "j"));
  std::ostringstream csv;
  // Seventeen significant digits carry a double through text unchanged. The default of six would
  // round a value such as 512.3456 to 512.346, far outside the 1e-9 mm allowed below.
  csv.precision(17);
  csv << "# units: " << convention.unitText() << "\n# rotation: " << convention.rotationText()
      << "\n";
  // Keyed by the kind of rotation, not by its spelling: radians and degrees, and all Euler orders,
  // share a header.
  static const std::map<PoseConvention::Rotation, const char*> kHeaders{
      {PoseConvention::Rotation::kMatrix,
       "m00,m01,m02,m03,m10,m11,m12,m13,m20,m21,m22,m23,m30,m31,m32,m33"},
      {PoseConvention::Rotation::kQuaternionWxyz, "x,y,z,qw,qx,qy,qz"},
      {PoseConvention::Rotation::kRotationVector, "x,y,z,rx,ry,rz"},
      {PoseConvention::Rotation::kEuler, "x,y,z,a,b,c"}};
  csv << kHeaders.at(convention.rotation) << "\n";
  for (const auto& pose : scene.robot) {
    const auto numbers = numbersFromPose(pose, convention);
    // Puts a comma before each number but the first, so no row ends in an empty field.
    for (std::size_t i = 0; i < numbers.size(); ++i) csv << (i ? "," : "") << numbers[i];
    csv << "\n";
  }
  files.push_back(parsePoseFile(csv.str(), PoseFileFormat::kCsv, "c"));

  for (const auto& file : files) {
    // Must hold before the loop below reads scene.robot at the same indices.
    ASSERT_EQ(file.poses.size(), scene.robot.size());
    for (std::size_t i = 0; i < file.poses.size(); ++i) {
      EXPECT_LT(translationDistance(file.poses[i], scene.robot[i]), 1e-9);
      EXPECT_LT(rotationAngleDeg(file.poses[i], scene.robot[i]), 1e-6);
    }
    // The board poses are the original ones, so the robot poses are all that went through the
    // file.
    const Solution solution = solve(file.poses, scene.boardSeen, Setup::kEyeInHand);
    EXPECT_LT(translationDistance(solution.camera, reference.camera), 1e-6);
    EXPECT_LT(rotationAngleDeg(solution.camera, reference.camera), 1e-6);
  }
}

// Covers matrix, quaternion, rotation vector and Euler angles, with upper-case and lower-case axis
// orders and with orders that repeat the first axis, such as ZYZ.
INSTANTIATE_TEST_SUITE_P(
    HandEye, ConventionTest,
    ::testing::Values(Spelling{"mm", "matrix"}, Spelling{"m", "matrix"},
                      Spelling{"mm", "quaternion-wxyz"}, Spelling{"m", "quaternion-wxyz"},
                      Spelling{"mm", "rotvec"}, Spelling{"m", "rotvec-deg"},
                      Spelling{"mm", "euler-ZYX-deg"}, Spelling{"m", "euler-xyz-rad"},
                      Spelling{"mm", "euler-XYZ-rad"}, Spelling{"mm", "euler-ZYZ-deg"},
                      Spelling{"mm", "euler-zxz-deg"}),
    [](const auto& testCase) {
      std::string name = std::string(testCase.param.unit) + "_" + testCase.param.rotation;
      // GoogleTest accepts letters, digits and underscores in a test name, so "m" with
      // "euler-xyz-rad" becomes "m_euler_xyz_rad". Case is kept, which leaves the xyz and XYZ
      // spellings apart.
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Known numbers, so that a convention cannot be consistently wrong in both directions.
TEST(PoseFileTest, ReadsKnownPosesInEveryConvention) {
  // 90 degrees about z, then translated: x goes to y.
  const Pose expected(0, -1, 0, 100, 1, 0, 0, 200, 0, 0, 1, 300, 0, 0, 0, 1);
  // A turn by 90 degrees has the quaternion w = cos 45 and, along its axis, sin 45, both
  // sqrt(0.5).
  const double h = std::sqrt(0.5);
  // All entries describe the expected pose. Those in metres hold 0.1, 0.2 and 0.3, which must come
  // back as 100, 200 and 300 mm.
  const struct {
    const char* unit;
    const char* rotation;
    std::vector<double> numbers;
  } cases[] = {
      {"mm", "matrix", {0, -1, 0, 100, 1, 0, 0, 200, 0, 0, 1, 300, 0, 0, 0, 1}},
      {"m", "quaternion-wxyz", {0.1, 0.2, 0.3, h, 0, 0, h}},
      {"mm", "rotvec", {100, 200, 300, 0, 0, kPi / 2}},
      {"mm", "rotvec-deg", {100, 200, 300, 0, 0, 90}},
      {"mm", "euler-ZYX-deg", {100, 200, 300, 90, 0, 0}},
      {"mm", "euler-xyz-deg", {100, 200, 300, 0, 0, 90}},
      // Intrinsic X then Z': the same turn about z, once x was turned by 0.
      {"m", "euler-XYZ-rad", {0.1, 0.2, 0.3, 0, 0, kPi / 2}},
  };
  for (const auto& c : cases) {
    const Pose pose = poseFromNumbers(c.numbers, parseConvention(c.unit, c.rotation));
    // Compares the largest difference of a single matrix element, so rotation and translation are
    // checked together.
    EXPECT_LT(cv::norm(pose - expected, cv::NORM_INF), 1e-12) << c.rotation;
  }
  // Intrinsic and extrinsic differ once two axes turn: ZYX intrinsic is xyz extrinsic with the
  // angles reversed, not the same angles.
  const Pose intrinsic =
      poseFromNumbers({0, 0, 0, 30, 20, 10}, parseConvention("mm", "euler-ZYX-deg"));
  // Both amount to Rz(30) Ry(20) Rx(10): turning about moving axes in the order Z, Y, X equals
  // turning about fixed axes in the order x, y, z.
  const Pose extrinsicSameOrder =
      poseFromNumbers({0, 0, 0, 10, 20, 30}, parseConvention("mm", "euler-xyz-deg"));
  // Fixed axes in the order z, y, x give Rx(10) Ry(20) Rz(30), a different rotation although the
  // numbers match the intrinsic ones.
  const Pose extrinsicOtherOrder =
      poseFromNumbers({0, 0, 0, 30, 20, 10}, parseConvention("mm", "euler-zyx-deg"));
  EXPECT_LT(rotationAngleDeg(intrinsic, extrinsicSameOrder), 1e-9);
  EXPECT_GT(rotationAngleDeg(intrinsic, extrinsicOtherOrder), 1);
}

// Poses are four rows each with a blank line between them. The unit line applies to both, so 0.5 m
// reads as 500 mm; the second pose is a quarter turn about z, which would show rows and poses
// being mixed up.
TEST(PoseFileTest, ReadsTheMatrixRowsOfEyeHandInfo) {
  const PoseFile file = parsePoseFile(
      "units: m\n1 0 0 0.5\n0 1 0 0\n0 0 1 -0.25\n0 0 0 1\n\n"
      "0 -1 0 0\n1 0 0 0\n0 0 1 0\n0 0 0 1\n",
      PoseFileFormat::kMatrixRows, "rows.txt");
  ASSERT_EQ(file.poses.size(), 2u);
  EXPECT_DOUBLE_EQ(file.poses[0](0, 3), 500);
  EXPECT_DOUBLE_EQ(file.poses[0](2, 3), -250);
  EXPECT_NEAR(rotationAngleDeg(file.poses[1], Pose::eye()), 90, 1e-9);
}

// An input that must be rejected, with a fragment its message has to contain, so the rest of the
// wording may change.
struct Refusal {
  const char* name;
  PoseFileFormat format;
  std::string text;
  std::string says;  // part of the message
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, RefusesWithAClearMessage) {
  const Refusal& c = GetParam();
  try {
    parsePoseFile(c.text, c.format, "poses");
    // Reached when nothing is thrown. An exception of another type is not caught here and fails
    // the test as well.
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
  }
}

// A valid pose in the order x, y, z, qw, qx, qy, qz, so that the missing field is what the parser
// has to object to.
const std::string kIdentity = "[0, 0, 0, 1, 0, 0, 0]";

INSTANTIATE_TEST_SUITE_P(
    HandEye, RefusalTest,
    ::testing::Values(
        Refusal{"JsonWithoutUnits", PoseFileFormat::kJson,
                R"({"rotation": "quaternion-wxyz", "poses": [)" + kIdentity + "]}",
                "\"units\" is missing; it is required, never assumed. Units: \"mm\" or \"m\""},
        Refusal{"JsonWithoutRotation", PoseFileFormat::kJson,
                R"({"units": "mm", "poses": [)" + kIdentity + "]}", "quaternion-wxyz"},
        Refusal{"Centimetres", PoseFileFormat::kJson,
                R"({"units": "cm", "rotation": "quaternion-wxyz", "poses": []})",
                "unit 'cm' is not accepted"},
        Refusal{"EulerWithoutOrder", PoseFileFormat::kJson,
                R"({"units": "mm", "rotation": "euler-deg", "poses": []})", "euler-<AXES>-deg"},
        Refusal{"EulerMixedCase", PoseFileFormat::kJson,
                R"({"units": "mm", "rotation": "euler-ZyX-deg", "poses": []})", "intrinsic"},
        Refusal{"EulerRepeatedAxis", PoseFileFormat::kJson,
                R"({"units": "mm", "rotation": "euler-ZZX-deg", "poses": []})", "not accepted"},
        Refusal{"QuaternionNotUnit", PoseFileFormat::kJson,
                R"({"units": "mm", "rotation": "quaternion-wxyz", "poses": [[0,0,0,2,0,0,0]]})",
                "pose 1: a quaternion of length 2"},
        Refusal{"WrongCount", PoseFileFormat::kJson,
                R"({"units": "mm", "rotation": "rotvec", "poses": [[0,0,0,0,0]]})",
                "has 6 numbers, this one 5"},
        Refusal{
            "ScaledMatrix", PoseFileFormat::kJson,
            R"({"units": "mm", "rotation": "matrix", "poses": [[2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,1]]})",
            "no rotation"},
        Refusal{
            "MirroredMatrix", PoseFileFormat::kJson,
            R"({"units": "mm", "rotation": "matrix", "poses": [[-1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]]})",
            "mirrored"},
        Refusal{"NotJson", PoseFileFormat::kJson, "units: mm", "not JSON"},
        Refusal{"CsvWithoutUnits", PoseFileFormat::kCsv,
                "# rotation: rotvec\nx,y,z,rx,ry,rz\n0,0,0,0,0,0\n", "never assumed"},
        Refusal{"CsvWrongHeader", PoseFileFormat::kCsv,
                "# units: mm\n# rotation: rotvec\nx,y,z,qw,qx,qy,qz\n",
                "header for rotation \"rotvec\" is \"x,y,z,rx,ry,rz\""},
        Refusal{"CsvNotANumber", PoseFileFormat::kCsv,
                "# units: mm\n# rotation: rotvec\nx,y,z,rx,ry,rz\n0,0,zero,0,0,0\n",
                "poses line 4: 'zero' is not a number"},
        Refusal{"RowsWithoutUnits", PoseFileFormat::kMatrixRows,
                "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n", "units are required"},
        Refusal{"RowsIncomplete", PoseFileFormat::kMatrixRows,
                "units: mm\n1 0 0 0\n0 1 0 0\n0 0 1 0\n", "line 2: a pose needs four rows"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Checks before solving ------------------------------------------------------------------

TEST(HandEyeChecksTest, NamesPosesTooAlikeAndRefusesTooFew) {
  // Four poses pass the count of three; it is their orientations that are too few.
  Scene scene = makeScene(Setup::kEyeInHand, 4, 8);
  // Poses 3 and 4 turned only 2 degrees from poses 1 and 2.
  scene.robot[2] = scene.robot[0] * poseOf({2, 0, 0}, {50, 0, 0});
  // The 50 mm shifts must not help, since only orientation counts. The board poses no longer fit
  // the changed robot poses, which does not matter: the motions are checked before the board is
  // used in a solution.
  scene.robot[3] = scene.robot[1] * poseOf({0, 0, 2}, {0, 50, 0});
  try {
    solve(scene.robot, scene.boardSeen, Setup::kEyeInHand);
    FAIL() << "solved from two orientations";
  } catch (const Error& e) {
    const std::string message = e.what();
    // Poses 3 and 4 are each too close to an earlier one, so two distinct orientations remain.
    EXPECT_NE(message.find("4 poses give 2"), std::string::npos) << message;
    EXPECT_NE(message.find("pose 1 and pose 3 differ by 2.00 deg"), std::string::npos) << message;
    EXPECT_NE(message.find("pose 2 and pose 4 differ by 2.00 deg"), std::string::npos) << message;
  }
  // Two pairs, the same number on both sides, so the minimum count is what refuses them.
  EXPECT_THROW(solve({scene.robot[0], scene.robot[1]}, {scene.boardSeen[0], scene.boardSeen[1]},
                     Setup::kEyeInHand),
               Error);
  // Four robot poses with one board pose fail the comparison of sizes, which comes first.
  EXPECT_THROW(solve(scene.robot, {scene.boardSeen[0]}, Setup::kEyeInHand), Error);
}

// The orientations are 15 degrees apart, enough to count as distinct, so the refusal has to come
// from the comparison of their axes, which are all z.
TEST(HandEyeChecksTest, RefusesMotionsAboutOneAxis) {
  std::vector<Pose> robot, board;
  for (int i = 0; i < 6; ++i) {
    robot.push_back(poseOf({0, 0, 15.0 * i}, {10.0 * i, 0, 0}));
    board.push_back(poseOf({0, 0, -15.0 * i}, {0, 0, 500}));
  }
  try {
    solve(robot, board, Setup::kEyeInHand);
    FAIL() << "solved from turns about one axis";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("one axis only"), std::string::npos) << e.what();
  }
}

// Similar pairs among enough distinct poses are solved, and said.
TEST(HandEyeChecksTest, ReportsSimilarPairsItCouldSolveWith) {
  Scene scene = makeScene(Setup::kEyeInHand, 10, 9);
  // An exact copy of pose 1 with its board view becomes pose 11, index 10. The ten others still
  // give enough motion, so solve reports the pair rather than refusing.
  scene.robot.push_back(scene.robot[0]);
  scene.boardSeen.push_back(scene.boardSeen[0]);
  const Solution solution = solve(scene.robot, scene.boardSeen, Setup::kEyeInHand);
  // Also requires that no two of the ten generated poses are similar.
  ASSERT_EQ(solution.similarPairs.size(), 1u);
  EXPECT_EQ(solution.similarPairs[0].first, 0u);
  EXPECT_EQ(solution.similarPairs[0].second, 10u);
  // The report counts from 1 where the structure counts from 0. The match includes line breaks and
  // indentation, so a change of the report's layout fails here.
  EXPECT_NE(
      reportJson(solution, {}).find("\"similar_pairs\": [\n    {\n      \"first\": \"pose 1\""),
      std::string::npos);
}

// ---- Board pose and result files ------------------------------------------------------------

TEST(BoardPoseTest, FindsTheRenderedBoardsPose) {
  namespace board = pavex::imaging::calibration_board;
  for (const int type : {20, 90}) {
    // Dereferenced without a test, so each type in the list must be one that has a geometry.
    const auto geometry = *board::findBoardGeometry(type);
    const auto placement =
        pavex::testing::placeBoard(pavex::testing::printedBoard(geometry), 720, 800, 15, -10);
    const auto image = pavex::testing::renderBoardImage(placement, 800, 600, {});
    // Taken from the rendered image itself, in row-major order, and used with zero distortion, so
    // the estimate works with the very camera model of the rendering.
    const cv::Matx33d K(image.fx, 0, image.cx, 0, image.fy, image.cy, 0, 0, 1);
    const auto pose = boardPose(image.gray, type, K, {0, 0, 0, 0, 0});
    // Fatal on failure, because the pose is dereferenced below.
    ASSERT_TRUE(pose) << type;
    const auto& R = placement.rotation;
    const auto& T = placement.translation;
    const Pose truth(R[0], R[1], R[2], T.x, R[3], R[4], R[5], T.y, R[6], R[7], R[8], T.z, 0, 0, 0,
                     1);
    // The allowance grows with the distance: 1 percent of a depth of 800 mm is 8 mm.
    EXPECT_LT(translationDistance(*pose, truth), 0.01 * T.z) << type;
    EXPECT_LT(rotationAngleDeg(*pose, truth), 0.5) << type;
    // An evenly grey image of the same size gives an empty result, not an exception: seeing no
    // board is an ordinary outcome.
    EXPECT_FALSE(boardPose(cv::Mat(600, 800, CV_8UC1, cv::Scalar(30)), type, K, {0, 0, 0, 0, 0}));
  }
  // Type 21, in contrast, is refused with an Error, which tells a wrong request from a board that
  // was not seen.
  EXPECT_THROW(boardPose(cv::Mat(10, 10, CV_8UC1), 21, cv::Matx33d::eye(), {}), Error);
}

// The file the solution writes is what the example program reads, to float precision.
TEST(ResultFilesTest, EyeHandInfoReadsBackInTheExampleProgram) {
  const Scene scene = makeScene(Setup::kEyeInHand, 10, 4);
  const Solution solution = solve(scene.robot, scene.boardSeen, Setup::kEyeInHand);
  // Both values are tried, so a flag that is ignored or stuck at one value is noticed.
  for (const bool gray : {true, false}) {
    std::istringstream in(eyeHandInfoText("127.0.0.2", solution.camera, gray));
    pavex::example::EyeHandInfo info;
    std::ostringstream out, err;
    // The reader's error text is shown on failure, and the test stops because info would not be
    // filled.
    ASSERT_TRUE(pavex::example::readEyeHandInfo(in, info, out, err)) << err.str();
    EXPECT_EQ(info.ip, "127.0.0.2");
    EXPECT_EQ(info.grayToRgb, gray);
    // The loops below index four columns, so the width is checked first.
    ASSERT_EQ(info.pose.cols, 4);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        // Exact equality is intended: the text must carry enough digits for each number to return
        // as the float nearest to the solved double.
        EXPECT_EQ(info.pose.at<float>(r, c), static_cast<float>(solution.camera(r, c)));
      }
    }
  }
}

// The last argument of writeFileWhole permits replacing an existing file. Each step builds on the
// file left by the one before, so their order matters.
TEST(ResultFilesTest, WritesWholeAndNeverOverwritesSilently) {
  pavex::test_support::TemporaryFolder folder;
  const std::string path = (folder / "eye_hand_info.txt").string();
  writeFileWhole(path, "first\n", false);
  EXPECT_THROW(writeFileWhole(path, "second\n", false), Error);
  // The refused write must also have left the old content alone.
  EXPECT_EQ(folder.read("eye_hand_info.txt"), "first\n");
  writeFileWhole(path, "second\n", true);
  EXPECT_EQ(folder.read("eye_hand_info.txt"), "second\n");
  // A missing parent folder is an error; it is not created on the way.
  EXPECT_THROW(writeFileWhole((folder / "missing" / "x.txt").string(), "x", false), Error);
  // Counts what is left in the folder. One entry means that neither the replacement nor the failed
  // writes left a partial or temporary file beside the result.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace pavex::handeye
