// The one settings table: every setting once, with its range, and the camera parameter it is a
// field of. The ranges are what this layer accepts; the camera may refuse more, and its result
// code then comes back. Text is parsed without the locale.
#include "pavex/settings.hpp"

#include <charconv>
#include <cmath>
#include <sstream>

#include "setting_table.h"

namespace pavex {
namespace {

// These limits hold for both exposure settings and for the exposure of each HDR step.
constexpr double kMinExposureUs = 8, kMaxExposureUs = 1000000;
constexpr double kMaxLedCurrent = 1023;
constexpr double kMaxFilterMillimetres = 100000;

}  // namespace

namespace detail {
namespace {

using PAVEX::PCamera;

// A parameter of one float, int or bool field, read and written by one pair of slots.
template <auto Read, auto Write, typename T>
Parameter single(const char* what) {
  // The accessors are template arguments, so the lambdas capture nothing and convert to the plain
  // function pointers that Parameter holds.
  return {what, 1,
          [](PCamera& camera, ParameterValues& values) {
            T value{};
            const int result = (camera.*Read)(value);
            // Filled in even when the read fails; only the returned result tells whether the value
            // counts.
            values.fields[0] = static_cast<double>(value);
            return result;
          },
          [](PCamera& camera, const ParameterValues& values) {
            if constexpr (std::is_same_v<T, bool>) return (camera.*Write)(values.fields[0] != 0);
            return (camera.*Write)(static_cast<T>(values.fields[0]));
          }};
}

int readDepthFilter(PCamera& camera, ParameterValues& values) {
  int use = 0;
  float threshold = 0;
  const int result = camera.getParamDepthFilter(use, threshold);
  // Slot 0 is the switch and slot 1 the threshold. writeDepthFilter() unpacks the same order, and
  // the field numbers in buildRows() point at these slots, so the three must change together.
  values.fields = {double(use), double{threshold}, 0};
  return result;
}
int writeDepthFilter(PCamera& camera, const ParameterValues& values) {
  return camera.setParamDepthFilter(static_cast<int>(values.fields[0]),
                                    static_cast<float>(values.fields[1]));
}
int readRadiusFilter(PCamera& camera, ParameterValues& values) {
  int use = 0, minPoints = 0;
  float radius = 0;
  const int result = camera.getParamRadiusFilter(use, radius, minPoints);
  // The slots are switch, radius and minimum points, as buildRows() numbers them. An int fits a
  // double exactly, so the write casts it back unchanged.
  values.fields = {double(use), double{radius}, double(minPoints)};
  return result;
}
int writeRadiusFilter(PCamera& camera, const ParameterValues& values) {
  return camera.setParamRadiusFilter(static_cast<int>(values.fields[0]),
                                     static_cast<float>(values.fields[1]),
                                     static_cast<int>(values.fields[2]));
}
int readHdr(PCamera& camera, ParameterValues& values) {
  int count = 0;
  int exposures[kMaxExposures + 1] = {}, ledCurrents[kMaxExposures + 1] = {};
  const int result = camera.getParamMixedHdr(count, exposures, ledCurrents);
  values.steps.clear();
  // The count comes from the camera interface, so it is capped before it indexes the arrays. A
  // count of 0 or less leaves the list empty.
  for (int i = 0; i < count && i < kMaxExposures; ++i)
    values.steps.push_back({exposures[i], ledCurrents[i]});
  return result;
}
int writeHdr(PCamera& camera, const ParameterValues& values) {
  int exposures[kMaxExposures + 1] = {}, ledCurrents[kMaxExposures + 1] = {};
  // Steps past kMaxExposures would overrun the arrays and are dropped. An empty list is sent as
  // count 0 with zeroed arrays.
  const int count = static_cast<int>(std::min<std::size_t>(values.steps.size(), kMaxExposures));
  for (int i = 0; i < count; ++i) {
    exposures[i] = values.steps[i].exposure;
    ledCurrents[i] = values.steps[i].ledCurrent;
  }
  return camera.setParamMixedHdr(count, exposures, ledCurrents);
}

// Each name is a position in the list of buildParameters(), and the rows refer to their parameter
// by it. A new parameter must go to the same place in both: a mismatch still compiles, but sends a
// setting to another parameter.
enum ParameterIndex : std::size_t {
  kExposure,
  kGain,
  kGamma,
  kRgbExposure,
  kRgbGain,
  kRgbAutoExposure,
  kConfidence,
  kLedCurrent,
  kSmoothing,
  kDepthFilter,
  kRadiusFilter,
  kHdr,
};

std::vector<Parameter> buildParameters() {
  using C = PCamera;
  // The number after each written-out name is how many slots of ParameterValues::fields the
  // parameter uses. The HDR steps use 0, because their values travel in the steps vector instead.
  return {
      single<&C::getParamCameraExposure, &C::setParamCameraExposure, float>("the exposure"),
      single<&C::getParamCameraGain, &C::setParamCameraGain, float>("the gain"),
      single<&C::getParamCameraGamma, &C::setParamCameraGamma, float>("the gamma"),
      single<&C::getParamRGBCameraExposure, &C::setParamRGBCameraExposure, float>(
          "the colour exposure"),
      single<&C::getParamRGBCameraGain, &C::setParamRGBCameraGain, float>("the colour gain"),
      single<&C::getParamRGBCameraUseAutoExposure, &C::setParamRGBCameraUseAutoExposure, bool>(
          "the colour auto exposure"),
      single<&C::getParamCameraConfidence, &C::setParamCameraConfidence, float>("the confidence"),
      single<&C::getParamLedCurrent, &C::setParamLedCurrent, int>("the LED current"),
      single<&C::getParamSmoothing, &C::setParamSmoothing, int>("the smoothing"),
      {"the depth filter", 2, readDepthFilter, writeDepthFilter},
      {"the radius filter", 3, readRadiusFilter, writeRadiusFilter},
      {"the HDR steps", 0, readHdr, writeHdr},
  };
}

std::vector<SettingRow> buildRows() {
  using T = SettingType;
  // After the name, description, type, limits and unit come the parameter and the slot in its
  // fields. Settings of one filter share the parameter and differ in the slot, such as
  // radius-filter-min-points in slot 2. The 0 to 0 of the HDR list is not a range:
  // checkSettingValue() and parseSetting() both refuse a list before they compare limits.
  return {
      {{"exposure", "exposure of the depth cameras", T::kFloat, kMinExposureUs, kMaxExposureUs,
        "us"},
       kExposure,
       0},
      {{"gain", "gain of the depth cameras", T::kFloat, 0, 100, ""}, kGain, 0},
      {{"gamma", "gamma of the depth cameras", T::kFloat, 0.1, 2, ""}, kGamma, 0},
      {{"rgb-exposure", "exposure of the colour camera", T::kFloat, kMinExposureUs, kMaxExposureUs,
        "us"},
       kRgbExposure,
       0},
      {{"rgb-gain", "gain of the colour camera", T::kFloat, 0, 100, ""}, kRgbGain, 0},
      {{"rgb-auto-exposure", "automatic exposure of the colour camera", T::kBool, 0, 1, ""},
       kRgbAutoExposure,
       0},
      {{"confidence", "confidence below which depth is dropped", T::kFloat, 0, 1, ""},
       kConfidence,
       0},
      {{"led-current", "projector LED current", T::kInt, 0, kMaxLedCurrent, ""}, kLedCurrent, 0},
      {{"smoothing", "smoothing level (0 off, n: kernel of 2n+1)", T::kInt, 0, 10, ""},
       kSmoothing,
       0},
      {{"depth-filter", "depth filter", T::kBool, 0, 1, ""}, kDepthFilter, 0},
      {{"depth-filter-threshold", "threshold of the depth filter", T::kFloat, 0,
        kMaxFilterMillimetres, "mm"},
       kDepthFilter,
       1},
      {{"radius-filter", "radius (outlier) filter", T::kBool, 0, 1, ""}, kRadiusFilter, 0},
      {{"radius-filter-radius", "radius of the radius filter", T::kFloat, 0, kMaxFilterMillimetres,
        "mm"},
       kRadiusFilter,
       1},
      {{"radius-filter-min-points", "points the radius filter wants within its radius", T::kInt, 0,
        100000, ""},
       kRadiusFilter,
       2},
      {{"hdr", "HDR steps as exposure:led-current, up to 5 (\"none\" for no HDR)", T::kList, 0, 0,
        ""},
       kHdr,
       0},
  };
}

}  // namespace

const std::vector<Parameter>& parameters() {
  // Built on the first call, so the table is ready even for a caller that runs during static
  // initialisation.
  static const std::vector<Parameter> all = buildParameters();
  return all;
}

const std::vector<SettingRow>& settingRows() {
  // The rows do not change once built, so the references that settingRow() hands out stay valid.
  static const std::vector<SettingRow> rows = buildRows();
  return rows;
}

const SettingRow& settingRow(const std::string& name) {
  for (const SettingRow& row : settingRows()) {
    if (row.info.name == name) return row;
  }
  throw Error(kOutOfRange, "unknown setting \"" + name + "\"");
}

}  // namespace detail

namespace {

// Being noreturn, it lets callers carry on after a failed check without an else. A gain of "abc"
// gives: gain: "abc" is not a number.
[[noreturn]] void refuse(const std::string& name, const std::string& text, const std::string& why) {
  throw Error(kOutOfRange, name + ": \"" + text + "\" " + why);
}

// The shortest text without exponent that reads back as the same float.
std::string floatText(float value) {
  // The longest whole part of a float has 39 digits, and the smallest values need fewer than 64
  // characters too, so the conversion cannot run out of room.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// A whole text as a finite number (a leading '+' allowed); false for anything else.
bool parseNumber(const std::string& text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars takes no leading '+', so it is skipped here. A lone "+" and "+-5" keep theirs
  // and therefore fail.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  const auto result = std::from_chars(first, last, value);
  // The number must use up the whole text, so "5us" and "5 " fail, while "1e3" reads as 1000. The
  // last test is for "inf" and "nan", which std::from_chars accepts.
  return result.ec == std::errc() && result.ptr == last && std::isfinite(value);
}

int parseHdrNumber(const std::string& whole, const std::string& text, double minimum,
                   double maximum) {
  double value = 0;
  // Whole is judged by value, not by spelling: "8.0" passes as 8, "8.5" does not.
  if (!parseNumber(text, value) || value != std::floor(value)) {
    refuse("hdr", whole, "has \"" + text + "\", not a whole number");
  }
  // Tested before the cast, so the value is known to fit an int. The step "7:100" gives: hdr:
  // "7:100" has 7, outside 8 to 1000000.
  if (value < minimum || value > maximum) {
    refuse("hdr", whole,
           "has " + text + ", outside " + std::to_string(static_cast<long long>(minimum)) + " to " +
               std::to_string(static_cast<long long>(maximum)));
  }
  return static_cast<int>(value);
}

}  // namespace

namespace detail {

void checkSettingValue(const SettingInfo& info, double value) {
  if (!std::isfinite(value)) throw Error(kOutOfRange, info.name + ": not a finite number");
  const std::string text = formatSetting(info, value);
  // A list has no single value, so every number is refused for it, whatever its size.
  if (info.type == SettingType::kList) throw Error(kOutOfRange, info.name + ": not a number");
  // Together with the range below this leaves an on/off setting exactly 0 and 1: 0.5 fails here, 2
  // fails there.
  if (info.type != SettingType::kFloat && value != std::floor(value)) {
    throw Error(kOutOfRange, info.name + ": " + std::to_string(value) +
                                 (info.type == SettingType::kBool ? " is not on or off"
                                                                  : " is not a whole number"));
  }
  if (value < info.minimum || value > info.maximum) {
    throw Error(kOutOfRange, info.name + ": " + text + " is outside " + rangeText(info));
  }
}

}  // namespace detail

const char* toString(SettingType type) {
  switch (type) {
    case SettingType::kFloat:
      return "float";
    case SettingType::kInt:
      return "int";
    case SettingType::kBool:
      return "bool";
    case SettingType::kList:
      return "list";
  }
  return "unknown";
}

const std::vector<SettingInfo>& settings() {
  // Copied from the rows once and then left unchanged, so the pointers from findSetting() stay
  // valid between calls.
  static const std::vector<SettingInfo> infos = [] {
    std::vector<SettingInfo> all;
    for (const detail::SettingRow& row : detail::settingRows()) all.push_back(row.info);
    return all;
  }();
  return infos;
}

const SettingInfo* findSetting(const std::string& name) {
  for (const SettingInfo& info : settings()) {
    if (info.name == name) return &info;
  }
  // An unknown name is an ordinary answer here, whereas detail::settingRow() throws for it.
  return nullptr;
}

std::string formatSetting(const SettingInfo& info, double value) {
  switch (info.type) {
    case SettingType::kBool:
      return value != 0 ? "on" : "off";
    case SettingType::kInt:
      return std::to_string(static_cast<long long>(value));
    default:
      // The cast drops the digits a double adds: a float 0.1 held in a double prints as "0.1", not
      // as 0.10000000149 and so on.
      return floatText(static_cast<float>(value));
  }
}

std::string rangeText(const SettingInfo& info) {
  if (info.type == SettingType::kBool) return "on or off";
  if (info.type == SettingType::kList) return "exposure:led-current,... or none";
  // The limits are printed as values of the setting are, so the exposure reads "8 to 1000000 us".
  std::string range =
      formatSetting(info, info.minimum) + " to " + formatSetting(info, info.maximum);
  return info.unit.empty() ? range : range + " " + info.unit;
}

double parseSetting(const SettingInfo& info, const std::string& text) {
  if (info.type == SettingType::kList) refuse(info.name, text, "is a list, not a number");
  if (info.type == SettingType::kBool) {
    // The words are matched exactly, so "On" is refused.
    if (text == "on" || text == "1" || text == "true" || text == "yes") return 1;
    if (text == "off" || text == "0" || text == "false" || text == "no") return 0;
    refuse(info.name, text, "is not on or off");
  }
  double value = 0;
  if (!parseNumber(text, value)) refuse(info.name, text, "is not a number");
  if (info.type == SettingType::kInt && value != std::floor(value)) {
    refuse(info.name, text, "is not a whole number");
  }
  // Text and limits are compared as doubles, before any rounding to float, so a limit itself is
  // accepted: "0.1" for the gamma passes.
  if (value < info.minimum || value > info.maximum)
    refuse(info.name, text, "is outside " + rangeText(info));
  return value;
}

std::vector<HdrStep> parseHdrSteps(const std::string& text) {
  std::vector<HdrStep> steps;
  // The one way to write an empty list; an empty text yields no items and is refused after the
  // loop.
  if (text == "none") return steps;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    // An empty item, as in "100:5,,200:5", has no colon and is refused here.
    const auto colon = item.find(':');
    if (colon == std::string::npos) refuse("hdr", text, "is not exposure:led-current,...");
    // Checked before the step is added, so the list does not grow past kMaxExposures.
    if (steps.size() == static_cast<std::size_t>(kMaxExposures))
      refuse("hdr", text, "has more than 5 steps");
    // Everything after the first colon must be one number, so "100:5:7" is refused for its "5:7".
    steps.push_back({parseHdrNumber(text, item.substr(0, colon), kMinExposureUs, kMaxExposureUs),
                     parseHdrNumber(text, item.substr(colon + 1), 0, kMaxLedCurrent)});
  }
  // std::getline gives no empty last item for "100:5,", so the trailing comma needs its own test.
  // Testing steps first also keeps back() from being called on an empty text.
  if (steps.empty() || text.back() == ',') refuse("hdr", text, "is not exposure:led-current,...");
  return steps;
}

std::string formatHdrSteps(const std::vector<HdrStep>& steps) {
  // Writes what parseHdrSteps() reads as no steps, so an empty list survives the way to text and
  // back.
  if (steps.empty()) return "none";
  std::string text;
  for (const HdrStep& step : steps) {
    // The comma goes in front of every step but the first, which leaves none at the end for
    // parseHdrSteps() to refuse: steps 1000, 500 and 8, 0 give "1000:500,8:0".
    if (!text.empty()) text += ',';
    text += std::to_string(step.exposure) + ":" + std::to_string(step.ledCurrent);
  }
  return text;
}

std::string getSetting(Camera& camera, const std::string& name) { return camera.getSetting(name); }

void setSetting(Camera& camera, const std::string& name, const std::string& value) {
  camera.setSetting(name, value);
}

}  // namespace pavex
