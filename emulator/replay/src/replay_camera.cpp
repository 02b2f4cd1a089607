/*
 * Builds an emulated camera's answers from a recorded folder. The constructor loads the recording
 * into the device and splits the frames into a gray and a colour list; serveOn() then gives the
 * server handlers that work from them. Each frame request picks the next index of its kind, reads
 * that file from disk and sends its blocks. The two positions and the last status are guarded by
 * the mutex; the lists stay as the constructor left them.
 */
#include "pavex/emulator/replay_camera.h"

#include <cstring>
#include <iostream>

#include "pavex/protocol/parameter_commands.h"

namespace pavex::emulator {
namespace {

using protocol::CommandCode;
using protocol::ReplyCode;
using recording::Bytes;
using recording::RecordingError;

CameraConfig configOf(const recording::Manifest& manifest) {
  CameraConfig config;
  config.gray = {manifest.grayWidth, manifest.grayHeight};
  config.rgb = {manifest.rgbWidth, manifest.rgbHeight};
  // What the recording lacks keeps the emulated camera's own answer.
  if (!manifest.firmware.empty()) config.firmwareVersion = manifest.firmware;
  if (!manifest.product.empty()) config.productInfo = manifest.product;
  if (!manifest.mac.empty()) config.macAddress = manifest.mac;
  // Tested for presence, not value, so a recorded 0 is used too.
  if (manifest.temperature) config.temperature = *manifest.temperature;
  return config;
}

bool isColourFrame(std::int32_t command) {
  return command == protocol::toWire(CommandCode::kGetFrame04) ||
         command == protocol::toWire(CommandCode::kGetFrame04HDR);
}

void answerBytes(RequestSession& session, const Bytes& bytes) {
  if (session.sendReply(ReplyCode::kAccepted)) session.sendBlock(bytes.data(), bytes.size());
}

}  // namespace

// Fields are initialised in the order the class declares them, and each needs the one before:
// manifest_ is read through folder_, as the argument has been moved from, and device_ is built
// from manifest_.
ReplayCamera::ReplayCamera(std::filesystem::path folder)
    : folder_(std::move(folder)),
      manifest_(recording::readRecording(folder_)),
      device_(configOf(manifest_)) {
  const Bytes calibration = recording::readDataFile(folder_ / manifest_.calibration.file);
  CameraCalibParam record;
  std::memcpy(&record, calibration.data(), sizeof record);  // size checked with the folder
  device_.setCalibration(record);
  if (manifest_.standardPlane)
    standardPlane_ = recording::readDataFile(folder_ / manifest_.standardPlane->file);
  if (manifest_.systemConfig)
    systemConfig_ = recording::readDataFile(folder_ / manifest_.systemConfig->file);

  // A recorded getter's reply becomes the stored value of its setter: the getter answers it,
  // and a setter replaces it.
  for (const recording::RecordedSetting& setting : manifest_.settings) {
    for (const protocol::ParameterSetting& known : protocol::kParameterSettings) {
      if (known.get && protocol::toWire(*known.get) == setting.command)
        device_.storeParameter(known.set, setting.blocks);
    }
  }
  // Frames recorded as gray, colour, gray give grayFrames_ {0, 2} and colourFrames_ {1}; any
  // command that is not a colour one counts as gray.
  for (std::size_t i = 0; i < manifest_.frames.size(); ++i)
    (isColourFrame(manifest_.frames[i].command) ? colourFrames_ : grayFrames_).push_back(i);
}

// Each kind loops on its own: with grayFrames_ {0, 2}, successive gray calls give 0, 2, 0. The
// empty check must come before the modulo. The position moves on even if reading or sending the
// frame then fails.
std::optional<std::size_t> ReplayCamera::nextFrame(bool colour) {
  const std::vector<std::size_t>& frames = colour ? colourFrames_ : grayFrames_;
  if (frames.empty()) return std::nullopt;
  std::lock_guard<std::mutex> hold(mutex_);
  std::size_t& next = colour ? nextColour_ : nextGray_;
  const std::size_t index = frames[next];
  next = (next + 1) % frames.size();
  // One status serves both kinds, so the frame picked last decides it, whichever client asked.
  frameStatus_ = manifest_.frames[index].status;
  return index;
}

void ReplayCamera::serveFrame(RequestSession& session, bool colour) {
  const std::optional<std::size_t> index = nextFrame(colour);
  if (!index) {
    // Nothing of this kind was recorded: the camera refuses, and the capture fails.
    session.sendReply(ReplyCode::kRejected);
    return;
  }
  const recording::RecordedFrame& frame = manifest_.frames[*index];
  Bytes bytes;
  try {
    bytes = recording::readDataFile(folder_ / frame.file);
  } catch (const RecordingError& error) {
    std::cerr << "pavex_emulator camera: " << error.what() << std::endl;
    session.sendReply(ReplyCode::kRejected);
    return;
  }
  // The sum must match the file before anything is accepted: the loop below trusts it to stay
  // inside bytes, and a rejection can no longer replace an accepted reply. Block sizes 100 and 50
  // need 150 bytes, sent from offsets 0 and 100.
  std::uint64_t total = 0;
  for (std::uint64_t size : frame.blockSizes) total += size;
  if (bytes.size() != total) {  // changed since the folder was checked
    std::cerr << "pavex_emulator camera: " << (folder_ / frame.file).string()
              << ": no longer the size the manifest says" << std::endl;
    session.sendReply(ReplyCode::kRejected);
    return;
  }
  if (!session.sendReply(ReplyCode::kAccepted)) return;
  std::size_t offset = 0;
  for (std::uint64_t size : frame.blockSizes) {
    if (!session.sendBlock(bytes.data() + offset, static_cast<std::size_t>(size))) return;
    offset += static_cast<std::size_t>(size);
  }
}

void ReplayCamera::serveOn(CommandServer& server) {
  auto gray = [this](RequestSession& session) { serveFrame(session, false); };
  auto colour = [this](RequestSession& session) { serveFrame(session, true); };
  server.setHandler(CommandCode::kGetFrame01, gray);
  server.setHandler(CommandCode::kGetFrame01HDR, gray);
  server.setHandler(CommandCode::kGetFrame04, colour);
  server.setHandler(CommandCode::kGetFrame04HDR, colour);
  // The status is copied under the lock and sent after it, so a slow client does not hold up frame
  // requests.
  server.setHandler(CommandCode::kGetFrameStatus, [this](RequestSession& session) {
    std::int32_t status;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      status = frameStatus_;
    }
    if (session.sendReply(ReplyCode::kAccepted)) session.sendValue(status);
  });
  // Without a recorded plane no handler is set here, which leaves the server's own answer in
  // place.
  if (standardPlane_) {
    server.setHandler(CommandCode::kGetStandardPlaneParam,
                      [this](RequestSession& session) { answerBytes(session, *standardPlane_); });
  }
  if (systemConfig_) {
    server.setHandler(CommandCode::kGetSystemConfigParam,
                      [this](RequestSession& session) { answerBytes(session, *systemConfig_); });
  }
  // Never recorded, and not to be made up: the half colour image and the raw image set.
  const auto refuse = [](RequestSession& session) { session.sendReply(ReplyCode::kRejected); };
  server.setHandler(CommandCode::kGetBrightness, refuse);
  server.setHandler(CommandCode::kGetCameraRawDataOptional, refuse);
}

}  // namespace pavex::emulator
