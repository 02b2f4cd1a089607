#include "pavex/recording/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "pavex/camera.hpp"
#include "pavex/camera_records.h"
#include "pavex/frame_time.hpp"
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

// A record file of the folder and whether the file on disk holds the bytes now known.
struct RecordFile {
  const char* name;
  std::optional<Bytes> bytes;
  bool onDisk = false;

  void take(const ReplyBlock& block) {
    Bytes fresh = copyOf(block);
    if (bytes && *bytes == fresh) return;
    bytes = std::move(fresh);
    onDisk = false;
  }
};

}  // namespace

struct Recorder::Session {
  Session(fs::path where, Camera& observed) : folder(std::move(where)), camera(observed) {}
  ~Session() {
    if (journal >= 0) ::close(journal);
  }

  const fs::path folder;
  Camera& camera;
  mutable std::mutex mutex;  // the camera's calls and the caller of the recorder
  Manifest manifest;         // the header; frames go to the journal only
  RecordFile calibration{kCalibrationFile, {}}, standardPlane{kStandardPlaneFile, {}},
      systemConfig{kSystemConfigFile, {}};
  bool grayKnown = false, rgbKnown = false;
  std::map<std::int32_t, RecordedSetting> settings;  // by the getter's code
  bool headerOnDisk = false;                         // manifest.json says what is known now
  int journal = -1;                                  // frames.jsonl, appended to
  off_t journalSize = 0;                             // up to the end of its last whole line
  std::size_t frames = 0;                            // listed in the journal
  bool lastFrameHasStatus = true;
  bool finished = false;
  std::string firstError;  // what stopped the recording

  // Runs on the camera's calls; never throws.
  void take(int code, const std::vector<ReplyBlock>& blocks) noexcept {
    try {
      std::lock_guard<std::mutex> hold(mutex);
      if (firstError.empty()) keep(code, blocks);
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

  template <typename T>
  void update(T& field, const T& value) {
    if (field == value) return;
    field = value;
    headerOnDisk = false;
  }

  void keep(int code, const std::vector<ReplyBlock>& blocks) {
    if (isFrameCommand(code)) return keepFrame(code, blocks);
    switch (static_cast<CommandCode>(code)) {
      case CommandCode::kGetCalibrationParam:
        if (blocks.size() == 1) calibration.take(blocks[0]);
        return;
      case CommandCode::kGetStandardPlaneParam:
        if (blocks.size() == 1) standardPlane.take(blocks[0]);
        return;
      case CommandCode::kGetSystemConfigParam:
        if (blocks.size() == 1) systemConfig.take(blocks[0]);
        return;
      case CommandCode::kGetGrayCameraResolution:
        if (auto width = valueOf<std::int32_t>(blocks, 0),
            height = valueOf<std::int32_t>(blocks, 1);
            width && height) {
          update(manifest.grayWidth, *width);
          update(manifest.grayHeight, *height);
          grayKnown = true;
        }
        return;
      case CommandCode::kGetRGBCameraResolution:
        if (auto width = valueOf<std::int32_t>(blocks, 0),
            height = valueOf<std::int32_t>(blocks, 1);
            width && height) {
          update(manifest.rgbWidth, *width);
          update(manifest.rgbHeight, *height);
          rgbKnown = true;
        }
        return;
      case CommandCode::kGetFirmwareVersion:
        if (blocks.size() == 1) update(manifest.firmware, textOf(blocks[0]));
        return;
      case CommandCode::kGetProductInfo:
        if (blocks.size() == 1) update(manifest.product, textOf(blocks[0]));
        return;
      case CommandCode::kGetDeviceMacAddr:
        if (blocks.size() == 1) update(manifest.mac, textOf(blocks[0]));
        return;
      case CommandCode::kGetDeviceTemperature:
        if (auto temperature = valueOf<float>(blocks, 0))
          update(manifest.temperature, std::optional<float>(*temperature));
        return;
      case CommandCode::kGetFrameStatus:
        if (auto status = valueOf<std::int32_t>(blocks, 0); status && !lastFrameHasStatus) {
          appendToJournal(journalLineOfStatus(frames, *status));
          lastFrameHasStatus = true;
        }
        return;
      default:
        break;
    }
    if (const protocol::ParameterSetting* setting = settingReadBy(code)) {
      RecordedSetting recorded{setting->name, code, {}};
      for (const ReplyBlock& block : blocks) recorded.blocks.push_back(copyOf(block));
      const auto known = settings.find(code);
      if (known == settings.end() || known->second.blocks != recorded.blocks) {
        settings[code] = std::move(recorded);
        headerOnDisk = false;
      }
    }
    // Anything else (the connection's token among it) is not part of a recording.
  }

  // The record files and manifest.json as known now, each replaced whole.
  void writeHeader() {
    if (!calibration.bytes || !grayKnown || !rgbKnown) {
      throw RecordingError((folder / kManifestName).string() +
                           ": the camera's calibration and resolutions never arrived (was it "
                           "connected?)");
    }
    for (RecordFile* record : {&calibration, &standardPlane, &systemConfig}) {
      if (!record->bytes || record->onDisk) continue;
      replaceFile(folder / record->name, {{record->bytes->data(), record->bytes->size()}});
      record->onDisk = true;
      headerOnDisk = false;
    }
    if (headerOnDisk) return;
    manifest.calibration = {kCalibrationFile, calibration.bytes->size()};
    if (standardPlane.bytes)
      manifest.standardPlane = RecordedFile{kStandardPlaneFile, standardPlane.bytes->size()};
    if (systemConfig.bytes)
      manifest.systemConfig = RecordedFile{kSystemConfigFile, systemConfig.bytes->size()};
    manifest.settings.clear();
    for (const auto& [code, setting] : settings) manifest.settings.push_back(setting);
    writeManifest(manifest, folder);
    headerOnDisk = true;
  }

  // One whole line or nothing: a line cut by a failed write is taken back.
  void appendToJournal(const std::string& line) {
    const fs::path path = folder / kJournalName;
    if (journal < 0) {
      journal = ::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644);
      if (journal < 0) {
        throw RecordingError(path.string() + ": cannot be created: " + std::strerror(errno));
      }
    }
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t written = ::write(journal, line.data() + done, line.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        const int error = errno;
        if (::ftruncate(journal, journalSize) != 0) {
          // The cut line stays without its newline, and readers leave it out.
        }
        throw RecordingError(path.string() + ": cannot be written: " + std::strerror(error));
      }
      done += static_cast<std::size_t>(written);
    }
    journalSize += static_cast<off_t>(line.size());
  }

