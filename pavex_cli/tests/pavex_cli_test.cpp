// pavex end to end: the program run as a child process against an emulated camera on a
// loopback address of its own, its exit status, messages and files checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/test_support/child_process.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using pavex::emulator::CommandServer;
using pavex::protocol::CommandCode;
using pavex::test_support::ProgramRun;

// No emulated camera serves here: they take addresses 127.0.x.y.
constexpr char kNobodyServes[] = "127.255.255.254";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The names are sorted because a directory is listed in no particular order, and the tests compare
// whole lists. Subfolders are named but not entered.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// "element vertex N" of a PLY, or "POINTS N" of a PCD; -1 when missing.
long declaredPoints(const fs::path& file, const std::string& key) {
  const std::string bytes = pavex::test_support::readWholeFile(file);
  // The key must begin a line and be followed by a space, so it is not found inside a longer word.
  // The 2 added below skips that newline and space, and stol stops at the end of the digits:
  // "element vertex 16000" gives 16000.
  const auto at = bytes.find("\n" + key + " ");
  if (at == std::string::npos) return -1;
  return std::stol(bytes.substr(at + key.size() + 2));
}

// `text` starts with `shape`, where each 'd' stands for a digit.
bool hasShape(const std::string& text, const std::string& shape) {
  // A shorter text is refused before it is indexed; text beyond the end of the shape is ignored.
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    // At a 'd' a digit is required, elsewhere the very same character. A shape therefore cannot
    // ask for a literal letter d.
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// The matrix must hold 32-bit floats, as at<float> does not convert; the capture test asserts the
// type before calling this. Zero, NaN and infinite values do not count as depth.
int validDepths(const cv::Mat& depth) {
  int count = 0;
  for (int i = 0; i < depth.rows; ++i) {
    for (int j = 0; j < depth.cols; ++j) {
      const float d = depth.at<float>(i, j);
      count += d != 0 && std::isfinite(d);
    }
  }
  return count;
}

// The order of the members matters: the device is made from the configuration and the server from
// the device, and they are destroyed the other way round. Tests change files and camera settings
// freely because the next test gets new ones.
class PavexCli : public ::testing::Test {
 protected:
  // A failed assertion in SetUp skips the test body, which uses server_ without checking it.
  void SetUp() override { ASSERT_TRUE(server_) << "no free loopback address"; }

  // Paths given to the program are relative to the temporary folder, its working directory. The
  // arguments are taken by value because the program's path is put in front of them.
  ProgramRun pavex(std::vector<std::string> args) {
    args.insert(args.begin(), PAVEX_PROGRAM);
    return pavex::test_support::runProgram(args, folder_.path());
  }
  const std::string& ip() const { return server_->ip(); }

  // Gray and colour resolutions differ so that the image size shows which mode was taken.
  pavex::emulator::CameraConfig config_ = [] {
    pavex::emulator::CameraConfig config;
    config.gray = {160, 100};
    config.rgb = {200, 124};
    return config;
  }();
  pavex::emulator::CameraDevice device_{config_};
  std::unique_ptr<CommandServer> server_ = CommandServer::startOnFreeLoopback(device_);
  pavex::test_support::TemporaryFolder folder_;
};

TEST_F(PavexCli, HelpOnTheCommandAndEverySubcommand) {
  // The capture case has a count that is no number before --help: help wins over a wrong value.
  // Short and long forms must behave alike.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"discover", "--help"},
      {"info", "--help"},
      {"capture", "--help"},
      {"capture", ip(), "--count", "x", "--help"},
      {"get", "-h"},
      {"set", "--help"},
#ifdef PAVEX_CLI_WITH_RECORD
      {"record", "--help"},
#endif
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const ProgramRun run = pavex(args);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(contains(run.output, "usage: pavex")) << run.output;
    // With a subcommand the usage must be that of the subcommand, so "info --help" has to print
    // "usage: pavex info".
    if (args.size() > 1) {
      EXPECT_TRUE(contains(run.output, "usage: pavex " + args[0])) << run.output;
    }
    EXPECT_EQ(run.errors, "");
  }
  EXPECT_TRUE(contains(pavex({"--help"}).output, "capture"));
  EXPECT_TRUE(contains(pavex({"set", "--help"}).output, "exposure"));
  // The capture case above could have made an output folder; an empty directory shows that help
  // ended the run before that.
  EXPECT_TRUE(entriesOf(folder_.path()).empty()) << "help writes nothing";
}

