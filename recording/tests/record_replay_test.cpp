// Recording an emulated camera through pavex::Camera and replaying the folder: a replayed
// session gives the same bytes from every getter as the recorded one, served by the replay
// classes in-process and by `pavex_emulator camera --replay`.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "pavex/camera.hpp"
#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/emulator/replay_camera.h"
#include "pavex/emulator/server/connection_server.h"
#include "pavex/frame_time.hpp"
#include "pavex/recording/recorder.h"
#include "pavex/test_support/child_process.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using pavex::Camera;
using pavex::CaptureMode;
using pavex::Frame;
using pavex::emulator::CameraDevice;
using pavex::emulator::CommandServer;
using pavex::recording::Recorder;
using pavex::recording::RecordingError;
using pavex::test_support::RunningProgram;
using pavex::test_support::TemporaryFolder;

// With three capture modes this makes 3 * 3 = 9 frames, the count the emulator program test looks
// for in "replaying 9 frames". Change the two together.
constexpr int kFramesPerMode = 3;

// Type and size are compared first, so the byte count below holds for both matrices. A matrix
// whose rows do not lie in one block counts as different, since memcmp would read the gaps between
// its rows.
bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (!a.isContinuous() || !b.isContinuous()) return false;
  // The length comes from `a` alone, which the checks above allow. A 64 x 40 matrix of two-byte
  // elements is compared over 2560 * 2 = 5120 bytes.
  return std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// What a session shows besides frames, each getter's answer as bytes.
struct CameraFacts {
  std::string firmware, product, mac;
  float temperature = 0, exposure = 0, gain = 0, gamma = 0, rgbExposure = 0, rgbGain = 0,
        confidence = 0;
  bool rgbAutoExposure = false;
  int ledCurrent = 0, smoothing = 0;
  cv::Size gray, rgb;
  // Rotation in elements 0 to 8, translation in 9 to 11.
  std::array<float, 12> standardPlane{};
  std::vector<PAVEX::CalibrationParam> calibrations;  // per capture mode
};

// Reads every getter once and walks through the capture modes, so the camera is left in full
// colour mode. Callers that capture afterwards have to choose their mode again, as captureSequence
// does.
CameraFacts factsOf(Camera& camera) {
  CameraFacts facts;
  facts.firmware = camera.firmwareVersion();
  facts.product = camera.productInfo();
  facts.mac = camera.macAddress();
  facts.temperature = camera.temperature();
  facts.exposure = camera.exposure();
  facts.gain = camera.gain();
  facts.gamma = camera.gamma();
  facts.rgbExposure = camera.rgbExposure();
  facts.rgbGain = camera.rgbGain();
  facts.confidence = camera.confidence();
  facts.rgbAutoExposure = camera.rgbAutoExposure();
  facts.ledCurrent = camera.ledCurrent();
  facts.smoothing = camera.smoothing();
  facts.gray = camera.grayResolution();
  facts.rgb = camera.rgbResolution();
  const pavex::Pose plane = camera.standardPlane();
  std::copy(plane.rotation.begin(), plane.rotation.end(), facts.standardPlane.begin());
  std::copy(plane.translation.begin(), plane.translation.end(), facts.standardPlane.begin() + 9);
  // The calibration is read again after each mode switch. The order here fixes the index in
  // `calibrations`: 0 gray, 1 half colour, 2 full colour, the number a failing comparison prints.
  for (CaptureMode mode :
       {CaptureMode::kGray, CaptureMode::kHalfColour, CaptureMode::kFullColour}) {
    camera.setCaptureMode(mode);
    facts.calibrations.push_back(camera.calibration());
  }
  return facts;
}

