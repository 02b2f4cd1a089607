#include "pavex/recording/recorder.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "pavex/camera.hpp"
#include "pavex/camera_records.h"
#include "pavex/protocol/command_codes.h"
#include "pavex/protocol/parameter_commands.h"
#include "pavex/settings.hpp"

namespace pavex::recording {
namespace {

namespace fs = std::filesystem;
using protocol::CommandCode;
using protocol::toWire;

constexpr char kCalibrationFile[] = "calibration.bin";
constexpr char kStandardPlaneFile[] = "standard_plane.bin";
constexpr char kSystemConfigFile[] = "system_config.bin";

Bytes copyOf(const ReplyBlock& block) { return Bytes(block.data, block.data + block.size); }

std::string textOf(const ReplyBlock& block) {
  const auto* text = reinterpret_cast<const char*>(block.data);
  const void* nul = std::memchr(text, '\0', block.size);
  return std::string(text, nul ? static_cast<const char*>(nul) - text : block.size);
}

template <typename T>
std::optional<T> valueOf(const std::vector<ReplyBlock>& blocks, std::size_t index) {
  if (index >= blocks.size() || blocks[index].size != sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, blocks[index].data, sizeof(T));
  return value;
}

// Local time with its zone, e.g. 2026-12-15T17:02:03.125+01:00.
std::string localTimestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", date, static_cast<int>(millis), zone,
                zone + 3);
  return text;
}

bool isFrameCommand(std::int32_t code) {
  return code == toWire(CommandCode::kGetFrame01) || code == toWire(CommandCode::kGetFrame01HDR) ||
         code == toWire(CommandCode::kGetFrame04) || code == toWire(CommandCode::kGetFrame04HDR);
}

const protocol::ParameterSetting* settingReadBy(std::int32_t code) {
  for (const auto& setting : protocol::kParameterSettings) {
    if (setting.get && toWire(*setting.get) == code) return &setting;
  }
  return nullptr;
}

void writeFile(const fs::path& path, const std::vector<const Bytes*>& parts) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Bytes* part : parts)
    out.write(reinterpret_cast<const char*>(part->data()),
              static_cast<std::streamsize>(part->size()));
  out.close();
  if (!out) throw RecordingError(path.string() + ": cannot be written");
}

}  // namespace

struct Recorder::Session {
  Session(fs::path where, Camera& observed) : folder(std::move(where)), camera(observed) {}

  const fs::path folder;
  Camera& camera;
  mutable std::mutex mutex;  // the camera's calls and the caller of the recorder
  Manifest manifest;
  std::optional<Bytes> calibration, standardPlane, systemConfig;
  bool grayKnown = false, rgbKnown = false;
  std::map<std::int32_t, RecordedSetting> settings;  // by the getter's code
  bool folderReady = false;
  bool lastFrameHasStatus = true;
  bool finished = false;
  std::string firstError;  // what could not be written while recording

  // Runs on the camera's calls; never throws.
  void take(int code, const std::vector<ReplyBlock>& blocks) noexcept {
    try {
      std::lock_guard<std::mutex> hold(mutex);
      keep(code, blocks);
    } catch (const std::exception& error) {
      noteError(error.what());
    } catch (...) {
      noteError(folder.string() + ": recording failed");
    }
  }

  void noteError(const std::string& text) noexcept {
    try {
      std::lock_guard<std::mutex> hold(mutex);
      if (firstError.empty()) firstError = text;
    } catch (...) {
      // Only memory is short here; finish() still reports the recording as failed.
    }
  }

  void keep(int code, const std::vector<ReplyBlock>& blocks) {
    if (isFrameCommand(code)) return keepFrame(code, blocks);
    switch (static_cast<CommandCode>(code)) {
      case CommandCode::kGetCalibrationParam:
        if (blocks.size() == 1) calibration = copyOf(blocks[0]);
        return;
      case CommandCode::kGetStandardPlaneParam:
        if (blocks.size() == 1) standardPlane = copyOf(blocks[0]);
        return;
      case CommandCode::kGetSystemConfigParam:
        if (blocks.size() == 1) systemConfig = copyOf(blocks[0]);
        return;
      case CommandCode::kGetGrayCameraResolution:
        if (auto width = valueOf<std::int32_t>(blocks, 0),
            height = valueOf<std::int32_t>(blocks, 1);
            width && height) {
          manifest.grayWidth = *width;
          manifest.grayHeight = *height;
          grayKnown = true;
        }
        return;
      case CommandCode::kGetRGBCameraResolution:
        if (auto width = valueOf<std::int32_t>(blocks, 0),
            height = valueOf<std::int32_t>(blocks, 1);
            width && height) {
          manifest.rgbWidth = *width;
          manifest.rgbHeight = *height;
          rgbKnown = true;
        }
        return;
      case CommandCode::kGetFirmwareVersion:
        if (blocks.size() == 1) manifest.firmware = textOf(blocks[0]);
        return;
      case CommandCode::kGetProductInfo:
        if (blocks.size() == 1) manifest.product = textOf(blocks[0]);
        return;
      case CommandCode::kGetDeviceMacAddr:
        if (blocks.size() == 1) manifest.mac = textOf(blocks[0]);
        return;
      case CommandCode::kGetDeviceTemperature:
        if (auto temperature = valueOf<float>(blocks, 0)) manifest.temperature = *temperature;
        return;
      case CommandCode::kGetFrameStatus:
        if (auto status = valueOf<std::int32_t>(blocks, 0);
            status && !lastFrameHasStatus && !manifest.frames.empty()) {
          manifest.frames.back().status = *status;
          lastFrameHasStatus = true;
        }
        return;
      default:
        break;
    }
    if (const protocol::ParameterSetting* setting = settingReadBy(code)) {
      RecordedSetting recorded{setting->name, code, {}};
      for (const ReplyBlock& block : blocks) recorded.blocks.push_back(copyOf(block));
      settings[code] = std::move(recorded);
    }
    // Anything else (the connection's token among it) is not part of a recording.
  }

