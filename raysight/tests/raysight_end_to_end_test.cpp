// Runs the real raysight binary against an emulated line-laser camera on its own loopback
// address, in a fresh working folder per test, and reads back what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "pavex/emulator/line_laser/line_laser_server.h"
#include "pavex/emulator/line_laser/loopback.h"
#include "pavex/test_support/locale_builder.h"
#include "raysight_test_support.h"

namespace {

namespace fs = std::filesystem;
using pavex::emulator::line_laser::LineLaserConfig;
using pavex::emulator::line_laser::LineLaserDevice;
using pavex::emulator::line_laser::LineLaserFaults;
using pavex::emulator::line_laser::LineLaserServer;
using raysight::test::readPly;
using raysight::test::RunResult;
using raysight::test::TemporaryFolder;
using raysight::wire::Operation;

// Nothing listens here: 255 is outside the range the tests' cameras take.
const char kNoCameraAddress[] = "127.0.3.255";

// Gives each test its own emulated camera, address and working folder, so operation counts and
// files start from nothing. run() starts the binary in the folder, and runOnCamera() does the same
// with the camera's address added. Tests then compare the console text, the files and what the
// emulated device received.
class RaysightEndToEnd : public ::testing::Test {
 protected:
  // The gray camera is 40 x 30 and the colour camera 80 x 60, exactly twice as large each way. The
  // Frame04 test relies on this ratio when it expects a half-size colour image of 40 x 30.
  RaysightEndToEnd() : server_(LineLaserConfig{40, 30, 80, 60}) {}

  void SetUp() override {
    // Done here and not in the constructor, because a fatal assertion can stop a test from SetUp
    // but cannot be used in a constructor. An empty address means that the server found no place
    // to listen.
    ip_ = pavex::emulator::line_laser::startOnFreeLoopbackAddress(server_);
    ASSERT_FALSE(ip_.empty()) << "no free loopback address in 127.0.3.1-254";
  }

  // Every run must end with status 0; a crash or a sanitizer report would not.
  RunResult run(const std::vector<std::string>& arguments) {
    // Relative paths in the arguments land in folder_, because the program is started there. That
    // is why tests can pass "--path frame" and look for folder_ / "frame_depth.tiff".
    RunResult result = raysight::test::runProgram(RAYSIGHT_BINARY, arguments, folder_.path());
    EXPECT_EQ(result.exitStatus, 0) << (arguments.empty() ? "" : arguments[0]);
    return result;
  }
  // Runs a command against the emulated camera.
  RunResult runOnCamera(std::vector<std::string> arguments) {
    // The address goes at the end, so tests that depend on option order, such as the last command
    // winning, keep the order they wrote.
    arguments.push_back("--ip");
    arguments.push_back(ip_);
    return run(arguments);
  }

  LineLaserDevice& device() { return server_.device(); }
  const LineLaserConfig& config() { return server_.device().config(); }
  // True once any run in the current test has greeted the camera; the count is not reset between
  // runs.
  bool connected() { return server_.countOf(Operation::kHello) > 0; }

  LineLaserServer server_;
  std::string ip_;
  TemporaryFolder folder_;
};

// An int32 matrix of `rows` rows holding `values`.
cv::Mat intList(const std::vector<int>& values, int rows) {
  // The copy from the vector is an n x 1 matrix, which reshape splits into the wanted rows with
  // one channel. The number of values must be a multiple of `rows`: five values with rows = 5 give
  // the 5 x 1 shape that readHdrParams accepts.
  return cv::Mat(values, true).reshape(1, rows).clone();
}

// Pinhole projection turned back into a position, with the intrinsics as a 3 x 3 matrix stored by
// rows: k[0] is the focal length and k[2] the centre column. Results are compared with == against
// the PLY, so the float type and the order of subtract, divide and multiply must not be
// rearranged. A column equal to k[2] gives exactly 0.
float depthFormulaX(int column, float depth, const CameraCalibParam& calibration) {
  const float* k = calibration.camera_intrinsic;
  return (static_cast<float>(column) - k[2]) / k[0] * depth;
}

// The same calculation for rows, with the focal length in k[4] and the centre row in k[5].
float depthFormulaY(int row, float depth, const CameraCalibParam& calibration) {
  const float* k = calibration.camera_intrinsic;
  return (static_cast<float>(row) - k[5]) / k[4] * depth;
}

TEST_F(RaysightEndToEnd, NoArgumentsPrintTheHelpAndExitZero) {
  const RunResult result = run({});
  EXPECT_EQ(result.exitStatus, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test; the same
  // idiom is used throughout the file.
  EXPECT_EQ(result.output.rfind("\n_VERSION_\n\nExamples:\n\n1.Get Frame 01: ", 0), 0u);
  // In a UTF-8 (here: C) locale the Chinese texts stay UTF-8.
  EXPECT_NE(
      result.output.find("1.Get Frame 01: 采集并保存一帧亮度图、深度图、点云\n"
                         "raysight.exe --get-frame-01 --ip 192.168.x.x --path ./frame_01\n\n"),
      std::string::npos);
  EXPECT_NE(result.output.find("20.Get Repetition Frame 04: "), std::string::npos);
  // Asking for help explicitly must give the same text, byte for byte, as giving no arguments.
  EXPECT_EQ(run({"--help"}).output, result.output);
}

TEST_F(RaysightEndToEnd, ParameterRangesAreCheckedBeforeConnecting) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expectedOutput;
    bool connects;
  };
  // The limits themselves are accepted: exposure 8 and 1000000, gamma 0.1 and 2, gain 0. The
  // values just outside are refused without a connection. 1000000 is echoed as 1e+06 because a
  // stream prints six significant digits by default, and 1e39 is refused because it lies above the
  // largest float, about 3.4e38.
  const Case cases[] = {
      {{"--set-camera-exposure-param", "--exposure", "7.9"},
       "exposure param out of range!\n",
       false},
      {{"--set-camera-exposure-param", "--exposure", "1000000.5"},
       "exposure param out of range!\n",
       false},
      {{"--set-camera-exposure-param", "--exposure", "8"}, "camera exposure: 8\n", true},
      {{"--set-camera-exposure-param", "--exposure", "1000000"}, "camera exposure: 1e+06\n", true},
      {{"--set-camera-gamma", "--gamma", "2.5"}, "gamma param out of range! (0.1 - 2)\n", false},
      {{"--set-camera-gamma", "--gamma", "0.09"}, "gamma param out of range! (0.1 - 2)\n", false},
      {{"--set-camera-gamma", "--gamma", "0.1"}, "camera gamma: 0.1\n", true},
      {{"--set-camera-gamma", "--gamma", "2"}, "camera gamma: 2\n", true},
      {{"--set-camera-gain", "--gain", "0"}, "camera gain: 0\n", true},
      {{"--set-camera-gain", "--gain", "-1"}, "gain out of range!\n", false},
      {{"--set-brightness-param", "--model", "2", "--exposure", "5"},
       "exposure param out of range!\n",
       false},
      // Only a whole, finite number passes: NaN fails every comparison, and a text that
      // atof would read as 0 or as its start is no number.
      {{"--set-camera-gain", "--gain", "nan"}, "gain out of range!\n", false},
      {{"--set-camera-gain", "--gain", "inf"}, "gain out of range!\n", false},
      {{"--set-camera-gain", "--gain", "1e39"}, "gain out of range!\n", false},
      {{"--set-camera-gain", "--gain", "3x"}, "gain out of range!\n", false},
      {{"--set-camera-gain", "--gain", ""}, "gain out of range!\n", false},
      {{"--set-camera-gain", "--gain", "1,5"}, "gain out of range!\n", false},
      {{"--set-camera-gamma", "--gamma", "NaN"}, "gamma param out of range! (0.1 - 2)\n", false},
      {{"--set-camera-exposure-param", "--exposure", "-nan"},
       "exposure param out of range!\n",
       false},
      {{"--set-brightness-param", "--model", "2", "--exposure", "nan"},
       "exposure param out of range!\n",
       false},
  };
  for (const Case& testCase : cases) {
    // A new server for each case makes the kHello count speak for that case alone. With the shared
    // server_, one accepted value would make every later refusal look connected.
    LineLaserServer server(config());
    const std::string ip = pavex::emulator::line_laser::startOnFreeLoopbackAddress(server);
    std::vector<std::string> arguments = testCase.arguments;
    arguments.insert(arguments.end(), {"--ip", ip});
    const RunResult result = run(arguments);
    // Taken after the address was appended, so the indexes still point at the command and its
    // first value. In the brightness rows that value is the model, not the exposure.
    const std::string description = arguments[0] + " " + arguments[2];
    EXPECT_EQ(result.output, testCase.expectedOutput) << description;
    EXPECT_EQ(server.countOf(Operation::kHello) > 0, testCase.connects) << description;
  }
}

