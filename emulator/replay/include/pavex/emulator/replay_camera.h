// An emulated camera that serves a recorded folder (see pavex/recording/recorder.h): the
// recorded resolutions, calibration, texts, temperature, standard plane, system configuration
// and settings, and the recorded frames in order, looping. Connection, disconnection and the
// heartbeat work as on any emulated camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/recording/manifest.h"

namespace pavex::emulator {

class ReplayCamera {
 public:
  // Reads and checks the recording; throws recording::RecordingError naming the file at fault.
  explicit ReplayCamera(std::filesystem::path folder);
  ReplayCamera(const ReplayCamera&) = delete;
  ReplayCamera& operator=(const ReplayCamera&) = delete;

  // The device a CommandServer for this camera is built on.
  CameraDevice& device() { return device_; }
  // Makes `server`, built on device(), answer from the recording. This camera must outlive it.
  void serveOn(CommandServer& server);

  const recording::Manifest& manifest() const { return manifest_; }

 private:
  // The next recorded frame for a gray or a colour frame command, or none when there is none.
  std::optional<std::size_t> nextFrame(bool colour);
  void serveFrame(RequestSession& session, bool colour);

  std::filesystem::path folder_;
  recording::Manifest manifest_;
  CameraDevice device_;
  std::optional<recording::Bytes> standardPlane_, systemConfig_;
  std::vector<std::size_t> grayFrames_, colourFrames_;  // indices into manifest_.frames

  std::mutex mutex_;
  std::size_t nextGray_ = 0, nextColour_ = 0;
  std::int32_t frameStatus_ = 0;  // of the frame served last
};

}  // namespace pavex::emulator