  // Without a frame nothing is a recording: the files made for the first one go again.
  void removeWhatWasWritten() {
    if (journal >= 0) {
      ::close(journal);
      journal = -1;
      ::unlink((folder / kJournalName).c_str());
    }
    // The folder was empty when the recording began: these names are the recording's own.
    ::unlink((folder / kManifestName).c_str());
    for (RecordFile* record : {&calibration, &standardPlane, &systemConfig}) {
      ::unlink((folder / record->name).c_str());
      record->onDisk = false;
    }
    headerOnDisk = false;
  }

  void keepFrame(int code, const std::vector<ReplyBlock>& blocks) {
    RecordedFrame frame;
    frame.timestampNs = nanosecondsSinceEpoch(std::chrono::system_clock::now());
    frame.timestamp = isoUtcText(*frame.timestampNs);
    frame.command = code;
    frame.hdr =
        code == toWire(CommandCode::kGetFrame01HDR) || code == toWire(CommandCode::kGetFrame04HDR);
    // The observer runs inside the capture: the mode is local state and takes no lock.
    frame.mode = static_cast<int>(camera.captureMode());
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04zu.bin", frames + 1);
    frame.file = name;
    std::vector<ByteSpan> parts;
    for (const ReplyBlock& block : blocks) {
      parts.push_back({block.data, block.size});
      frame.blockSizes.push_back(block.size);
    }
    // The journal exists before the manifest that names it; the frame's file is whole before
    // the journal lists it.
    if (journal < 0) appendToJournal(std::string());
    writeHeader();
    createFile(folder / frame.file, parts);
    appendToJournal(journalLineOf(frame));
    ++frames;
    lastFrameHasStatus = false;
  }

