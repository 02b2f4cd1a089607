// pavex record end to end: a recording of an emulated camera, replayed by the emulated camera
// program, gives the same frames to `pavex capture`; failures name what failed; a recording cut
// by a kill, a signal, a full disk or a lost camera keeps every frame before the cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <regex>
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
using std::chrono::seconds;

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

// How many frames `output` announced as recorded.
int announcedFrames(const std::string& output) {
  // The match needs the colon and space after the total, as in "mode 2 frame 2/2: ", so a line cut
  // off before them is not counted.
  const std::regex announced(R"(mode \d frame \d+/\d+: )");
  return static_cast<int>(std::distance(
      std::sregex_iterator(output.begin(), output.end(), announced), std::sregex_iterator()));
}

// Members are built in the order they are declared: the configuration, the device made from it,
// then the server that answers for the device. They go in reverse, so the server ends before its
// device. Tests get a camera and a folder of their own.
class PavexRecord : public ::testing::Test {
 protected:
  // The server is started by a member initializer, which cannot assert; checking it here keeps a
  // test body from using a null pointer.
  void SetUp() override { ASSERT_TRUE(server_) << "no free loopback address"; }
  // The program runs with the temporary folder as its working directory, so a relative name such
  // as "rec" is found again as folder_ / "rec".
  ProgramRun pavex(std::vector<std::string> args) {
    args.insert(args.begin(), PAVEX_PROGRAM);
    return pavex::test_support::runProgram(args, folder_.path());
  }
  // `pavex ARGS` running on, its standard error merged into its output.
  std::unique_ptr<RunningProgram> startPavex(const std::vector<std::string>& args) {
    // The shell takes the program as $0 and the arguments as "$@", which needs no quoting. exec
    // puts pavex in the shell's place, so a signal sent to this process reaches pavex itself and
    // the exit status is its own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", PAVEX_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<RunningProgram>(argv);
  }
  // IMREAD_UNCHANGED keeps the stored depth values instead of converting them to an 8-bit colour
  // image. A file that cannot be read gives an empty matrix.
  cv::Mat depthOf(const std::string& file) {
    return cv::imread((folder_ / file).string(), cv::IMREAD_UNCHANGED);
  }