TEST_F(PavexCli, AWrongCommandLineGivesTheUsageAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // "2x" starts with a number and must still be refused as a whole, and one bad entry spoils the
  // list "tiff,jpg". "-1" after --exposures is read as its value, not as an option. After "--" the
  // words --mode and --help are plain arguments, so they are reported as unexpected.
  const Case cases[] = {
      {{}, "usage: pavex COMMAND"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"info"}, "missing IP"},
      {{"info", ip(), "extra"}, "unexpected argument \"extra\""},
      {{"discover", "--jsn"}, "unknown option --jsn"},
      {{"capture", ip(), "--bogus"}, "unknown option --bogus"},
      {{"capture", ip(), "--count"}, "--count needs a value"},
      {{"capture", ip(), "--count", "0"}, "--count takes a whole number from 1"},
      {{"capture", ip(), "--count", "2x"}, "not \"2x\""},
      {{"capture", ip(), "--mode", "3"}, "--mode takes a whole number from 0 to 2"},
      {{"capture", ip(), "--exposures", "-1"}, "--exposures takes"},
      {{"capture", ip(), "--format", "tiff,jpg"}, "not \"jpg\""},
      {{"capture", ip(), "--mode", "1", "--mode", "2"}, "--mode is given twice"},
      {{"get", ip(), "brightness"}, "unknown setting \"brightness\""},
      {{"set", ip(), "exposure"}, "missing VALUE"},
      {{"set", ip(), "shutter", "1"}, "unknown setting \"shutter\""},
      {{"capture", ip(), "--", "--mode"}, "unexpected argument \"--mode\""},
      {{"info", "--", ip(), "--help"}, "unexpected argument \"--help\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramRun run = pavex(c.args);
    // Status 2 is for a wrong command line and 1 for a run that failed. The message and the usage
    // go to standard error, so a script reading standard output gets nothing.
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(contains(run.errors, c.message)) << run.errors;
    EXPECT_TRUE(contains(run.errors, "usage: pavex")) << run.errors;
    EXPECT_EQ(run.output, "");
  }
  EXPECT_TRUE(entriesOf(folder_.path()).empty()) << "nothing written, no folder made";
  // Many of the cases carry the address of a camera that would answer, so this shows that the
  // arguments are checked before connecting.
  EXPECT_TRUE(server_->requests().empty()) << "the camera was not contacted";
}

TEST_F(PavexCli, AnUnreachableCameraIsNamedAndNoFolderIsMade) {
  // get is tried both for the whole list and for one setting, and set with a value in range, so
  // that the connection is what fails.
  const std::vector<std::vector<std::string>> cases = {
      {"info", kNobodyServes},
      {"get", kNobodyServes},
      {"get", kNobodyServes, "gain"},
      {"set", kNobodyServes, "gain", "2"},
      {"capture", kNobodyServes, "--out", "frames"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const ProgramRun run = pavex(args);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.errors, "cannot reach the camera at " + std::string(kNobodyServes)))
        << run.errors;
    EXPECT_EQ(run.output, "");
  }
  // The capture case named this folder; it must not be left behind empty when the camera could not
  // be reached.
  EXPECT_FALSE(fs::exists(folder_ / "frames"));
}

