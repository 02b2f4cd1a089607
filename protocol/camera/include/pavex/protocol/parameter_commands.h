// The camera's settings as the protocol carries them: for each setting, the code that writes
// it, the code that reads it back, the sizes of the blocks both directions carry, and how the
// client announces the command in its log. The client's setters and getters and the emulated
// camera both run from this one table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "pavex/protocol/command_codes.h"

namespace pavex::protocol {

inline constexpr int kHdrListLength = 5;
inline constexpr int kMixedHdrListLength = 6;

#pragma pack(push, 1)
// Mixed HDR: a count, then six exposures and six LED levels.
struct MixedHdrRecord {
  std::int32_t count;
  std::int32_t exposures[kMixedHdrListLength];
  std::int32_t levels[kMixedHdrListLength];
};
// One of the two lists of the HDR setting: always five entries on the wire.
struct HdrList {
  std::int32_t values[kHdrListLength];
};
// The external standard plane: R (row-major), then T.
struct StandardPlaneRecord {
  float rotation[9];
  float translation[3];
};
#pragma pack(pop)

inline constexpr std::size_t kMixedHdrRecordSize = sizeof(MixedHdrRecord);
inline constexpr std::size_t kStandardPlaneRecordSize = sizeof(StandardPlaneRecord);
inline constexpr std::size_t kHdrListSize = sizeof(HdrList);
static_assert(kMixedHdrRecordSize == 52 && kStandardPlaneRecordSize == 48 && kHdrListSize == 20);

// What the client logs at INFO when it runs a setting's command (once the command lock is
// held). A null tag logs nothing.
struct CommandLogTag {
  const char* tag;
  bool withValue;  // the tag is followed by the first (single) value written
};

struct ParameterSetting {
  const char* name;
  CommandCode set;
  std::optional<CommandCode> get;  // none: the setting cannot be read back
  std::array<std::size_t, 3> blockSizes;
  std::size_t blockCount;
  CommandLogTag setLog;
  CommandLogTag getLog;
  // The first block is an int32 use switch: a value other than 0 or 1 is refused before any
  // connection is made.
  bool useSwitchFirst;
};

inline constexpr ParameterSetting kParameterSettings[] = {
    {"camera exposure",
     CommandCode::kSetParamCameraExposure,
     CommandCode::kGetParamCameraExposure,
     {4},
     1,
     {"KsSetParamCameraExposure:", false},
     {"KsGetParamCameraExposure:", false},
     false},
    {"camera gain",
     CommandCode::kSetParamCameraGain,
     CommandCode::kGetParamCameraGain,
     {4},
     1,
     {"KsSetParamCameraGain:", false},
     {"KsGetParamCameraGain:", false},
     false},
    {"camera gamma",
     CommandCode::kSetParamCameraGamma,
     CommandCode::kGetParamCameraGamma,
     {4},
     1,
     {"KsSetParamCameraGamma:", false},
     {"KsGetParamCameraGamma:", false},
     false},
    {"RGB camera exposure",
     CommandCode::kSetParamRGBCameraExposure,
     CommandCode::kGetParamRGBCameraExposure,
     {4},
     1,
     {"KsSetParamRGBCameraExposure: ", true},
     {"KsGetParamRGBCameraExposure:", false},
     false},
    {"RGB camera auto exposure",
     CommandCode::kSetParamRGBCameraUseAutoExposure,
     CommandCode::kGetParamRGBCameraUseAutoExposure,
     {1},
     1,
     {"KsSetParamRGBCameraUseAutoExposure: ", true},
     {"KsGetParamRGBCameraUseAutoExposure:", false},
     false},
    {"RGB camera gain",
     CommandCode::kSetParamRGBCameraGain,
     CommandCode::kGetParamRGBCameraGain,
     {4},
     1,
     {"KsSetParamRGBCameraGain: ", true},
     {"KsGetParamRGBCameraGain:", false},
     false},
    {"HDR",
     CommandCode::kSetParamHDR,
     std::nullopt,
     {4, kHdrListSize, kHdrListSize},
     3,
     {"KsSetParamHDR:", false},
     {nullptr, false},
     false},
    {"depth filter",
     CommandCode::kSetParamDepthFilter,
     CommandCode::kGetParamDepthFilter,
     {4, 4},
     2,
     {"KsSetParamDepthFilter:", false},
     {"KsGetParamDepthFilter:", false},
     true},
    {"confidence",
     CommandCode::kSetParamCameraConfidence,
     CommandCode::kGetParamCameraConfidence,
     {4},
     1,
     {"KsSetParamCameraConfidence:", false},
     {"KsGetParamCameraConfidence:", false},
     false},
    {"LED current",
     CommandCode::kSetParamLedCurrent,
     CommandCode::kGetParamLedCurrent,
     {4},
     1,
     {"KsSetParamLedCurrent: ", true},
     {"KsGetParamLedCurrent: ", false},
     false},
    {"mixed HDR",
     CommandCode::kSetParamMixedHdr,
     CommandCode::kGetParamMixedHdr,
     {kMixedHdrRecordSize},
     1,
     {"KsSetParamMixedHdr:", false},
     {"KsGetParamMixedHdr:", false},
     false},
    {"external standard plane",
     CommandCode::kSetParamStandardPlaneExternal,
     CommandCode::kGetParamStandardPlaneExternal,
     {kStandardPlaneRecordSize},
     1,
     {"KsSetParamStandardPlaneExternal: ", false},
     {"KsGetParamStandardPlaneExternal: ", false},
     false},
    {"radius filter",
     CommandCode::kSetParamRadiusFilter,
     CommandCode::kGetParamRadiusFilter,
     {4, 4, 4},
     3,
     {"KsSetParamRadiusFilter:", false},
     {"KsGetParamRadiusFilter:", false},
     true},
    {"bilateral filter",
     CommandCode::kSetParamBilateralFilter,
     CommandCode::kGetParamBilateralFilter,
     {4, 4},
     2,
     {nullptr, false},
     {nullptr, false},
     true},
};

inline constexpr std::size_t kParameterSettingCount = std::size(kParameterSettings);

// Index in the table of the setting that `code` writes or reads; kParameterSettingCount when
// the code belongs to no setting.
constexpr std::size_t parameterSettingIndex(CommandCode code) {
  for (std::size_t i = 0; i < kParameterSettingCount; ++i) {
    if (kParameterSettings[i].set == code || kParameterSettings[i].get == code) return i;
  }
  return kParameterSettingCount;
}

}  // namespace pavex::protocol
