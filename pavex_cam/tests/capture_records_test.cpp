// What the capture cache computes without a camera: the size of the raw image groups a
// camera announces, and the time stamp written for each frame.
#include <gtest/gtest.h>

#include <chrono>

#include "capture_cache.h"

namespace PAVEX {
namespace {

TEST(RawImagesTotal, SumsTheGroupsUpToTheFirstEmptyOneAndRefusesAbsurdSizes) {
  RawImagesParam param{};
  param.count[0] = 2;
  param.size[0][0] = 1200;
  param.size[0][1] = 1920;
  param.type[0] = 2;
  param.count[2] = 7;  // after the empty group 1: not counted
  param.size[2][0] = param.size[2][1] = 10;
  EXPECT_EQ(rawImagesTotal(param), 2LL * 1200 * 1920 * 2);

  RawImagesParam huge{};
  huge.count[0] = 2000000000;
  huge.size[0][0] = huge.size[0][1] = 2000000000;
  huge.type[0] = 3;
  EXPECT_EQ(rawImagesTotal(huge), -1) << "no overflow, no allocation on a peer's word";
  RawImagesParam negative{};
  negative.count[0] = 1;
  negative.size[0][0] = -5;
  negative.size[0][1] = 10;
  EXPECT_EQ(rawImagesTotal(negative), -1);
}

TEST(Timestamp, IsUtcPlusEightWithTwoOrThreeDigitMilliseconds) {
  using namespace std::chrono;
  // 2026-01-02 03:04:05.007 UTC is 11:04:05,07 in UTC+8.
  const auto at = system_clock::time_point(seconds(1767323045)) + milliseconds(7);
  EXPECT_EQ(makeTimestamp(at), "2026-01-02 11:04:05,07");
  EXPECT_EQ(makeTimestamp(at + milliseconds(120)), "2026-01-02 11:04:05,127");
  // Late in the UTC day the date is already the next one.
  EXPECT_EQ(makeTimestamp(system_clock::time_point(seconds(1767394800))), "2026-01-03 07:00:00,00");
}

}  // namespace
}  // namespace PAVEX
