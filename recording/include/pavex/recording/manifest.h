// The folder a recording is kept in: manifest.json, which says what was recorded, and one data
// file per frame and per record. Read by the recorder's checks and by the replaying camera.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pavex::recording {

inline constexpr int kFormatVersion = 1;
inline constexpr char kFormatName[] = "pavex-recording";
inline constexpr char kManifestName[] = "manifest.json";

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
  bool hdr = false;         // fetched with two or more exposures
  std::string timestamp;    // when it arrived, local time with the zone's offset
  std::int32_t status = 0;  // the camera's frame status after it
  std::vector<std::uint64_t> blockSizes;
};

struct Manifest {
  std::string firmware, product, mac;  // empty when not recorded
  std::optional<float> temperature;
  std::int32_t grayWidth = 0, grayHeight = 0, rgbWidth = 0, rgbHeight = 0;
  RecordedFile calibration;                   // the camera's calibration record
  std::optional<RecordedFile> standardPlane;  // the standard plane reply
  std::optional<RecordedFile> systemConfig;   // the system configuration record
  std::vector<RecordedSetting> settings;
  std::vector<RecordedFrame> frames;
};

// Writes manifest.json into `folder` (which exists); throws RecordingError naming the file.
void writeManifest(const Manifest& manifest, const std::filesystem::path& folder);

// Reads manifest.json of `folder` and checks the folder as the replaying camera needs it: the
// format and version, every file there with its size, frame blocks that fit the resolutions.
// Throws RecordingError whose text begins with the path of the file at fault.
Manifest readRecording(const std::filesystem::path& folder);

// The whole file; throws RecordingError naming it.
Bytes readDataFile(const std::filesystem::path& path);

}  // namespace pavex::recording
