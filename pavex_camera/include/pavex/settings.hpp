// The camera's settings, described once: name, type, range, unit and description of each.
// pavex::Camera reads and writes them by name or through its typed forms; the command line,
// the viewer's settings panel, the recorder and the Python package all list them from here.
#pragma once

#include <string>
#include <vector>

#include "pavex/camera.hpp"

namespace pavex {

enum class SettingType { kFloat, kInt, kBool, kList };
const char* toString(SettingType type);  // "float", "int", "bool", "list"

struct SettingInfo {
  std::string name;  // "exposure", "gain", "gamma", "rgb-exposure", ...
  std::string description;
  SettingType type;
  double minimum, maximum;  // accepted range of a scalar (0 and 1 for kBool; unused for kList)
  std::string unit;         // may be empty
  bool reappliedOnReconnect = true;
};

// Every setting, in display order.
const std::vector<SettingInfo>& settings();
// Null when unknown.
const SettingInfo* findSetting(const std::string& name);

// Text forms, parsed without the locale: numbers as std::from_chars reads them (the whole text,
// finite), printed with enough digits to read back the same value; bools "on"/"off" (also
// 1/0, true/false, yes/no); the HDR list as "exposure:led,exposure:led" ("none" when empty).
// Throws Error(kOutOfRange) for an unknown name, unparsable text or a value outside the range.
std::string formatSetting(const SettingInfo& info, double value);
double parseSetting(const SettingInfo& info, const std::string& text);
std::vector<HdrStep> parseHdrSteps(const std::string& text);
std::string formatHdrSteps(const std::vector<HdrStep>& steps);
// "8 to 1000000 us", "on or off", or the list's form: the accepted values in plain numbers.
std::string rangeText(const SettingInfo& info);

// The same as camera.getSetting(name) and camera.setSetting(name, value).
std::string getSetting(Camera& camera, const std::string& name);
void setSetting(Camera& camera, const std::string& name, const std::string& value);

}  // namespace pavex
