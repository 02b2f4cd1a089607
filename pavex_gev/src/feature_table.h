// The features the bridge serves: one register each, described once for both the GenICam
// XML and the device's register map.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pavex::gev {

// Where the device's own registers and its XML lie in its memory.
inline constexpr std::uint32_t kFeatureBase = 0x10000;
inline constexpr std::uint32_t kSettingBase = 0x10800;
inline constexpr std::uint32_t kFeatureEnd = 0x11000;
inline constexpr std::uint32_t kXmlBase = 0x100000;

enum class FeatureKind { kInteger, kFloat, kBoolean, kEnumeration, kCommand, kString };

// What a feature's register holds and who answers it.
enum class FeatureSource {
  kBootstrap,  // a bootstrap register (address below 0x10000)
  kConstant,   // fixed for the session: `constant`
  kControl,    // a register of the bridge's own (acquisition, trigger)
  kSetting,    // a setting of the camera's settings table: `setting`
};

struct Feature {
  std::string name;
  FeatureKind kind = FeatureKind::kInteger;
  FeatureSource source = FeatureSource::kConstant;
  std::uint32_t address = 0;
  std::uint32_t length = 4;
  bool writable = false;
  bool standard = true;  // a Standard Features Naming Convention name
  std::string category;
  std::string toolTip;
  std::string unit;
  double minimum = 0, maximum = 0;  // for writable numbers; both 0: no range given
  std::vector<std::pair<std::string, std::uint32_t>> entries;  // enumerations
  std::vector<std::string> selected;  // a selector's: the features whose value it selects
  std::string setting;                // FeatureSource::kSetting
  std::uint32_t constant = 0;         // FeatureSource::kConstant: the register's 32 bits
  // A masked part of a bootstrap register: bits `highBit`..`lowBit`, 0 the least significant.
  int highBit = -1, lowBit = -1;
};

// What the features show of the camera for this session.
struct DeviceFacts {
  int width = 0, height = 0;
  float focalLength = 0, principalPointU = 0, principalPointV = 0;  // pixels
  bool colour = false;  // the capture mode gives a colour image, not a gray one
};

// The components a frame carries, each a part of a multi-part block, in this order: Range (the
// depth), Intensity (the gray image of the gray mode) and Colour (the colour image of the
// colour modes). Range is always there; Intensity and Colour never together.
enum class Component : std::uint32_t { kRange = 0, kIntensity = 1, kColour = 2 };
inline constexpr std::size_t kComponentCount = 3;
using ComponentSet = std::array<bool, kComponentCount>;  // by Component

struct ComponentDescription {
  const char* name;           // the ComponentSelector entry
  std::uint16_t id;           // ComponentIDValue, the part's component id on the wire
  std::uint32_t pixelFormat;  // of its part
  std::uint32_t bytesPerPixel;
  bool image3D;  // a part of 3D data (Range), else a 2D image
};
const ComponentDescription& describe(Component component);
bool available(Component component, const DeviceFacts& facts);
// The bytes of one frame: every enabled component's part when `multiPart`, else the first
// enabled one's alone.
std::uint32_t payloadSize(const DeviceFacts& facts, const ComponentSet& enabled, bool multiPart);

// The bridge's own control registers.
inline constexpr std::uint32_t kAcquisitionModeRegister = 0x10010;
inline constexpr std::uint32_t kAcquisitionStartRegister = 0x10014;
inline constexpr std::uint32_t kAcquisitionStopRegister = 0x10018;
inline constexpr std::uint32_t kTriggerModeRegister = 0x1001C;
inline constexpr std::uint32_t kTriggerSoftwareRegister = 0x10020;
inline constexpr std::uint32_t kFrameRateEnableRegister = 0x10028;
inline constexpr std::uint32_t kFrameRateRegister = 0x1002C;  // float, frames per second
inline constexpr float kMinFrameRate = 0.1f, kMaxFrameRate = 1000.0f;
inline constexpr std::uint32_t kPixelFormatRegister = 0x10008;  // of the selected component
inline constexpr std::uint32_t kPayloadSizeRegister = 0x1000C;
inline constexpr std::uint32_t kComponentSelectorRegister = 0x10060;
inline constexpr std::uint32_t kComponentEnableRegister = 0x10064;
inline constexpr std::uint32_t kComponentIdValueRegister = 0x10068;
// The HDR steps: how many, and the exposure and LED current of the selected one.
inline constexpr std::uint32_t kHdrStepCountRegister = 0x10070;
inline constexpr std::uint32_t kHdrStepSelectorRegister = 0x10074;
inline constexpr std::uint32_t kHdrStepExposureRegister = 0x10078;
inline constexpr std::uint32_t kHdrStepLedCurrentRegister = 0x1007C;
inline constexpr std::uint32_t kMaxHdrSteps = 5;  // the most exposures one HDR frame takes

// A scalar setting of the camera's settings table, as a feature shows it.
struct SettingDescription {
  std::string name;  // "exposure", "led-current", ...
  std::string description;
  FeatureKind kind = FeatureKind::kFloat;  // kFloat, kInteger or kBoolean
  double minimum = 0, maximum = 0;
  std::string unit;
};

// Every feature, in the order the XML lists them; the settings after the fixed features.
std::vector<Feature> buildFeatures(const DeviceFacts& facts,
                                   const std::vector<SettingDescription>& settings);
// "exposure" -> "ExposureTime", "rgb-auto-exposure" -> "RgbAutoExposure".
std::string featureNameOfSetting(const std::string& setting);

}  // namespace pavex::gev