// Floats are compared exactly, without a tolerance: a replay has to return the recorded value
// itself, not one close to it.
void expectSameFacts(const CameraFacts& replayed, const CameraFacts& recorded) {
  EXPECT_EQ(replayed.firmware, recorded.firmware);
  EXPECT_EQ(replayed.product, recorded.product);
  EXPECT_EQ(replayed.mac, recorded.mac);
  EXPECT_EQ(replayed.temperature, recorded.temperature);
  EXPECT_EQ(replayed.exposure, recorded.exposure);
  EXPECT_EQ(replayed.gain, recorded.gain);
  EXPECT_EQ(replayed.gamma, recorded.gamma);
  EXPECT_EQ(replayed.rgbExposure, recorded.rgbExposure);
  EXPECT_EQ(replayed.rgbGain, recorded.rgbGain);
  EXPECT_EQ(replayed.confidence, recorded.confidence);
  EXPECT_EQ(replayed.rgbAutoExposure, recorded.rgbAutoExposure);
  EXPECT_EQ(replayed.ledCurrent, recorded.ledCurrent);
  EXPECT_EQ(replayed.smoothing, recorded.smoothing);
  EXPECT_EQ(replayed.gray, recorded.gray);
  EXPECT_EQ(replayed.rgb, recorded.rgb);
  EXPECT_EQ(replayed.standardPlane, recorded.standardPlane);
  // Stops this function when the counts differ, so the loop below cannot index past the end of the
  // replayed list.
  ASSERT_EQ(replayed.calibrations.size(), recorded.calibrations.size());
  for (std::size_t i = 0; i < recorded.calibrations.size(); ++i) {
    EXPECT_EQ(std::memcmp(&replayed.calibrations[i], &recorded.calibrations[i],
                          sizeof(PAVEX::CalibrationParam)),
              0)
        << "calibration of mode " << i;
  }
}

// Three frames in each mode, the last of each with two exposures, each handed to `take` as it
// comes. `beforeCapture` may change the camera between frames.
void captureSequence(Camera& camera, const std::function<void(int index)>& beforeCapture,
                     const std::function<void(int index, Frame&&)>& take) {
  // Runs on across the modes: gray frames are 0 to 2, half colour 3 to 5, full colour 6 to 8.
  // Recording and comparison both go through this function, so the same index means the same frame
  // in both.
  int index = 0;
  for (CaptureMode mode :
       {CaptureMode::kGray, CaptureMode::kHalfColour, CaptureMode::kFullColour}) {
    camera.setCaptureMode(mode);
    for (int i = 0; i < kFramesPerMode; ++i, ++index) {
      beforeCapture(index);
      // Only the last frame of a mode asks for two exposures, which makes indices 2, 5 and 8.
      take(index, camera.capture(i == kFramesPerMode - 1 ? 2 : 1));
    }
  }
}

// Captures the sequence again and compares each frame with the recorded one as it arrives.
void expectTheRecordedFrames(Camera& camera, const std::vector<Frame>& recorded) {
  // Counts the calls of the lambda, so that a sequence shorter than the recorded one is noticed
  // after the loop; the comparisons inside only see frames that came.
  int captured = 0;
  captureSequence(
      camera, [](int) {},
      [&](int index, Frame&& replayed) {
        ++captured;
        // A failed ASSERT returns from the lambda only. The sequence goes on, and each further
        // index is checked again before it is used.
        ASSERT_LT(static_cast<std::size_t>(index), recorded.size());
        const Frame& original = recorded[static_cast<std::size_t>(index)];
        SCOPED_TRACE("frame " + std::to_string(index));
        EXPECT_EQ(replayed.mode, original.mode);
        EXPECT_EQ(replayed.status, original.status);
        EXPECT_TRUE(sameBytes(replayed.depth, original.depth)) << "depth";
        EXPECT_TRUE(sameBytes(replayed.image, original.image)) << "image";
        EXPECT_TRUE(sameBytes(replayed.points(), original.points())) << "points";
        EXPECT_TRUE(sameBytes(replayed.heightMap(), original.heightMap())) << "height map";
      });
  EXPECT_EQ(static_cast<std::size_t>(captured), recorded.size());
}

