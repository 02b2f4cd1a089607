// pavex capture: frames of one capture mode into depth, image, colour-map and point files.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "camera_access.h"
#include "commands.h"
#include "console.h"
#include "pavex/imaging/frame_files.h"
#include "pavex/imaging/ply_writer.h"
#include "pavex/stream.hpp"

namespace pavex::cli {
namespace {

using pavex::DropPolicy;
using pavex::Stream;
using pavex::StreamOptions;

// Upper bound of --exposures, enforced by parseCount before the camera is opened.
constexpr int kMaxExposures = 5;
constexpr int kMaxCount = 1000000;
constexpr char kDefaultFolder[] = "pavex_out";
// Highest frame number firstFreeIndex accepts as already used. The largest start is then
// 100000000, and with kMaxCount frames the last index is 100999999, which still fits an int.
constexpr long kMaxIndex = 100000000;

// Clears all four flags first, so the result holds just what the list names; a name given twice
// changes nothing.
imaging::FrameFormats parseFormats(const std::string& list) {
  imaging::FrameFormats formats;
  formats.tiff = formats.png = formats.ply = formats.pcd = false;
  std::istringstream items(list);
  std::string item;
  bool any = false;
  while (std::getline(items, item, ',')) {
    if (item == "tiff") {
      formats.tiff = true;
    } else if (item == "png") {
      formats.png = true;
    } else if (item == "ply") {
      formats.ply = true;
    } else if (item == "pcd") {
      formats.pcd = true;
    } else {
      throw UsageError("--format takes tiff, png, ply and pcd separated by commas, not \"" + item +
                       "\"");
    }
    any = true;
  }
  // getline yields no item after a final comma, so "tiff," would pass the loop and is caught here.
  // An empty list leaves `any` false, which also keeps back() from being called on an empty
  // string. A leading or doubled comma gives an empty item, refused in the loop.
  if (!any || list.back() == ',')
    throw UsageError("--format needs at least one of tiff,png,ply,pcd");
  return formats;
}

// Four digits are a minimum width: mode 1, index 7 gives "mode1_0007", index 12345 gives
// "mode1_12345". firstFreeIndex reads this form back, so the two must change together.
std::string frameStem(int mode, int index) {
  char stem[32];
  std::snprintf(stem, sizeof stem, "mode%d_%04d", mode, index);
  return stem;
}

// The number after the last frame of `mode` already in `folder` (1 when there is none), so that
// a second capture into a folder keeps the first one's files.
int firstFreeIndex(const std::filesystem::path& folder, int mode) {
  const std::string prefix = "mode" + std::to_string(mode) + "_";
  long last = 0;
  std::error_code error;
  // The error_code forms do not throw: a folder that does not exist yet sets `error`, the loop
  // body never runs, and numbering starts at 1.
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const char* digits = name.c_str() + prefix.size();
    char* after = nullptr;
    const long index = std::strtol(digits, &after, 10);
    // The number must start with a digit, since strtol alone would take a sign or blanks, and must
    // be followed by '_'. So "mode1_0007_depth.tiff" counts as 7 and "mode1_0007.txt" is passed
    // over.
    if (after != digits && *after == '_' && std::isdigit(static_cast<unsigned char>(*digits)))
      last = std::max(last, index);
  }
  // Numbering goes on from the highest index and does not fill gaps: frames 1 and 5 give 6. A
  // digit string too long for a long is clamped by strtol to its maximum and so ends here as well.
  if (last >= kMaxIndex)
    throw CommandFailure(folder.string() + " holds frame " + std::to_string(last) + " of mode " +
                         std::to_string(mode) + " already; use another --out");
  return static_cast<int>(last) + 1;
}

// All options are checked before the camera is opened, so a usage error touches neither the camera
// nor the folder. After that a stream delivers `count` frames, and each is written and reported
// before the next is taken.
int runCapture(const Arguments& arguments) {
  const std::string& ip = arguments.positional[0];
  const int mode = parseCount("--mode", arguments.value("--mode").value_or("0"), 0, 2);
  const int exposures =
      parseCount("--exposures", arguments.value("--exposures").value_or("1"), 1, kMaxExposures);
  const int count = parseCount("--count", arguments.value("--count").value_or("1"), 1, kMaxCount);
  const std::filesystem::path folder = arguments.value("--out").value_or(kDefaultFolder);
  if (folder.empty()) throw UsageError("--out needs a folder");
  const imaging::FrameFormats formats =
      parseFormats(arguments.value("--format").value_or("tiff,png,ply"));

  Camera camera;
  openCamera(camera, ip);
  camera.setCaptureMode(static_cast<CaptureMode>(mode));
  const int firstIndex = firstFreeIndex(folder, mode);
  ProgressBar progress(count, ProgressBar::standardErrorIsTerminal());
  // The next frame crosses the network while this one is written; nothing is dropped.
  StreamOptions options;
  options.policy = DropPolicy::kAll;
  options.exposures = exposures;
  options.frameLimit = static_cast<std::uint64_t>(count);
  Stream stream(camera, options);
  for (int index = 1; index <= count; ++index) {
    std::optional<Frame> next;
    try {
      // next() can come back empty after its one-second wait while the stream is still running, so
      // the loop asks again; empty with the stream stopped means no frame will come.
      while (!(next = stream.next(std::chrono::seconds(1))) && stream.running()) {
      }
      // Thrown inside the try on purpose of the catch below, which adds the frame number and the
      // address to it as to any other capture error.
      if (!next) throw Error(kCaptureFailed, "the stream ended early");
    } catch (const Error& error) {
      throw CommandFailure("frame " + std::to_string(index) + " from the camera at " + ip +
                           " failed: " + error.what());
    }
    const Frame& frame = *next;
    // Both readings are monotonic nanoseconds, so a change of the system clock does not distort
    // the difference; 1500000 ns prints as 1.5 ms.
    const double milliseconds = double(frame.monotonicNs - frame.requestedMonotonicNs) / 1e6;
    const auto written =
        imaging::writeFrameFiles({frame.depth, frame.image, frame.points()}, folder,
                                 frameStem(mode, firstIndex + index - 1), formats);
    // The bar and these lines share the terminal: the bar is wiped first, standard output is
    // flushed after the lines, and then advance() redraws the bar below them.
    progress.clear();
    std::printf("frame %d/%d: mode %d, %d x %d, %zu points with depth, received %s in %.1f ms\n",
                index, count, mode, frame.depth.cols, frame.depth.rows,
                pavex::imaging::countPointsWithDepth(frame.depth), frame.timestamp.c_str(),
                milliseconds);
    for (const imaging::WrittenFile& file : written) {
      std::printf("  wrote %s (%s)\n", file.path.string().c_str(), file.what.c_str());
    }
    std::fflush(stdout);
    progress.advance();
  }
  return kSuccess;
}

}  // namespace

