// pavex handeye end to end: the emulated camera program shows a board as a robot with a hidden
// hand-eye transform moves, `pavex handeye capture` takes one image per pose, `solve` finds
// the transform, and the example program reads the result.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "eye_hand_info.h"
#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/handeye.hpp"
#include "pavex/test_support/child_process.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
namespace he = pavex::handeye;
using pavex::test_support::ProgramRun;
using pavex::test_support::RunningProgram;

// Checks hand-eye calibration end to end against a known answer. makeRig sets a camera and a board
// transform and derives the flange poses that follow from them. HandEyeFlow writes these to its
// temporary folder, starts the emulator on them, then runs capture and solve as child processes in
// that folder, so the steps hand over through files. The solved transform must match the rig
// within the bounds of each case. The other two tests solve no rig: one gives the emulator options
// it must refuse, the other follows refusals of the command line against an in-process server.
constexpr double kPi = 3.14159265358979323846;
constexpr int kBoard = 20;  // 7 x 11 circles, 20 mm apart

// Builds a rigid 4 x 4 transform, row by row, from a rotation vector in degrees and a translation.
// The vector's direction is the axis and its length the angle: {0, 0, 90} turns x onto y, and
// {178, 3, 12} is a turn of about 178.4 degrees about an axis close to x.
he::Pose poseOf(const cv::Vec3d& rotationVectorDeg, const cv::Vec3d& t) {
  cv::Matx33d r;
  cv::Rodrigues(rotationVectorDeg * (kPi / 180), r);
  return {r(0, 0), r(0, 1), r(0, 2), t[0], r(1, 0), r(1, 1), r(1, 2), t[1],
          r(2, 0), r(2, 1), r(2, 2), t[2], 0,       0,       0,       1};
}

std::string matrixJson(const he::Pose& p) {
  nlohmann::json rows = nlohmann::json::array();
  // Each braced list of four numbers is appended as one nested array, so the text is four rows of
  // four.
  for (int r = 0; r < 4; ++r) rows.push_back({p(r, 0), p(r, 1), p(r, 2), p(r, 3)});
  return rows.dump();
}

// A hidden rig and the flange poses that show the board to the camera from 450 to 550 mm,
// turned up to 20 degrees about varied axes.
struct Rig {
  he::Setup setup;
  // With the eye in hand, camera is the camera's pose on the flange and board the board's pose in
  // the robot base. With the eye to hand, camera is the camera's pose in the base and board the
  // board's pose on the flange.
  he::Pose camera, board;
  std::vector<he::Pose> robot;
};

// Works backwards: draws where the camera stands relative to the board, then solves for the flange
// pose that puts it there. The seed is fixed and the draws come before the setup is looked at, so
// both setups get the same views.
Rig makeRig(he::Setup setup, int poses) {
  // camera and board get their values only inside the loop, so poses must be at least 1.
  Rig rig{setup, {}, {}, {}};
  std::mt19937 random(17);
  std::uniform_real_distribution<double> angle(-20, 20), shift(-15, 15), depth(450, 550);
  // The board's middle, where the camera looks (board 20: 7 x 11 circles).
  const he::Pose boardMiddle = poseOf({0, 0, 0}, {65, 100, 0});
  for (int i = 0; i < poses; ++i) {
    // Each component lies within 20 degrees, so the whole turn can reach 20 * sqrt(3), about 35.
    // The turn stands between the two translations below, so the camera swings around the board's
    // middle and keeps it within 15 mm of its optical axis in x and in y. Without turn or shift, a
    // depth of 500 puts the camera at (65, 100, -500).
    const he::Pose view = poseOf({angle(random), angle(random), angle(random)}, {0, 0, 0});
    // The camera in the board frame: on the board's printed side (negative z), facing it.
    const he::Pose cameraInBoard =
        boardMiddle * view * poseOf({0, 0, 0}, {shift(random), shift(random), -depth(random)});
    if (setup == he::Setup::kEyeInHand) {
      rig.camera = poseOf({3, -4, 91}, {42.5, -31.0, 118.0});
      rig.board = poseOf({178, 3, 12}, {650, 40, -20});
      // Solves robot * camera = board * cameraInBoard, where both sides are the camera's pose in
      // the base.
      rig.robot.push_back(rig.board * cameraInBoard * he::inverse(rig.camera));
    } else {
      rig.camera = poseOf({-120, 5, 30}, {900, -350, 700});
      rig.board = poseOf({2, 178, -7}, {10, -5, 85});
      // Solves robot * board = camera * inverse(cameraInBoard), where both sides are the board's
      // pose in the base.
      rig.robot.push_back(rig.camera * he::inverse(cameraInBoard) * he::inverse(rig.board));
    }
  }
  return rig;
}

