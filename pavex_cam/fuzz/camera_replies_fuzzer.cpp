// Camera replies through the command exchange: the fuzz input scripts an in-memory camera
// and chooses the calls a program makes, so every reply path of PCamera (connect, settings,
// device texts, calibration records, frames, captureData and its getters, raw image sets)
// reads bytes nobody vetted.
//
// Input layout:
//   byte 0        bits 0-6: at most this many bytes per receive call (0: no limit), so block
//                 lengths and payloads arrive in pieces; bit 7: the session does not connect,
//                 so its calls meet an object that is not connected
//   byte 1        number of calls n (taken modulo kMaxCalls)
//   2n bytes      per call: which call (modulo Call::kCount) and an argument byte
//   the rest      per connection the library opens (heartbeats excepted), in order: uint16
//                 little-endian length L, then the L bytes the camera sends on it. A connection
//                 that finds the input used up gets nothing: the camera closes at once.
// The object first meets a well-behaved 8 x 6 camera (warmUpScript), as in a program that
// connected before; the session then connects, makes the calls, disconnects and destroys it.
// A fresh object's 1920 x 1200 defaults are not fuzzed: they make a session a hundred times
// slower.
// make_seeds.py writes the seed corpus in this layout.
#include <easylogging++.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "in_memory_peer.h"
#include "logging_setup.h"
#include "pavex/protocol/command_codes.h"
#include "pcamera_impl.h"

namespace {

namespace protocol = pavex::protocol;
namespace in_memory = pavex::net::in_memory;
using protocol::CommandCode;

constexpr int kMaxCalls = 24;

enum class Call : std::uint8_t {
  kSetCaptureMode,
  kResolutions,
  kCalibration,
  kFloatGetter,
  kFloatSetter,
  kIntGetter,
  kIntSetter,
  kStandardPlane,
  kCaptureAndGetters,
  kBrightness,
  kDeviceTexts,
  kNetworkSpeed,
  kCalibrationFrames,
  kOriginalCalibration,
  kPoseTransforms,
  kCaptureSettings,
  kReconnect,
  kConnectAgain,
  kCount  // number of calls, not a call
};

// Resolutions the camera announces are folded into [kMinSide, kMaxSide] and raw image sets
// into small ones, so no input allocates more than a few megabytes; the library's own limits
// on absurd sizes have tests of their own.
constexpr std::int32_t kMinSide = -2;
constexpr std::int32_t kMaxSide = 64;
constexpr std::int32_t kMaxRawCount = 4;
constexpr std::uint8_t kNetworkSpeedArgument = 0x5A;

std::int32_t fold(std::int32_t value, std::int32_t low, std::int32_t high) {
  if (value >= low && value <= high) return value;
  const auto span = static_cast<std::uint32_t>(high - low + 1);
  return low + static_cast<std::int32_t>(static_cast<std::uint32_t>(value) % span);
}

// Folds the int32 at `offset` of a reply, if the reply reaches that far.
void foldAt(std::vector<std::uint8_t>& reply, std::size_t offset, std::int32_t low,
            std::int32_t high) {
  if (reply.size() < offset + 4) return;
  std::int32_t value;
  std::memcpy(&value, reply.data() + offset, 4);
  value = fold(value, low, high);
  std::memcpy(reply.data() + offset, &value, 4);
}

std::int32_t int32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::int32_t value = 0;
  if (bytes.size() >= offset + 4) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

std::vector<std::uint8_t> acceptedReply() {
  const std::int32_t block[2] = {4, protocol::toWire(protocol::ReplyCode::kAccepted)};
  std::vector<std::uint8_t> reply(sizeof block);
  std::memcpy(reply.data(), block, sizeof block);
  return reply;
}

// The camera's side of one session: connection scripts taken from the input in turn.
class ScriptedCamera {
 public:
  explicit ScriptedCamera(std::vector<std::uint8_t> script) : script_(std::move(script)) {}

