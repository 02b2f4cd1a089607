// Recording what a camera sends, to replay it later with `pavex_emulator camera --replay DIR`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "pavex/recording/manifest.h"

namespace pavex {
class Camera;
}

namespace pavex::recording {

// Records what a pavex::Camera receives from its camera into a folder (see manifest.h). Every
// frame is on disk, and listed in the folder's journal, before the capture that brought it
// returns: a recording cut at any moment (a kill, a full disk, a lost camera) replays with
// every frame whose file was complete. Files are only ever created, never written through a
// link. The first write that fails stops the recording: later frames are not recorded.
class Recorder {
 public:
  // Nothing is touched on disk until prepare() or start().
  explicit Recorder(std::filesystem::path folder);
  ~Recorder();  // stops observing; removes the folder it made when no frame came; never throws
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Creates the folder, or checks that it is empty, and that files can be made in it, so that
  // a recording that cannot be kept is refused before the camera is even asked. Throws
  // RecordingError naming the folder: "DIR already holds a recording", "DIR: not empty",
  // "DIR: cannot be created: Not a directory". start() calls it when it was not called.
  void prepare();
  // Starts observing `camera` (before or after camera.open(); a recording started mid-session
  // still gets the calibration, resolutions, texts, settings and standard plane). Frames
  // captured from now on are recorded as they arrive. The camera must outlive the recording.
  void start(pavex::Camera& camera);
  // Notes in the journal that the camera was away, from lostNs to backNs (nanoseconds since
  // the Unix epoch), after the first `framesBefore` frames (at most the frames recorded so
  // far: a capture pipeline may have recorded frames after the gap before it is noted).
  void noteGap(std::int64_t lostNs, std::int64_t backNs, std::uint64_t framesBefore);
  // Stops observing and marks the recording as ended in order. Throws RecordingError with the
  // first error of the recording when there was one (the frames before it stay recorded),
  // with what could not be written now otherwise, and when no frame was recorded (then
  // nothing is left on disk).
  void finish();
  // The first error of the recording (a path and the system's reason), empty while none.
  std::string error() const;
  std::size_t framesRecorded() const;
  const std::filesystem::path& folder() const;

 private:
  struct Session;
  std::filesystem::path folder_;
  bool prepared_ = false, madeFolder_ = false;
  std::unique_ptr<Session> session_;
};

// Checks a recorded folder as the replaying camera would; throws RecordingError naming the file.
void checkRecording(const std::filesystem::path& folder);

}  // namespace pavex::recording