// The defaults in parentheses repeat the value_or texts in runCapture, except the folder, which
// comes from kDefaultFolder; change both places together.
Command captureCommand() {
  return {{"capture",
           "capture frames into depth, image, colour-map and point files",
           {"IP"},
           {},
           {{"--mode", "0|1|2", "0: gray view, 1: colour at half size, 2: colour at full size (0)"},
            {"--exposures", "N", "exposures per frame, 2 or more for HDR (1)"},
            {"--count", "N", "frames to capture (1)"},
            {"--out", "DIR",
             std::string("output folder, made when the first file is written (") + kDefaultFolder +
                 ")"},
            {"--format", "LIST", "of tiff,png,ply,pcd (tiff,png,ply)"}},
           "Files per frame: modeM_NNNN_depth.tiff (float32 millimetres), _image.png,\n"
           "_depth_colour.png (colour map with a scale bar), _points.ply (binary) and\n"
           "_points.pcd (binary). A point is left out only where there is no depth.\n"
           "NNNN goes on from the frames of mode M already in the folder: nothing there is\n"
           "overwritten. Times are when this host received each frame, on its system clock,\n"
           "in UTC (ISO 8601, e.g. 2026-12-16T01:44:02.068Z).\n"},
          runCapture};
}

}  // namespace pavex::cli
