// How the device model reaches the camera's settings: the bridge through pavex::Camera, the
// tests and the fuzz harness through a table of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pavex::gev {

// One step of an HDR frame as the features show it: exposure in microseconds and the
// projector's LED current.
struct HdrStepValue {
  std::int32_t exposure = 0, ledCurrent = 0;
  bool operator==(const HdrStepValue& other) const {
    return exposure == other.exposure && ledCurrent == other.ledCurrent;
  }
};

class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  enum class Result { kDone, kOutOfRange, kFailed };
  // kOutOfRange: the settings table refuses the value, nothing was sent; kFailed: the camera
  // could not be reached or refused.
  virtual Result read(const std::string& setting, double& value) = 0;
  virtual Result write(const std::string& setting, double value) = 0;
  // The HDR steps (none: no HDR), read and written whole; kOutOfRange when the camera's rule for
  // the steps refuses them.
  virtual Result readHdr(std::vector<HdrStepValue>& steps) = 0;
  virtual Result writeHdr(const std::vector<HdrStepValue>& steps) = 0;
};

}  // namespace pavex::gev
