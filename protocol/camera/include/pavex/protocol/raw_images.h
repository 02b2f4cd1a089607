// The raw image set that a RawImagesParam record describes: up to ten groups of images, the
// groups ending at the first count that is not positive. Written for any record of that
// layout, so the line-laser camera's record of the same shape shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pavex::protocol {

inline constexpr int kRawImageGroups = 10;

// Bytes per pixel of a raw image type: 1, 3, 2 or 6 for types 0 to 3 (8-bit 1 and 3
// channels, 16-bit 1 and 3 channels); 0 for any other.
constexpr std::size_t rawImageBytesPerPixel(std::int32_t type) {
  constexpr std::size_t kBytes[4] = {1, 3, 2, 6};
  return type >= 0 && type < 4 ? kBytes[type] : 0;
}

struct RawImageGroup {
  int index;
  std::int32_t count;  // positive
  std::int32_t rows;
  std::int32_t columns;
  std::int32_t type;
  std::size_t bytesPerPixel;  // 0 for an unknown type
};

// Calls visit(const RawImageGroup&) for every group in order; visit returns false to stop.
// Returns false when a visit stopped the walk.
template <typename Record, typename Visit>
bool forEachRawImageGroup(const Record& record, Visit&& visit) {
  for (int g = 0; g < kRawImageGroups && record.count[g] > 0; ++g) {
    const RawImageGroup group{g,
                              record.count[g],
                              record.size[g][0],
                              record.size[g][1],
                              record.type[g],
                              rawImageBytesPerPixel(record.type[g])};
    if (!visit(group)) return false;
  }
  return true;
}

// Bytes of all images of the set, or nothing when a group has a negative size or the total
// passes `limit`. Every product is checked against the limit before it is formed, so no
// value a peer announces can overflow. An unknown type counts as 0 bytes per pixel.
template <typename Record>
std::optional<std::uint64_t> rawImagesTotalBytes(const Record& record, std::uint64_t limit) {
  std::uint64_t total = 0;
  const bool fits = forEachRawImageGroup(record, [&](const RawImageGroup& group) {
    if (group.rows < 0 || group.columns < 0) return false;
    std::uint64_t bytes = static_cast<std::uint64_t>(group.count);
    for (const std::uint64_t factor :
         {static_cast<std::uint64_t>(group.rows), static_cast<std::uint64_t>(group.columns),
          static_cast<std::uint64_t>(group.bytesPerPixel)}) {
      if (factor != 0 && bytes > limit / factor) return false;
      bytes *= factor;
    }
    if (bytes > limit - total) return false;
    total += bytes;
    return true;
  });
  if (!fits) return std::nullopt;
  return total;
}

}  // namespace pavex::protocol