  // The two resolutions differ, so the size of a frame tells a gray one from a colour one.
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

// The same view is captured from the live camera and from the replay of its recording, and the two
// depth images are compared.
TEST_F(PavexRecord, ARecordingReplaysTheSameFrames) {
  const ProgramRun live =
      pavex({"capture", server_->ip(), "--mode", "2", "--format", "tiff", "--out", "live"});
  ASSERT_EQ(live.exitStatus, 0) << live.errors;

  // --count is taken for each mode: 2 frames of modes 0 and 2 make the 4 frames announced below,
  // and the numbering "frame 2/2" runs within a mode.
  const ProgramRun recorded =
      pavex({"record", server_->ip(), "rec", "--count", "2", "--modes", "0,2"});
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.errors;
  EXPECT_TRUE(contains(recorded.output, "recorded 4 frames into rec")) << recorded.output;
  EXPECT_TRUE(contains(recorded.output, "mode 2 frame 2/2: 200 x 124, received "))
      << recorded.output;
  EXPECT_TRUE(fs::exists(folder_ / "rec" / "manifest.json"));
  EXPECT_NO_THROW(pavex::recording::checkRecording(folder_ / "rec"));

  std::string ip;
  const auto replay = startReplay(folder_ / "rec", ip);
  ASSERT_TRUE(replay) << "the replaying camera did not start";
  // A recording that reached its count is complete; the replay says "cut short" for the killed one
  // further down.
  EXPECT_FALSE(contains(replay->output(), "cut short")) << replay->output();
  const ProgramRun again =
      pavex({"capture", ip, "--mode", "2", "--format", "tiff", "--out", "replayed"});
  ASSERT_EQ(again.exitStatus, 0) << again.errors;
  const cv::Mat before = depthOf("live/mode2_0001_depth.tiff");
  const cv::Mat after = depthOf("replayed/mode2_0001_depth.tiff");
  ASSERT_EQ(after.size(), cv::Size(200, 124));
  // The sizes are asserted first because cv::norm throws on matrices of different size. A largest
  // difference of 0 then means that the pixels agree exactly.
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(cv::norm(before, after, cv::NORM_INF), 0);
}

TEST_F(PavexRecord, FailuresNameWhatFailed) {
  // A regular file in the place of a parent folder stops the creation of plain/rec even for root,
  // which file permissions would not.
  folder_.write("plain", "a file");
  const ProgramRun unwritable = pavex({"record", server_->ip(), "plain/rec"});
  EXPECT_EQ(unwritable.exitStatus, 1);
  EXPECT_TRUE(contains(unwritable.errors, "plain/rec")) << unwritable.errors;

  const ProgramRun unreachable = pavex({"record", "127.255.255.254", "rec"});
  EXPECT_EQ(unreachable.exitStatus, 1);
  EXPECT_TRUE(contains(unreachable.errors, "cannot reach the camera at 127.255.255.254"))
      << unreachable.errors;

  // Mode 0 is valid and 3 is not; one bad entry refuses the whole list with status 2, the status
  // of a wrong command line, where the failures above give 1.
  const ProgramRun badModes = pavex({"record", server_->ip(), "rec", "--modes", "0,3"});
  EXPECT_EQ(badModes.exitStatus, 2);
  EXPECT_TRUE(contains(badModes.errors, "--modes takes a whole number from 0 to 2"))
      << badModes.errors;
  // Both the unreachable camera and the bad modes were given "rec" as their folder, so this covers
  // the two runs.
  EXPECT_FALSE(fs::exists(folder_ / "rec")) << "no folder without a frame";
}

TEST_F(PavexRecord, AFolderThatCannotTakeTheRecordingIsRefusedBeforeTheCamera) {
  ASSERT_EQ(pavex({"record", server_->ip(), "rec1"}).exitStatus, 0);
  folder_.write("plain", "a file");
  // Making rec1 has already sent requests to the camera. They are cleared so that the check after
  // the loop sees those of the refused runs alone.
  server_->clearRequests();
  struct Case {
    std::string folder, saying;
  };
  const Case cases[] = {
      {"rec1", "rec1 already holds a recording"},
      {"plain/rec", "plain/rec: cannot be created: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const ProgramRun run = pavex({"record", server_->ip(), c.folder, "--count", "3"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.errors, "pavex record: " + c.saying)) << run.errors;
    EXPECT_EQ(run.output, "");
  }
  EXPECT_TRUE(server_->requests().empty()) << "the camera was not asked";
  // rec1 was made with the default count of one frame. The refused run asked for 3, so a size of 1
  // shows that nothing was added or replaced.
  EXPECT_EQ(pavex::recording::readRecording(folder_ / "rec1").frames.size(), 1u);
}

TEST_F(PavexRecord, KilledAtARandomFrameTheFolderReplaysTheFramesWrittenWhole) {
  // The seed goes into the trace, so a failure report holds what is needed to draw the same kill
  // frame again.
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 draw(seed);
  const int killAt = std::uniform_int_distribution<int>(1, 30)(draw);
  const fs::path rec = folder_ / "rec";
  // The count is far above the last possible kill frame, 30, so the recording is still running
  // when the signal comes.
  auto record = startPavex({"record", server_->ip(), rec.string(), "--count", "100000"});
  ASSERT_TRUE(record->waitForOutput("frame " + std::to_string(killAt) + "/", seconds(60)))
      << record->output();
  // A process ended by a signal is reported as 128 plus its number, so SIGKILL, 9, gives 137.
  EXPECT_EQ(record->stop(SIGKILL), 128 + SIGKILL);

  const int announced = announcedFrames(record->output());
  pavex::recording::Manifest manifest;
  ASSERT_NO_THROW(manifest = pavex::recording::readRecording(rec)) << "every listed file whole";
  const int listed = static_cast<int>(manifest.frames.size());
  // The frame in flight may be listed before it was announced, and no other.
  EXPECT_GE(listed, announced);
  // If 7 frames were announced, the manifest may list 7 or 8: a frame is listed before its line is
  // printed, and the kill can fall between the two.
  EXPECT_LE(listed, announced + 1);
  // SIGKILL cannot be caught, so the program had no chance to write the final count; its absence
  // marks the recording as cut.
  EXPECT_FALSE(manifest.finalFrameCount);
  int frameFiles = 0;
  // rfind with position 0 tests for a prefix, and the comparison adds 1 for a frame file and 0 for
  // others such as the manifest.
  for (const auto& entry : fs::directory_iterator(rec))
    frameFiles += entry.path().filename().string().rfind("frame_", 0) == 0;
  EXPECT_LE(frameFiles, listed + 1) << "at most the file of the frame in flight is left out";

  std::string ip;
  const auto replay = startReplay(rec, ip);
  ASSERT_TRUE(replay) << "the replaying camera did not start";
  // The replay must offer the frames listed in the manifest, without the file of a frame that was
  // written but not yet listed.
  EXPECT_TRUE(contains(replay->output(), "replaying " + std::to_string(listed) + " frames"))
      << replay->output();
  EXPECT_TRUE(contains(replay->output(), "(cut short)")) << replay->output();
  const ProgramRun again = pavex({"capture", ip, "--format", "tiff", "--out", "replayed"});
  EXPECT_EQ(again.exitStatus, 0) << again.errors;
}

TEST_F(PavexRecord, CtrlCOrSigtermEndsTheRecordingInOrder) {
  struct Case {
    int signal, status;
    const char* name;
  };
  // The statuses are again 128 plus the signal: 2 for SIGINT gives 130, 15 for SIGTERM gives 143.
  // Here pavex catches the signal and returns them itself after closing the recording.
  for (const Case c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"}}) {
    SCOPED_TRACE(c.name);
    const fs::path rec = folder_ / c.name;
    auto record = startPavex({"record", server_->ip(), rec.string(), "--count", "100000"});
    ASSERT_TRUE(record->waitForOutput("frame 3/", seconds(60))) << record->output();
    EXPECT_EQ(record->stop(c.signal), c.status) << record->output();
    const auto manifest = pavex::recording::readRecording(rec);
    const std::size_t kept = manifest.frames.size();
    // This also fails when no final count was written, which is how an ordered end differs from
    // the kill above.
    EXPECT_EQ(manifest.finalFrameCount, kept) << "the manifest is final";
    // No tolerance of one frame here: the frame in flight is either finished and announced or not
    // kept.
    EXPECT_EQ(static_cast<std::size_t>(announcedFrames(record->output())), kept);
    EXPECT_TRUE(contains(record->output(), std::string("stopped by ") + c.name + ": kept " +
                                               std::to_string(kept) + " frames in " + rec.string() +
                                               "\n"))
        << record->output();
    // "rror" matches both "Error" and "error". Standard error is merged into this output, so a
    // message there would be found too.
    EXPECT_FALSE(contains(record->output(), "rror")) << record->output();
  }
}

TEST_F(PavexRecord, AFullDiskEndsTheRecordingNamingTheFileAndKeepsTheFramesBefore) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
  fs::create_directory(folder_ / "small");
  // A filesystem of 400 KiB in a mount namespace of its own; what it holds at the end is copied
  // out before the namespace, and the filesystem with it, goes.
  const std::string script =
      "mount -t tmpfs -o size=400k pavex-test \"$1\" || exit 97\n"
      "\"$2\" record \"$3\" \"$1/rec\" --count 1000\n"
      "status=$?\n"
      "cp -a \"$1/rec\" \"$4\" || exit 98\n"
      "exit $status\n";
  // The word "sh" after the script fills $0, so the mount point becomes $1. Private propagation
  // keeps the mount out of the namespace the tests run in.
  const ProgramRun run = pavex::test_support::runProgram(
      {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh",
       (folder_ / "small").string(), PAVEX_PROGRAM, server_->ip(), (folder_ / "kept").string()},
      folder_.path());
  // A machine that refuses the namespace or the mount skips the test; other failures go on to the
  // assertions.
  if (run.exitStatus == 97 || (!run.finished && run.errors.find("unshare") != std::string::npos))
    GTEST_SKIP() << "no tmpfs in a mount namespace here: " << run.errors;
  ASSERT_EQ(run.exitStatus, 1) << run.output << run.errors;

  // The first error, named first: the file and the system's reason.
  const std::smatch failed = [&] {
    std::smatch match;
    std::regex_search(run.errors, match,
                      std::regex(R"(^pavex record: (\S+/rec/frame_(\d+)\.bin): cannot be written: )"
                                 R"(No space left on device; kept (\d+) frames in )"));
    return match;
  }();
  ASSERT_FALSE(failed.empty()) << run.errors;
  // Frame files are numbered from 1. If frame 5 did not fit, cut is 5, and the message, the
  // announced lines and the manifest must all say 4.
  const int cut = std::stoi(failed[2]);
  EXPECT_EQ(std::stoi(failed[3]), cut - 1);
  EXPECT_GT(cut, 1) << "the disk holds a few frames";
  EXPECT_EQ(announcedFrames(run.output), cut - 1) << "no frame after the error is announced";

  const auto manifest = pavex::recording::readRecording(folder_ / "kept");
  EXPECT_EQ(manifest.frames.size(), static_cast<std::size_t>(cut - 1));
  // The reported path lies under the mount, which is gone by now, so its last part is looked up in
  // the copy.
  EXPECT_FALSE(
      fs::exists(folder_ / "kept" / failed[1].str().substr(failed[1].str().rfind('/') + 1)))
      << "the frame cut short is not left behind";
}

TEST_F(PavexRecord, ALostCameraEndsTheRecordingWithWhatWasRecorded) {
  const fs::path rec = folder_ / "rec";
  auto record = startPavex({"record", server_->ip(), rec.string(), "--count", "100000"});
  ASSERT_TRUE(record->waitForOutput("frame 4/", seconds(60))) << record->output();
  server_->stop();
  // No signal is sent here: the program must notice the loss and end by itself with status 1. The
  // final count below shows that it still closed the recording.
  EXPECT_EQ(record->waitForEnd(seconds(60)), 1) << record->output();
  const auto manifest = pavex::recording::readRecording(rec);
  EXPECT_EQ(manifest.finalFrameCount, manifest.frames.size());
  EXPECT_TRUE(contains(record->output(), "from the camera at " + server_->ip() + " failed: "))
      << record->output();
  EXPECT_TRUE(contains(record->output(), "; kept " + std::to_string(manifest.frames.size()) +
                                             " frames in " + rec.string()))
      << record->output();
}

TEST_F(PavexRecord, WithReconnectTheRecordingGoesOnAfterTheCameraComesBack) {
  const fs::path rec = folder_ / "rec";
  auto record = startPavex({"record", server_->ip(), rec.string(), "--count", "12", "--reconnect"});
  ASSERT_TRUE(record->waitForOutput("frame 4/", seconds(60))) << record->output();
  server_->stop();
  // The camera is brought back only after pavex has reported the loss. Restarted sooner, it could
  // be back before the loss was noticed, and there might be no gap to check.
  ASSERT_TRUE(record->waitForOutput("waiting for it to come back", seconds(60)))
      << record->output();
  ASSERT_TRUE(server_->start());
  EXPECT_EQ(record->waitForEnd(seconds(120)), 0) << record->output();
  EXPECT_TRUE(contains(record->output(), "recorded 12 frames into")) << record->output();

  const auto manifest = pavex::recording::readRecording(rec);
  EXPECT_EQ(manifest.frames.size(), 12u);
  ASSERT_EQ(manifest.gaps.size(), 1u);
  // Frame 4 was announced before the stop, so at least 4 frames precede the gap. Fewer than 12 do,
  // since the recording still had frames to take after it.
  EXPECT_GE(manifest.gaps[0].framesBefore, 4u);
  EXPECT_LT(manifest.gaps[0].framesBefore, 12u);
  EXPECT_LT(manifest.gaps[0].lostNs, manifest.gaps[0].backNs);
  // framesBefore is also the index of the first frame after the gap: with 4 frames before it,
  // frames[4] is the fifth.
  const auto& after = manifest.frames[manifest.gaps[0].framesBefore];
  EXPECT_GE(*after.timestampNs, manifest.gaps[0].backNs) << "the next frame came after the gap";
}

}  // namespace