struct Flow {
  const char* name;
  he::Setup setup;
  double noiseMm, noiseDeg;  // on the poses the robot reports, not on where it stands
  int outlier;               // a reported pose 6 mm and 1.5 degrees off, or -1
  bool dropOutliers;
  // Largest accepted error of the solved camera transform, in distance and in angle.
  double boundMm, boundDeg;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Flow& c, std::ostream* os) { *os << c.name; }

class HandEyeFlow : public ::testing::TestWithParam<Flow> {
 protected:
  ProgramRun pavex(std::vector<std::string> args) {
    // args is a copy, so the program path can go in front without touching the caller's list.
    args.insert(args.begin(), PAVEX_PROGRAM);
    return pavex::test_support::runProgram(args, folder_.path());
  }

  // The emulated camera program with the rig, on the first free address of 127.0.214.x.
  std::unique_ptr<RunningProgram> startCamera(const Rig& rig, std::string& ip) {
    folder_.write("rig.json", std::string("{\"setup\": \"") + he::toString(rig.setup) +
                                  "\", \"camera\": " + matrixJson(rig.camera) +
                                  ", \"board\": " + matrixJson(rig.board) + "}");
    // These are the true poses, for the emulator alone; the capture is later given robot.json with
    // the reported ones.
    folder_.write("robot_truth.json",
                  he::poseFileJson(rig.robot, he::parseConvention("mm", "matrix")));
    // If a program does not print "serving on" within 20 seconds, it is destroyed and the next
    // address is tried, 253 at most. On success ip holds the address of the returned program;
    // after a null return it is just the last one tried.
    for (int host = 2; host < 255; ++host) {
      ip = "127.0.214." + std::to_string(host);
      auto program = std::make_unique<RunningProgram>(std::vector<std::string>{
          PAVEX_EMULATOR, "camera", "--ip", ip, "--gray", "960x600", "--rgb", "320x200", "--board",
          std::to_string(kBoard), "--hand-eye", (folder_ / "rig.json").string(), "--robot-poses",
          (folder_ / "robot_truth.json").string()});
      if (program->waitForOutput("serving on", std::chrono::seconds(20))) return program;
    }
    return nullptr;
  }

  // Outlives the camera program object, which is a local of the test body, so the files given to
  // it stay in place while it is in use.
  pavex::test_support::TemporaryFolder folder_;
};

// The transform in eye_hand_info.txt as the example program's reader gives it.
he::Pose readInfo(const fs::path& path, pavex::example::EyeHandInfo& info) {
  std::ostringstream out, err;
  EXPECT_TRUE(pavex::example::readEyeHandInfo(path.string(), info, out, err)) << err.str();
  // Stays the identity if the matrix read is not 4 x 4; the loop's size check then keeps at() from
  // reading out of range.
  he::Pose pose = he::Pose::eye();
  for (int r = 0; r < 4 && info.pose.rows == 4 && info.pose.cols == 4; ++r) {
    for (int c = 0; c < 4; ++c) pose(r, c) = info.pose.at<float>(r, c);
  }
  return pose;
}