  std::vector<std::uint8_t> reply(const std::vector<std::uint8_t>& sent) {
    // The request starts with the command block: int32 length 4, then the code.
    const std::int32_t command = int32At(sent, 4);
    // Heartbeats run on their own thread at their own pace: they get a fixed answer and
    // take nothing from the script, so a session replays the same way every time.
    if (command == protocol::toWire(CommandCode::kHeartBeat)) return acceptedReply();
    std::vector<std::uint8_t> reply = nextScript();
    // Reply code block (8 bytes), then the payload blocks at fixed offsets.
    if (command == protocol::toWire(CommandCode::kGetGrayCameraResolution) ||
        command == protocol::toWire(CommandCode::kGetRGBCameraResolution)) {
      foldAt(reply, 12, kMinSide, kMaxSide);
      foldAt(reply, 20, kMinSide, kMaxSide);
    } else if (command == protocol::toWire(CommandCode::kGetCameraRawDataOptional)) {
      constexpr std::size_t kRecord = 12;
      for (std::size_t group = 0; group < 10; ++group) {
        foldAt(reply, kRecord + 4 * group, -1, kMaxRawCount);
        foldAt(reply, kRecord + 40 + 8 * group, kMinSide, kMaxSide);
        foldAt(reply, kRecord + 44 + 8 * group, kMinSide, kMaxSide);
      }
    }
    return reply;
  }

 private:
  std::vector<std::uint8_t> nextScript() {
    const std::size_t size = script_.size();
    if (size - position_ < 2) {
      position_ = size;
      return {};
    }
    std::size_t length = script_[position_] | static_cast<std::size_t>(script_[position_ + 1]) << 8;
    position_ += 2;
    length = std::min(length, size - position_);
    const auto start = script_.begin() + static_cast<std::ptrdiff_t>(position_);
    std::vector<std::uint8_t> connection(start, start + static_cast<std::ptrdiff_t>(length));
    position_ += length;
    return connection;
  }

  std::vector<std::uint8_t> script_;
  std::size_t position_ = 0;
};

void appendConnection(std::vector<std::uint8_t>& script, std::vector<std::int32_t> blocks) {
  // Each entry is one int32 payload block; a negative entry -n stands for a block of n zero
  // bytes.
  std::vector<std::uint8_t> bytes;
  auto append = [&bytes](const void* data, std::size_t size) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
  };
  for (const std::int32_t value : blocks) {
    const std::int32_t length = value < 0 ? -value : 4;
    append(&length, 4);
    if (value < 0) {
      bytes.insert(bytes.end(), static_cast<std::size_t>(-value), 0);
    } else {
      append(&value, 4);
    }
  }
  const auto size = static_cast<std::uint16_t>(bytes.size());
  script.push_back(static_cast<std::uint8_t>(size & 0xFF));
  script.push_back(static_cast<std::uint8_t>(size >> 8));
  script.insert(script.end(), bytes.begin(), bytes.end());
}

// A camera a program met before: connect (token), calibration (all zero), gray and colour
// resolution 8 x 6, then disconnect. A later query that fails leaves the object with 8 x 6
// rather than the 1920 x 1200 of a fresh object, which keeps most sessions fast.
std::vector<std::uint8_t> warmUpScript() {
  const std::int32_t accepted = protocol::toWire(protocol::ReplyCode::kAccepted);
  std::vector<std::uint8_t> script;
  appendConnection(script, {accepted, -8});
  appendConnection(script, {accepted, -160});
  appendConnection(script, {accepted, 8, 6});
  appendConnection(script, {accepted, 8, 6});
  appendConnection(script, {accepted});
  return script;
}

constexpr const char* kCameraIp = "127.0.0.2";

// Output buffers of the capture getters, sized as a program sizes them from the capture
// resolution and the brightness channels (at least one element, so none is null).
struct ViewBuffers {
  std::vector<unsigned char> brightness;
  std::vector<float> depth;
  std::vector<float> points;
  std::vector<float> heights;

  explicit ViewBuffers(PAVEX::PCamera& camera) {
    int width = 0, height = 0, channels = 1;
    camera.getCaptureResolution(&width, &height);
    camera.getBrightnessChannels(&channels);
    const std::size_t pixels =
        width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;
    brightness.assign(std::max<std::size_t>(1, pixels * static_cast<std::size_t>(channels)), 0);
    depth.assign(std::max<std::size_t>(1, pixels), 0.0f);
    points.assign(std::max<std::size_t>(1, 3 * pixels), 0.0f);
    heights.assign(std::max<std::size_t>(1, pixels), 0.0f);
  }
};

