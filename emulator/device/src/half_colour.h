// The half-resolution colour image both scene renderers deliver beside the full one.
#pragma once

#include <vector>

namespace pavex::emulator {

// Each pixel of the result is the truncated mean of a 2 x 2 block of the BGR image
// `colour` (width x height); an odd last row or column is left out.
std::vector<unsigned char> halveColour(const std::vector<unsigned char>& colour, int width,
                                       int height);

}  // namespace pavex::emulator
