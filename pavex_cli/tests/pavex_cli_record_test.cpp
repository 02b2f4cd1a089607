// pavex record end to end: a recording of an emulated camera, replayed by the emulated camera
// program, gives the same frames to `pavex capture`; failures name what failed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/recording/recorder.h"
#include "pavex/test_support/child_process.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using pavex::test_support::ProgramRun;
using pavex::test_support::RunningProgram;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The replaying camera program on the first free address of 127.0.<octet>.x.
std::unique_ptr<RunningProgram> startReplay(const fs::path& folder, std::string& ip) {
  for (int host = 2; host < 255; ++host) {
    ip = "127.0.213." + std::to_string(host);
    auto program = std::make_unique<RunningProgram>(std::vector<std::string>{
        PAVEX_EMULATOR, "camera", "--ip", ip, "--replay", folder.string()});
    if (program->waitForOutput("serving on", std::chrono::seconds(20))) return program;
  }
  return nullptr;
}

class PavexRecord : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_) << "no free loopback address"; }
  ProgramRun pavex(std::vector<std::string> args) {
    args.insert(args.begin(), PAVEX_PROGRAM);
    return pavex::test_support::runProgram(args, folder_.path());
  }
  cv::Mat depthOf(const std::string& file) {
    return cv::imread((folder_ / file).string(), cv::IMREAD_UNCHANGED);
  }

  pavex::emulator::CameraConfig config_ = [] {
    pavex::emulator::CameraConfig config;
    config.gray = {160, 100};
    config.rgb = {200, 124};
    return config;
  }();
  pavex::emulator::CameraDevice device_{config_};
  std::unique_ptr<pavex::emulator::CommandServer> server_ =
      pavex::emulator::CommandServer::startOnFreeLoopback(device_);
  pavex::test_support::TemporaryFolder folder_;
};

TEST_F(PavexRecord, ARecordingReplaysTheSameFrames) {
  const ProgramRun live =
      pavex({"capture", server_->ip(), "--mode", "2", "--format", "tiff", "--out", "live"});
  ASSERT_EQ(live.exitStatus, 0) << live.errors;

  const ProgramRun recorded =
      pavex({"record", server_->ip(), "rec", "--count", "2", "--modes", "0,2"});
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.errors;
  EXPECT_TRUE(contains(recorded.output, "recorded 4 frames into rec")) << recorded.output;
  EXPECT_TRUE(contains(recorded.output, "mode 2 frame 2/2: 200 x 124, captured "))
      << recorded.output;
  EXPECT_TRUE(fs::exists(folder_ / "rec" / "manifest.json"));
  EXPECT_NO_THROW(pavex::recording::checkRecording(folder_ / "rec"));

  std::string ip;
  const auto replay = startReplay(folder_ / "rec", ip);
  ASSERT_TRUE(replay) << "the replaying camera did not start";
  const ProgramRun again =
      pavex({"capture", ip, "--mode", "2", "--format", "tiff", "--out", "replayed"});
  ASSERT_EQ(again.exitStatus, 0) << again.errors;
  const cv::Mat before = depthOf("live/mode2_0001_depth.tiff");
  const cv::Mat after = depthOf("replayed/mode2_0001_depth.tiff");
  ASSERT_EQ(after.size(), cv::Size(200, 124));
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(cv::norm(before, after, cv::NORM_INF), 0);
}

TEST_F(PavexRecord, FailuresNameWhatFailed) {
  folder_.write("plain", "a file");
  const ProgramRun unwritable = pavex({"record", server_->ip(), "plain/rec"});
  EXPECT_EQ(unwritable.exitStatus, 1);
  EXPECT_TRUE(contains(unwritable.errors, "plain/rec")) << unwritable.errors;

  const ProgramRun unreachable = pavex({"record", "127.255.255.254", "rec"});
  EXPECT_EQ(unreachable.exitStatus, 1);
  EXPECT_TRUE(contains(unreachable.errors, "cannot reach the camera at 127.255.255.254"))
      << unreachable.errors;

  const ProgramRun badModes = pavex({"record", server_->ip(), "rec", "--modes", "0,3"});
  EXPECT_EQ(badModes.exitStatus, 2);
  EXPECT_TRUE(contains(badModes.errors, "--modes takes a whole number from 0 to 2"))
      << badModes.errors;
  EXPECT_FALSE(fs::exists(folder_ / "rec")) << "no folder without a frame";
}

}  // namespace
