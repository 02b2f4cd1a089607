// The settings table as pavex::Camera runs it: each setting is one field of a camera parameter,
// which the interface reads and writes whole (a filter's switch and its threshold travel
// together). Internal to the C++ layer.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pavex/pcamera.h"
#include "pavex/settings.hpp"

namespace pavex::detail {

struct ParameterValues {
  std::array<double, 3> fields{};
  std::vector<HdrStep> steps;  // the HDR list's only
};

struct Parameter {
  const char* what;  // "the depth filter", for messages
  int fieldCount;
  int (*read)(PAVEX::PCamera& camera, ParameterValues& values);
  int (*write)(PAVEX::PCamera& camera, const ParameterValues& values);
};

struct SettingRow {
  SettingInfo info;
  std::size_t parameter;  // index in parameters(); parameters are re-applied in this order
  int field;
};

const std::vector<Parameter>& parameters();
const std::vector<SettingRow>& settingRows();
// Throws Error(kOutOfRange) for an unknown name.
const SettingRow& settingRow(const std::string& name);
// Throws Error(kOutOfRange) for NaN, an infinity, a fraction of an integer or on/off setting,
// or a value outside the range.
void checkSettingValue(const SettingInfo& info, double value);

}  // namespace pavex::detail
