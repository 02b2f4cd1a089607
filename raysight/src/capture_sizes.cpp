/*
 * Works out how large each buffer of one capture command must be and refuses any size an int
 * cannot hold. The raw commands need a single buffer and return from the first switch; the others
 * share depth and brightness, then the second switch adds what they receive besides.
 */
#include "capture_sizes.h"

#include <climits>

namespace raysight {
namespace {

constexpr std::size_t kRawFringeImages = 36;
constexpr std::size_t kTestFringeImages = 28;

// Products of two sides below 2^31 and a small factor cannot overflow size_t.
bool fits(std::size_t bytes, int& size) {
  if (bytes > static_cast<std::size_t>(INT_MAX)) return false;
  // Written only on success, so a refused size keeps the 0 set at the start of captureSizesFor.
  size = static_cast<int>(bytes);
  return true;
}

}  // namespace

bool captureSizesFor(Command command, const Resolution& gray, const Resolution& rgb,
                     CaptureSizes& sizes) {
  sizes = CaptureSizes{};
  const std::size_t grayPixels = gray.pixels();
  const std::size_t colourPixels = rgb.pixels();
  // Integer halves drop an odd last row or column: 1921 x 1081 gives 960 x 540. getFrame04 divides
  // the same way when it allocates.
  const std::size_t halfColourPixels = Resolution{rgb.width / 2, rgb.height / 2}.pixels();
  switch (command) {
    case Command::kGetRaw01:
      return fits(grayPixels * kRawFringeImages, sizes.raw);
    case Command::kGetRaw02:
      return fits(grayPixels * kRawFringeImages * 2, sizes.raw);
    case Command::kGetRaw03:
      return fits(grayPixels * kRawFringeImages + colourPixels * 3, sizes.raw);
    default:
      break;
  }
  if (!fits(grayPixels * sizeof(float), sizes.depth) || !fits(grayPixels, sizes.brightness)) {
    return false;
  }
  switch (command) {
    case Command::kGetFrameTest:
      return fits(grayPixels * kTestFringeImages, sizes.fringes);
    case Command::kGetFrame03:
      return fits(colourPixels * 3, sizes.colour) && fits(grayPixels * 4, sizes.map);
    case Command::kGetFrame04:
    case Command::kGetFrame04Hdr:
    case Command::kGetRepetitionFrame04:
      return fits(colourPixels * 3, sizes.colour) && fits(halfColourPixels * 3, sizes.halfColour) &&
             fits(halfColourPixels, sizes.rgbDepthCount);
    default:
      return true;
  }
}

}  // namespace raysight
