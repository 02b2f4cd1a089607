// The camera's settings by readable name ("exposure", "gain", ...), as text: what a command
// line or a settings file needs, on top of pavex::Camera.
#pragma once

#include <string>
#include <vector>

#include "pavex/camera.hpp"

namespace pavex {

enum class SettingType { kFloat, kInt, kBool, kList };

struct SettingInfo {
  std::string name;  // "exposure", "gain", "gamma", "rgb-exposure", ...
  std::string description;
  SettingType type;
  double minimum, maximum;  // accepted range of a scalar (ignored for kList)
  std::string unit;         // may be empty
};

// Every setting, in display order.
const std::vector<SettingInfo>& settings();
// Null when unknown.
const SettingInfo* findSetting(const std::string& name);

// Values as text: numbers printed with enough digits to read back the same value, bools
// "on"/"off", the HDR list as "exposure:led,exposure:led" ("none" when empty). Throws
// pavex::Error: kOutOfRange for an unknown name, unparsable text or a value outside the range
// (nothing is sent then); the camera's result code when it refuses.
std::string getSetting(Camera& camera, const std::string& name);
void setSetting(Camera& camera, const std::string& name, const std::string& value);

}  // namespace pavex
