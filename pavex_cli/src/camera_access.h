// Opening a camera for a subcommand, with an error that names its address.
#pragma once

#include <string>

#include "commands.h"
#include "pavex/camera.hpp"

namespace pavex::cli {

// Connects `camera` to `ip`; throws CommandFailure "cannot reach the camera at IP: ..."
inline void openCamera(Camera& camera, const std::string& ip) {
  try {
    camera.open(ip);
  } catch (const Error& error) {
    throw CommandFailure("cannot reach the camera at " + ip + ": " + error.what());
  }
}

}  // namespace pavex::cli