TEST_F(RaysightEndToEnd, SetParametersReachTheCameraAndGetsReadThemBack) {
  // 12500.5, 3.25 and 0.5 are exact in binary, so the device's floats can be compared with ==
  // below. They also fit in six significant digits, so the get commands print them back unchanged.
  runOnCamera({"--set-camera-exposure-param", "--exposure", "12500.5"});
  runOnCamera({"--set-camera-gain", "--gain", "3.25"});
  runOnCamera({"--set-camera-gamma", "--gamma", "0.5"});
  EXPECT_EQ(runOnCamera({"--set-brightness-param", "--model", "4", "--exposure", "20000"}).output,
            "model: 4\nexposure: 20000\n");
  // Read from the device itself, which shows that the values arrived and were not merely echoed by
  // the tool.
  const auto parameters = device().parameters();
  EXPECT_EQ(parameters.exposureUs, 12500.5f);
  EXPECT_EQ(parameters.gain, 3.25f);
  EXPECT_EQ(parameters.gamma, 0.5f);
  EXPECT_EQ(parameters.brightnessModel, 4);
  EXPECT_EQ(parameters.brightnessExposureUs, 20000.0f);

  EXPECT_EQ(runOnCamera({"--get-camera-exposure-param"}).output, "camera exposure: 12500.5\n");
  EXPECT_EQ(runOnCamera({"--get-camera-gain"}).output, "camera gain: 3.25\n");
  EXPECT_EQ(runOnCamera({"--get-camera-gamma"}).output, "camera gamma: 0.5\n");
  EXPECT_EQ(runOnCamera({"--get-brightness-param"}).output, "model: 4\nexposure: 20000\n");
  // Every command disconnects.
  EXPECT_EQ(server_.countOf(Operation::kDisconnect), server_.countOf(Operation::kHello));
}

TEST_F(RaysightEndToEnd, CommandLineRules) {
  // The last command option wins.
  runOnCamera({"--get-frame-01", "--get-raw-01", "--path", "raw"});
  // For raw commands the path is a folder, while for frame commands it is a prefix. The two checks
  // therefore look for raw/phase35.bmp, and for raw_depth.tiff as the trace that a frame capture
  // would leave.
  EXPECT_TRUE(fs::exists(folder_ / "raw/phase35.bmp"));
  EXPECT_FALSE(fs::exists(folder_ / "raw_depth.tiff"));
  EXPECT_EQ(server_.countOf(Operation::kGetFrame01), 0);

  // --offset and --line-index change nothing; an unambiguous abbreviation is accepted.
  EXPECT_EQ(runOnCamera({"--get-camera-gai", "--offset", "7", "--line-index", "2"}).output,
            "camera gain: 1\n");

  // An unknown option is reported and parsing goes on.
  EXPECT_EQ(runOnCamera({"--no-such-option", "--get-camera-gain"}).output,
            "unknow option:\ncamera gain: 1\n");
  // A short unknown option is reported with its letter, whereas the long one above leaves nothing
  // after the colon. In both cases the command that follows still runs.
  EXPECT_EQ(runOnCamera({"-x", "--get-camera-gain"}).output, "unknow option:x\ncamera gain: 1\n");

  // -h or -i after the last command does nothing at all.
  const int connectionsBefore = server_.countOf(Operation::kHello);
  EXPECT_EQ(runOnCamera({"--get-camera-gain", "-h"}).output, "");
  EXPECT_EQ(runOnCamera({"--get-camera-gain", "-i", "5"}).output, "");
  EXPECT_EQ(server_.countOf(Operation::kHello), connectionsBefore);
}

TEST_F(RaysightEndToEnd, MissingValueOptionSaysWhichAndDoesNotConnect) {
  // Uses run() because runOnCamera() would supply the very option that should be missing. The
  // other rows have an address and lack a path, a gain or a count, and each message names that one
  // option.
  EXPECT_EQ(run({"--get-camera-gain"}).output, "--get-camera-gain needs --ip\n");
  EXPECT_EQ(runOnCamera({"--get-frame-01"}).output, "--get-frame-01 needs --path\n");
  EXPECT_EQ(runOnCamera({"--set-camera-gain"}).output, "--set-camera-gain needs --gain\n");
  EXPECT_EQ(runOnCamera({"--get-repetition-frame-04", "--path", "x"}).output,
            "--get-repetition-frame-04 needs --count\n");
  EXPECT_FALSE(connected());
}

