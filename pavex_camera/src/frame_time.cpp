/*
 * Turns a system clock time into nanoseconds since the epoch, and such a count into ISO 8601 text
 * in UTC with milliseconds.
 */
#include "pavex/frame_time.hpp"

#include <time.h>

#include <cstdio>

namespace pavex {

std::int64_t nanosecondsSinceEpoch(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

std::string isoUtcText(std::int64_t nanoseconds) {
  constexpr std::int64_t kPerSecond = 1000000000;
  // Floor division, so that times before 1970 keep their milliseconds positive.
  std::int64_t seconds = nanoseconds / kPerSecond;
  std::int64_t rest = nanoseconds % kPerSecond;
  // For -1 ns, seconds 0 and rest -1 become -1 and 999999999, which prints as
  // 1969-12-31T23:59:59.999Z: the milliseconds are cut, not rounded, so they stay below 1000.
  if (rest < 0) {
    rest += kPerSecond;
    --seconds;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(rest / 1000000));
  return text;
}

}  // namespace pavex
