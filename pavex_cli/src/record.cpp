// pavex record: what a camera sends, frame by frame and mode by mode, into a folder that the
// emulated camera replays (pavex_emulator camera --replay DIR).
#include <signal.h>

#include <chrono>
#include <condition_variable>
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

namespace pavex::cli {
namespace {

constexpr int kMaxCount = 100000;
// How long after a failed capture the camera's connection is given to report a drop.
constexpr std::chrono::seconds kDropNoticeTime{6};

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

// What the camera's reconnection reports, for the capture loop to wait on.
class ConnectionWatch {
 public:
  void report(ConnectionState state) {
    std::lock_guard<std::mutex> hold(mutex_);
    lost_ = state == ConnectionState::kLost || state == ConnectionState::kReconnecting;
    if (state == ConnectionState::kReconnected) {
      ++returns_;
      backNs_ = nanosecondsSinceEpoch(std::chrono::system_clock::now());
    }
    changed_.notify_all();
  }

  // After a failed capture: whether the camera was lost, that is away now or back since
  // `returnsBefore` returns; a drop may take kDropNoticeTime to be reported.
  bool lostSince(int returnsBefore) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDropNoticeTime, [&] {
      return lost_ || returns_ > returnsBefore || StopSignals::received() != 0;
    }) && StopSignals::received() == 0;
  }

  // Waits until the camera is back after `returnsBefore` returns or a stop signal came; the
  // time it came back, or 0.
  std::int64_t waitForReturn(int returnsBefore) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (returns_ <= returnsBefore) {
      if (StopSignals::received() != 0) return 0;
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    return backNs_;
  }

  int returns() {
    std::lock_guard<std::mutex> hold(mutex_);
    return returns_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool lost_ = false;
  int returns_ = 0;
  std::int64_t backNs_ = 0;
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
  ConnectionWatch watch;
  if (reconnect)
    camera.enableReconnect(ReconnectPolicy{},
                           [&watch](ConnectionState state) { watch.report(state); });
  recorder.start(camera);

  const int total = count * static_cast<int>(modes.size());
  std::string failure;  // the first, which ends the recording
  {
    ProgressBar progress(total, ProgressBar::standardErrorIsTerminal());
    for (std::size_t m = 0; m < modes.size() && failure.empty(); ++m) {
      const int mode = modes[m];
      camera.setCaptureMode(static_cast<CaptureMode>(mode));
      for (int index = 1; index <= count && failure.empty(); ++index) {
        if (StopSignals::received() != 0) break;
        Frame frame;
        const int returnsBefore = watch.returns();
        try {
          frame = camera.capture();
        } catch (const Error& error) {
          if (!recorder.error().empty()) {
            failure = recorder.error();
            break;
          }
          if (StopSignals::received() != 0) break;  // the frame in flight is dropped
          const std::string what = "frame " + std::to_string(index) + " of mode " +
                                   std::to_string(mode) + " from the camera at " + ip +
                                   " failed: " + error.what();
          if (!reconnect || !watch.lostSince(returnsBefore)) {
            failure = what;
            break;
          }
          const std::int64_t lostNs = nanosecondsSinceEpoch(std::chrono::system_clock::now());
          progress.clear();
          std::printf(
              "the camera at %s was lost after %s (%s); waiting for it to come back "
              "(Ctrl-C ends the recording)\n",
              ip.c_str(), framesText(recorder.framesRecorded()).c_str(), what.c_str());
          std::fflush(stdout);
          const std::int64_t backNs = watch.waitForReturn(returnsBefore);
          if (backNs == 0) break;
          recorder.noteGap(lostNs, backNs);
          camera.setCaptureMode(static_cast<CaptureMode>(mode));
          std::printf("the camera at %s is back at %s; recording goes on\n", ip.c_str(),
                      isoUtcText(backNs).c_str());
          std::fflush(stdout);
          --index;  // this frame again
          continue;
        }
        // The first error wins: a frame that could not be written is not announced.
        if (!recorder.error().empty()) {
          failure = recorder.error();
          break;
        }
        progress.clear();
        std::printf("mode %d frame %d/%d: %d x %d, received %s\n", mode, index, count,
                    frame.depth.cols, frame.depth.rows, frame.timestamp.c_str());
        std::fflush(stdout);
        progress.advance();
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
