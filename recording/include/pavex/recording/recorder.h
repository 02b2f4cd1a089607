// Recording what a camera sends, to replay it later with `pavex_emulator camera --replay DIR`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "pavex/recording/manifest.h"

namespace pavex {
class Camera;
}

namespace pavex::recording {

// Records what a pavex::Camera receives from its camera into a folder: manifest.json plus data
// files.
class Recorder {
 public:
  // Nothing is created on disk until the first frame arrives.
  explicit Recorder(std::filesystem::path folder);
  ~Recorder();  // stops observing; never throws
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts observing `camera` (before or after camera.open(); a recording started mid-session
  // still gets the calibration, resolutions, texts, settings and standard plane). Frames
  // captured from now on are recorded as they arrive. The camera must outlive the recording.
  void start(pavex::Camera& camera);
  // Stops observing and writes the manifest. Throws RecordingError (text names the file) when
  // anything could not be written, including a failure during capture, and when no frame was
  // recorded (then nothing is written).
  void finish();
  std::size_t framesRecorded() const;
  const std::filesystem::path& folder() const;

 private:
  struct Session;
  std::filesystem::path folder_;
  std::unique_ptr<Session> session_;
};

// Checks a recorded folder as the replaying camera would; throws RecordingError naming the file.
void checkRecording(const std::filesystem::path& folder);

}  // namespace pavex::recording
