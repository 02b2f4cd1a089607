// The camera's settings: every setter and getter is one entry of the table below and one
// call of writeSetting or readSetting, which run the common exchange.
#include "pavex/protocol/parameter_commands.h"

#include <easylogging++.h>

#include <cstring>
#include <iostream>
#include <type_traits>

#include "pavex_camera.h"

namespace PAVEX {

using pavex::protocol::CommandCode;

struct SettingCommand {
  CommandCode code;
  const char* tag;       // logged at INFO once the lock is held; nullptr logs nothing
  bool logsValue;        // the tag is followed by the (single) value
  bool checksUseSwitch;  // the first value is a use switch that must be 0 or 1
};

namespace {

constexpr SettingCommand kSetCameraExposure{CommandCode::kSetParamCameraExposure,
                                            "KsSetParamCameraExposure:", false, false};
constexpr SettingCommand kGetCameraExposure{CommandCode::kGetParamCameraExposure,
                                            "KsGetParamCameraExposure:", false, false};
constexpr SettingCommand kSetCameraGain{CommandCode::kSetParamCameraGain,
                                        "KsSetParamCameraGain:", false, false};
constexpr SettingCommand kGetCameraGain{CommandCode::kGetParamCameraGain,
                                        "KsGetParamCameraGain:", false, false};
constexpr SettingCommand kSetCameraGamma{CommandCode::kSetParamCameraGamma,
                                         "KsSetParamCameraGamma:", false, false};
constexpr SettingCommand kGetCameraGamma{CommandCode::kGetParamCameraGamma,
                                         "KsGetParamCameraGamma:", false, false};
constexpr SettingCommand kSetRGBExposure{CommandCode::kSetParamRGBCameraExposure,
                                         "KsSetParamRGBCameraExposure: ", true, false};
constexpr SettingCommand kGetRGBExposure{CommandCode::kGetParamRGBCameraExposure,
                                         "KsGetParamRGBCameraExposure:", false, false};
constexpr SettingCommand kSetRGBAutoExposure{CommandCode::kSetParamRGBCameraUseAutoExposure,
                                             "KsSetParamRGBCameraUseAutoExposure: ", true, false};
constexpr SettingCommand kGetRGBAutoExposure{CommandCode::kGetParamRGBCameraUseAutoExposure,
                                             "KsGetParamRGBCameraUseAutoExposure:", false, false};
constexpr SettingCommand kSetRGBGain{CommandCode::kSetParamRGBCameraGain,
                                     "KsSetParamRGBCameraGain: ", true, false};
constexpr SettingCommand kGetRGBGain{CommandCode::kGetParamRGBCameraGain,
                                     "KsGetParamRGBCameraGain:", false, false};
constexpr SettingCommand kSetHdr{CommandCode::kSetParamHDR, "KsSetParamHDR:", false, false};
constexpr SettingCommand kSetDepthFilter{CommandCode::kSetParamDepthFilter,
                                         "KsSetParamDepthFilter:", false, true};
constexpr SettingCommand kGetDepthFilter{CommandCode::kGetParamDepthFilter,
                                         "KsGetParamDepthFilter:", false, false};
constexpr SettingCommand kSetConfidence{CommandCode::kSetParamCameraConfidence,
                                        "KsSetParamCameraConfidence:", false, false};
constexpr SettingCommand kGetConfidence{CommandCode::kGetParamCameraConfidence,
                                        "KsGetParamCameraConfidence:", false, false};
constexpr SettingCommand kSetLedCurrent{CommandCode::kSetParamLedCurrent,
                                        "KsSetParamLedCurrent: ", true, false};
constexpr SettingCommand kGetLedCurrent{CommandCode::kGetParamLedCurrent,
                                        "KsGetParamLedCurrent: ", false, false};
constexpr SettingCommand kSetMixedHdr{CommandCode::kSetParamMixedHdr, "KsSetParamMixedHdr:", false,
                                      false};
constexpr SettingCommand kGetMixedHdr{CommandCode::kGetParamMixedHdr, "KsGetParamMixedHdr:", false,
                                      false};
constexpr SettingCommand kSetStandardPlane{CommandCode::kSetParamStandardPlaneExternal,
                                           "KsSetParamStandardPlaneExternal: ", false, false};
constexpr SettingCommand kGetStandardPlane{CommandCode::kGetParamStandardPlaneExternal,
                                           "KsGetParamStandardPlaneExternal: ", false, false};
constexpr SettingCommand kSetRadiusFilter{CommandCode::kSetParamRadiusFilter,
                                          "KsSetParamRadiusFilter:", false, true};
constexpr SettingCommand kGetRadiusFilter{CommandCode::kGetParamRadiusFilter,
                                          "KsGetParamRadiusFilter:", false, false};
constexpr SettingCommand kSetBilateralFilter{CommandCode::kSetParamBilateralFilter, nullptr, false,
                                             true};
constexpr SettingCommand kGetBilateralFilter{CommandCode::kGetParamBilateralFilter, nullptr, false,
                                             false};

constexpr int kHdrListLength = 5;
constexpr int kMixedHdrListLength = 6;
constexpr int kSmoothingOffSize = 5;

#pragma pack(push, 1)
struct MixedHdrRecord {
  std::int32_t count;
  std::int32_t exposures[kMixedHdrListLength];
  std::int32_t levels[kMixedHdrListLength];
};
struct HdrList {
  std::int32_t values[kHdrListLength];
};
struct StandardPlaneRecord {
  float rotation[9];
  float translation[3];
};
#pragma pack(pop)
static_assert(sizeof(MixedHdrRecord) == pavex::protocol::kMixedHdrRecordSize);
static_assert(sizeof(HdrList) == pavex::protocol::kHdrListSize);
static_assert(sizeof(StandardPlaneRecord) == pavex::protocol::kStandardPlaneRecordSize);

template <typename First, typename... Rest>
const First& firstOf(const First& first, const Rest&...) {
  return first;
}

// A use switch, taken as an unsigned number, must be 0 or 1; anything else is refused on
// standard output before any connection is made.
bool refuseUseSwitch(int use) {
  if (static_cast<unsigned int>(use) <= 1) return false;
  std::cout << "use param should be 1 or 0:  " << use << std::endl;
  return true;
}

}  // namespace

template <typename... Values>
int PavexCamera::writeSetting(const SettingCommand& command, const Values&... values) {
  CommandOperation operation{command.code, true};
  using First = std::decay_t<decltype(firstOf(values...))>;
  operation.logOpening = [&] {
    if (!command.tag) return;
    if constexpr (std::is_arithmetic_v<First>) {
      if (command.logsValue) {
        LOG(INFO) << command.tag << firstOf(values...);
        return;
      }
    }
    LOG(INFO) << command.tag;
  };
  if constexpr (std::is_same_v<First, std::int32_t>) {
    if (command.checksUseSwitch) {
      operation.refuseBeforeConnecting = [&] { return refuseUseSwitch(firstOf(values...)); };
    }
  }
  operation.payload = [&](PayloadChannel& channel) { return (channel.sendValue(values) && ...); };
  return exchange(operation);
}

template <typename... Values>
int PavexCamera::readSetting(const SettingCommand& command, Values&... values) {
  CommandOperation operation{command.code, true};
  operation.logOpening = [&] {
    if (command.tag) LOG(INFO) << command.tag;
  };
  operation.payload = [&](PayloadChannel& channel) {
    return (channel.receiveValue(values) && ...);
  };
  return exchange(operation);
}

// Reads one record and hands it to `deliver` only once it has fully arrived, so a reply
// without payload (or a failed read) leaves the caller's variables untouched.
template <typename Record, typename Deliver>
int PavexCamera::readSettingRecord(const SettingCommand& command, Deliver deliver) {
  CommandOperation operation{command.code, true};
  operation.logOpening = [&] { LOG(INFO) << command.tag; };
  operation.payload = [&](PayloadChannel& channel) {
    Record record{};
    if (!channel.receiveValue(record)) return false;
    deliver(record);
    return true;
  };
  return exchange(operation);
}

int PavexCamera::setParamCameraExposure(float exposure) {
  return writeSetting(kSetCameraExposure, exposure);
}
int PavexCamera::getParamCameraExposure(float& exposure) {
  return readSetting(kGetCameraExposure, exposure);
}
int PavexCamera::setParamCameraGain(float gain) { return writeSetting(kSetCameraGain, gain); }
int PavexCamera::getParamCameraGain(float& gain) { return readSetting(kGetCameraGain, gain); }
int PavexCamera::setParamCameraGamma(float gamma) { return writeSetting(kSetCameraGamma, gamma); }
int PavexCamera::getParamCameraGamma(float& gamma) { return readSetting(kGetCameraGamma, gamma); }
int PavexCamera::setParamRGBCameraExposure(float exposure) {
  return writeSetting(kSetRGBExposure, exposure);
}
int PavexCamera::getParamRGBCameraExposure(float& exposure) {
  return readSetting(kGetRGBExposure, exposure);
}
int PavexCamera::setParamRGBCameraUseAutoExposure(bool use) {
  return writeSetting(kSetRGBAutoExposure, use);
}
int PavexCamera::getParamRGBCameraUseAutoExposure(bool& use) {
  // Read as a byte: a camera's 2 must not become an invalid bool.
  return readSettingRecord<unsigned char>(kGetRGBAutoExposure,
                                          [&](unsigned char byte) { use = byte != 0; });
}
int PavexCamera::setParamRGBCameraGain(float gain) { return writeSetting(kSetRGBGain, gain); }
int PavexCamera::getParamRGBCameraGain(float& gain) { return readSetting(kGetRGBGain, gain); }

int PavexCamera::setParamHDR(int count, int* exposures, int* ledCurrents) {
  // All five entries of both lists go out, whatever the count.
  HdrList exposureList{}, levelList{};
  std::memcpy(exposureList.values, exposures, sizeof exposureList.values);
  std::memcpy(levelList.values, ledCurrents, sizeof levelList.values);
  return writeSetting(kSetHdr, std::int32_t{count}, exposureList, levelList);
}

int PavexCamera::setParamDepthFilter(int use, float threshold) {
  return writeSetting(kSetDepthFilter, std::int32_t{use}, threshold);
}
int PavexCamera::getParamDepthFilter(int& use, float& threshold) {
  return readSetting(kGetDepthFilter, use, threshold);
}
int PavexCamera::setParamCameraConfidence(float confidence) {
  return writeSetting(kSetConfidence, confidence);
}
int PavexCamera::getParamCameraConfidence(float& confidence) {
  return readSetting(kGetConfidence, confidence);
}
int PavexCamera::setParamLedCurrent(int current) {
  return writeSetting(kSetLedCurrent, std::int32_t{current});
}
int PavexCamera::getParamLedCurrent(int& current) {
  const int result = readSetting(kGetLedCurrent, current);
  if (result == kOk) LOG(INFO) << "led: " << current;
  return result;
}

int PavexCamera::setParamMixedHdr(int count, int exposures[], int ledCurrents[]) {
  MixedHdrRecord record{};  // entry 5 of both lists stays 0
  record.count = count;
  std::memcpy(record.exposures, exposures, kHdrListLength * sizeof(std::int32_t));
  std::memcpy(record.levels, ledCurrents, kHdrListLength * sizeof(std::int32_t));
  return writeSetting(kSetMixedHdr, record);
}

int PavexCamera::getParamMixedHdr(int& count, int exposures[], int ledCurrents[]) {
  return readSettingRecord<MixedHdrRecord>(kGetMixedHdr, [&](const MixedHdrRecord& record) {
    count = record.count;
    std::memcpy(exposures, record.exposures, kHdrListLength * sizeof(std::int32_t));
    std::memcpy(ledCurrents, record.levels, kHdrListLength * sizeof(std::int32_t));
  });
}

int PavexCamera::setParamStandardPlaneExternal(float* rotation, float* translation) {
  StandardPlaneRecord record{};
  std::memcpy(record.rotation, rotation, sizeof record.rotation);
  std::memcpy(record.translation, translation, sizeof record.translation);
  return writeSetting(kSetStandardPlane, record);
}

int PavexCamera::getParamStandardPlaneExternal(float* rotation, float* translation) {
  return readSettingRecord<StandardPlaneRecord>(
      kGetStandardPlane, [&](const StandardPlaneRecord& record) {
        std::memcpy(rotation, record.rotation, sizeof record.rotation);
        std::memcpy(translation, record.translation, sizeof record.translation);
      });
}

int PavexCamera::setParamRadiusFilter(int use, float radius, int minPoints) {
  return writeSetting(kSetRadiusFilter, std::int32_t{use}, radius, std::int32_t{minPoints});
}
int PavexCamera::getParamRadiusFilter(int& use, float& radius, int& minPoints) {
  return readSetting(kGetRadiusFilter, use, radius, minPoints);
}

int PavexCamera::setParamBilateralFilter(int use, int size) {
  return writeSetting(kSetBilateralFilter, std::int32_t{use}, std::int32_t{size});
}
int PavexCamera::getParamBilateralFilter(int& use, int& size) {
  return readSetting(kGetBilateralFilter, use, size);
}

int PavexCamera::setParamSmoothing(int smoothing) {
  LOG(INFO) << "KsSetParamSmoothing:";
  const int use = smoothing != 0 ? 1 : 0;
  const int size = smoothing != 0 ? 2 * smoothing + 1 : kSmoothingOffSize;
  return setParamBilateralFilter(use, size);
}

int PavexCamera::getParamSmoothing(int& smoothing) {
  LOG(INFO) << "KsGetParamSmoothing:";
  int use = 0, size = 0;
  if (getParamBilateralFilter(use, size) == kTransferFailed) return kTransferFailed;
  if (use == 0) smoothing = 0;
  if (use == 1) smoothing = size / 2;
  return kOk;
}

}  // namespace PAVEX
