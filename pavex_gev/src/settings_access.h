// How the device model reaches the camera's settings: the bridge through pavex::Camera, the
// tests and the fuzz harness through a table of their own.
#pragma once

#include <string>

namespace pavex::gev {

class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  // As pavex::Camera's settingValue and setSettingValue: throw pavex::Error when the camera
  // cannot be reached or refuses, and for a value outside the setting's range.
  virtual double read(const std::string& setting) = 0;
  virtual void write(const std::string& setting, double value) = 0;
};

}  // namespace pavex::gev
