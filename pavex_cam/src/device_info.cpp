// Resolutions, calibration records and device texts the camera reports.
#include <easylogging++.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "capture_cache.h"
#include "pavex/protocol/payload_sizes.h"
#include "pcamera_impl.h"

namespace PAVEX {

namespace protocol = pavex::protocol;
using protocol::CommandCode;

namespace {

// Must not be smaller than protocol::kFirmwareTextSize, as the whole text block is read into a
// buffer of this size.
constexpr std::size_t kFirmwareBufferSize = 512;
constexpr const char* kFirmwareError = "Get Firmware Version Error!";
constexpr const char* kProductInfoError = "Get Product Info Error!";

// The text before the first NUL, or the whole block when it has none.
std::string boundedText(const char* buffer, std::size_t size) {
  // The search is limited to the block, so a text that fills it without a terminator is not read
  // past its end. A block of 8 bytes starting with "V1.2" and a NUL gives 4 characters.
  const void* nul = std::memchr(buffer, '\0', size);
  return std::string(buffer, nul ? static_cast<const char*>(nul) - buffer : size);
}

// A payload phase that reads one block of exactly `size` bytes into `destination`.
std::function<bool(PayloadChannel&)> readInto(void* destination, std::size_t size) {
  // Captures the bare pointer, so the destination has to live until the exchange returns. The size
  // must be exactly what the camera sends, since one framed block of that length is expected.
  return [destination, size](PayloadChannel& channel) {
    return channel.receive(destination, static_cast<std::int32_t>(size));
  };
}

}  // namespace

// What differs between the gray and the colour query. The member pointers let queryResolution pick
// the matching pair of held values without knowing which camera it asks about.
struct PCameraImpl::ResolutionQuery {
  CommandCode code;
  const char* openingText;
  const char* widthText;
  const char* heightText;
  // The resolution delivered when no whole reply arrived.
  std::int32_t CaptureCacheSize::*heldWidth;
  std::int32_t CaptureCacheSize::*heldHeight;
};

// Both resolution queries deliver the resolution the object holds unless a whole reply
// arrived: never the width of one and the height of the other.
int PCameraImpl::queryResolution(const ResolutionQuery& query, int* width, int* height) {
  std::int32_t reportedWidth = 0, reportedHeight = 0;
  // Stays false when the payload phase is never reached, as after a failed connection, a rejection
  // or an unknown reply code.
  bool received = false;
  // Tests the declined reply, so that answer comes back as kDeclined. The other exchanges here
  // pass false and end with kOk and no payload in that case.
  CommandOperation operation{query.code, true};
  operation.logOpening = [&] { LOG(INFO) << query.openingText; };
  operation.payload = [&](PayloadChannel& channel) {
    // The height is read only after the width arrived. If the width comes in as 1280 and the
    // height fails, received is false and the 1280 is dropped.
    received = channel.receiveValue(reportedWidth) && channel.receiveValue(reportedHeight);
    return received;
  };
  const int result = exchange(operation);
  // Both outputs are written whatever the result, so a caller may use them after a failure, as
  // connect does with the gray size.
  const CaptureCacheSize& held = captureCache.size();
  *width = received ? reportedWidth : held.*query.heldWidth;
  *height = received ? reportedHeight : held.*query.heldHeight;
  // kOk also covers a reply that transfers nothing; the lines then show the held values rather
  // than reported ones.
  if (result == kOk) {
    LOG(INFO) << query.widthText << *width;
    LOG(INFO) << query.heightText << *height;
  }
  return result;
}

// connect does not give up when this query fails: it goes on with the held size and refuses the
// connection only if a side is below 1.
int PCameraImpl::getGrayCameraResolution(int* width, int* height) {
  const ResolutionQuery query{
      CommandCode::kGetGrayCameraResolution, "KsGetGrayCameraResolution:", "width: ", "height: ",
      &CaptureCacheSize::grayWidth,          &CaptureCacheSize::grayHeight};
  return queryResolution(query, width, height);
}

// Here connect treats a failed query as fatal, while a size below 1 is merely logged, so a camera
// without a usable colour resolution can still connect.
int PCameraImpl::getRGBCameraResolution(int* width, int* height) {
  const ResolutionQuery query{CommandCode::kGetRGBCameraResolution,
                              "KsGetRGBCameraResolution:",
                              "rgb_width: ",
                              "rgb_height: ",
                              &CaptureCacheSize::rgbWidth,
                              &CaptureCacheSize::rgbHeight};
  return queryResolution(query, width, height);
}

// Answers from the calibration that connect fetched, without an exchange. The connected check
// comes first because that flag is set only after the calibration has been read; the answer then
// depends on the current capture mode.
int PCameraImpl::getCalibrationParam(CalibrationParam* param) {
  LOG(INFO) << "KsGetCalibrationParam:";
  if (!connected) return kNotConnected;
  const CaptureModeView* mode = findCaptureMode(captureMode);
  if (mode == nullptr) return kTransferFailed;
  LOG(INFO) << (mode->colour() ? "get rgb camera params" : "get gray camera params");
  *param = mode->calibrationParam(calibration);
  return kOk;
}

// Asks the camera, unlike the overload above. The record is filled byte for byte, so its layout is
// the wire format: adding or reordering a field changes what is read. connect passes the object's
// own calibration here.
int PCameraImpl::getCalibrationParam(CameraCalibParam& param) {
  return exchange({CommandCode::kGetCalibrationParam, false, readInto(&param, sizeof param)});
}

// The same byte-for-byte rule holds for this record.
int PCameraImpl::getSystemConfigParam(SystemConfigParam& param) {
  return exchange({CommandCode::kGetSystemConfigParam, false, readInto(&param, sizeof param)});
}

// The success line is written only when the record arrived. A reply that transfers nothing also
// returns kOk but leaves the record as the caller passed it.
int PCameraImpl::getOriCalibParam(CameraCalibParamOri& param) {
  const int result = exchange({CommandCode::kGetOriCalibParam, false, [&](PayloadChannel& channel) {
                                 if (!channel.receiveValue(param)) return false;
                                 LOG(INFO) << "get calib param success! ";
                                 return true;
                               }});
  return result;
}

// The record goes out after the camera accepted the command, and nothing is read afterwards: kOk
// after the payload phase means that the block was written, not that the camera confirmed storing
// it.
int PCameraImpl::setOriCalibParam(CameraCalibParamOri& param) {
  return exchange({CommandCode::kSetOriCalibParam, false, [&](PayloadChannel& channel) {
                     if (!channel.sendValue(param)) return false;
                     LOG(INFO) << "set calib param success! ";
                     return true;
                   }});
}

// The buffer must have room for kFirmwareTextSize bytes. The block is stored as received, with no
// terminator added, so the string version below bounds the text itself.
int PCameraImpl::getFirmwareVersion(char* buffer, int /*size: the buffer holds the block*/) {
  return exchange(
      {CommandCode::kGetFirmwareVersion, false, readInto(buffer, protocol::kFirmwareTextSize)});
}

int PCameraImpl::getProductInfo(char* buffer, int /*size: the buffer holds the block*/) {
  return exchange(
      {CommandCode::kGetProductInfo, false, readInto(buffer, protocol::kProductInfoTextSize)});
}

// The buffer starts zeroed, so a kOk reply without payload gives an empty string. After a failure
// the string holds the error text, and only the result tells that from a real version.
int PCameraImpl::getFirmwareVersionString(std::string* version) {
  std::vector<char> buffer(kFirmwareBufferSize, '\0');
  const int result = getFirmwareVersion(buffer.data(), static_cast<int>(buffer.size()));
  *version = result == kOk ? boundedText(buffer.data(), protocol::kFirmwareTextSize)
                           : std::string(kFirmwareError);
  return result;
}

int PCameraImpl::getProductInfoString(std::string* info) {
  std::vector<char> buffer(protocol::kProductInfoTextSize, '\0');
  const int result = getProductInfo(buffer.data(), static_cast<int>(buffer.size()));
  *info =
      result == kOk ? boundedText(buffer.data(), buffer.size()) : std::string(kProductInfoError);
  return result;
}

// Unlike the two string queries above, a failure leaves the caller's string untouched and puts no
// error text in it.
int PCameraImpl::getDeviceMacAddr(std::string* mac) {
  std::vector<char> buffer(protocol::kMacTextSize, '\0');
  const int result =
      exchange({CommandCode::kGetDeviceMacAddr, false, readInto(buffer.data(), buffer.size())});
  if (result == kOk) *mac = boundedText(buffer.data(), buffer.size());
  return result;
}

// The output is written by the receive alone; without a payload it keeps its earlier value.
int PCameraImpl::getDeviceTemperature(float& temperature) {
  return exchange({CommandCode::kGetDeviceTemperature, false, [&](PayloadChannel& channel) {
                     if (!channel.receiveValue(temperature)) return false;
                     LOG(INFO) << "CPU temperature: " << temperature;
                     return true;
                   }});
}

// The scratch block is allocated before the clock starts and freed when the payload phase ends;
// its contents are not used.
int PCameraImpl::testNetworkSpeed(double* megabitsPerSecond) {
  return exchange({CommandCode::kTestNetworkSpeed, false, [&](PayloadChannel& channel) {
                     const auto scratch =
                         std::make_unique<unsigned char[]>(protocol::kSpeedTestBlockSize);
                     // Only the receive is timed.
                     const auto start = std::chrono::steady_clock::now();
                     const bool received = channel.receive(
                         scratch.get(), static_cast<std::int32_t>(protocol::kSpeedTestBlockSize));
                     const auto end = std::chrono::steady_clock::now();
                     // Nanoseconds to seconds: 2.5e9 ns becomes 2.5, and the figure below is then
                     // 1000 / 2.5 = 400. The steady clock keeps a change of system time out of the
                     // measurement.
                     const double seconds =
                         std::chrono::duration<double, std::nano>(end - start).count() / 1e9;
                     *megabitsPerSecond = 1000.0 / seconds;
                     LOG(INFO) << "Speed Test Result: " << *megabitsPerSecond << "Mbps";
                     // The receive's outcome is returned only after the figure is stored, so the
                     // figure counts only when the result is kOk.
                     return received;
                   }});
}

}  // namespace PAVEX
