// Captures the library's log lines for the duration of a test.
#pragma once

#include <easylogging++.h>

#include <mutex>
#include <string>
#include <vector>

namespace pavex::testing {

struct LogLine {
  el::Level level;
  std::string message;
};

// Installs the capturing callback; called before any camera thread starts (EmulatedCamera
// does it) so that later captures only switch it on.
void installLogCaptureOnce();

// Records the library's log lines from construction to destruction (one at a time).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  bool contains(el::Level level, const std::string& message) const;
  std::size_t count(el::Level level, const std::string& message) const;
  // Messages in order, for a failing assertion's output.
  std::string dump() const;
};

}  // namespace pavex::testing