// A recorded 1920 x 1200 camera, shared by the tests of this suite: recording is the slow part.
class RecordedCamera : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The live camera keeps running beside the
  // replays, and the tests only read what is gathered here.
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder();
    device_ = new CameraDevice();  // 1920 x 1200 gray and colour
    // Ownership passes to the static pointer; TearDownTestSuite deletes it.
    server_ = CommandServer::startOnFreeLoopback(*device_).release();
    ASSERT_NE(server_, nullptr) << "no free loopback address";

    Camera camera(server_->ip());
    // Settings of our own, so the replay cannot pass on the emulator's defaults.
    camera.setExposure(6500.0f);
    camera.setGain(1.75f);
    camera.setLedCurrent(512);
    Recorder recorder(recording());
    recorder.start(camera);  // after open(): the connection's replies must still be recorded
    // is_empty throws for a path that does not exist, so this also needs start() to have made the
    // folder.
    EXPECT_TRUE(fs::is_empty(recording())) << "an empty folder until the first frame";
    recorded_ = new std::vector<Frame>();
    captureSequence(
        camera,
        [](int index) {
          // A different frame and status each time, so order and looping show.
          device_->setDepthNoise(0.5f * static_cast<float>(index + 1));
          // Index 0 gives noise 0.5 and status 2, index 8 gives noise 4.5 and status 10. No two
          // recorded frames share a status, so a replay in the wrong order cannot match.
          device_->setFrameStatus(index + 2);  // 1 would read as a failed capture
        },
        [](int, Frame&& frame) { recorded_->push_back(std::move(frame)); });
    EXPECT_EQ(recorder.framesRecorded(), recorded_->size());
    recorder.finish();
    // Taken from the live device after finish(), so the expected values do not come out of the
    // recording they are compared with.
    facts_ = new CameraFacts(factsOf(camera));
  }

  // Deletes in the reverse order of creation: the server goes before the device it was started on.
  static void TearDownTestSuite() {
    delete facts_;
    delete recorded_;
    delete server_;
    delete device_;
    delete folder_;  // removes the recording
  }

  // Built from folder_ at each call, so it may only be used between SetUpTestSuite and
  // TearDownTestSuite.
  static fs::path recording() { return folder_->path() / "recording"; }

  static TemporaryFolder* folder_;
  static CameraDevice* device_;
  static CommandServer* server_;
  static std::vector<Frame>* recorded_;
  static CameraFacts* facts_;
};
// All five start as null, so the teardown may delete them even when the setup stopped early
// because no address was free.
TemporaryFolder* RecordedCamera::folder_ = nullptr;
CameraDevice* RecordedCamera::device_ = nullptr;
CommandServer* RecordedCamera::server_ = nullptr;
std::vector<Frame>* RecordedCamera::recorded_ = nullptr;
CameraFacts* RecordedCamera::facts_ = nullptr;

// The replay camera is declared before its server and so outlives it. serveOn comes before the
// first client connects.
TEST_F(RecordedCamera, ReplayedInProcessEveryGetterGivesTheSameBytes) {
  ASSERT_NO_THROW(pavex::recording::checkRecording(recording()));
  pavex::emulator::ReplayCamera replay(recording());
  auto server = CommandServer::startOnFreeLoopback(replay.device());
  ASSERT_NE(server, nullptr);
  replay.serveOn(*server);
  // The recorded camera is still being served. Two different addresses show that the answers below
  // come from the replay and not from the original.
  ASSERT_NE(server->ip(), server_->ip());

  Camera camera(server->ip());
  expectSameFacts(factsOf(camera), *facts_);
  expectTheRecordedFrames(camera, *recorded_);

  // Looping: the next gray frame is the first one recorded again.
  camera.setCaptureMode(CaptureMode::kGray);
  // The sequence above used up the three gray frames, so this is the fourth gray capture. It has
  // to match recorded frame 0, not frame 3, which belongs to half colour.
  const Frame again = camera.capture();
  EXPECT_TRUE(sameBytes(again.depth, (*recorded_)[0].depth));
  EXPECT_EQ(again.status, (*recorded_)[0].status);
  // A setter stores, its getter answers what was stored.
  camera.setGain(3.25f);
  // 3.25 differs from the recorded 1.75, so an answer still taken from the recording would fail.
  // This comes last because it changes a setting that expectSameFacts compares.
  EXPECT_EQ(camera.gain(), 3.25f);
}

TEST_F(RecordedCamera, ReplayedByTheEmulatorProgramEveryGetterGivesTheSameBytes) {
  std::unique_ptr<RunningProgram> emulator;
  const std::string ip =
      pavex::emulator::server::startOnFreeLoopback(0, 2, [&](const std::string& candidate) {
        // Each candidate address gets a new process. Assigning it destroys the program tried
        // before, whose destructor stops it; the last one stays alive until the test ends.
        emulator = std::make_unique<RunningProgram>(std::vector<std::string>{
            PAVEX_TEST_EMULATOR, "camera", "--ip", candidate, "--replay", recording().string()});
        // An address another camera holds ends the program without this line.
        return emulator->waitForOutput(" frames of ", std::chrono::seconds(60));
      });
  // The program's own output explains the failure; the pointer is still null when no candidate was
  // tried at all.
  ASSERT_FALSE(ip.empty()) << (emulator ? emulator->output() : std::string());
  EXPECT_NE(emulator->output().find("replaying 9 frames"), std::string::npos) << emulator->output();

  Camera camera(ip);
  expectSameFacts(factsOf(camera), *facts_);
  expectTheRecordedFrames(camera, *recorded_);
}

