// How the device model reaches the camera's settings: the bridge through pavex::Camera, the
// tests and the fuzz harness through a table of their own.
#pragma once

#include <string>

namespace pavex::gev {

class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  enum class Result { kDone, kOutOfRange, kFailed };
  // kOutOfRange: the settings table refuses the value, nothing was sent; kFailed: the camera
  // could not be reached or refused.
  virtual Result read(const std::string& setting, double& value) = 0;
  virtual Result write(const std::string& setting, double value) = 0;
};

}  // namespace pavex::gev