TEST_F(PavexCli, InfoPrintsTheDeviceFactsFirstAndTheSettings) {
  const ProgramRun run = pavex({"info", ip()});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  // rfind with position 0 can match only at the start, so a result of 0 means that the output
  // begins with this line.
  EXPECT_EQ(run.output.rfind("camera:             " + ip() + "\n", 0), 0u)
      << "the tool's output comes first, no library log line before it:\n"
      << run.output;
  // The spaces are part of the comparison, so the alignment of the columns is checked too. The
  // intrinsic matrix is printed row by row; its centre, 80 and 50, is half of the 160 x 100 gray
  // resolution.
  for (const char* line :
       {"firmware:           PVX-FW 2.7.1\n", "MAC address:        02:50:56:45:58:01\n",
        "gray resolution:    160 x 100\n", "colour resolution:  200 x 124\n",
        "  intrinsic (3 x 3):   120 0 80 0 120 50 0 0 1\n",
        "  exposure                  12000 us\n", "  confidence                0.3\n",
        "  hdr                       none\n"}) {
    EXPECT_TRUE(contains(run.output, line)) << line;
  }
  EXPECT_FALSE(contains(run.output, "[default]"));
  EXPECT_EQ(run.errors, "");
}

TEST_F(PavexCli, SetThenGetByNameAndRefusals) {
  struct Case {
    std::string name, value, printed;
    CommandCode setter;
  };
  // `printed` is what set echoes and `value` what get must return. They differ for exposure: set
  // prints "30000 us", get a bare "30000" that can be passed to set again.
  const Case cases[] = {
      {"gain", "2.5", "2.5", CommandCode::kSetParamCameraGain},
      {"rgb-auto-exposure", "off", "off", CommandCode::kSetParamRGBCameraUseAutoExposure},
      {"smoothing", "4", "4", CommandCode::kSetParamBilateralFilter},
      {"hdr", "1000:200,3000:500", "1000:200,3000:500", CommandCode::kSetParamMixedHdr},
      {"exposure", "30000", "30000 us", CommandCode::kSetParamCameraExposure}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun set = pavex({"set", ip(), c.name, c.value});
    EXPECT_EQ(set.exitStatus, 0) << set.errors;
    EXPECT_EQ(set.output, c.name + " = " + c.printed + "\n");
    // The camera takes the value after the client is done sending it.
    ASSERT_TRUE(server_->waitForRequests(c.setter, 1, std::chrono::seconds(10)));
    const ProgramRun get = pavex({"get", ip(), c.name});
    EXPECT_EQ(get.exitStatus, 0) << get.errors;
    EXPECT_EQ(get.output, c.value + "\n");
  }
  // The list must show the gain set first in the loop, unchanged by the later sets, next to a
  // setting that this test leaves alone.
  const ProgramRun all = pavex({"get", ip()});
  EXPECT_EQ(all.exitStatus, 0);
  EXPECT_TRUE(contains(all.output, "  gain                      2.5\n")) << all.output;
  EXPECT_TRUE(contains(all.output, "  radius-filter-min-points  0\n")) << all.output;

  // A negative number is a value, refused by its range; "--" ends the options.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"set", ip(), "gamma", "3"},
                                               {"set", ip(), "gamma", "-1"},
                                               {"set", ip(), "gamma", "-0.5"},
                                               {"set", "--", ip(), "gamma", "-1"}}) {
    // The last argument is the value in all four cases, so the message can be built from it:
    // "-0.5" must be quoted as it was typed.
    const ProgramRun outside = pavex(args);
    EXPECT_EQ(outside.exitStatus, 2);
    EXPECT_TRUE(contains(outside.errors, "gamma: \"" + args.back() + "\" is outside 0.1 to 2"))
        << outside.errors;
  }
  // The range is checked by the program itself: none of the refused values reached the camera.
  EXPECT_TRUE(server_->requestsFor(CommandCode::kSetParamCameraGamma).empty());

  // The fault makes the camera answer the next gain with an error code. The value 3 passes the
  // program's own check, so the refusal comes from the camera and the status is 1 instead of 2.
  pavex::emulator::Fault rejected;
  rejected.replyCode = 20000002;
  server_->injectFault(CommandCode::kSetParamCameraGain, rejected);
  const ProgramRun refused = pavex({"set", ip(), "gain", "3"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_TRUE(contains(refused.errors, "the camera at " + ip() + " refused gain = 3"))
      << refused.errors;
  EXPECT_TRUE(contains(refused.errors, "(result -3)")) << refused.errors;
  EXPECT_EQ(refused.output, "");
}

TEST_F(PavexCli, CaptureWritesEveryFormatOfEveryModeAndPrintsIt) {
  // Indexed by mode: 0 has the gray size, 2 the colour size, and 1 half the colour size, 100 x 62.
  const cv::Size sizes[] = {{160, 100}, {100, 62}, {200, 124}};
  // The three modes write into the same nested folder, which the first run has to create. File
  // numbers start at 1 for each mode, so the names do not collide.
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    const ProgramRun run = pavex({"capture", ip(), "--mode", std::to_string(mode), "--count", "2",
                                  "--format", "tiff,png,ply,pcd", "--out", "out/frames"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "") << "no progress bar when standard error is no terminal";
    int frames = 0;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      // The lines about written files are skipped here and checked by name below.
      if (line.rfind("frame ", 0) != 0) continue;
      ++frames;
      const std::string expected = "frame " + std::to_string(frames) + "/2: mode " +
                                   std::to_string(mode) + ", " + std::to_string(sizes[mode].width) +
                                   " x " + std::to_string(sizes[mode].height) + ", ";
      EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
      // The host's receive time in UTC, milliseconds always with three digits.
      const auto received = line.find("received ");
      ASSERT_NE(received, std::string::npos) << line;
      // "received " is 9 characters long, so the comparison starts at the year. The rest of the
      // line, the time taken, varies and is left out of the shape.
      EXPECT_TRUE(hasShape(line.substr(received + 9), "dddd-dd-ddTdd:dd:dd.dddZ in ")) << line;
    }
    EXPECT_EQ(frames, 2) << run.output;
    for (int index = 1; index <= 2; ++index) {
      const std::string stem =
          "out/frames/mode" + std::to_string(mode) + "_000" + std::to_string(index);
      for (const std::string& file :
           {stem + "_depth.tiff (depth)", stem + "_image.png (image)",
            stem + "_depth_colour.png (depth colour map)", stem + "_points.ply (points)",
            stem + "_points.pcd (points)"}) {
        EXPECT_TRUE(contains(run.output, "  wrote " + file + "\n")) << file;
      }
      const cv::Mat depth =
          cv::imread((folder_ / (stem + "_depth.tiff")).string(), cv::IMREAD_UNCHANGED);
      // A missing file would give an empty matrix of another type and stop here, before
      // validDepths reads it as floats.
      ASSERT_EQ(depth.type(), CV_32FC1);
      EXPECT_EQ(depth.size(), sizes[mode]);
      const cv::Mat image =
          cv::imread((folder_ / (stem + "_image.png")).string(), cv::IMREAD_UNCHANGED);
      EXPECT_EQ(image.size(), sizes[mode]);
      // Mode 0 gives a one-channel gray image, modes 1 and 2 a colour image.
      EXPECT_EQ(image.channels(), mode == 0 ? 1 : 3);
      const cv::Mat colours = cv::imread((folder_ / (stem + "_depth_colour.png")).string());
      EXPECT_EQ(colours.rows, sizes[mode].height);
      EXPECT_GT(colours.cols, sizes[mode].width) << "room for the scale bar";
      // The depth image is the measure for both point files: a pixel with valid depth must become
      // one point, and pixels without depth must be left out.
      const int valid = validDepths(depth);
      EXPECT_GT(valid, 0);
      EXPECT_EQ(declaredPoints(folder_ / (stem + "_points.ply"), "element vertex"), valid);
      EXPECT_EQ(declaredPoints(folder_ / (stem + "_points.pcd"), "POINTS"), valid);
    }
  }
  // The gray view of this scene has depth everywhere: the centre row and column are kept.
  EXPECT_EQ(declaredPoints(folder_ / "out/frames/mode0_0001_points.ply", "element vertex"),
            160 * 100);
}