// Each ASSERT guards something that later steps read, such as the session folder or the solver's
// files; the EXPECTs let the remaining checks run after a mismatch.
TEST_P(HandEyeFlow, CapturesPerPoseAndRecoversTheHiddenTransform) {
  const Flow& c = GetParam();
  // The 12 returns below in the name capture_0012.png and in the report's pose count, so these
  // change together.
  const Rig rig = makeRig(c.setup, 12);
  std::string ip;
  const auto camera = startCamera(rig, ip);
  ASSERT_NE(camera, nullptr) << "no free loopback address";

  // What the robot reports: the true poses with noise and perhaps one bad pose, written as
  // quaternions in metres, which the capture keeps as millimetre matrices.
  std::vector<he::Pose> reported = rig.robot;
  // std::normal_distribution needs a standard deviation above zero, so noiseless cases must skip
  // this block, and a case with noiseMm set must set noiseDeg too.
  if (c.noiseMm > 0) {
    std::mt19937 random(5);
    std::normal_distribution<double> t(0, c.noiseMm), r(0, c.noiseDeg);
    for (auto& pose : reported) {
      // Multiplied on the right, the noise acts in the flange's own frame. On the left, a turn of
      // 0.01 degrees about the base origin would also move a flange 1000 mm away by about 0.17 mm.
      pose = pose * poseOf({r(random), r(random), r(random)}, {t(random), t(random), t(random)});
    }
  }
  if (c.outlier >= 0) reported[c.outlier] = reported[c.outlier] * poseOf({1.5, 0, 0}, {6, 0, 0});
  folder_.write("robot.json",
                he::poseFileJson(reported, he::parseConvention("m", "quaternion-wxyz")));

  const ProgramRun capture = pavex({"handeye", "capture", ip, "session", "--board",
                                    std::to_string(kBoard), "--poses", "robot.json"});
  ASSERT_EQ(capture.exitStatus, 0) << capture.errors;
  EXPECT_EQ(capture.output.find("NOT found"), std::string::npos) << capture.output;
  EXPECT_NE(capture.output.find("capture_0012.png: pose 12, board 20 found"), std::string::npos)
      << capture.output;

  std::vector<std::string> solveArgs = {
      "handeye", "solve", "session",
      c.setup == he::Setup::kEyeInHand ? "--eye-in-hand" : "--eye-to-hand"};
  if (c.dropOutliers) solveArgs.push_back("--drop-outliers");
  const ProgramRun solve = pavex(solveArgs);
  ASSERT_EQ(solve.exitStatus, 0) << solve.errors;
  std::cout << c.name << ":\n" << solve.output;

  pavex::example::EyeHandInfo info;
  const he::Pose found = readInfo(folder_ / "session" / "eye_hand_info.txt", info);
  EXPECT_EQ(info.ip, ip);
  EXPECT_TRUE(info.grayToRgb);
  std::cout << c.name << ": camera off by " << he::translationDistance(found, rig.camera) << " mm, "
            << he::rotationAngleDeg(found, rig.camera) << " deg\n";
  EXPECT_LT(he::translationDistance(found, rig.camera), c.boundMm);
  EXPECT_LT(he::rotationAngleDeg(found, rig.camera), c.boundDeg);

  // Only the case EyeInHand passes this condition, so the example program runs once in the suite.
  if (c.setup == he::Setup::kEyeInHand && c.noiseMm == 0) {
    // The example program reads the file unchanged and turns the gray camera's pose on the
    // flange into the colour camera's: pose * (gray to colour motion)^-1.
    const ProgramRun example = pavex::test_support::runProgram(
        {PAVEX_CAM_EXAMPLE, "eye_hand_info.txt"}, folder_ / "session", {{"LC_ALL", "C.UTF-8"}});
    ASSERT_EQ(example.exitStatus, 0) << example.errors;
    pavex::emulator::CameraConfig config;
    // The sizes repeat the --gray and --rgb options in startCamera, so that this calibration
    // describes the same camera setup; change them together.
    config.gray = {960, 600};
    config.rgb = {320, 200};
    const CameraCalibParam calibration = pavex::emulator::CameraDevice(config).calibration();
    he::Pose motion = he::Pose::eye();
    for (int i = 0; i < 3; ++i) {
      // The rotation is read row by row: motion(1, 2) comes from rotation_matrix[5].
      for (int j = 0; j < 3; ++j) motion(i, j) = calibration.rotation_matrix[i * 3 + j];
      motion(i, 3) = calibration.translation_matrix[i];
    }
    const he::Pose colour = found * he::inverse(motion);
    const std::string heading = "转换结果\n";
    const auto at = example.output.find(heading);
    // Must stop here if the heading is missing, since npos plus the heading's length would be a
    // meaningless start for substr.
    ASSERT_NE(at, std::string::npos) << example.output;
    std::istringstream rows(example.output.substr(at + heading.size()));
    for (int r = 0; r < 4; ++r) {
      for (int col = 0; col < 4; ++col) {
        double value = 0;
        ASSERT_TRUE(rows >> value) << example.output;
        // The tolerance grows with the entry: 0.00011 for a rotation entry of 1, 0.0011 for a
        // translation of 100 mm.
        EXPECT_NEAR(value, colour(r, col), 1e-4 + 1e-5 * std::abs(colour(r, col)));
      }
    }
  }

  const auto report = nlohmann::json::parse(folder_.read("session/handeye_report.json"));
  EXPECT_EQ(report["setup"], he::toString(c.setup));
  EXPECT_EQ(report["units"]["length"], "mm");
  // Asserted because the report is const and its operator[] does not check the index used for the
  // outlier below.
  ASSERT_EQ(report["poses"].size(), 12u);
  EXPECT_EQ(report["methods"].size(), he::allMethods().size());
  if (c.outlier >= 0) {
    // Capture names count from 1, so index 3 is capture_0004.png; the three fixed zeros fit
    // indexes 0 to 8.
    const std::string name = "capture_000" + std::to_string(c.outlier + 1) + ".png";
    EXPECT_EQ(report["outliers"], nlohmann::json::array({name}));
    // The outlier is listed with or without --drop-outliers; only this flag follows the option.
    EXPECT_EQ(report["poses"][c.outlier]["dropped"], c.dropOutliers);
    EXPECT_NE(solve.output.find(name), std::string::npos);
  } else {
    EXPECT_EQ(report["outliers"], nlohmann::json::array());
  }
}

