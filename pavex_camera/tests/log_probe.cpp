// A program that makes the camera library log the lines it once printed, so that a test can
// see that none of them reaches its standard output or error:
//   pavex_log_probe CAMERA_IP [--folder DIR [--level warning|error]] [--callback FILE]
// It connects (with the log file about to roll over, as the test leaves it), refuses a filter
// switch of 2, fails a height map whose plane the camera refuses, and with --callback writes
// the lines its callback heard to FILE as "level text" lines. Exit status 0, 1 on a failure
// (the reason is in the status alone: the program must print nothing).
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "pavex/camera.hpp"
#include "pavex/log.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string folder, callbackFile;
  pavex::LogLevel fileLevel = pavex::LogLevel::kTrace;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--folder") {
      folder = argv[i + 1];
    } else if (option == "--level" && std::string(argv[i + 1]) == "warning") {
      fileLevel = pavex::LogLevel::kWarning;
    } else if (option == "--level" && std::string(argv[i + 1]) == "error") {
      fileLevel = pavex::LogLevel::kError;
    } else if (option == "--callback") {
      callbackFile = argv[i + 1];
    } else {
      return 2;
    }
  }
  std::mutex heardMutex;
  std::vector<std::string> heard;
  try {
    if (!folder.empty()) pavex::setLogDestination(folder, fileLevel);
    if (!callbackFile.empty()) {
      pavex::setLogCallback([&](pavex::LogLevel level, const std::string& text) {
        std::lock_guard<std::mutex> hold(heardMutex);
        heard.push_back(std::string(pavex::toString(level)) + " " + text);
      });
    }
    {
      pavex::Camera camera(argv[1]);
      if (camera.pcamera().setParamDepthFilter(2, 1.0f) != -1) return 1;
      const cv::Size size = camera.grayResolution();
      std::vector<float> heights(static_cast<std::size_t>(size.area()));
      if (camera.pcamera().getHeightMapData(heights.data()) != -1) return 1;
    }
    if (!callbackFile.empty()) {
      pavex::setLogCallback({});  // every line written so far has been heard
      std::ofstream out(callbackFile);
      for (const auto& line : heard) out << line << '\n';
      if (!out) return 1;
    }
  } catch (const pavex::Error&) {
    return 1;
  }
  return 0;
}
