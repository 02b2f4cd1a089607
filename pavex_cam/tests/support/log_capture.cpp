#include "support/log_capture.h"

#include <algorithm>

namespace pavex::testing {
namespace {

std::mutex linesMutex;
std::vector<LogLine> capturedLines;

class CaptureCallback : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard<std::mutex> hold(linesMutex);
    capturedLines.push_back({data->logMessage()->level(), data->logMessage()->message()});
  }
};

constexpr const char* kCallbackName = "pavex-test-capture";

}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> hold(linesMutex);
    capturedLines.clear();
  }
  el::Helpers::installLogDispatchCallback<CaptureCallback>(kCallbackName);
}

LogCapture::~LogCapture() {
  el::Helpers::uninstallLogDispatchCallback<CaptureCallback>(kCallbackName);
}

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
  for (const auto& line : lines())
    text += "  [" + std::to_string(static_cast<int>(line.level)) + "] " + line.message + "\n";
  return text;
}

}  // namespace pavex::testing