void runCall(PAVEX::PCamera& camera, Call call, std::uint8_t argument) {
  const float value = static_cast<float>(argument) / 8.0f;
  switch (call) {
    case Call::kSetCaptureMode:
      camera.setCaptureMode(argument % 4);  // 3 is no mode at all
      break;
    case Call::kResolutions: {
      int width = 0, height = 0;
      camera.getGrayCameraResolution(&width, &height);
      camera.getRGBCameraResolution(&width, &height);
      break;
    }
    case Call::kCalibration: {
      PAVEX::CalibrationParam param{};
      camera.getCalibrationParam(&param);
      break;
    }
    case Call::kFloatGetter: {
      using Getter = int (PAVEX::PCamera::*)(float&);
      static constexpr Getter kGetters[] = {
          &PAVEX::PCamera::getParamCameraExposure, &PAVEX::PCamera::getParamCameraGain,
          &PAVEX::PCamera::getParamCameraGamma,    &PAVEX::PCamera::getParamRGBCameraExposure,
          &PAVEX::PCamera::getParamRGBCameraGain,  &PAVEX::PCamera::getParamCameraConfidence,
          &PAVEX::PCamera::getDeviceTemperature};
      float result = 0;
      (camera.*kGetters[argument % std::size(kGetters)])(result);
      break;
    }
    case Call::kFloatSetter: {
      using Setter = int (PAVEX::PCamera::*)(float);
      static constexpr Setter kSetters[] = {
          &PAVEX::PCamera::setParamCameraExposure, &PAVEX::PCamera::setParamCameraGain,
          &PAVEX::PCamera::setParamCameraGamma,    &PAVEX::PCamera::setParamRGBCameraExposure,
          &PAVEX::PCamera::setParamRGBCameraGain,  &PAVEX::PCamera::setParamCameraConfidence};
      const std::size_t which = argument % (std::size(kSetters) + 1);
      if (which < std::size(kSetters)) {
        (camera.*kSetters[which])(value);
      } else {
        camera.setParamRGBCameraUseAutoExposure((argument & 8) != 0);
      }
      break;
    }
    case Call::kIntGetter: {
      int first = 0, third = 0;
      float second = 0;
      bool use = false;
      int exposures[6] = {}, levels[6] = {};
      switch (argument % 6) {
        case 0:
          camera.getParamSmoothing(first);
          break;
        case 1:
          camera.getParamDepthFilter(first, second);
          break;
        case 2:
          camera.getParamRadiusFilter(first, second, third);
          break;
        case 3:
          camera.getParamLedCurrent(first);
          break;
        case 4:
          camera.getParamRGBCameraUseAutoExposure(use);
          break;
        default:
          camera.getParamMixedHdr(first, exposures, levels);
          break;
      }
      break;
    }
    case Call::kIntSetter: {
      int exposures[6] = {1, 2, 3, 4, 5, 6}, levels[6] = {6, 5, 4, 3, 2, 1};
      const int small = argument % 8 - 2;
      switch (argument % 6) {
        case 0:
          camera.setParamSmoothing(small);
          break;
        case 1:
          camera.setParamDepthFilter(small, value);
          break;
        case 2:
          camera.setParamRadiusFilter(small, value, argument);
          break;
        case 3:
          camera.setParamLedCurrent(argument);
          break;
        case 4:
          camera.setParamHDR(small, exposures, levels);
          break;
        default:
          camera.setParamMixedHdr(small, exposures, levels);
          break;
      }
      break;
    }
    case Call::kStandardPlane: {
      float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, translation[3] = {0, 0, value};
      if (argument % 3 == 0) camera.setParamStandardPlaneExternal(rotation, translation);
      if (argument % 3 == 1) camera.getParamStandardPlaneExternal(rotation, translation);
      if (argument % 3 == 2) camera.getStandardPlaneParam(rotation, translation);
      break;
    }
    case Call::kCaptureAndGetters: {
      char timestamp[32] = {};
      camera.captureData(argument % 3, timestamp);
      ViewBuffers view(camera);
      float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, translation[3] = {0, 0, 0};
      camera.getBrightnessData(view.brightness.data());
      camera.getDepthDataFloat(view.depth.data());
      camera.getPointcloudData(view.points.data());
      if (argument & 4) camera.getHeightMapData(view.heights.data());
      camera.getHeightMapDataBaseParam(rotation, translation, view.heights.data());
      break;
    }
    case Call::kBrightness: {
      // The half colour view: as many bytes as its width and height say.
      int width = 0, height = 0;
      const int mode = argument % 3;
      camera.setCaptureMode(1);
      camera.getCaptureResolution(&width, &height);
      const int size = width > 0 && height > 0 ? width * height * 3 : 0;
      std::vector<unsigned char> buffer(static_cast<std::size_t>(std::max(size, 1)));
      camera.getBrightness(buffer.data(), size);
      camera.setCaptureMode(mode);
      break;
    }
    case Call::kDeviceTexts: {
      std::string text;
      if (argument % 3 == 0) camera.getFirmwareVersionString(&text);
      if (argument % 3 == 1) camera.getProductInfoString(&text);
      if (argument % 3 == 2) camera.getDeviceMacAddr(&text);
      break;
    }
    case Call::kNetworkSpeed: {
      // Its block is 125 MB: only one argument runs it, so it does not dominate the run time.
      double megabits = 0;
      if (argument == kNetworkSpeedArgument) camera.testNetworkSpeed(&megabits);
      break;
    }
    case Call::kCalibrationFrames: {
      cv::Mat gray1, gray2, colour;
      camera.getCalibFrame(gray1, gray2, colour);
      break;
    }
    case Call::kOriginalCalibration: {
      CameraCalibParamOri param{};
      if (argument & 1) {
        camera.setOriCalibParam(param);
      } else {
        camera.getOriCalibParam(param);
      }
      break;
    }
    case Call::kPoseTransforms: {
      const float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, translation[3] = {value, 0, 0};
      float rotationOut[9], translationOut[3];
      camera.transformPoseGrayToRGB(rotation, translation, rotationOut, translationOut);
      camera.transformPoseRGBToGray(rotation, translation, rotationOut, translationOut);
      break;
    }
    case Call::kCaptureSettings:
      camera.setCaptureSelector(argument % 4);
      camera.setCaptureCount(argument % 12);
      break;
    case Call::kReconnect:
      camera.disconnect(kCameraIp);
      camera.connect(kCameraIp);
      break;
    case Call::kConnectAgain:
      camera.connect(kCameraIp);
      break;
    case Call::kCount:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library's log is configured once, then silenced: the fuzzer's speed is the point.
  PAVEX::configureLoggingForConnect();
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t maxBytesPerReceive = data[0] & 0x7F;
  const bool connectFirst = (data[0] & 0x80) == 0;
  const std::size_t callCount = std::min<std::size_t>(data[1] % kMaxCalls, (size - 2) / 2);
  const std::uint8_t* calls = data + 2;
  const std::size_t scriptStart = 2 + 2 * callCount;

  std::vector<std::uint8_t> script = warmUpScript();
  script.insert(script.end(), data + scriptStart, data + size);
  ScriptedCamera camera(std::move(script));
  std::mutex cameraLock;
  in_memory::Peer peer;
  peer.reply = [&](const std::vector<std::uint8_t>& sent) {
    std::lock_guard<std::mutex> hold(cameraLock);
    return camera.reply(sent);
  };
  in_memory::setPeer(peer);

  {
    PAVEX::PCameraImpl pcamera;
    PAVEX::PCamera& object = pcamera;
    object.connect(kCameraIp);
    object.disconnect(kCameraIp);
    // Pieces only from here on: the warm-up must leave the object with its 8 x 6 camera.
    peer.maxBytesPerReceive = maxBytesPerReceive;
    in_memory::setPeer(peer);
    if (connectFirst) object.connect(kCameraIp);
    for (std::size_t i = 0; i < callCount; ++i) {
      const auto call = static_cast<Call>(calls[2 * i] % static_cast<std::uint8_t>(Call::kCount));
      runCall(object, call, calls[2 * i + 1]);
    }
    object.disconnect(kCameraIp);
  }
  // The heartbeat thread has been joined: nothing reads the script any more.
  in_memory::setPeer(in_memory::Peer{});
  if (in_memory::openConnections() != 0) __builtin_trap();  // an exchange leaked its socket
  return 0;
}
