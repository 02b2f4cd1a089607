#include "support/log_capture.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace pavex::testing {
namespace {

std::mutex linesMutex;
std::vector<LogLine> capturedLines;
std::atomic<bool> capturing{false};

class CaptureCallback : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    if (!capturing) return;
    std::lock_guard<std::mutex> hold(linesMutex);
    capturedLines.push_back({data->logMessage()->level(), data->logMessage()->message()});
  }
};

}  // namespace

// The logging library's callback table is not safe to change while another thread logs, so
// the callback is installed once, before any camera thread runs, and only switched on and off.
void installLogCaptureOnce() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    el::Helpers::installLogDispatchCallback<CaptureCallback>("pavex-test-capture");
  });
}

LogCapture::LogCapture() {
  installLogCaptureOnce();
  {
    std::lock_guard<std::mutex> hold(linesMutex);
    capturedLines.clear();
  }
  capturing = true;
}

LogCapture::~LogCapture() { capturing = false; }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> hold(linesMutex);
  return capturedLines;
}

std::size_t LogCapture::count(el::Level level, const std::string& message) const {
  const auto all = lines();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const LogLine& line) {
    return line.level == level && line.message == message;
  }));
}

bool LogCapture::contains(el::Level level, const std::string& message) const {
  return count(level, message) > 0;
}

std::string LogCapture::dump() const {
  std::string text;
  for (const auto& line : lines()) {
    text += "  [" + std::to_string(static_cast<int>(line.level)) + "] " + line.message + "\n";
  }
  return text;
}

}  // namespace pavex::testing
