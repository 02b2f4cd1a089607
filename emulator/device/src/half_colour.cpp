/*
 * Shrinks an interleaved three-channel image to half its width and height by averaging pixel
 * blocks, channel by channel.
 */
#include "half_colour.h"

#include <cstddef>

namespace pavex::emulator {

// The input must hold width x height x 3 bytes, as its length is not checked.
std::vector<unsigned char> halveColour(const std::vector<unsigned char>& colour, int width,
                                       int height) {
  const int halfWidth = width / 2, halfHeight = height / 2;
  std::vector<unsigned char> half(static_cast<std::size_t>(halfWidth) * halfHeight * 3, 0);
  for (int v = 0; v < halfHeight; ++v) {
    for (int u = 0; u < halfWidth; ++u) {
      for (int channel = 0; channel < 3; ++channel) {
        // Four bytes can add up to 1020, so the sum needs an int; 10, 11, 12 and 14 give 47 and
        // store 11.
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            sum +=
                colour[(static_cast<std::size_t>(2 * v + dy) * width + 2 * u + dx) * 3 + channel];
          }
        }
        half[(static_cast<std::size_t>(v) * halfWidth + u) * 3 + channel] =
            static_cast<unsigned char>(sum / 4);
      }
    }
  }
  return half;
}

}  // namespace pavex::emulator
