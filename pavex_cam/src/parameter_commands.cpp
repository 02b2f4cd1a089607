// The camera's settings: every setter and getter takes its code, log tag and use-switch rule
// from the protocol's settings table and is one call of writeSetting or readSetting, which
// run the common exchange.
#include "pavex/protocol/parameter_commands.h"

#include <easylogging++.h>

#include <cstring>
#include <type_traits>

#include "pcamera_impl.h"

namespace PAVEX {

namespace protocol = pavex::protocol;
using protocol::CommandCode;

// One command of a setting as an exchange runs it, taken from the protocol's settings table.
struct SettingCommand {
  CommandCode code;
  const char* tag;       // logged at INFO once the lock is held; nullptr logs nothing
  bool logsValue;        // the tag is followed by the (single) value
  bool checksUseSwitch;  // the first value is a use switch that must be 0 or 1
};

namespace {

// The command that writes a setting (Code is the table's write code).
template <CommandCode Code>
constexpr SettingCommand writing() {
  constexpr std::size_t index = protocol::parameterSettingIndex(Code);
  static_assert(
      index < protocol::kParameterSettingCount && protocol::kParameterSettings[index].set == Code,
      "not the write code of a setting");
  const auto& setting = protocol::kParameterSettings[index];
  return {Code, setting.setLog.tag, setting.setLog.withValue, setting.useSwitchFirst};
}

// The command that reads a setting back (Code is the table's read code).
template <CommandCode Code>
constexpr SettingCommand reading() {
  constexpr std::size_t index = protocol::parameterSettingIndex(Code);
  static_assert(
      index < protocol::kParameterSettingCount && protocol::kParameterSettings[index].get == Code,
      "not the read code of a setting");
  return {Code, protocol::kParameterSettings[index].getLog.tag, false, false};
}

constexpr int kSmoothingOffSize = 5;

template <typename First, typename... Rest>
const First& firstOf(const First& first, const Rest&...) {
  return first;
}

// A use switch, taken as an unsigned number, must be 0 or 1; anything else is refused in the
// log before any connection is made.
bool refuseUseSwitch(int use) {
  if (static_cast<unsigned int>(use) <= 1) return false;
  LOG(ERROR) << "use param should be 1 or 0:  " << use;
  return true;
}

}  // namespace

template <typename... Values>
int PCameraImpl::writeSetting(const SettingCommand& command, const Values&... values) {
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
int PCameraImpl::readSetting(const SettingCommand& command, Values&... values) {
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
int PCameraImpl::readSettingRecord(const SettingCommand& command, Deliver deliver) {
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

int PCameraImpl::setParamCameraExposure(float exposure) {
  return writeSetting(writing<CommandCode::kSetParamCameraExposure>(), exposure);
}
int PCameraImpl::getParamCameraExposure(float& exposure) {
  return readSetting(reading<CommandCode::kGetParamCameraExposure>(), exposure);
}
int PCameraImpl::setParamCameraGain(float gain) {
  return writeSetting(writing<CommandCode::kSetParamCameraGain>(), gain);
}
int PCameraImpl::getParamCameraGain(float& gain) {
  return readSetting(reading<CommandCode::kGetParamCameraGain>(), gain);
}
int PCameraImpl::setParamCameraGamma(float gamma) {
  return writeSetting(writing<CommandCode::kSetParamCameraGamma>(), gamma);
}
int PCameraImpl::getParamCameraGamma(float& gamma) {
  return readSetting(reading<CommandCode::kGetParamCameraGamma>(), gamma);
}
int PCameraImpl::setParamRGBCameraExposure(float exposure) {
  return writeSetting(writing<CommandCode::kSetParamRGBCameraExposure>(), exposure);
}
int PCameraImpl::getParamRGBCameraExposure(float& exposure) {
  return readSetting(reading<CommandCode::kGetParamRGBCameraExposure>(), exposure);
}
int PCameraImpl::setParamRGBCameraUseAutoExposure(bool use) {
  return writeSetting(writing<CommandCode::kSetParamRGBCameraUseAutoExposure>(), use);
}
int PCameraImpl::getParamRGBCameraUseAutoExposure(bool& use) {
  // Read as a byte: a camera's 2 must not become an invalid bool.
  return readSettingRecord<unsigned char>(reading<CommandCode::kGetParamRGBCameraUseAutoExposure>(),
                                          [&](unsigned char byte) { use = byte != 0; });
}
int PCameraImpl::setParamRGBCameraGain(float gain) {
  return writeSetting(writing<CommandCode::kSetParamRGBCameraGain>(), gain);
}
int PCameraImpl::getParamRGBCameraGain(float& gain) {
  return readSetting(reading<CommandCode::kGetParamRGBCameraGain>(), gain);
}

int PCameraImpl::setParamHDR(int count, int* exposures, int* ledCurrents) {
  // All five entries of both lists go out, whatever the count.
  protocol::HdrList exposureList{}, levelList{};
  std::memcpy(exposureList.values, exposures, sizeof exposureList.values);
  std::memcpy(levelList.values, ledCurrents, sizeof levelList.values);
  return writeSetting(writing<CommandCode::kSetParamHDR>(), std::int32_t{count}, exposureList,
                      levelList);
}

int PCameraImpl::setParamDepthFilter(int use, float threshold) {
  return writeSetting(writing<CommandCode::kSetParamDepthFilter>(), std::int32_t{use}, threshold);
}
int PCameraImpl::getParamDepthFilter(int& use, float& threshold) {
  return readSetting(reading<CommandCode::kGetParamDepthFilter>(), use, threshold);
}
int PCameraImpl::setParamCameraConfidence(float confidence) {
  return writeSetting(writing<CommandCode::kSetParamCameraConfidence>(), confidence);
}
int PCameraImpl::getParamCameraConfidence(float& confidence) {
  return readSetting(reading<CommandCode::kGetParamCameraConfidence>(), confidence);
}
int PCameraImpl::setParamLedCurrent(int current) {
  return writeSetting(writing<CommandCode::kSetParamLedCurrent>(), std::int32_t{current});
}
int PCameraImpl::getParamLedCurrent(int& current) {
  const int result = readSetting(reading<CommandCode::kGetParamLedCurrent>(), current);
  if (result == kOk) LOG(INFO) << "led: " << current;
  return result;
}

int PCameraImpl::setParamMixedHdr(int count, int exposures[], int ledCurrents[]) {
  protocol::MixedHdrRecord record{};  // entry 5 of both lists stays 0
  record.count = count;
  std::memcpy(record.exposures, exposures, protocol::kHdrListLength * sizeof(std::int32_t));
  std::memcpy(record.levels, ledCurrents, protocol::kHdrListLength * sizeof(std::int32_t));
  return writeSetting(writing<CommandCode::kSetParamMixedHdr>(), record);
}

int PCameraImpl::getParamMixedHdr(int& count, int exposures[], int ledCurrents[]) {
  return readSettingRecord<protocol::MixedHdrRecord>(
      reading<CommandCode::kGetParamMixedHdr>(), [&](const protocol::MixedHdrRecord& record) {
        count = record.count;
        std::memcpy(exposures, record.exposures, protocol::kHdrListLength * sizeof(std::int32_t));
        std::memcpy(ledCurrents, record.levels, protocol::kHdrListLength * sizeof(std::int32_t));
      });
}

int PCameraImpl::setParamStandardPlaneExternal(float* rotation, float* translation) {
  protocol::StandardPlaneRecord record{};
  std::memcpy(record.rotation, rotation, sizeof record.rotation);
  std::memcpy(record.translation, translation, sizeof record.translation);
  return writeSetting(writing<CommandCode::kSetParamStandardPlaneExternal>(), record);
}

int PCameraImpl::getParamStandardPlaneExternal(float* rotation, float* translation) {
  return readSettingRecord<protocol::StandardPlaneRecord>(
      reading<CommandCode::kGetParamStandardPlaneExternal>(),
      [&](const protocol::StandardPlaneRecord& record) {
        std::memcpy(rotation, record.rotation, sizeof record.rotation);
        std::memcpy(translation, record.translation, sizeof record.translation);
      });
}

int PCameraImpl::setParamRadiusFilter(int use, float radius, int minPoints) {
  return writeSetting(writing<CommandCode::kSetParamRadiusFilter>(), std::int32_t{use}, radius,
                      std::int32_t{minPoints});
}
int PCameraImpl::getParamRadiusFilter(int& use, float& radius, int& minPoints) {
  return readSetting(reading<CommandCode::kGetParamRadiusFilter>(), use, radius, minPoints);
}

int PCameraImpl::setParamBilateralFilter(int use, int size) {
  return writeSetting(writing<CommandCode::kSetParamBilateralFilter>(), std::int32_t{use},
                      std::int32_t{size});
}
int PCameraImpl::getParamBilateralFilter(int& use, int& size) {
  return readSetting(reading<CommandCode::kGetParamBilateralFilter>(), use, size);
}

int PCameraImpl::setParamSmoothing(int smoothing) {
  LOG(INFO) << "KsSetParamSmoothing:";
  const int use = smoothing != 0 ? 1 : 0;
  const int size = smoothing != 0 ? 2 * smoothing + 1 : kSmoothingOffSize;
  return setParamBilateralFilter(use, size);
}

int PCameraImpl::getParamSmoothing(int& smoothing) {
  LOG(INFO) << "KsGetParamSmoothing:";
  int use = 0, size = 0;
  if (getParamBilateralFilter(use, size) == kTransferFailed) return kTransferFailed;
  if (use == 0) smoothing = 0;
  if (use == 1) smoothing = size / 2;
  return kOk;
}

}  // namespace PAVEX
