// pavex record: what a camera sends, frame by frame and mode by mode, into a folder that the
// emulated camera replays (pavex_emulator camera --replay DIR).
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <sstream>

#include "camera_access.h"
#include "commands.h"
#include "console.h"
#include "pavex/frame_time.hpp"
#include "pavex/recording/recorder.h"
#include "pavex/stream.hpp"

namespace pavex::cli {
namespace {

using pavex::DropPolicy;
using pavex::Stream;
using pavex::StreamOptions;

constexpr int kMaxCount = 100000;
// How often the recording loop looks at stop signals and the camera's connection.
constexpr std::chrono::milliseconds kPollInterval{100};

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void noteStopSignal(int signal) { stopSignal = signal; }

// Ctrl-C (SIGINT) and SIGTERM end the recording between frames; a second one ends the program
// at once, which leaves a recording of the frames before it all the same.
class StopSignals {
 public:
  StopSignals() {
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInterrupt_);
    sigaction(SIGTERM, &action, &previousTerminate_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &previousInterrupt_, nullptr);
    sigaction(SIGTERM, &previousTerminate_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static int received() { return stopSignal; }

 private:
  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
};

// What the camera's reconnection reports, on its own thread. It notes each gap in the
// recording itself: while the camera is away no frame is recorded, so the frames recorded when
// it was lost are the frames before the gap, and the attempt that reached it again is when it
// came back (frames captured after it may be recorded before the reconnection is reported).
class ConnectionWatch {
 public:
  explicit ConnectionWatch(recording::Recorder& recorder) : recorder_(recorder) {}

  void report(ConnectionState state) {
    const std::int64_t now = nanosecondsSinceEpoch(std::chrono::system_clock::now());
    std::lock_guard<std::mutex> hold(mutex_);
    lost_ = state == ConnectionState::kLost || state == ConnectionState::kReconnecting;
    if (state == ConnectionState::kLost) {
      lostNs_ = now;
      framesAtLoss_ = recorder_.framesRecorded();
    }
    if (state == ConnectionState::kReconnecting) attemptNs_ = now;
    if (state == ConnectionState::kReconnected) {
      ++returns_;
      backNs_ = attemptNs_;
      recorder_.noteGap(lostNs_, backNs_, framesAtLoss_);
    }
  }

  // Whether the camera is away now (lost, or being reconnected).
  bool away() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lost_;
  }

  // When the camera came back, last.
  std::int64_t backNs() {
    std::lock_guard<std::mutex> hold(mutex_);
    return backNs_;
  }

  int returns() {
    std::lock_guard<std::mutex> hold(mutex_);
    return returns_;
  }

