// The buffers a capture command hands to the camera library, sized from the camera's
// resolutions. The library takes sizes as int, so a buffer whose size an int cannot carry
// cannot be received; each command is checked only for the buffers it uses.
#pragma once

#include <cstddef>

#include "command_line.h"

namespace raysight {

struct Resolution {
  int width = 0;
  int height = 0;
  std::size_t pixels() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
};

// Sizes in bytes unless said otherwise; 0 for a buffer the command does not use.
struct CaptureSizes {
  int depth = 0;          // w x h float32
  int brightness = 0;     // w x h
  int fringes = 0;        // w x h x 28, --get-frame-test
  int colour = 0;         // W x H x 3, the colour frame commands
  int map = 0;            // w x h pairs of uint16, --get-frame-03
  int halfColour = 0;     // (W/2) x (H/2) x 3, the --get-frame-04 family
  int rgbDepthCount = 0;  // (W/2) x (H/2) float32 values (a count), the --get-frame-04 family
  int raw = 0;            // the one buffer of --get-raw-01, -02 and -03
};

// The sizes of `command`'s buffers at the gray resolution and, for the commands that use
// the colour camera, the RGB one. False when one of them does not fit an int.
bool captureSizesFor(Command command, const Resolution& gray, const Resolution& rgb,
                     CaptureSizes& sizes);

}  // namespace raysight
