/*
 * Tests the walk over a record's image groups and the byte total built on it, which must reject
 * hostile sizes without overflowing. Records are filled by hand, starting from zeroed ones, so
 * unused groups have a count of 0 and end the walk.
 */
#include "pavex/protocol/raw_images.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "pavex/camera_records.h"

namespace pavex::protocol {
namespace {

RawImagesParam oneGroup(std::int32_t count, std::int32_t rows, std::int32_t columns,
                        std::int32_t type) {
  RawImagesParam param{};
  param.count[0] = count;
  param.size[0][0] = rows;
  param.size[0][1] = columns;
  param.type[0] = type;
  return param;
}

TEST(RawImages, TheWalkEndsAtTheFirstCountThatIsNotPositive) {
  RawImagesParam param = oneGroup(4, 1200, 1920, 0);
  param.count[1] = 1;
  param.size[1][0] = 2;
  param.size[1][1] = 3;
  param.type[1] = 3;
  param.count[2] = -1;
  param.count[3] = 5;  // after the end: never visited
  std::vector<int> visited;
  EXPECT_TRUE(forEachRawImageGroup(param, [&](const RawImageGroup& group) {
    visited.push_back(group.index);
    return true;
  }));
  EXPECT_EQ(visited, (std::vector<int>{0, 1}));
  // 9216000 bytes for the first group plus 36 for the second; the 5 images behind the negative
  // count add nothing.
  EXPECT_EQ(rawImagesTotalBytes(param, UINT64_MAX), 4ull * 1200 * 1920 + 2 * 3 * 6);

  // With no terminating count left, only the bound on the group index ends the walk.
  RawImagesParam full{};
  for (int g = 0; g < kRawImageGroups; ++g) full.count[g] = full.size[g][0] = full.size[g][1] = 1;
  EXPECT_EQ(rawImagesTotalBytes(full, UINT64_MAX), 10u) << "all ten groups, and no further";
}

TEST(RawImages, TotalsOfAnnouncedSets) {
  constexpr std::uint64_t kLimit = 256ull << 20;
  struct Case {
    const char* what;
    RawImagesParam param;
    std::optional<std::uint64_t> total;
  };
  // At the limit, 16777216 rows pass because 268435456 / 16 is also 16777216; one more row fails
  // that comparison before the multiplication. With INT_MAX images and rows, limit / rows is 0, so
  // the set is refused at the first factor.
  const Case cases[] = {
      {"8-bit gray", oneGroup(2, 10, 20, 0), 400},
      {"8-bit colour", oneGroup(1, 10, 20, 1), 600},
      {"16-bit gray", oneGroup(1, 10, 20, 2), 400},
      {"16-bit colour", oneGroup(1, 10, 20, 3), 1200},
      {"unknown type counts no bytes", oneGroup(3, 10, 20, 7), 0},
      {"images of no pixels", oneGroup(INT_MAX, 0, 0, 3), 0},
      {"exactly the limit", oneGroup(1, 16 << 20, 16, 0), kLimit},
      {"one byte past the limit", oneGroup(1, (16 << 20) + 1, 16, 0), std::nullopt},
      {"products past 64 bits", oneGroup(INT_MAX, INT_MAX, INT_MAX, 3), std::nullopt},
      {"negative rows", oneGroup(1, -5, 10, 0), std::nullopt},
      {"negative columns", oneGroup(1, 5, INT_MIN, 0), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rawImagesTotalBytes(c.param, kLimit), c.total) << c.what;
}

TEST(RawImages, GroupsThatEachFitMayNotSumPastTheLimit) {
  RawImagesParam param = oneGroup(1, 100, 1, 0);
  param.count[1] = 1;
  param.size[1][0] = 100;
  param.size[1][1] = 1;
  EXPECT_EQ(rawImagesTotalBytes(param, 200), 200u);
  // The first group leaves 99 bytes of the limit, fewer than the second group's 100.
  EXPECT_EQ(rawImagesTotalBytes(param, 199), std::nullopt);
}

}  // namespace
}  // namespace pavex::protocol
