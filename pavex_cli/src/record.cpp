// pavex record: what a camera sends, frame by frame and mode by mode, into a folder that the
// emulated camera replays (pavex_emulator camera --replay DIR).
#include <iostream>
#include <sstream>

#include "camera_access.h"
#include "commands.h"
#include "console.h"
#include "pavex/recording/recorder.h"

namespace pavex::cli {
namespace {

constexpr int kMaxCount = 100000;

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

int runRecord(const Arguments& arguments) {
  const std::string& ip = arguments.positional[0];
  const std::filesystem::path folder = arguments.positional[1];
  const int count = parseCount("--count", arguments.value("--count").value_or("1"), 1, kMaxCount);
  const std::vector<int> modes = parseModes(arguments.value("--modes").value_or("0"));

  Camera camera;
  openCamera(camera, ip);
  recording::Recorder recorder(folder);
  recorder.start(camera);
  const int total = count * static_cast<int>(modes.size());
  ProgressBar progress(total, ProgressBar::standardErrorIsTerminal());
  for (const int mode : modes) {
    camera.setCaptureMode(static_cast<CaptureMode>(mode));
    for (int index = 1; index <= count; ++index) {
      Frame frame;
      try {
        frame = camera.capture();
      } catch (const Error& error) {
        throw CommandFailure("frame " + std::to_string(index) + " of mode " + std::to_string(mode) +
                             " from the camera at " + ip + " failed: " + error.what());
      }
      progress.clear();
      std::printf("mode %d frame %d/%d: %d x %d, captured %s\n", mode, index, count,
                  frame.depth.cols, frame.depth.rows, zonedTimestamp(frame.timestamp).c_str());
      std::fflush(stdout);
      progress.advance();
    }
  }
  try {
    recorder.finish();
  } catch (const recording::RecordingError& error) {
    throw CommandFailure(std::string("recording into ") + folder.string() +
                         " failed: " + error.what());
  }
  std::printf("recorded %zu frames into %s\n", recorder.framesRecorded(),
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
            {"--modes", "LIST", "capture modes, in order, e.g. 0,1,2 (0)"}},
           "The folder (made when the first frame arrives) holds manifest.json and the data\n"
           "files; 'pavex_emulator camera --ip ADDR --replay DIR' serves it as a camera.\n"},
          runRecord};
}

}  // namespace pavex::cli