TEST_F(PavexCli, CaptureTakesHdrFramesAndOnlyTheFormatsAsked) {
  const ProgramRun run =
      pavex({"capture", ip(), "--exposures", "3", "--format", "tiff", "--out", "hdr"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  // Three exposures make one HDR request for the frame, not three requests, and the plain frame
  // command is not used at all.
  EXPECT_EQ(server_->requestsFor(CommandCode::kGetFrame01HDR).size(), 1u);
  EXPECT_TRUE(server_->requestsFor(CommandCode::kGetFrame01).empty());
  // The whole list is compared, so an additional image or point file would fail the test.
  EXPECT_EQ(entriesOf(folder_ / "hdr"), std::vector<std::string>{"mode0_0001_depth.tiff"});
}

TEST_F(PavexCli, ASecondCaptureIntoAFolderNumbersOnAndKeepsTheFirst) {
  // The lambda returns the output, and ASSERT macros work only in functions returning void, hence
  // EXPECT.
  const auto capture = [&](const std::string& mode) {
    const ProgramRun run =
        pavex({"capture", ip(), "--mode", mode, "--count", "2", "--format", "tiff", "--out", "o"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    return run.output;
  };
  capture("0");
  // The second file is replaced by plain text, so a later capture that overwrote it would be seen
  // when it is read back at the end. The numbering has to go on from 0002 even though the content
  // is no image.
  folder_.write("o/mode0_0002_depth.tiff", "the first capture's second frame");
  const std::string second = capture("0");
  EXPECT_TRUE(contains(second, "wrote o/mode0_0003_depth.tiff")) << second;
  EXPECT_TRUE(contains(second, "wrote o/mode0_0004_depth.tiff")) << second;
  capture("1");  // numbered by mode
  EXPECT_EQ(entriesOf(folder_ / "o"),
            (std::vector<std::string>{"mode0_0001_depth.tiff", "mode0_0002_depth.tiff",
                                      "mode0_0003_depth.tiff", "mode0_0004_depth.tiff",
                                      "mode1_0001_depth.tiff", "mode1_0002_depth.tiff"}));
  EXPECT_EQ(folder_.read("o/mode0_0002_depth.tiff"), "the first capture's second frame");
}

TEST_F(PavexCli, CaptureFailuresNameWhatFailedAndLeaveNoFolder) {
  // With a file in the place of the parent folder, plain/frames cannot be created whatever rights
  // the user has.
  folder_.write("plain", "a file");
  const ProgramRun unwritable = pavex({"capture", ip(), "--out", "plain/frames"});
  EXPECT_EQ(unwritable.exitStatus, 1);
  EXPECT_TRUE(contains(unwritable.errors, "plain/frames")) << unwritable.errors;

  pavex::emulator::Fault broken;
  // The camera takes the request and then drops the connection, so the program gets as far as
  // asking for frame 1 and fails there. The output folder must therefore not be made before a
  // frame has arrived.
  broken.dropConnection = true;
  server_->injectFault(CommandCode::kGetFrame01, broken);
  const ProgramRun failed = pavex({"capture", ip(), "--out", "frames"});
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_TRUE(contains(failed.errors, "frame 1 from the camera at " + ip() + " failed"))
      << failed.errors;
  EXPECT_FALSE(fs::exists(folder_ / "frames")) << "no folder without something to write";
}

// Under `script` standard error is a terminal: the bar shows for more than one frame only.
TEST_F(PavexCli, AProgressBarOnATerminalForMoreThanOneFrame) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script to make a terminal";
  const auto onTerminal = [&](const std::string& count) {
    const std::string command = std::string(PAVEX_PROGRAM) + " capture " + ip() + " --count " +
                                count + " --format tiff --out out";
    // The options keep `script` quiet, return the command's exit status and name the command;
    // /dev/null takes the transcript. On a terminal both output streams arrive together, so the
    // bar is looked for in `output`.
    return pavex::test_support::runProgram({"/usr/bin/script", "-qec", command, "/dev/null"},
                                           folder_.path());
  };
  const ProgramRun three = onTerminal("3");
  EXPECT_EQ(three.exitStatus, 0) << three.output;
  EXPECT_TRUE(contains(three.output, "] 3/3 frames")) << three.output;
  // This run writes into the folder the first one filled and is numbered on from there; what
  // counts here is that no bar is drawn.
  const ProgramRun one = onTerminal("1");
  EXPECT_EQ(one.exitStatus, 0) << one.output;
  EXPECT_FALSE(contains(one.output, "frames\r")) << one.output;
  EXPECT_FALSE(contains(one.output, "1/1 frames")) << one.output;
}

}  // namespace
