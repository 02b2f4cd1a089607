// Command and reply codes of the camera's TCP command protocol.
#pragma once

#include <cstdint>

namespace pavex::protocol {

inline constexpr std::uint16_t kCameraPort = 8080;
inline constexpr int kTokenSize = 8;

enum class ReplyCode : std::int32_t {
  kAccepted = 20000001,  // the payload phase follows
  kRejected = 20000002,  // unknown or stale token, or a refused request
  kDeclined = 20000003,  // the camera declines the operation
};

enum class CommandCode : std::int32_t {
  kConnect = 10000001,
  kDisconnect = 10000002,
  kGetDeviceTemperature = 10000008,
  kGetCalibrationParam = 10000010,
  kGetFirmwareVersion = 10000019,
  kGetGrayCameraResolution = 10000027,
  kGetProductInfo = 10000028,
  kGetFrameStatus = 10000033,
  kGetRGBCameraResolution = 10000034,
  kTestNetworkSpeed = 10000035,
  kGetDeviceMacAddr = 10000036,
  kGetOriCalibParam = 10000037,
  kSetOriCalibParam = 10000038,
  kGetSystemConfigParam = 10000110,
  kGetStandardPlaneParam = 10000111,
  kGetCameraRawDataOptional = 11000004,
  kGetFrame01 = 12000001,
  kGetFrame01HDR = 12000004,
  kGetFrame04 = 12000006,     // also the full-resolution variant
  kGetFrame04HDR = 12000007,  // also the full-resolution variant
  kGetBrightness = 12000011,
  kGetParamLedCurrent = 13100000,
  kGetParamCameraExposure = 13100002,
  kGetParamCameraGain = 13100003,
  kGetParamStandardPlaneExternal = 13100005,
  kGetParamMixedHdr = 13100009,
  kGetParamBilateralFilter = 13100011,
  kGetParamCameraConfidence = 13100012,
  kGetParamRadiusFilter = 13100013,
  kGetParamDepthFilter = 13100018,
  kSetParamLedCurrent = 13200000,
  kSetParamHDR = 13200001,
  kSetParamCameraExposure = 13200002,
  kSetParamCameraGain = 13200003,
  kSetParamStandardPlaneExternal = 13200005,
  kSetParamMixedHdr = 13200009,
  kSetParamBilateralFilter = 13200011,
  kSetParamCameraConfidence = 13200012,
  kSetParamRadiusFilter = 13200013,
  kSetParamDepthFilter = 13200018,
  kSetParamCameraGamma = 13200019,
  kGetParamCameraGamma = 13200020,  // the gamma and colour-camera reads share the 132 family
  kSetParamRGBCameraExposure = 13200021,
  kGetParamRGBCameraExposure = 13200022,
  kSetParamRGBCameraUseAutoExposure = 13200023,
  kGetParamRGBCameraUseAutoExposure = 13200024,
  kSetParamRGBCameraGain = 13200025,
  kGetParamRGBCameraGain = 13200026,
  kHeartBeat = 30000001,
};

constexpr std::int32_t toWire(CommandCode code) { return static_cast<std::int32_t>(code); }
constexpr std::int32_t toWire(ReplyCode code) { return static_cast<std::int32_t>(code); }

}  // namespace pavex::protocol
