// Frame times as text: UTC, the zone said, milliseconds always with three digits.
#include "pavex/frame_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

TEST(FrameTime, IsoTextOfNanosecondsSinceTheEpoch) {
  struct Case {
    std::int64_t nanoseconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      // 7 ms is ".007", never ".07" (which reads back as 70 ms).
      {1797385442007000000, "2026-12-16T01:44:02.007Z"},
      {1797385442068999999, "2026-12-16T01:44:02.068Z"},  // truncated, never rounded up
      {1797385442999999999, "2026-12-16T01:44:02.999Z"},
      {951782400000000000, "2000-02-29T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(pavex::isoUtcText(c.nanoseconds), c.text) << c.nanoseconds;
}

TEST(FrameTime, NanosecondsOfTheSystemClock) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1797392642)) +
                    std::chrono::microseconds(7);
  EXPECT_EQ(pavex::nanosecondsSinceEpoch(when), 1797392642000007000);
}

}  // namespace