TEST_F(RaysightEndToEnd, UnreachableCameraIsReported) {
  for (const char* command : {"--get-frame-01", "--get-frame-03", "--get-camera-gain"}) {
    // --path is given to every command, although reading the gain does not need it, so that one
    // argument list serves all three. The address is passed by hand, as runOnCamera() would add
    // the working camera's.
    const RunResult result = run({command, "--ip", kNoCameraAddress, "--path", "frame"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, std::string("cannot connect to ") + kNoCameraAddress + " (error -1)\n")
        << command;
  }
  // A failed connection must not leave even an empty output file behind.
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(RaysightEndToEnd, CalibrationRoundTripsThroughTheTextFile) {
  CameraCalibParam original = device().calibration();
  // Nine significant digits are enough to bring any float back unchanged from text. With the
  // default of six this value would return as 0.123457, and the memcmp below would fail.
  original.camera_distortion[1] = 0.123456789f;  // needs all nine digits
  device().setCalibration(original);
  EXPECT_EQ(runOnCamera({"--get-calib-param", "--path", "calib.txt"}).output, "");
  std::ifstream file(folder_ / "calib.txt");
  std::vector<float> values;
  float value;
  while (file >> value) values.push_back(value);
  // The memcmp after this treats CameraCalibParam as 40 floats in file order, 160 bytes with no
  // gaps. The fatal size check comes first so that the comparison does not read past a shorter
  // vector.
  ASSERT_EQ(values.size(), 40u);
  EXPECT_EQ(std::memcmp(values.data(), &original, sizeof original), 0);

  // Edit one value and send the file back.
  device().setCalibration(CameraCalibParam{});
  // The first number in the file is camera_intrinsic[0], as the check further down confirms. The
  // device's calibration was blanked just before, so whatever it holds after the run must have
  // come from the edited file.
  values[0] = 1234.5f;
  std::ofstream edited(folder_ / "calib.txt");
  for (float v : values) edited << std::setprecision(9) << v << "\n";
  // Flushes the text to disk before another process reads it; without this the tool could see a
  // short file.
  edited.close();
  const RunResult result = runOnCamera({"--set-calib-param", "--path", "calib.txt"});
  // The set command echoes the numbers it reads, one on each line, so the edited value comes
  // first.
  EXPECT_EQ(result.output.rfind("1234.5\n", 0), 0u);
  const CameraCalibParam received = device().calibration();
  EXPECT_EQ(received.camera_intrinsic[0], 1234.5f);
  EXPECT_EQ(received.camera_distortion[1], 0.123456789f);
  EXPECT_EQ(received.translation_matrix[0], original.translation_matrix[0]);
}

TEST_F(RaysightEndToEnd, BadCalibrationFileSendsNothing) {
  // Reading stops at "oops": 1, 2, 3 and 4 are echoed and counted, and the 6 after it is not. The
  // temporary stream is destroyed at the end of the statement, which closes the file before the
  // tool runs.
  std::ofstream(folder_ / "short.txt") << "1 2 3\n4 oops 6\n";
  RunResult result = runOnCamera({"--set-calib-param", "--path", "short.txt"});
  EXPECT_EQ(result.output,
            "1\n2\n3\n4\nshort.txt holds 4 of the 40 calibration numbers, calibration not sent\n");
  result = runOnCamera({"--set-calib-param", "--path", "missing.txt"});
  EXPECT_EQ(result.output, "cannot read missing.txt, calibration not sent\n");
  EXPECT_EQ(server_.countOf(Operation::kSetCalibration), 0);
  // Both runs did connect and say goodbye, so a bad calibration file ends the command after
  // connecting, unlike a value out of range, which is refused before.
  EXPECT_EQ(server_.countOf(Operation::kDisconnect), 2);
}

TEST_F(RaysightEndToEnd, RawImageSeries) {
  runOnCamera({"--get-raw-01", "--path", "raw01"});
  runOnCamera({"--get-raw-02", "--path", "raw02"});
  runOnCamera({"--get-raw-03", "--path", "raw03"});
  const int w = config().grayWidth;
  const int h = config().grayHeight;
  // One buffer holds the 36 images back to back, so image i begins at i * w * h. At 40 x 30 an
  // image is 1200 bytes, which puts image 2 at byte 2400. The 16-bit buffer has two bytes for each
  // sample, so there image 2 begins at byte 4800.
  const std::vector<std::uint8_t> fringes = device().fringes8(36);
  const std::vector<std::uint8_t> fringes16 = device().fringes16();
  for (int i = 0; i < 36; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "phase%02d", i);
    // IMREAD_UNCHANGED keeps the stored depth and channel count. The default mode would turn
    // everything into 8-bit colour, and the type and byte comparisons would say nothing about the
    // file.
    const cv::Mat image8 = cv::imread((folder_ / "raw01" / (std::string(name) + ".bmp")).string(),
                                      cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image8.type(), CV_8UC1) << name;
    EXPECT_EQ(std::memcmp(image8.data, fringes.data() + i * w * h, w * h), 0) << name;
    const cv::Mat image16 = cv::imread((folder_ / "raw02" / (std::string(name) + ".tiff")).string(),
                                       cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image16.type(), CV_16UC1) << name;
    EXPECT_EQ(std::memcmp(image16.data, fringes16.data() + i * w * h * 2, w * h * 2), 0) << name;
    EXPECT_TRUE(fs::exists(folder_ / "raw03" / (std::string(name) + ".bmp"))) << name;
  }
  // Modes 01 and 02 stop at phase35; in mode 03 the number 36 belongs to the colour image, which
  // is checked next.
  EXPECT_FALSE(fs::exists(folder_ / "raw01/phase36.bmp"));
  EXPECT_FALSE(fs::exists(folder_ / "raw02/phase36.tiff"));
  const cv::Mat colour = cv::imread((folder_ / "raw03/phase36.bmp").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(colour.type(), CV_8UC3);
  // total() counts pixels, so an 80 x 60 image has 4800 of them and 14400 bytes in three channels.
  EXPECT_EQ(std::memcmp(colour.data, device().colour().data(), colour.total() * 3), 0);
}

TEST_F(RaysightEndToEnd, OptionalRawImages) {
  // Model 2: 101 images, so the last is named with three digits.
  RunResult result = runOnCamera({"--get-raw-optional", "--model", "2", "--path", "opt"});
  // The tool prints one count for each of ten groups. Only the first has images here, so nine
  // zeros follow 101.
  std::string counts = "\n101\n";
  for (int group = 1; group < 10; ++group) counts += "\n0\n";
  EXPECT_EQ(result.output, counts);
  EXPECT_TRUE(fs::exists(folder_ / "opt/phase00.tiff"));
  EXPECT_TRUE(fs::exists(folder_ / "opt/phase99.tiff"));
  // Two digits are a minimum width and not a limit: 0 becomes phase00, 99 stays phase99 and 100
  // becomes phase100. Images 0 to 100 make up the 101.
  EXPECT_TRUE(fs::exists(folder_ / "opt/phase100.tiff"));
  EXPECT_FALSE(fs::exists(folder_ / "opt/phase101.tiff"));

  // Model 1: 16-bit gray images are multiplied by 16, saturating; 16-bit colour is not.
  runOnCamera({"--get-raw-optional", "--model", "1", "--path", "opt16"});
  const LineLaserDevice::RawSet set = device().rawOptional(1);
  const int w = config().grayWidth;
  const int h = config().grayHeight;
  for (int k = 0; k < 3; ++k) {
    const cv::Mat image = cv::imread(
        (folder_ / ("opt16/phase0" + std::to_string(k) + ".tiff")).string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.type(), CV_16UC1);
    // A matrix header over the device's bytes without copying them, starting at image k; the
    // offset is in bytes, hence the factor 2 for 16-bit samples.
    cv::Mat expected(h, w, CV_16UC1, const_cast<std::uint8_t*>(set.images.data()) + k * w * h * 2);
    // OpenCV saturates here just as the tool is expected to: a sample of 4095 becomes 65520, while
    // 4096 would be 65536 and is held at 65535.
    expected = expected * 16;
    // The infinity norm is the largest difference at any pixel, so 0 means that all samples agree.
    EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0) << k;
  }
  double maxValue = 0;
  cv::minMaxLoc(cv::imread((folder_ / "opt16/phase02.tiff").string(), cv::IMREAD_UNCHANGED),
                nullptr, &maxValue);
  // 65535 is not a multiple of 16, so it can appear only through saturation. This proves that the
  // scene contains samples bright enough to test it.
  EXPECT_EQ(maxValue, 65535);  // samples above 4095 saturate
  const cv::Mat colour16 =
      cv::imread((folder_ / "opt16/phase03.tiff").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(colour16.type(), CV_16UC3);
  // None of these three values is a multiple of 16, so a colour image multiplied by mistake could
  // not pass.
  EXPECT_EQ(colour16.at<cv::Vec3w>(1, 2), cv::Vec3w(3, 1003, 2003));

  // A model without images: the folder is created and stays empty.
  result = runOnCamera({"--get-raw-optional", "--model", "9", "--path", "none"});
  // The folder is made even when no image follows, so a caller finds it there in either case.
  EXPECT_TRUE(fs::is_directory(folder_ / "none"));
  EXPECT_TRUE(fs::is_empty(folder_ / "none"));

  EXPECT_EQ(runOnCamera({"--get-raw-optional-info"}).output,
            "opt_info: \n" + LineLaserDevice::rawOptionalInfo() + "\n");
}

// Checks a gray-camera frame's depth TIFF and its PLY against the scene.
void expectGrayFrame(const fs::path& prefix, const LineLaserDevice& device) {
  const int w = device.config().grayWidth;
  const int h = device.config().grayHeight;
  const cv::Mat depth = cv::imread(prefix.string() + "_depth.tiff", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(depth.type(), CV_32FC1);
  ASSERT_EQ(depth.size(), cv::Size(w, h));
  // Compares the float bits, four bytes for each pixel, so the TIFF must keep depths without
  // rounding.
  EXPECT_EQ(std::memcmp(depth.data, device.depth().data(), depth.total() * 4), 0);
  const cv::Mat brightness = cv::imread(prefix.string() + "_brightness.bmp", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(brightness.type(), CV_8UC1);
  EXPECT_EQ(std::memcmp(brightness.data, device.brightness().data(), brightness.total()), 0);

  const raysight::test::PlyFile ply = readPly(prefix.string() + "_pointcloud.ply");
  EXPECT_TRUE(ply.hasColour);
  const CameraCalibParam calibration = device.calibration();
  // Walks the PLY in step with the pixels, row by row, and moves on only when a pixel should have
  // a vertex. A vertex that is missing, extra or out of order therefore shows up as a mismatch.
  std::size_t v = 0;
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const float d = LineLaserDevice::depthAt(i, j);
      const float x = depthFormulaX(j, d, calibration);
      const float y = depthFormulaY(i, d, calibration);
      // Pixels without depth have no vertex, and neither have points whose x or y is exactly 0,
      // such as a pixel on the centre column. The calculation must match the tool's exactly, or
      // the two walks drift apart.
      if (d <= 0 || x == 0 || y == 0) continue;
      // Fatal, because the next line indexes with v and would read past the end of a PLY that is
      // too short.
      ASSERT_LT(v, ply.vertices.size());
      const raysight::test::PlyVertex& vertex = ply.vertices[v++];
      EXPECT_EQ(vertex.x, x);
      EXPECT_EQ(vertex.y, y);
      EXPECT_EQ(vertex.z, d);
      const std::uint8_t gray = LineLaserDevice::brightnessAt(i, j);
      EXPECT_EQ(vertex.red, gray);
      EXPECT_EQ(vertex.green, gray);
      EXPECT_EQ(vertex.blue, gray);
    }
  }
  // Together these rule out surplus vertices at the end and a scene so empty that the loop
  // compared nothing.
  EXPECT_EQ(v, ply.vertices.size());
  EXPECT_GT(v, 0u);
}

TEST_F(RaysightEndToEnd, NetFrameCommandsWriteDepthBrightnessAndPointCloud) {
  const RunResult result = runOnCamera({"--get-frame-01", "--path", "frame"});
  // The expected text is exact: there is no space between "rows" and its number or between
  // "points" and the file name, and the last line has no newline. Scripts or tests that match this
  // output depend on those details.
  EXPECT_EQ(result.output,
            "save depth: frame_depth.tiff\nsave brightness: frame_brightness.bmp\n"
            "depth_input.rows30\ndepth_input.cols40\nSave pointsframe_pointcloud.ply");
  expectGrayFrame(folder_ / "frame", device());

  runOnCamera({"--get-frame-01-hdr", "--path", "hdr"});
  expectGrayFrame(folder_ / "hdr", device());
  // The HDR capture writes the same kinds of files as the plain one, so only the operation count
  // shows that the other request was used.
  EXPECT_EQ(server_.countOf(Operation::kGetFrame01Hdr), 1);

  runOnCamera({"--get-repetition-frame-01", "--count", "6", "--path", "rep"});
  expectGrayFrame(folder_ / "rep", device());
  // The count travels as a 32-bit integer with its lowest byte first, so 6 becomes 6, 0, 0, 0.
  EXPECT_EQ(server_.lastArguments(Operation::kGetRepetitionFrame01),
            (std::vector<std::uint8_t>{6, 0, 0, 0}));

  // Here the path serves twice: as a prefix for test_depth.tiff and its companions, and as the
  // folder test/ for the fringe images, numbered 00 to 27.
  runOnCamera({"--get-frame-test", "--path", "test"});
  expectGrayFrame(folder_ / "test", device());
  EXPECT_TRUE(fs::exists(folder_ / "test/phase27.bmp"));
  EXPECT_FALSE(fs::exists(folder_ / "test/phase28.bmp"));
}

TEST_F(RaysightEndToEnd, Frame03WithoutMaskWritesNoVerticesButTheColourMap) {
  const RunResult result = runOnCamera({"--get-frame-03", "--path", "f3"});
  EXPECT_NE(result.output.find("convertDepthToColor\nconvertDepthToColor finish\n"),
            std::string::npos);
  EXPECT_NE(result.output.find("save color_depth\n"), std::string::npos);
  const raysight::test::PlyFile ply = readPly(folder_ / "f3_pointcloud.ply");
  // The header's vertex count and the size of the body are checked separately, since a header of
  // zero could still be followed by data.
  EXPECT_EQ(ply.declaredVertices, 0u);
  EXPECT_EQ(ply.bodyBytes, 0u);

  const cv::Mat depthColour =
      cv::imread((folder_ / "f3_depth2color1.tiff").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(depthColour.type(), CV_8UC3);
  // The map holds two numbers for each gray pixel, the column and then the row in the colour
  // image. For the pixel at row 1, column 2 they are at 2 * (1 * 40 + 2) = 84 and at 85.
  const std::vector<std::uint16_t> map = device().map();
  const cv::Mat colour(config().rgbHeight, config().rgbWidth, CV_8UC3,
                       const_cast<std::uint8_t*>(device().colour().data()));
  int coloured = 0;
  for (int i = 0; i < config().grayHeight; ++i) {
    for (int j = 0; j < config().grayWidth; ++j) {
      const int u = map[2 * (i * config().grayWidth + j)];
      const int v = map[2 * (i * config().grayWidth + j) + 1];
      // A map value of 0 in either direction counts as not mapped. Those pixels are skipped
      // without checking what colour the file gives them.
      if (LineLaserDevice::depthAt(i, j) > 0 && u > 0 && v > 0) {
        std::uint8_t bgr[3];
        // The row comes first in colourAt, so the map's second number v goes before u. Swapping
        // them would still compile but would look up another pixel.
        LineLaserDevice::colourAt(v, u, bgr);
        EXPECT_EQ(depthColour.at<cv::Vec3b>(i, j), cv::Vec3b(bgr[0], bgr[1], bgr[2]));
        ++coloured;
      }
    }
  }
  EXPECT_GT(coloured, 0);
  const cv::Mat fullColour = cv::imread((folder_ / "f3_color.bmp").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(fullColour.size(), cv::Size(config().rgbWidth, config().rgbHeight));
}

TEST_F(RaysightEndToEnd, Frame03WithMaskKeepsMaskedPointsInTheirColours) {
  // Inside: the left half of the colour image; 254 on the right does not count.
  cv::Mat mask(config().rgbHeight, config().rgbWidth, CV_8UC1, cv::Scalar(254));
  // Columns 0 to 39 are set to 255 and 40 to 79 stay at 254. Only the exact value 255 keeps a
  // point, so a test for "not zero" in the tool would let the right half through.
  mask.colRange(0, config().rgbWidth / 2).setTo(255);
  // No option names the mask: the tool looks for roi.bmp in its working folder, which is where
  // run() starts it.
  ASSERT_TRUE(cv::imwrite((folder_ / "roi.bmp").string(), mask));
  runOnCamera({"--get-frame-03", "--path", "f3"});
  const raysight::test::PlyFile ply = readPly(folder_ / "f3_pointcloud.ply");
  const std::vector<std::uint16_t> map = device().map();
  const CameraCalibParam calibration = device().calibration();
  std::size_t v = 0;
  for (int i = 0; i < config().grayHeight; ++i) {
    for (int j = 0; j < config().grayWidth; ++j) {
      const int u = map[2 * (i * config().grayWidth + j)];
      const int row = map[2 * (i * config().grayWidth + j) + 1];
      const float d = LineLaserDevice::depthAt(i, j);
      const float x = depthFormulaX(j, d, calibration);
      const float y = depthFormulaY(i, d, calibration);
      // The limit u >= 40 repeats the mask written above. The other conditions are the ones that
      // leave a pixel without a vertex even when no mask is involved.
      if (d <= 0 || u <= 0 || row <= 0 || u >= config().rgbWidth / 2 || x == 0 || y == 0) continue;
      ASSERT_LT(v, ply.vertices.size());
      const raysight::test::PlyVertex& vertex = ply.vertices[v++];
      EXPECT_EQ(vertex.x, x);
      EXPECT_EQ(vertex.z, d);
      std::uint8_t bgr[3];
      LineLaserDevice::colourAt(row, u, bgr);
      // The device gives colours as blue, green, red, while the PLY vertex names them, so the
      // order is turned round here.
      EXPECT_EQ(vertex.red, bgr[2]);
      EXPECT_EQ(vertex.green, bgr[1]);
      EXPECT_EQ(vertex.blue, bgr[0]);
    }
  }
  EXPECT_EQ(v, ply.vertices.size());
  EXPECT_GT(v, 0u);
}

TEST_F(RaysightEndToEnd, Frame04FamilyUsesTheRgbView) {
  for (const char* command :
       {"--get-frame-04", "--get-frame-04-hdr", "--get-repetition-frame-04"}) {
    // Drops the six characters of "--get-", so "--get-frame-04-hdr" writes files that begin with
    // "frame-04-hdr". Each command has its own prefix and cannot pass on files left by another.
    const std::string prefix = std::string(command).substr(6);
    // Only the repetition command needs --count; the other two accept it without effect on the
    // checks here.
    const RunResult result = runOnCamera({command, "--path", prefix, "--count", "4"});
    EXPECT_NE(
        result.output.find("depth_input.rows30\ndepth_input.cols40\npointCloud size[40 x 30]\n"),
        std::string::npos)
        << command;
    const cv::Mat rgbDepth = cv::imread((folder_ / (prefix + "_depth_of_rgb_camera.tiff")).string(),
                                        cv::IMREAD_UNCHANGED);
    ASSERT_EQ(rgbDepth.type(), CV_32FC1) << command;
    EXPECT_EQ(std::memcmp(rgbDepth.data, device().rgbDepth().data(), rgbDepth.total() * 4), 0);
    const cv::Mat halfColour =
        cv::imread((folder_ / (prefix + "_color.bmp")).string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(halfColour.size(), cv::Size(40, 30));
    EXPECT_EQ(std::memcmp(halfColour.data, device().halfColour().data(), halfColour.total() * 3),
              0);
    EXPECT_TRUE(fs::exists(folder_ / (prefix + "_depth.tiff")));

    const raysight::test::PlyFile ply = readPly(folder_ / (prefix + "_pointcloud.ply"));
    const CameraCalibParam calibration = device().calibration();
    const float* k = calibration.rgb_camera_intrinsic;
    // The depth image of the RGB view is 40 x 30, half the colour camera's 80 x 60, so focal
    // lengths and centres are halved with it. Using the full values would shift and shrink every
    // point.
    const float fx = k[0] * 0.5f, cx = k[2] * 0.5f, fy = k[4] * 0.5f, cy = k[5] * 0.5f;
    std::size_t v = 0;
    for (int i = 0; i < 30; ++i) {
      for (int j = 0; j < 40; ++j) {
        const float d = LineLaserDevice::rgbDepthAt(i, j);
        const float x = (static_cast<float>(j) - cx) / fx * d;
        const float y = (static_cast<float>(i) - cy) / fy * d;
        if (d <= 0 || x == 0 || y == 0) continue;
        ASSERT_LT(v, ply.vertices.size());
        EXPECT_EQ(ply.vertices[v].x, x);
        EXPECT_EQ(ply.vertices[v].y, y);
        std::uint8_t bgr[3];
        // The half-size image takes every second pixel of the full one: row 3, column 5 comes from
        // row 6, column 10.
        LineLaserDevice::colourAt(2 * i, 2 * j, bgr);
        EXPECT_EQ(ply.vertices[v].red, bgr[2]);
        ++v;
      }
    }
    EXPECT_EQ(v, ply.vertices.size()) << command;
  }
  // Read after the loop, because only one of the three commands sends a mixed HDR setting; the
  // count of 1 below confirms that the other two leave it alone.
  const auto mixed = device().parameters().mixedHdr;
  EXPECT_EQ(mixed.count, 3);
  EXPECT_EQ(mixed.exposures[0], 25000);
  EXPECT_EQ(mixed.exposures[4], 80000);
  EXPECT_EQ(mixed.brightnesses[2], 1023);
  EXPECT_EQ(server_.countOf(Operation::kSetMixedHdr), 1);
  EXPECT_EQ(server_.lastArguments(Operation::kGetRepetitionFrame04),
            (std::vector<std::uint8_t>{4, 0, 0, 0}));
}

TEST_F(RaysightEndToEnd, HdrFileIsWrittenWithDefaultsThenReadAsEdited) {
  // The file does not exist yet, so this run must both create it and send what it created.
  EXPECT_EQ(runOnCamera({"--set-hdr-param", "--path", "hdr_params.xml"}).output, "");
  ASSERT_TRUE(fs::exists(folder_ / "hdr_params.xml"));
  auto hdr = device().parameters().hdr;
  // The stored count is 1 although both lists have five entries: the lists always travel whole,
  // and the count says how many groups are in use.
  EXPECT_EQ(hdr.count, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(hdr.exposures[i], 12000);
  EXPECT_EQ(std::vector<int>(hdr.brightnesses, hdr.brightnesses + 5),
            (std::vector<int>{100, 200, 400, 800, 1023}));

  {
    // The enclosing block ends before the tool runs, and the destructor then closes the file.
    // Without the block the tool could read an incomplete one.
    cv::FileStorage file((folder_ / "hdr_params.xml").string(), cv::FileStorage::WRITE);
    file << "hdr_count" << 3;
    file << "hdr_exposure_list" << intList({1, 2, 3, 4, 5}, 5);
    // 1023 appears three times, which is allowed because only the first three entries must rise:
    // 300, 700, 1023.
    file << "hdr_brightness_list" << intList({300, 700, 1023, 1023, 1023}, 5);
  }
  runOnCamera({"--set-hdr-param", "--path", "hdr_params.xml"});
  hdr = device().parameters().hdr;
  EXPECT_EQ(hdr.count, 3);
  EXPECT_EQ(std::vector<int>(hdr.exposures, hdr.exposures + 5), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(std::vector<int>(hdr.brightnesses, hdr.brightnesses + 5),
            (std::vector<int>{300, 700, 1023, 1023, 1023}));

  // An empty file, as an editor may leave it, is replaced by the defaults.
  std::ofstream(folder_ / "empty.xml").close();
  const RunResult empty = runOnCamera({"--set-hdr-param", "--path", "empty.xml"});
  EXPECT_EQ(empty.output, "");
  // Nothing on standard error shows that the empty file was recognised before OpenCV tried to
  // parse it.
  EXPECT_EQ(empty.errors, "");
  EXPECT_EQ(device().parameters().hdr.count, 1);
  // The three runs each sent their settings once, including the one that started from an empty
  // file.
  EXPECT_EQ(server_.countOf(Operation::kSetHdr), 3);
}

TEST_F(RaysightEndToEnd, HdrFileIsWrittenEvenWhenTheCameraIsUnreachable) {
  // The file is prepared before the connection is tried, so a user can get the default file to
  // edit with no camera present.
  const RunResult result = run({"--set-hdr-param", "--ip", kNoCameraAddress, "--path", "hdr.xml"});
  EXPECT_TRUE(fs::exists(folder_ / "hdr.xml"));
  EXPECT_EQ(result.output, std::string("cannot connect to ") + kNoCameraAddress + " (error -1)\n");
}

// Hand-edited files that cannot be sent as they are: each is named with its problem, and
// the camera is not contacted.
TEST_F(RaysightEndToEnd, HdrFilesThatCannotBeSentAreRefused) {
  // Writes a matrix the way OpenCV stores it in XML, with the shape passed as text so that a case
  // can give the wrong rows, columns or element type.
  const auto matrix = [](const std::string& key, const std::string& shape,
                         const std::string& values) {
    return "<" + key + " type_id=\"opencv-matrix\">" + shape + "<data>" + values + "</data></" +
           key + ">\n";
  };
  const std::string column = "<rows>5</rows><cols>1</cols><dt>i</dt>";
  // The default gives a valid exposure list, so cases about brightness need not repeat it.
  const auto exposures = [&](const std::string& values = "12000 12000 12000 12000 12000") {
    return matrix("hdr_exposure_list", column, values);
  };
  const auto brightnesses = [&](const std::string& values) {
    return matrix("hdr_brightness_list", column, values);
  };
  const auto file = [](const std::string& count, const std::string& lists) {
    return "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hdr_count>" + count + "</hdr_count>\n" +
           lists + "</opencv_storage>\n";
  };
  // Valid for counts 1 to 3, since 100, 200, 1023 rises and later entries need only be in range.
  // In the count cases, then, the count alone is at fault.
  const std::string good = exposures() + brightnesses("100 200 1023 1023 1023");
  struct Case {
    std::string name;
    std::string contents;
    std::string problem;
  };
  // The rows follow the order of the checks: the count, the lists, then the brightness values. In
  // bright.xml the 2000 is also followed by a smaller number, but the range is checked before the
  // order. In nolist.xml both lists are absent and the exposures are named because they are read
  // first.
  const Case cases[] = {
      {"count100.xml", file("100", good), "hdr_count is 100, outside 1 to 5"},
      {"count0.xml", file("0", good), "hdr_count is 0, outside 1 to 5"},
      {"real.xml", file("2.5", good), "hdr_count is not an integer"},
      {"bright.xml", file("3", exposures() + brightnesses("100 200 2000 1023 1023")),
       "brightness 3 is 2000, outside 0 to 1023"},
      {"negative.xml", file("2", exposures() + brightnesses("-1 200 400 800 1023")),
       "brightness 1 is -1, outside 0 to 1023"},
      {"order.xml", file("3", exposures() + brightnesses("300 200 1023 1023 1023")),
       "brightness 2 (200) does not increase over brightness 1 (300)"},
      {"row.xml",
       file("2", exposures() + matrix("hdr_brightness_list",
                                      "<rows>1</rows><cols>5</cols><dt>i</dt>", "1 2 3 4 5")),
       "hdr_brightness_list is a 1 x 5 32S matrix; it must be 5 rows, 1 column of integers"},
      {"floats.xml",
       file("2",
            matrix("hdr_exposure_list", "<rows>5</rows><cols>1</cols><dt>f</dt>", "1 2 3 4 5") +
                brightnesses("100 200 1023 1023 1023")),
       "hdr_exposure_list is a 5 x 1 32F matrix"},
      {"sequence.xml",
       file("2", exposures() + "<hdr_brightness_list>100 200 400 800 1023</hdr_brightness_list>\n"),
       "hdr_brightness_list is not a matrix"},
      {"nolist.xml", file("2", ""), "hdr_exposure_list is missing"},
      {"broken.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hdr_count>",
       "cannot be parsed ("},
  };
  for (const Case& testCase : cases) {
    std::ofstream(folder_ / testCase.name) << testCase.contents;
    const RunResult result = runOnCamera({"--set-hdr-param", "--path", testCase.name});
    const std::string expected =
        "HDR settings not sent: " + testCase.name + ": " + testCase.problem;
    // Compared as a prefix, because some expected texts stop before the advice at the end of the
    // message or before the parser's own words.
    EXPECT_EQ(result.output.rfind(expected, 0), 0u) << result.output;
    // Exactly one newline means one line for each problem, even when the description comes from
    // OpenCV's parser.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    EXPECT_EQ(result.output.find("OpenCV"), std::string::npos) << result.output;
  }
  // Checked after the loop, since a single contact in any of the cases would make it fail.
  EXPECT_FALSE(connected());
}

TEST_F(RaysightEndToEnd, FailedCaptureWritesNoFiles) {
  server_.setFaults({/*refuseCaptures=*/true, /*dropCaptures=*/false, {}, {}});
  for (const char* command : {"--get-frame-01", "--get-frame-03", "--get-frame-04", "--get-raw-01",
                              "--get-raw-optional"}) {
    // --model is there for --get-raw-optional, which needs it; the same argument list then serves
    // every command in the loop.
    const RunResult result = runOnCamera({command, "--path", "out", "--model", "0"});
    EXPECT_EQ(result.output, "capture failed (error -3), no files written\n") << command;
  }
  EXPECT_TRUE(fs::is_empty(folder_.path()));

  // A link that drops mid-capture is reported by the library's callback.
  server_.setFaults({/*refuseCaptures=*/false, /*dropCaptures=*/true, {}, {}});
  const RunResult dropped = runOnCamera({"--get-frame-01", "--path", "out"});
  // The error number tells the two failures apart: -3 when the camera refuses the capture, -1 when
  // the link is lost. The first line comes from the callback, before the tool's own message.
  EXPECT_EQ(dropped.output, "Network dropped!\ncapture failed (error -1), no files written\n");
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

// A camera that refuses one call: the tool names the operation and the library's result,
// and prints no value. Each row refuses only its own operation.
TEST_F(RaysightEndToEnd, RefusedCallsAreNamedWithTheirResultAndPrintNoValue) {
  // Forty whole numbers make a complete calibration file, so --set-calib-param gets as far as
  // sending it. They are echoed as "0" to "39", one to a line, and that echo comes before the
  // error in the expected output.
  std::ofstream calibration(folder_ / "calib.txt");
  for (int i = 0; i < 40; ++i) calibration << i << "\n";
  calibration.close();
  std::string calibrationEcho;
  for (int i = 0; i < 40; ++i) calibrationEcho += std::to_string(i) + "\n";
  struct Case {
    Operation refused;
    std::vector<std::string> arguments;
    std::string expectedOutput;
  };
  // Every value here passes the tool's own checks, gain 5000 included, so that the refusal can
  // come only from the camera. Each message differs, which shows that the tool names the operation
  // that failed.
  const Case cases[] = {
      {Operation::kSetExposure,
       {"--set-camera-exposure-param", "--exposure", "12000"},
       "set camera exposure failed (error -3)\n"},
      {Operation::kGetExposure,
       {"--get-camera-exposure-param"},
       "get camera exposure failed (error -3)\n"},
      {Operation::kSetGain,
       {"--set-camera-gain", "--gain", "5000"},
       "set camera gain failed (error -3)\n"},
      {Operation::kGetGain, {"--get-camera-gain"}, "get camera gain failed (error -3)\n"},
      {Operation::kSetGamma,
       {"--set-camera-gamma", "--gamma", "0.5"},
       "set camera gamma failed (error -3)\n"},
      {Operation::kGetGamma, {"--get-camera-gamma"}, "get camera gamma failed (error -3)\n"},
      {Operation::kSetGenerateBrightness,
       {"--set-brightness-param", "--model", "1", "--exposure", "9000"},
       "set brightness param failed (error -3)\n"},
      {Operation::kGetGenerateBrightness,
       {"--get-brightness-param"},
       "get brightness param failed (error -3)\n"},
      {Operation::kSetHdr,
       {"--set-hdr-param", "--path", "hdr.xml"},
       "set HDR param failed (error -3)\n"},
      {Operation::kSetCalibration,
       {"--set-calib-param", "--path", "calib.txt"},
       calibrationEcho + "set calibration failed (error -3)\n"},
      {Operation::kGetCalibration,
       {"--get-calib-param", "--path", "out.txt"},
       "get calibration failed (error -3), out.txt not written\n"},
      {Operation::kGetRawDataOptionalInfo,
       {"--get-raw-optional-info"},
       "get raw optional info failed (error -3)\n"},
      {Operation::kGetGrayResolution,
       {"--get-raw-01", "--path", "raw"},
       "could not read the gray camera resolution (error -3), no files written\n"},
  };
  for (const Case& testCase : cases) {
    // Starts from no faults in each round, so the refusal of the previous row does not carry over.
    LineLaserFaults faults;
    faults.refused = {testCase.refused};
    server_.setFaults(faults);
    EXPECT_EQ(runOnCamera(testCase.arguments).output, testCase.expectedOutput)
        << testCase.arguments[0];
    // A refused call ends the command early; it still says goodbye.
    EXPECT_EQ(server_.countOf(Operation::kDisconnect), server_.countOf(Operation::kHello))
        << testCase.arguments[0];
  }
  // A refused read must not leave an empty calibration file, nor a folder made for images that
  // never came.
  EXPECT_FALSE(fs::exists(folder_ / "out.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "raw"));
  // The values sent were refused, so nothing changed in the camera.
  EXPECT_EQ(device().parameters().gain, 1.0f);

  // A refused mixed HDR is reported; the capture goes ahead.
  LineLaserFaults faults;
  faults.refused = {Operation::kSetMixedHdr};
  server_.setFaults(faults);
  const RunResult hdr = runOnCamera({"--get-frame-04-hdr", "--path", "f4"});
  // Only the start is compared: the warning comes first and the normal list of saved files follows
  // directly after it.
  EXPECT_EQ(
      hdr.output.rfind("set mixed HDR param failed (error -3)\nsave depth: f4_depth.tiff\n", 0), 0u)
      << hdr.output;
}

// A malformed reply on a healthy link is a protocol error, not a dropped network.
TEST_F(RaysightEndToEnd, MalformedRepliesAreProtocolErrors) {
  LineLaserFaults faults;
  faults.malformedReplies = {Operation::kGetGain, Operation::kGetFrame01};
  server_.setFaults(faults);
  // -4 stands apart from the -3 of a refusal and the -1 of a lost link, and "Network dropped!"
  // must not appear in either output.
  EXPECT_EQ(runOnCamera({"--get-camera-gain"}).output, "get camera gain failed (error -4)\n");
  EXPECT_EQ(runOnCamera({"--get-frame-01", "--path", "f"}).output,
            "capture failed (error -4), no files written\n");
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  // The link stayed up: each run still said goodbye.
  EXPECT_EQ(server_.countOf(Operation::kDisconnect), 2);
}

// A camera without a colour camera serves the gray commands; the colour ones say why not.
TEST(RaysightGrayOnlyCamera, GrayCommandsWorkAndColourCommandsFailClearly) {
  // A colour size of 0 x 0 is how the emulator is told that there is no colour camera. The
  // fixture's camera has one, so this test stands outside it and builds its own server, folder and
  // run helper.
  LineLaserServer server(LineLaserConfig{40, 30, 0, 0});
  const std::string ip = pavex::emulator::line_laser::startOnFreeLoopbackAddress(server);
  ASSERT_FALSE(ip.empty());
  TemporaryFolder folder;
  const auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--ip", ip});
    RunResult result = raysight::test::runProgram(RAYSIGHT_BINARY, arguments, folder.path());
    EXPECT_EQ(result.exitStatus, 0) << arguments[0];
    return result;
  };
  EXPECT_EQ(run({"--get-frame-01", "--path", "frame"}).output,
            "save depth: frame_depth.tiff\nsave brightness: frame_brightness.bmp\n"
            "depth_input.rows30\ndepth_input.cols40\nSave pointsframe_pointcloud.ply");
  expectGrayFrame(folder / "frame", server.device());
  for (const char* command : {"--get-frame-03", "--get-frame-04", "--get-raw-03"}) {
    // The colour resolution is asked for before the capture, so these commands end before writing
    // anything, even the gray images they could have saved.
    EXPECT_EQ(run({command, "--path", "colour"}).output,
              "could not read the colour camera resolution (error -5), no files written\n")
        << command;
  }
  EXPECT_FALSE(fs::exists(folder / "colour"));
  EXPECT_FALSE(fs::exists(folder / "colour_depth.tiff"));
}

// Files that cannot be written are named with the reason; none is announced as saved.
TEST_F(RaysightEndToEnd, FilesThatCannotBeWrittenAreNamedAndNotAnnounced) {
  // Frame commands do not create missing folders. Each file is tried and reported on its own, so a
  // failure on the depth image does not keep the others from being attempted.
  RunResult result = runOnCamera({"--get-frame-01", "--path", "no/such/dir/f"});
  EXPECT_EQ(result.output,
            "cannot write no/such/dir/f_depth.tiff: No such file or directory\n"
            "cannot write no/such/dir/f_brightness.bmp: No such file or directory\n"
            "depth_input.rows30\ndepth_input.cols40\n"
            "Save points Error: cannot write no/such/dir/f_pointcloud.ply: No such file or "
            "directory\n");
  for (const char* command :
       {"--get-raw-01", "--get-raw-02", "--get-raw-03", "--get-raw-optional", "--get-frame-test"}) {
    result = runOnCamera({command, "--path", "no/such/dir", "--model", "0"});
    // The missing parent no/such is not created either, so making the folder fails as a whole. The
    // search is for a part of the output because --get-frame-test prints its own file messages as
    // well.
    EXPECT_NE(result.output.find("cannot create directory no/such/dir: No such file or directory, "
                                 "no images written\n"),
              std::string::npos)
        << command << ": " << result.output;
    // One message about the folder is enough: no image may be named after that, whether as saved
    // or as failed.
    EXPECT_EQ(result.output.find("phase"), std::string::npos) << command;
  }
  EXPECT_TRUE(fs::is_empty(folder_.path()));

  // A full disk: files that lead to /dev/full.
  fs::create_directory(folder_ / "raw");
  // On Linux /dev/full opens normally and then fails each write with "No space left on device".
  // This exercises an error that appears only while writing or closing, after a successful open.
  fs::create_symlink("/dev/full", folder_ / "raw/phase07.bmp");
  fs::create_symlink("/dev/full", folder_ / "full_depth.tiff");
  fs::create_symlink("/dev/full", folder_ / "full_pointcloud.ply");
  result = runOnCamera({"--get-raw-01", "--path", "raw"});
  EXPECT_EQ(result.output, "cannot write raw/phase07.bmp: No space left on device\n");
  // One image that cannot be written does not end the series: the last one is still there.
  EXPECT_TRUE(fs::exists(folder_ / "raw/phase35.bmp"));
  result = runOnCamera({"--get-frame-01", "--path", "full"});
  EXPECT_EQ(result.output,
            "cannot write full_depth.tiff: No space left on device\n"
            "save brightness: full_brightness.bmp\n"
            "depth_input.rows30\ndepth_input.cols40\n"
            "Save points Error: cannot write full_pointcloud.ply: No space left on device\n");
  result = runOnCamera({"--get-calib-param", "--path", "/dev/full"});
  EXPECT_EQ(result.output, "cannot write /dev/full: No space left on device\n");
  // The link itself must survive, so a failed write neither deletes the path nor replaces it with
  // a new file.
  EXPECT_TRUE(fs::is_symlink(folder_ / "full_pointcloud.ply"));
}

// Normal runs leave standard error to us; a PLY without vertices says why.
TEST_F(RaysightEndToEnd, NormalRunsKeepOpenCvQuietAndSayWhyAPointCloudIsEmpty) {
  RunResult result = runOnCamera({"--set-hdr-param", "--path", "hdr_params.xml"});
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  result = runOnCamera({"--get-frame-03", "--path", "f3"});
  EXPECT_EQ(result.errors, "");
  // The reason comes before the point cloud's own lines, so a reader learns of the missing mask
  // before seeing a file without vertices.
  EXPECT_NE(result.output.find("save brightness: f3_brightness.bmp\n"
                               "no ./roi.bmp: every point is masked\n"
                               "depth_input.rows30\n"),
            std::string::npos)
      << result.output;

  // A mask of another size than the colour image is named, and still used.
  ASSERT_TRUE(
      cv::imwrite((folder_ / "roi.bmp").string(), cv::Mat(10, 20, CV_8UC1, cv::Scalar(255))));
  result = runOnCamera({"--get-frame-03", "--path", "small"});
  // OpenCV builds the mask as 10 rows by 20 columns, while the message gives width first, hence
  // "20 x 10".
  EXPECT_NE(result.output.find("./roi.bmp is 20 x 10, not the colour image's 80 x 60: points "
                               "mapped outside it are masked\n"),
            std::string::npos)
      << result.output;
  // Points that map to the first 20 columns and 10 rows are kept, so the small mask was applied
  // and not thrown away.
  EXPECT_GT(readPly(folder_ / "small_pointcloud.ply").declaredVertices, 0u);
  // Replaces the valid mask with plain text, so that the file exists but cannot be decoded; this
  // must give another message than a missing file.
  std::ofstream(folder_ / "roi.bmp") << "not an image";
  result = runOnCamera({"--get-frame-03", "--path", "bad"});
  EXPECT_NE(result.output.find("./roi.bmp cannot be read as an image: every point is masked\n"),
            std::string::npos)
      << result.output;
}

// Under a GBK locale, and a plain zh_CN one (GB2312), the help is written in that character
// set with no UTF-8 left; each locale is compiled into the test's folder.
TEST_F(RaysightEndToEnd, HelpIsWrittenInTheLocalesChineseCharacterSet) {
  struct Case {
    const char* charset;
    std::vector<std::string> shown;
  };
  const std::string frame01 =
      "1.Get Frame 01: \xB2\xC9\xBC\xAF\xB2\xA2\xB1\xA3\xB4\xE6";  // 采集并保存
  // The GB2312 text is split before "10000us" because a hex escape takes in every hex digit that
  // follows it, so the digits would otherwise become part of \xA8. In the GBK row the escape is
  // followed by "S", which is no hex digit, and needs no split.
  const Case cases[] = {
      {"GBK", {frame01, "\xA1\xB0Set Camera Exposure Param\xA1\xB1"}},
      {"GB2312",
       {frame01,
        "\xA3\xA8"
        "10000us - 100000us\xA3\xA9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    const auto locale = pavex::test_support::compiledLocale(folder_.path(), "zh_CN", c.charset);
    // Where the locale cannot be built the test is skipped, not failed. The skip returns from the
    // whole test, so later character sets are not tried either.
    if (!locale) GTEST_SKIP() << "localedef cannot build zh_CN." << c.charset << " here";
    // Calls runProgram directly because run() has no way to pass a locale.
    const RunResult result =
        raysight::test::runProgram(RAYSIGHT_BINARY, {}, folder_.path(), *locale);
    EXPECT_EQ(result.output.rfind("\n_VERSION_\n\nExamples:\n\n", 0), 0u);
    for (const std::string& text : c.shown) {
      EXPECT_NE(result.output.find(text), std::string::npos) << text;
    }
    // This source is UTF-8, so the search looks for the unconverted bytes; finding them would mean
    // that part of the text bypassed the conversion.
    EXPECT_EQ(result.output.find("采集"), std::string::npos);
  }
}

}  // namespace
