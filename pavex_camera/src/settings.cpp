// Each setting is a row: its description and range, and how to read and write it through
// pavex::Camera (or the interface underneath, for the filters and the HDR list, which the
// C++ layer does not cover; those calls are not serialised with other threads' calls on the
// same Camera). Values are parsed and checked in full before anything is sent. The ranges are
// what this layer accepts; the camera may refuse more, and its result code then comes back.
#include "pavex/settings.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace pavex {
namespace {

// Exposure and LED current of each step of the HDR list, which holds up to five steps.
struct HdrStep {
  int exposure, ledCurrent;
};
using HdrSteps = std::vector<HdrStep>;
constexpr int kMaxHdrSteps = 5;
constexpr double kMinExposureUs = 8, kMaxExposureUs = 1000000;
constexpr double kMaxLedCurrent = 1023;

void check(int result, const std::string& what) {
  if (result != kOk) throw Error(result, what);
}

struct DepthFilter {
  int use = 0;
  float threshold = 0;
};
DepthFilter readDepthFilter(Camera& camera) {
  DepthFilter filter;
  check(camera.pcamera().getParamDepthFilter(filter.use, filter.threshold), "reading depth-filter");
  return filter;
}
void writeDepthFilter(Camera& camera, const DepthFilter& filter, const std::string& name) {
  check(camera.pcamera().setParamDepthFilter(filter.use, filter.threshold), "setting " + name);
}

struct RadiusFilter {
  int use = 0;
  float radius = 0;
  int minPoints = 0;
};
RadiusFilter readRadiusFilter(Camera& camera) {
  RadiusFilter filter;
  check(camera.pcamera().getParamRadiusFilter(filter.use, filter.radius, filter.minPoints),
        "reading radius-filter");
  return filter;
}
void writeRadiusFilter(Camera& camera, const RadiusFilter& filter, const std::string& name) {
  check(camera.pcamera().setParamRadiusFilter(filter.use, filter.radius, filter.minPoints),
        "setting " + name);
}

HdrSteps readHdr(Camera& camera) {
  int count = 0;
  int exposures[kMaxHdrSteps] = {}, ledCurrents[kMaxHdrSteps] = {};
  check(camera.pcamera().getParamMixedHdr(count, exposures, ledCurrents), "reading hdr");
  HdrSteps steps;
  for (int i = 0; i < count && i < kMaxHdrSteps; ++i)
    steps.push_back({exposures[i], ledCurrents[i]});
  return steps;
}
void writeHdr(Camera& camera, const HdrSteps& steps) {
  int exposures[kMaxHdrSteps] = {}, ledCurrents[kMaxHdrSteps] = {};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    exposures[i] = steps[i].exposure;
    ledCurrents[i] = steps[i].ledCurrent;
  }
  check(camera.pcamera().setParamMixedHdr(static_cast<int>(steps.size()), exposures, ledCurrents),
        "setting hdr");
}

// A scalar setting: read and written as a double, which holds every float and int exactly.
struct Setting {
  SettingInfo info;
  std::function<double(Camera&)> read;
  std::function<void(Camera&, double)> write;
};