  bool factsComplete() const {
    std::lock_guard<std::mutex> hold(mutex);
    return grayKnown && rgbKnown && calibration.bytes && standardPlane.bytes &&
           manifest.temperature && !manifest.firmware.empty() && !manifest.product.empty() &&
           !manifest.mac.empty();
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
};

Recorder::Recorder(fs::path folder) : folder_(std::move(folder)) {}

Recorder::~Recorder() {
  if (session_ && !session_->finished) {
    try {
      session_->camera.setReplyObserver(nullptr);
    } catch (...) {
      // Destruction never throws; the camera's observer holds only this session's address.
    }
  }
  if (madeFolder_ && framesRecorded() == 0) {
    std::error_code ignored;
    fs::remove(folder_, ignored);  // only when empty
  }
}

void Recorder::prepare() {
  if (prepared_) return;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder_, error);
  if (fs::exists(status)) {
    if (!fs::is_directory(fs::status(folder_, error)))
      throw RecordingError(folder_.string() + ": not a folder");
    if (fs::exists(fs::symlink_status(folder_ / kManifestName, error)))
      throw RecordingError(folder_.string() + " already holds a recording");
    if (!fs::is_empty(folder_, error) || error) {
      throw RecordingError(folder_.string() +
                           ": not empty (a recording goes into an empty or a new folder)");
    }
  } else {
    fs::create_directories(folder_, error);
    if (error) throw RecordingError(folder_.string() + ": cannot be created: " + error.message());
    madeFolder_ = true;
  }
  // Whether files can be made here (permissions, a read-only disk) is known only by making one.
  const fs::path probe = folder_ / ".pavex-write-check";
  try {
    createFile(probe, {});
  } catch (const RecordingError& problem) {
    if (madeFolder_) fs::remove(folder_, error);
    madeFolder_ = false;
    throw RecordingError(folder_.string() + ": cannot be written (" + problem.what() + ")");
  }
  fs::remove(probe, error);
  prepared_ = true;
}

void Recorder::start(Camera& camera) {
  if (session_) throw RecordingError(folder_.string() + ": this recording was started already");
  prepare();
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

void Recorder::noteGap(std::int64_t lostNs, std::int64_t backNs, std::uint64_t framesBefore) {
  if (!session_) return;
  Session& session = *session_;
  try {
    std::lock_guard<std::mutex> hold(session.mutex);
    if (!session.firstError.empty() || session.journal < 0) return;
    const std::uint64_t before = std::min<std::uint64_t>(framesBefore, session.frames);
    session.appendToJournal(journalLineOf(RecordedGap{before, lostNs, backNs}));
  } catch (const std::exception& error) {
    session.noteError(error.what());
  }
}

void Recorder::finish() {
  if (!session_) throw RecordingError(folder_.string() + ": the recording was never started");
  Session& session = *session_;
  if (session.finished) throw RecordingError(folder_.string() + ": the recording is finished");
  // A recording started before the camera was opened learns the facts now.
  if (session.camera.isOpen() && error().empty() && !session.factsComplete())
    session.readCameraFacts();
  session.camera.setReplyObserver(nullptr);
  session.finished = true;
  std::lock_guard<std::mutex> hold(session.mutex);
  if (session.frames == 0) {
    session.removeWhatWasWritten();
    std::error_code ignored;
    if (madeFolder_) fs::remove(folder_, ignored);  // only when empty
    madeFolder_ = false;
    if (!session.firstError.empty()) throw RecordingError(session.firstError);
    throw RecordingError(folder_.string() + ": no frame was recorded, nothing written");
  }
  // Even after an error the manifest is made final, when the disk takes it.
  try {
    session.writeHeader();
    session.manifest.finalFrameCount = session.frames;
    writeManifest(session.manifest, folder_);
  } catch (const RecordingError& error) {
    if (session.firstError.empty()) session.firstError = error.what();
  }
  if (!session.firstError.empty()) throw RecordingError(session.firstError);
}

std::string Recorder::error() const {
  if (!session_) return std::string();
  std::lock_guard<std::mutex> hold(session_->mutex);
  return session_->firstError;
}

std::size_t Recorder::framesRecorded() const {
  if (!session_) return 0;
  std::lock_guard<std::mutex> hold(session_->mutex);
  return session_->frames;
}

const fs::path& Recorder::folder() const { return folder_; }

void checkRecording(const fs::path& folder) { readRecording(folder); }

}  // namespace pavex::recording