  void prepareFolder() {
    if (folderReady) return;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw RecordingError(folder.string() + ": cannot be created: " + error.message());
    if (fs::exists(folder / kManifestName, error))
      throw RecordingError((folder / kManifestName).string() +
                           ": the folder already holds a recording");
    folderReady = true;
  }

  void keepFrame(int code, const std::vector<ReplyBlock>& blocks) {
    RecordedFrame frame;
    frame.timestamp = localTimestamp(std::chrono::system_clock::now());
    frame.command = code;
    frame.hdr =
        code == toWire(CommandCode::kGetFrame01HDR) || code == toWire(CommandCode::kGetFrame04HDR);
    // The observer runs inside the capture: the mode is local state and takes no lock.
    frame.mode = static_cast<int>(camera.captureMode());
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04zu.bin", manifest.frames.size() + 1);
    frame.file = name;
    prepareFolder();
    const fs::path path = folder / frame.file;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const ReplyBlock& block : blocks) {
      out.write(reinterpret_cast<const char*>(block.data),
                static_cast<std::streamsize>(block.size));
      frame.blockSizes.push_back(block.size);
    }
    out.close();
    if (!out) throw RecordingError(path.string() + ": cannot be written");
    manifest.frames.push_back(std::move(frame));
    lastFrameHasStatus = false;
  }

  bool factsComplete() const {
    std::lock_guard<std::mutex> hold(mutex);
    return grayKnown && rgbKnown && calibration && standardPlane && manifest.temperature &&
           !manifest.firmware.empty() && !manifest.product.empty() && !manifest.mac.empty();
  }

  // Asks the camera for everything a replay needs besides frames; the replies reach take().
  // A question the camera declines is simply not recorded.
  void readCameraFacts() {
    const auto tryRead = [](auto&& read) {
      try {
        read();
      } catch (const Error&) {
      }
    };
    tryRead([&] { camera.firmwareVersion(); });
    tryRead([&] { camera.productInfo(); });
    tryRead([&] { camera.macAddress(); });
    tryRead([&] { camera.temperature(); });
    tryRead([&] { camera.grayResolution(); });
    tryRead([&] { camera.rgbResolution(); });
    // Every setting the camera can report, through the settings table (the standard plane
    // came with the connection).
    for (const SettingInfo& setting : pavex::settings())
      tryRead([&] { camera.getSetting(setting.name); });
    tryRead([&] { camera.externalStandardPlane(); });
  }

  // Writes the record files and the manifest; throws RecordingError naming the file.
  void write() {
    std::lock_guard<std::mutex> hold(mutex);
    if (manifest.frames.empty())
      throw RecordingError(folder.string() + ": no frame was recorded, nothing written");
    if (!calibration || !grayKnown || !rgbKnown) {
      throw RecordingError((folder / kManifestName).string() +
                           ": the camera's calibration and resolutions never arrived (was it "
                           "connected?)");
    }
    manifest.calibration = {kCalibrationFile, calibration->size()};
    writeFile(folder / kCalibrationFile, {&*calibration});
    if (standardPlane) {
      manifest.standardPlane = RecordedFile{kStandardPlaneFile, standardPlane->size()};
      writeFile(folder / kStandardPlaneFile, {&*standardPlane});
    }
    if (systemConfig) {
      manifest.systemConfig = RecordedFile{kSystemConfigFile, systemConfig->size()};
      writeFile(folder / kSystemConfigFile, {&*systemConfig});
    }
    manifest.settings.clear();
    for (const auto& [code, setting] : settings) manifest.settings.push_back(setting);
    writeManifest(manifest, folder);
    if (!firstError.empty()) throw RecordingError(firstError);
  }
};

Recorder::Recorder(fs::path folder) : folder_(std::move(folder)) {}

Recorder::~Recorder() {
  if (!session_ || session_->finished) return;
  try {
    session_->camera.setReplyObserver(nullptr);
  } catch (...) {
    // Destruction never throws; the camera's observer holds only this session's address.
  }
}

void Recorder::start(Camera& camera) {
  if (session_) throw RecordingError(folder_.string() + ": this recording was started already");
  session_ = std::make_unique<Session>(folder_, camera);
  Session* session = session_.get();
  for (const Reply& reply : camera.connectionReplies()) {
    std::vector<ReplyBlock> views;
    for (const auto& block : reply.blocks) views.push_back({block.data(), block.size()});
    session->take(reply.commandCode, views);
  }
  camera.setReplyObserver(
      [session](int code, const std::vector<ReplyBlock>& blocks) { session->take(code, blocks); });
  if (camera.isOpen()) session->readCameraFacts();
}

void Recorder::finish() {
  if (!session_) throw RecordingError(folder_.string() + ": the recording was never started");
  if (session_->finished) throw RecordingError(folder_.string() + ": the recording is finished");
  // A recording started before the camera was opened learns the facts now.
  if (session_->camera.isOpen() && !session_->factsComplete()) session_->readCameraFacts();
  session_->camera.setReplyObserver(nullptr);
  session_->finished = true;
  session_->write();
}

std::size_t Recorder::framesRecorded() const {
  if (!session_) return 0;
  std::lock_guard<std::mutex> hold(session_->mutex);
  return session_->manifest.frames.size();
}

const fs::path& Recorder::folder() const { return folder_; }

void checkRecording(const fs::path& folder) { readRecording(folder); }

}  // namespace pavex::recording
