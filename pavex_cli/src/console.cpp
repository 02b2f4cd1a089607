/*
 * Formats text for the subcommands and keeps a progress bar on standard error. The bar overwrites
 * its own line with carriage returns, so whoever prints between two draws has to clear it first.
 */
#include "console.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pavex::cli {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

std::string zonedTimestamp(const std::string& cameraTime) {
  int year, month, day, hour, minute, second, consumed = 0;
  char milliseconds[8] = {};
  const int fields = std::sscanf(cameraTime.c_str(), "%4d-%2d-%2d %2d:%2d:%2d,%7[0-9]%n", &year,
                                 &month, &day, &hour, &minute, &second, milliseconds, &consumed);
  const std::size_t digits = std::char_traits<char>::length(milliseconds);
  // `consumed` must reach the end of the text, so anything after the milliseconds leads to the
  // fallback form.
  if (fields != 7 || consumed != static_cast<int>(cameraTime.size()) || digits < 2 || digits > 3) {
    return cameraTime + " (UTC+8)";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d +08:00", year, month, day,
                hour, minute, second, std::atoi(milliseconds));
  return text;
}

// Draws the empty bar at once; a single frame shows none.
ProgressBar::ProgressBar(int total, bool onTerminal)
    : total_(total), shown_(onTerminal && total > 1) {
  draw();
}

ProgressBar::~ProgressBar() {
  if (shown_) std::fputs("\n", stderr);
}

void ProgressBar::advance() {
  ++done_;
  draw();
}

void ProgressBar::clear() {
  // 54 columns cover the bar, its brackets and a count up to "999999/1000000 frames".
  if (shown_) std::fprintf(stderr, "\r%*s\r", kBarWidth + 24, "");
}

void ProgressBar::draw() {
  if (!shown_) return;
  // Rounds down: 3 of 7 frames fill 30 * 3 / 7 = 12 places.
  const int filled = total_ > 0 ? kBarWidth * done_ / total_ : 0;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, ' ');
  std::fprintf(stderr, "\r[%s] %d/%d frames", bar.c_str(), done_, total_);
  std::fflush(stderr);
}

bool ProgressBar::standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace pavex::cli