// Records one full colour frame of a small emulated camera into `folder`.
void recordSmallCamera(const fs::path& folder) {
  // A gray size of 64 x 40 and a colour size of 82 x 51 keep the recording small and quick to
  // make.
  CameraDevice device(pavex::emulator::CameraConfig{{64, 40}, {82, 51}});
  auto server = CommandServer::startOnFreeLoopback(device);
  // Returns from this helper only; the calling test carries on, without a recording in `folder`.
  ASSERT_NE(server, nullptr);
  Camera camera(server->ip());
  Recorder recorder(folder);
  recorder.start(camera);
  camera.setCaptureMode(CaptureMode::kFullColour);
  camera.capture();
  recorder.finish();
}

TEST(ReplayProgram, RefusesABrokenRecordingNamingTheFileAndDoesNotStart) {
  TemporaryFolder folder;
  const fs::path recording = folder.path() / "short";
  recordSmallCamera(recording);
  // Frame files are numbered from 1, so this is the only frame. 1000 bytes do not give even one
  // byte to each of the 64 * 40 = 2560 gray pixels.
  fs::resize_file(recording / "frame_0001.bin", 1000);
  const auto run = pavex::test_support::runProgram(
      {PAVEX_TEST_EMULATOR, "camera", "--ip", "127.255.255.253", "--replay", recording.string()},
      folder.path(), {}, std::chrono::seconds(60));
  // Checked before the exit status, which stays -1 for a program that hung or was killed.
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.errors.find((recording / "frame_0001.bin").string()), std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("short file"), std::string::npos) << run.errors;
  EXPECT_EQ(run.output.find("serving on"), std::string::npos) << "it must not start";
}

TEST(ReplayProgram, AnEmptyFolderNameIsAnErrorNotTheSyntheticScene) {
  TemporaryFolder folder;
  // The arguments reach the program as a list, without a shell, so the empty string arrives as an
  // argument of its own after --replay.
  const auto run = pavex::test_support::runProgram(
      {PAVEX_TEST_EMULATOR, "camera", "--ip", "127.255.255.253", "--replay", ""}, folder.path(), {},
      std::chrono::seconds(60));
  ASSERT_TRUE(run.finished);
  // Status 2 for an unusable argument, against 1 for the broken recording above, keeps the two
  // refusals apart.
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.errors.find("invalid recording folder ''"), std::string::npos) << run.errors;
  EXPECT_EQ(run.output.find("serving on"), std::string::npos) << "it must not start";
}

TEST(Recorder, WithoutAFrameNothingIsWrittenAndFinishSaysSo) {
  CameraDevice device(pavex::emulator::CameraConfig{{64, 40}, {82, 51}});
  auto server = CommandServer::startOnFreeLoopback(device);
  ASSERT_NE(server, nullptr);
  TemporaryFolder folder;
  const fs::path target = folder.path() / "never";
  Camera camera;
  Recorder recorder(target);
  recorder.start(camera);  // before open(): the connection is recorded as it is made
  camera.open(server->ip());
  // A command that is answered but brings no frame: the connection and this reply alone must not
  // count as a recording.
  camera.temperature();
  try {
    recorder.finish();
    // FAIL records the failure and returns from the test, so the catch below sees only what
    // finish() throws.
    FAIL() << "finished without frames";
  } catch (const RecordingError& error) {
    EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
  }
  // Even an empty folder left behind fails this.
  EXPECT_FALSE(fs::exists(target));
}