// An outlier that is named but kept still pulls on the solution, hence 8 mm and 1 degree; once
// dropped, the bounds are those of the noisy cases again. The names become test name suffixes, so
// they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Pavex, HandEyeFlow,
    ::testing::Values(
        Flow{"EyeInHand", he::Setup::kEyeInHand, 0, 0, -1, false, 0.5, 0.05},
        Flow{"EyeToHand", he::Setup::kEyeToHand, 0, 0, -1, false, 0.5, 0.05},
        Flow{"EyeInHandNoisy", he::Setup::kEyeInHand, 0.1, 0.01, -1, false, 0.6, 0.06},
        Flow{"EyeToHandNoisy", he::Setup::kEyeToHand, 0.1, 0.01, -1, false, 0.6, 0.06},
        Flow{"EyeInHandOutlierNamed", he::Setup::kEyeInHand, 0.1, 0.01, 3, false, 8, 1},
        Flow{"EyeInHandOutlierDropped", he::Setup::kEyeInHand, 0.1, 0.01, 3, true, 0.6, 0.06},
        Flow{"EyeToHandOutlierDropped", he::Setup::kEyeToHand, 0.1, 0.01, 3, true, 0.6, 0.06}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The emulated camera program refuses a rig it cannot play, before serving anything.
TEST(HandEyeEmulator, RefusesWhatItCannotPlay) {
  pavex::test_support::TemporaryFolder folder;
  const std::string rig =
      R"({"setup": "eye-in-hand", "camera": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1],
                              "board": [[1,0,0,0],[0,1,0,0],[0,0,1,500],[0,0,0,1]]})";
  folder.write("rig.json", rig);
  // The matrices are empty as well, so the message expected for this file also pins that the setup
  // is reported first.
  folder.write("sideways.json", R"({"setup": "eye-beside-hand", "camera": [], "board": []})");
  // The 2s on the diagonal stretch (1,0,0) to (2,0,0), so this is a scaling and not a rigid
  // motion; the board beside it is the identity.
  folder.write("scaled.json", R"({"setup": "eye-to-hand", "camera": [2,0,0,0, 0,2,0,0, 0,0,2,0,
                              0,0,0,1], "board": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]})");
  folder.write("robot.json", R"({"units": "mm", "rotation": "rotvec", "poses": [[0,0,0,0,0,0]]})");
  folder.write("unitless.json", R"({"rotation": "rotvec", "poses": [[0,0,0,0,0,0]]})");
  const struct {
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {{"--board", "21"}, "there is no board 21"},
      {{"--board", "20", "--hand-eye", "rig.json"}, "--hand-eye and --robot-poses go together"},
      {{"--hand-eye", "rig.json", "--robot-poses", "robot.json"}, "needs the --board it shows"},
      {{"--board", "20", "--hand-eye", "sideways.json", "--robot-poses", "robot.json"},
       "\"setup\" is \"eye-in-hand\" or \"eye-to-hand\""},
      {{"--board", "20", "--hand-eye", "scaled.json", "--robot-poses", "robot.json"},
       "\"camera\" is not a rigid transform"},
      {{"--board", "20", "--hand-eye", "rig.json", "--robot-poses", "unitless.json"},
       "\"units\" is missing; it is required, never assumed"},
  };
  for (const auto& c : cases) {
    // This address lies outside the 2 to 254 range of startCamera, so it does not compete with the
    // cameras of the flow tests.
    std::vector<std::string> argv = {PAVEX_EMULATOR, "camera", "--ip", "127.0.214.1"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const ProgramRun run = pavex::test_support::runProgram(argv, folder.path());
    EXPECT_EQ(run.exitStatus, 2) << c.says << ": " << run.output;
    EXPECT_TRUE(contains(run.errors, c.says)) << run.errors;
    EXPECT_FALSE(contains(run.output, "serving on")) << run.output;
  }
}