std::vector<Setting> buildTable() {
  using T = SettingType;
  std::vector<Setting> table = {
      {{"exposure", "exposure of the depth cameras", T::kFloat, kMinExposureUs, kMaxExposureUs,
        "us"},
       [](Camera& c) { return double{c.exposure()}; },
       [](Camera& c, double v) { c.setExposure(static_cast<float>(v)); }},
      {{"gain", "gain of the depth cameras", T::kFloat, 0, 100, ""},
       [](Camera& c) { return double{c.gain()}; },
       [](Camera& c, double v) { c.setGain(static_cast<float>(v)); }},
      {{"gamma", "gamma of the depth cameras", T::kFloat, 0.1, 2, ""},
       [](Camera& c) { return double{c.gamma()}; },
       [](Camera& c, double v) { c.setGamma(static_cast<float>(v)); }},
      {{"rgb-exposure", "exposure of the colour camera", T::kFloat, kMinExposureUs, kMaxExposureUs,
        "us"},
       [](Camera& c) { return double{c.rgbExposure()}; },
       [](Camera& c, double v) { c.setRgbExposure(static_cast<float>(v)); }},
      {{"rgb-gain", "gain of the colour camera", T::kFloat, 0, 100, ""},
       [](Camera& c) { return double{c.rgbGain()}; },
       [](Camera& c, double v) { c.setRgbGain(static_cast<float>(v)); }},
      {{"rgb-auto-exposure", "automatic exposure of the colour camera", T::kBool, 0, 1, ""},
       [](Camera& c) { return c.rgbAutoExposure() ? 1.0 : 0.0; },
       [](Camera& c, double v) { c.setRgbAutoExposure(v != 0); }},
      {{"confidence", "confidence below which depth is dropped", T::kFloat, 0, 1, ""},
       [](Camera& c) { return double{c.confidence()}; },
       [](Camera& c, double v) { c.setConfidence(static_cast<float>(v)); }},
      {{"led-current", "projector LED current", T::kInt, 0, kMaxLedCurrent, ""},
       [](Camera& c) { return double(c.ledCurrent()); },
       [](Camera& c, double v) { c.setLedCurrent(static_cast<int>(v)); }},
      {{"smoothing", "smoothing level (0 off, n: kernel of 2n+1)", T::kInt, 0, 10, ""},
       [](Camera& c) { return double(c.smoothing()); },
       [](Camera& c, double v) { c.setSmoothing(static_cast<int>(v)); }},
      {{"depth-filter", "depth filter", T::kBool, 0, 1, ""},
       [](Camera& c) { return double(readDepthFilter(c).use); },
       [](Camera& c, double v) {
         DepthFilter filter = readDepthFilter(c);
         filter.use = v != 0;
         writeDepthFilter(c, filter, "depth-filter");
       }},
      {{"depth-filter-threshold", "threshold of the depth filter", T::kFloat, 0, 100000, "mm"},
       [](Camera& c) { return double{readDepthFilter(c).threshold}; },
       [](Camera& c, double v) {
         DepthFilter filter = readDepthFilter(c);
         filter.threshold = static_cast<float>(v);
         writeDepthFilter(c, filter, "depth-filter-threshold");
       }},
      {{"radius-filter", "radius (outlier) filter", T::kBool, 0, 1, ""},
       [](Camera& c) { return double(readRadiusFilter(c).use); },
       [](Camera& c, double v) {
         RadiusFilter filter = readRadiusFilter(c);
         filter.use = v != 0;
         writeRadiusFilter(c, filter, "radius-filter");
       }},
      {{"radius-filter-radius", "radius of the radius filter", T::kFloat, 0, 100000, "mm"},
       [](Camera& c) { return double{readRadiusFilter(c).radius}; },
       [](Camera& c, double v) {
         RadiusFilter filter = readRadiusFilter(c);
         filter.radius = static_cast<float>(v);
         writeRadiusFilter(c, filter, "radius-filter-radius");
       }},
      {{"radius-filter-min-points", "points the radius filter wants within its radius", T::kInt, 0,
        100000, ""},
       [](Camera& c) { return double(readRadiusFilter(c).minPoints); },
       [](Camera& c, double v) {
         RadiusFilter filter = readRadiusFilter(c);
         filter.minPoints = static_cast<int>(v);
         writeRadiusFilter(c, filter, "radius-filter-min-points");
       }},
      {{"hdr", "HDR steps as exposure:led-current, up to 5 (\"none\" for no HDR)", T::kList, 0, 0,
        ""},
       nullptr,
       nullptr},
  };
  return table;
}

const std::vector<Setting>& table() {
  static const std::vector<Setting> rows = buildTable();
  return rows;
}

const Setting& settingNamed(const std::string& name) {
  for (const Setting& setting : table()) {
    if (setting.info.name == name) return setting;
  }
  throw Error(kOutOfRange, "unknown setting \"" + name + "\"");
}