TEST(Recorder, StartedBeforeOpenRecordsTheConnectionAndFacts) {
  CameraDevice device(pavex::emulator::CameraConfig{{64, 40}, {82, 51}});
  auto server = CommandServer::startOnFreeLoopback(device);
  ASSERT_NE(server, nullptr);
  TemporaryFolder folder;
  const fs::path target = folder.path() / "small";
  Camera camera;
  Recorder recorder(target);
  recorder.start(camera);
  camera.open(server->ip());
  camera.setCaptureMode(CaptureMode::kFullColour);
  const Frame recorded = camera.capture();
  recorder.finish();

  const auto manifest = pavex::recording::readRecording(target);
  EXPECT_EQ(manifest.grayWidth, 64);
  EXPECT_EQ(manifest.rgbHeight, 51);
  EXPECT_EQ(manifest.firmware, device.config().firmwareVersion);
  ASSERT_EQ(manifest.frames.size(), 1u);
  // Full colour is number 2 in the manifest, the same as its place in the mode loops above.
  EXPECT_EQ(manifest.frames[0].mode, 2);
  EXPECT_EQ(manifest.frames[0].command, 12000006);
  // The host's receive time, as the frame has it.
  EXPECT_EQ(manifest.frames[0].timestamp, pavex::isoUtcText(*manifest.frames[0].timestampNs));
  // The manifest's time may be earlier than the frame's, but by less than 1,000,000,000 ns, one
  // second.
  EXPECT_LE(*manifest.frames[0].timestampNs, recorded.timestampNs);
  EXPECT_GT(*manifest.frames[0].timestampNs, recorded.timestampNs - 1000000000);

  // The manifest alone does not show that the frame data can be used, so the folder is also
  // replayed and compared with the frame captured live.
  pavex::emulator::ReplayCamera replay(target);
  auto replayServer = CommandServer::startOnFreeLoopback(replay.device());
  ASSERT_NE(replayServer, nullptr);
  replay.serveOn(*replayServer);
  Camera again(replayServer->ip());
  again.setCaptureMode(CaptureMode::kFullColour);
  const Frame replayed = again.capture();
  EXPECT_TRUE(sameBytes(replayed.image, recorded.image));
  EXPECT_TRUE(sameBytes(replayed.heightMap(), recorded.heightMap()));
  // No gray frame was recorded: the replaying camera refuses one, and the capture says so.
  again.setCaptureMode(CaptureMode::kGray);
  EXPECT_THROW(again.capture(), pavex::Error);
}

TEST(Recorder, RefusesAFolderItCannotKeepBeforeAnyCamera) {
  TemporaryFolder folder;
  // A complete recording is needed first, both as a target to refuse and to show at the end that
  // the refusal left it intact.
  recordSmallCamera(folder.path() / "rec1");
  folder.write("plain", "a file");
  fs::create_directory(folder.path() / "used");
  folder.write("used/notes.txt", "mine");
  struct Case {
    fs::path target;
    std::string saying;
  };
  // `rec1` is not empty either, so its expected text also requires that an existing recording is
  // recognised before the plain "not empty" answer.
  const Case cases[] = {
      {folder.path() / "rec1", (folder.path() / "rec1").string() + " already holds a recording"},
      {folder.path() / "used", (folder.path() / "used").string() + ": not empty"},
      {folder.path() / "plain" / "rec",
       (folder.path() / "plain" / "rec").string() + ": cannot be created: Not a directory"},
      {folder.path() / "plain", (folder.path() / "plain").string() + ": not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Recorder recorder(c.target);
    try {
      recorder.prepare();
      // Unlike FAIL this does not return, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const RecordingError& error) {
      EXPECT_NE(std::string(error.what()).find(c.saying), std::string::npos) << error.what();
    }
  }
  // A refusal must leave the folder's contents as they were.
  EXPECT_EQ(folder.read("used/notes.txt"), "mine");
  EXPECT_NO_THROW(pavex::recording::checkRecording(folder.path() / "rec1"));
}

TEST(Recorder, ALinkPlacedInTheFolderIsNeverWrittenThroughAndStopsTheRecording) {
  CameraDevice device(pavex::emulator::CameraConfig{{64, 40}, {82, 51}});
  auto server = CommandServer::startOnFreeLoopback(device);
  ASSERT_NE(server, nullptr);
  TemporaryFolder folder;
  folder.write("target", "keep me");
  const fs::path target = folder.path() / "rec";
  Camera camera(server->ip());
  Recorder recorder(target);
  recorder.start(camera);
  camera.capture();
  // The first capture took frame_0001.bin, so the link stands where the second frame's file would
  // go. Writing through it would replace "keep me".
  fs::create_symlink(folder.path() / "target", target / "frame_0002.bin");
  // Must not throw: a recording error is kept in the recorder and reported by error() and
  // finish(), while captures go on.
  camera.capture();  // the camera is fine; the recording is not
  camera.capture();
  EXPECT_EQ(folder.read("target"), "keep me");
  EXPECT_EQ(recorder.framesRecorded(), 1u);
  EXPECT_NE(recorder.error().find((target / "frame_0002.bin").string() + ": already exists"),
            std::string::npos)
      << recorder.error();
  EXPECT_FALSE(fs::exists(target / "frame_0003.bin")) << "nothing after the first error";
  EXPECT_THROW(recorder.finish(), RecordingError);
  // Read after finish() has thrown: the frame stored before the error must still be readable.
  const auto manifest = pavex::recording::readRecording(target);
  EXPECT_EQ(manifest.frames.size(), 1u);
  EXPECT_EQ(manifest.finalFrameCount, 1u) << "the manifest is final all the same";
}

}  // namespace
