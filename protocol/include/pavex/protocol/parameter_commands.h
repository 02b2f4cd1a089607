// The camera's settings as the protocol carries them: for each setting, the code that writes
// it, the code that reads it back, and the sizes of the blocks both directions carry.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "pavex/protocol/command_codes.h"

namespace pavex::protocol {

inline constexpr std::size_t kMixedHdrRecordSize = 52;       // count, 6 exposures, 6 levels
inline constexpr std::size_t kStandardPlaneRecordSize = 48;  // R (9 floats), T (3 floats)
inline constexpr std::size_t kHdrListSize = 20;              // five int32

struct ParameterSetting {
  const char* name;
  CommandCode set;
  std::optional<CommandCode> get;  // none: the setting cannot be read back
  std::array<std::size_t, 3> blockSizes;
  std::size_t blockCount;
};

inline constexpr ParameterSetting kParameterSettings[] = {
    {"camera exposure",
     CommandCode::kSetParamCameraExposure,
     CommandCode::kGetParamCameraExposure,
     {4},
     1},
    {"camera gain", CommandCode::kSetParamCameraGain, CommandCode::kGetParamCameraGain, {4}, 1},
    {"camera gamma", CommandCode::kSetParamCameraGamma, CommandCode::kGetParamCameraGamma, {4}, 1},
    {"RGB camera exposure",
     CommandCode::kSetParamRGBCameraExposure,
     CommandCode::kGetParamRGBCameraExposure,
     {4},
     1},
    {"RGB camera auto exposure",
     CommandCode::kSetParamRGBCameraUseAutoExposure,
     CommandCode::kGetParamRGBCameraUseAutoExposure,
     {1},
     1},
    {"RGB camera gain",
     CommandCode::kSetParamRGBCameraGain,
     CommandCode::kGetParamRGBCameraGain,
     {4},
     1},
    {"HDR", CommandCode::kSetParamHDR, std::nullopt, {4, kHdrListSize, kHdrListSize}, 3},
    {"depth filter",
     CommandCode::kSetParamDepthFilter,
     CommandCode::kGetParamDepthFilter,
     {4, 4},
     2},
    {"confidence",
     CommandCode::kSetParamCameraConfidence,
     CommandCode::kGetParamCameraConfidence,
     {4},
     1},
    {"LED current", CommandCode::kSetParamLedCurrent, CommandCode::kGetParamLedCurrent, {4}, 1},
    {"mixed HDR",
     CommandCode::kSetParamMixedHdr,
     CommandCode::kGetParamMixedHdr,
     {kMixedHdrRecordSize},
     1},
    {"external standard plane",
     CommandCode::kSetParamStandardPlaneExternal,
     CommandCode::kGetParamStandardPlaneExternal,
     {kStandardPlaneRecordSize},
     1},
    {"radius filter",
     CommandCode::kSetParamRadiusFilter,
     CommandCode::kGetParamRadiusFilter,
     {4, 4, 4},
     3},
    {"bilateral filter",
     CommandCode::kSetParamBilateralFilter,
     CommandCode::kGetParamBilateralFilter,
     {4, 4},
     2},
};

}  // namespace pavex::protocol
