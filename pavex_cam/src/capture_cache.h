// Helpers of the capture cache that tests reach directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "pavex/camera_records.h"

namespace PAVEX {

// Pixels of a width x height view; 0 when either side is below 1 (a camera without pixels).
inline std::int64_t viewPixels(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 ? std::int64_t{width} * height : 0;
}

// The capture cache holds at most this many bytes; a camera announcing resolutions that need
// more is refused at connect (a 1920 x 1200 camera pair needs about 190 MB).
inline constexpr std::int64_t kMaxCaptureCacheBytes = 4LL << 30;

// What a connection allocates for a gray and a colour resolution, computed in 64 bits so no
// resolution a camera reports can overflow it. The colour buffers are sized for the full
// colour view, which also holds the half view.
struct CaptureCacheSize {
  std::int32_t grayWidth, grayHeight, rgbWidth, rgbHeight;

  std::int64_t grayPixels() const { return viewPixels(grayWidth, grayHeight); }
  std::int64_t colourPixels() const { return viewPixels(rgbWidth, rgbHeight); }
  std::int64_t bytes() const {
    // Gray: depth, brightness, points, plane points. Colour: image, view, view depth,
    // points, plane points, two maps, scratch, hole scratch and the undistortion tables.
    constexpr std::int64_t kGrayBytesPerPixel = 4 + 1 + 12 + 12;
    constexpr std::int64_t kColourBytesPerPixel = 3 + 3 + 4 + 12 + 12 + 8 + 3 + 4 + 8;
    // Up to 2^62 pixels a view: past the limit, stop before the products overflow.
    if (grayPixels() > kMaxCaptureCacheBytes || colourPixels() > kMaxCaptureCacheBytes) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return grayPixels() * kGrayBytesPerPixel + colourPixels() * kColourBytesPerPixel;
  }
};

// Bytes of the images a RawImagesParam describes, or -1 when the record is malformed (a
// negative size) or announces more than the library accepts from a peer.
std::int64_t rawImagesTotal(const RawImagesParam& param);

// "YYYY-MM-DD hh:mm:ss,mmm" in UTC+8 whatever the host's zone (22 characters when the
// milliseconds have two digits).
std::string makeTimestamp(std::chrono::system_clock::time_point now);

}  // namespace PAVEX
