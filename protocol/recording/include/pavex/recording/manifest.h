// The folder a recording is kept in: manifest.json, which says what camera was recorded,
// frames.jsonl, the journal of the frames in the order they arrived, and one data file per frame
// and per record. Written by the recorder, read by the replaying camera.
//
// Version 2 writes the journal one line per event as it happens (a frame, the status that
// followed it, a gap while the camera was away), so that any prefix of a recording is a
// recording. Version 1 folders (every frame listed in manifest.json) are still read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pavex::recording {

inline constexpr int kFormatVersion = 2;
inline constexpr char kFormatName[] = "pavex-recording";
inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kJournalName[] = "frames.jsonl";

class RecordingError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<unsigned char>;

// A data file of the folder, by its plain name, with the size it must have.
struct RecordedFile {
  std::string file;
  std::uint64_t size = 0;
};

// A setting as its getter's reply brought it: the getter's command code and its blocks.
struct RecordedSetting {
  std::string name;
  std::int32_t command = 0;
  std::vector<Bytes> blocks;
};

// One frame: its file holds the blocks of the frame reply back to back.
struct RecordedFrame {
  std::string file;
  int mode = 0;
  std::int32_t command = 0;
  bool hdr = false;  // fetched with two or more exposures
  // When the host received it: nanoseconds since the Unix epoch (UTC, the system clock) and
  // the same as ISO 8601 text. Version 1 folders have only a text, in the recording host's zone
  // or the camera interface's UTC+8 form.
  std::optional<std::int64_t> timestampNs;
  std::string timestamp;
  std::int32_t status = 0;  // the camera's frame status after it
  std::vector<std::uint64_t> blockSizes;
};

// The camera was away between two frames: lost after `framesBefore` frames, back again later.
struct RecordedGap {
  std::uint64_t framesBefore = 0;
  std::int64_t lostNs = 0, backNs = 0;
};

struct Manifest {
  int formatVersion = kFormatVersion;  // of the folder it was read from
  std::string firmware, product, mac;  // empty when not recorded
  std::optional<float> temperature;
  std::int32_t grayWidth = 0, grayHeight = 0, rgbWidth = 0, rgbHeight = 0;
  RecordedFile calibration;                   // the camera's calibration record
  std::optional<RecordedFile> standardPlane;  // the standard plane reply
  std::optional<RecordedFile> systemConfig;   // the system configuration record
  std::vector<RecordedSetting> settings;
  std::vector<RecordedFrame> frames;
  std::vector<RecordedGap> gaps;
  // Set when the recording was ended in order (not cut by a kill or a power failure): the
  // number of frames it holds.
  std::optional<std::uint64_t> finalFrameCount;
};

// Writes manifest.json into `folder` (which exists) without the frames, which go into the
// journal: into a new file first, then renamed over the old one, so that the folder always
// holds a whole manifest. Throws RecordingError naming the file and the system's reason.
void writeManifest(const Manifest& manifest, const std::filesystem::path& folder);

// Journal lines, each ending with a newline.
std::string journalLineOf(const RecordedFrame& frame);
std::string journalLineOfStatus(std::uint64_t frameIndex, std::int32_t status);
std::string journalLineOf(const RecordedGap& gap);

// Reads the recording of `folder` and checks it as the replaying camera needs it: the format
// and version, the type and range of every value, every file there (a regular file, no link)
// with its size, frame blocks that fit the resolutions. A last journal line without its
// newline was cut short and is left out. Throws RecordingError whose text begins with the path
// of the file at fault and names the value.
Manifest readRecording(const std::filesystem::path& folder);

// The whole file, which must be a regular file and no link; throws RecordingError naming it.
Bytes readDataFile(const std::filesystem::path& path);

// Bytes somewhere in memory, one part of a file.
struct ByteSpan {
  const unsigned char* data;
  std::size_t size;
};

// Creates `path`, which must not exist (a link there is not followed), with `parts` back to back
// and closes it; `sync` also waits until the disk holds them. On a failure removes what it made
// and throws RecordingError naming the file with the system's reason ("No space left on
// device").
void createFile(const std::filesystem::path& path, const std::vector<ByteSpan>& parts,
                bool sync = false);
// Replaces `path` whole, never through a link: a new file beside it, on the disk, renamed over
// it.
void replaceFile(const std::filesystem::path& path, const std::vector<ByteSpan>& parts);

}  // namespace pavex::recording