 private:
  std::mutex mutex_;
  bool lost_ = false;
  int returns_ = 0;
  recording::Recorder& recorder_;
  std::int64_t lostNs_ = 0;
  std::int64_t attemptNs_ = 0;
  std::int64_t backNs_ = 0;
  std::uint64_t framesAtLoss_ = 0;
};

std::vector<int> parseModes(const std::string& list) {
  std::vector<int> modes;
  std::istringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    const int mode = parseCount("--modes", item, 0, 2);
    for (int seen : modes) {
      if (seen == mode) throw UsageError("--modes names mode " + item + " twice");
    }
    modes.push_back(mode);
  }
  if (modes.empty() || list.back() == ',') throw UsageError("--modes needs modes like 0,1,2");
  return modes;
}

std::string framesText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

int runRecord(const Arguments& arguments) {
  const std::string& ip = arguments.positional[0];
  const std::filesystem::path folder = arguments.positional[1];
  const int count = parseCount("--count", arguments.value("--count").value_or("1"), 1, kMaxCount);
  const std::vector<int> modes = parseModes(arguments.value("--modes").value_or("0"));
  const bool reconnect = arguments.has("--reconnect");

  // A folder that cannot take the recording is refused before the camera is asked.
  recording::Recorder recorder(folder);
  try {
    recorder.prepare();
  } catch (const recording::RecordingError& error) {
    throw CommandFailure(error.what());
  }
  const StopSignals stopSignals;
  Camera camera;
  openCamera(camera, ip);
  ConnectionWatch watch(recorder);
  if (reconnect)
    camera.enableReconnect(ReconnectPolicy{},
                           [&watch](ConnectionState state) { watch.report(state); });
  recorder.start(camera);

  const int total = count * static_cast<int>(modes.size());
  std::string failure;  // the first, which ends the recording
  std::size_t announced = 0;
  {
    ProgressBar progress(total, ProgressBar::standardErrorIsTerminal());
    for (std::size_t m = 0; m < modes.size() && failure.empty() && StopSignals::received() == 0;
         ++m) {
      const int mode = modes[m];
      camera.setCaptureMode(static_cast<CaptureMode>(mode));
      // The next frame is asked for while this one is reported; each is in the recording
      // before the next exchange starts. With reconnection the stream waits for the camera.
      StreamOptions options;
      options.policy = DropPolicy::kAll;
      options.frameLimit = static_cast<std::uint64_t>(count);
      Stream stream(camera, options);
      int returnsBefore = watch.returns();
      bool toldLost = false;
      for (int index = 1; index <= count && failure.empty();) {
        // After a stop signal no frame is asked for; the ones already received are announced,
        // as they are in the recording.
        if (StopSignals::received() != 0) stream.requestStop();
        std::optional<Frame> frame;
        try {
          frame = stream.next(kPollInterval);
        } catch (const Error& error) {
          failure = !recorder.error().empty()
                        ? recorder.error()
                        : "frame " + std::to_string(index) + " of mode " + std::to_string(mode) +
                              " from the camera at " + ip + " failed: " + error.what();
          break;
        }
        // The first error wins: a frame that could not be written is not announced. Frames are
        // recorded as they arrive, so the error may come from a frame after this one, which is
        // in the recording and announced.
        if (!recorder.error().empty() && announced >= recorder.framesRecorded()) {
          failure = recorder.error();
          break;
        }
        if (reconnect && !toldLost && watch.away()) {
          toldLost = true;
          progress.clear();
          std::printf(
              "the camera at %s was lost after %s; waiting for it to come back "
              "(Ctrl-C ends the recording)\n",
              ip.c_str(), framesText(recorder.framesRecorded()).c_str());
          std::fflush(stdout);
        }
        if (watch.returns() > returnsBefore) {
          const std::int64_t backNs = watch.backNs();
          std::printf("the camera at %s is back at %s; recording goes on\n", ip.c_str(),
                      isoUtcText(backNs).c_str());
          std::fflush(stdout);
          toldLost = false;
          returnsBefore = watch.returns();
        }
        if (!frame) {
          if (stream.running() || stream.stats().queued != 0) continue;
          if (StopSignals::received() != 0) break;
          if (!recorder.error().empty()) {
            failure = recorder.error();
            break;
          }
          failure =
              "the camera at " + ip + " stopped sending frames of mode " + std::to_string(mode);
          break;
        }
        progress.clear();
        std::printf("mode %d frame %d/%d: %d x %d, received %s\n", mode, index, count,
                    frame->depth.cols, frame->depth.rows, frame->timestamp.c_str());
        std::fflush(stdout);
        progress.advance();
        ++announced;
        ++index;
      }
    }
  }

  std::string finishing;
  try {
    recorder.finish();
  } catch (const recording::RecordingError& error) {
    finishing = error.what();
  }
  if (failure.empty()) failure = finishing;
  const std::size_t kept = recorder.framesRecorded();
  const std::string keptText =
      kept == 0 ? std::string("no frame was recorded")
                : "kept " + framesText(kept) + " in " + recorder.folder().string();
  if (const int signal = StopSignals::received(); signal != 0) {
    std::cout.flush();
    if (kept != 0 && !finishing.empty()) std::cerr << "pavex record: " << finishing << "\n";
    std::printf("stopped by %s: %s\n", signal == SIGINT ? "SIGINT" : "SIGTERM", keptText.c_str());
    std::fflush(stdout);
    return 128 + signal;
  }
  if (kept == 0) throw CommandFailure(failure);
  if (!failure.empty()) throw CommandFailure(failure + "; " + keptText);
  std::printf("recorded %s into %s\n", framesText(kept).c_str(),
              recorder.folder().string().c_str());
  return kSuccess;
}

}  // namespace

Command recordCommand() {
  return {{"record",
           "record frames of a camera into a folder for replaying without it",
           {"IP", "DIR"},
           {},
           {{"--count", "N", "frames per mode (1)"},
            {"--modes", "LIST", "capture modes, in order, e.g. 0,1,2 (0)"},
            {"--reconnect", "", "when the camera is lost, wait for it and go on recording"}},
           "DIR is made, or must be empty; it is checked before the camera is asked. It\n"
           "holds manifest.json, the journal frames.jsonl and the data files; each frame is\n"
           "in it before the next is asked for, so a recording cut short (Ctrl-C, a full\n"
           "disk, a lost camera, a kill) keeps every frame before the cut. Ctrl-C or SIGTERM\n"
           "ends the recording in order (exit status 130 or 143); the first error ends it\n"
           "too (exit status 1). 'pavex_emulator camera --ip ADDR --replay DIR' serves it\n"
           "as a camera. Times are when this host received each frame, in UTC.\n"},
          runRecord};
}

}  // namespace pavex::cli
