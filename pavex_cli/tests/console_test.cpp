// The camera's capture time with its zone, and JSON strings.
#include "console.h"

#include <gtest/gtest.h>

namespace {

// Pins the exact text of two console helpers: zonedTimestamp must read the digits after the comma
// as a number of milliseconds, and must return text of another shape unchanged with the zone in
// brackets, while jsonString must quote and escape.
TEST(ZonedTimestamp, TheCameraTimeGetsThreeMillisecondDigitsAndItsZone) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-15 18:01:02,345", "2026-12-15 18:01:02.345 +08:00"},
      // The camera prints 7 ms as ",07" and 70 ms as ",70".
      {"2026-12-15 18:01:02,07", "2026-12-15 18:01:02.007 +08:00"},
      {"2026-12-15 18:01:02,70", "2026-12-15 18:01:02.070 +08:00"},
      {"2026-01-05 00:00:00,000", "2026-01-05 00:00:00.000 +08:00"},
      {"", " (UTC+8)"},
      {"2026-12-15 18:01:02", "2026-12-15 18:01:02 (UTC+8)"},
      {"2026-12-15 18:01:02,3456", "2026-12-15 18:01:02,3456 (UTC+8)"},
      {"2026-12-15 18:01:02,345x", "2026-12-15 18:01:02,345x (UTC+8)"},
  };
  for (const auto& [camera, printed] : cases) {
    EXPECT_EQ(pavex::cli::zonedTimestamp(camera), printed) << camera;
  }
}

TEST(JsonString, QuotesAndControlCharactersAreEscaped) {
  EXPECT_EQ(pavex::cli::jsonString("Pavex"), "\"Pavex\"");
  EXPECT_EQ(pavex::cli::jsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\u000ad\\u0001\"");
}

}  // namespace
