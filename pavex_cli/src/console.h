// What the subcommands print: times with their zone, a progress bar on a terminal, JSON text.
#pragma once

#include <cstdio>
#include <string>

namespace pavex::cli {

// The camera library's capture time ("2026-12-15 18:01:02,345", always UTC+8; the
// milliseconds may have two digits, ",07" being 7 ms) as "2026-12-15 18:01:02.007 +08:00".
// A text of another form is returned with " (UTC+8)" appended.
std::string zonedTimestamp(const std::string& cameraTime);

// A bar on standard error, redrawn in place, for runs of more than one frame; nothing at all
// when standard error is not a terminal, so scripts and logs stay clean.
class ProgressBar {
 public:
  ProgressBar(int total, bool onTerminal);
  ~ProgressBar();  // ends the bar's line
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void advance();  // one more done
  // Clears the bar so that a line can be printed on standard output, then draws it again.
  void clear();
  void draw();

  static bool standardErrorIsTerminal();

 private:
  int total_, done_ = 0;
  bool shown_;
};

// A JSON string literal, quotes included.
std::string jsonString(const std::string& text);

}  // namespace pavex::cli