// The shortest text without exponent that reads back as the same float.
std::string floatText(float value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

std::string valueText(const SettingInfo& info, double value) {
  switch (info.type) {
    case SettingType::kBool:
      return value != 0 ? "on" : "off";
    case SettingType::kInt:
      return std::to_string(static_cast<long long>(value));
    default:
      return floatText(static_cast<float>(value));
  }
}

[[noreturn]] void refuse(const std::string& name, const std::string& text, const std::string& why) {
  throw Error(kOutOfRange, name + ": \"" + text + "\" " + why);
}

std::string rangeText(const SettingInfo& info) {
  std::string range =
      "outside " + valueText(info, info.minimum) + " to " + valueText(info, info.maximum);
  return info.unit.empty() ? range : range + " " + info.unit;
}

// A whole text as a finite number; false for anything else.
bool parseNumber(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

double parseScalar(const SettingInfo& info, const std::string& text) {
  if (info.type == SettingType::kBool) {
    if (text == "on" || text == "1" || text == "true" || text == "yes") return 1;
    if (text == "off" || text == "0" || text == "false" || text == "no") return 0;
    refuse(info.name, text, "is not on or off");
  }
  double value = 0;
  if (!parseNumber(text, value)) refuse(info.name, text, "is not a number");
  if (info.type == SettingType::kInt && value != std::floor(value)) {
    refuse(info.name, text, "is not a whole number");
  }
  if (value < info.minimum || value > info.maximum)
    refuse(info.name, text, "is " + rangeText(info));
  return value;
}

int parseHdrNumber(const std::string& whole, const std::string& text, double maximum,
                   double minimum) {
  double value = 0;
  if (!parseNumber(text, value) || value != std::floor(value)) {
    refuse("hdr", whole, "has \"" + text + "\", not a whole number");
  }
  if (value < minimum || value > maximum) {
    refuse("hdr", whole,
           "has " + text + ", outside " + std::to_string(static_cast<long long>(minimum)) + " to " +
               std::to_string(static_cast<long long>(maximum)));
  }
  return static_cast<int>(value);
}

HdrSteps parseHdr(const std::string& text) {
  HdrSteps steps;
  if (text == "none") return steps;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const auto colon = item.find(':');
    if (colon == std::string::npos) refuse("hdr", text, "is not exposure:led-current,...");
    if (steps.size() == kMaxHdrSteps) refuse("hdr", text, "has more than 5 steps");
    steps.push_back({parseHdrNumber(text, item.substr(0, colon), kMaxExposureUs, kMinExposureUs),
                     parseHdrNumber(text, item.substr(colon + 1), kMaxLedCurrent, 0)});
  }
  if (steps.empty() || text.back() == ',') refuse("hdr", text, "is not exposure:led-current,...");
  return steps;
}

std::string hdrText(const HdrSteps& steps) {
  if (steps.empty()) return "none";
  std::string text;
  for (const HdrStep& step : steps) {
    if (!text.empty()) text += ',';
    text += std::to_string(step.exposure) + ":" + std::to_string(step.ledCurrent);
  }
  return text;
}

}  // namespace

const std::vector<SettingInfo>& settings() {
  static const std::vector<SettingInfo> infos = [] {
    std::vector<SettingInfo> all;
    for (const Setting& setting : table()) all.push_back(setting.info);
    return all;
  }();
  return infos;
}

const SettingInfo* findSetting(const std::string& name) {
  for (const SettingInfo& info : settings()) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

std::string getSetting(Camera& camera, const std::string& name) {
  const Setting& setting = settingNamed(name);
  if (setting.info.type == SettingType::kList) return hdrText(readHdr(camera));
  return valueText(setting.info, setting.read(camera));
}

void setSetting(Camera& camera, const std::string& name, const std::string& value) {
  const Setting& setting = settingNamed(name);
  if (setting.info.type == SettingType::kList) {
    writeHdr(camera, parseHdr(value));
    return;
  }
  setting.write(camera, parseScalar(setting.info, value));
}

}  // namespace pavex