// A capture without the board is named, at capture and when solving; the command line refuses
// a pose without its units, and results are never overwritten without --force.
TEST(HandEyeCommandLine, NamesCapturesWithoutTheBoardAndRefusesGuesses) {
  // Only the image sizes are set, and the capture below must report the board as not found.
  pavex::emulator::CameraConfig config;
  config.gray = {320, 200};
  config.rgb = {160, 100};
  pavex::emulator::CameraDevice device(config);
  const auto server = pavex::emulator::CommandServer::startOnFreeLoopback(device);
  ASSERT_NE(server, nullptr) << "no free loopback address";
  pavex::test_support::TemporaryFolder folder;
  const auto pavex = [&](std::vector<std::string> args) {
    args.insert(args.begin(), PAVEX_PROGRAM);
    return pavex::test_support::runProgram(args, folder.path());
  };

  const ProgramRun unitless =
      pavex({"handeye", "capture", server->ip(), "cal", "--board", "20", "--pose", "0 0 0 0 0 0"});
  EXPECT_EQ(unitless.exitStatus, 2);
  EXPECT_TRUE(contains(unitless.errors, "--pose needs --units (\"mm\" or \"m\")"))
      << unitless.errors;
  // The refusal has to come before the output folder is made.
  EXPECT_FALSE(fs::exists(folder / "cal"));

  const ProgramRun capture =
      pavex({"handeye", "capture", server->ip(), "cal", "--board", "20", "--units", "m",
             "--rotation", "euler-ZYX-deg", "--pose", "0.1, 0.2, 0.3, 90, 0, 0"});
  // A pose without the board is still stored and the capture exits with 0; solve is the step that
  // fails on it.
  ASSERT_EQ(capture.exitStatus, 0) << capture.errors;
  EXPECT_TRUE(contains(capture.output, "capture_0001.png: pose 1, board 20 NOT found"))
      << capture.output;
  const auto stored = nlohmann::json::parse(folder.read("cal/captures.json"));
  EXPECT_EQ(stored["units"], "mm");
  // The x translation is the fourth number of the stored matrix, and the 0.1 m given is kept as
  // 100 mm.
  EXPECT_EQ(stored["poses"][0][3], 100.0);
  EXPECT_EQ(stored["given"][0]["rotation"], "euler-ZYX-deg");

  const ProgramRun solve = pavex({"handeye", "solve", "cal", "--eye-in-hand"});
  EXPECT_EQ(solve.exitStatus, 1);
  EXPECT_TRUE(contains(solve.errors, "board 20 is not found in capture_0001.png")) << solve.errors;

  // The placeholder text shows whether a refused solve left the file alone. The only capture still
  // lacks the board, so the message expected next also pins that the existing file is reported
  // first.
  folder.write("cal/eye_hand_info.txt", "kept\n");
  const ProgramRun kept = pavex({"handeye", "solve", "cal", "--eye-to-hand"});
  EXPECT_EQ(kept.exitStatus, 1);
  EXPECT_TRUE(contains(kept.errors, "eye_hand_info.txt exists; give --force")) << kept.errors;
  EXPECT_EQ(folder.read("cal/eye_hand_info.txt"), "kept\n");
  EXPECT_EQ(pavex({"handeye", "solve", "cal"}).exitStatus, 2);  // neither setup
}

}  // namespace
