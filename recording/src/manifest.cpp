/*
 * Turns a Manifest into manifest.json and back, and refuses a folder whose files do not match what
 * it lists. Writing goes straight from the struct through JSON to disk and does not check the
 * contents. Reading has two stages: parse builds the Manifest from the JSON alone, then
 * readRecording holds it against the limits, the known commands and the files on disk. The
 * resolutions are checked before the frames, because the expected frame sizes are computed from
 * them. Data files are compared by size only; their contents are loaded separately, one whole file
 * at a time.
 */
#include "pavex/recording/manifest.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "pavex/camera_records.h"
#include "pavex/protocol/command_codes.h"
#include "pavex/protocol/parameter_commands.h"

namespace pavex::recording {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Frame replies as the camera sends them: gray frames carry depth and brightness, colour
// frames the colour image as well.
using protocol::CommandCode;
using protocol::toWire;
// Kept as wire numbers because the manifest stores a frame's command as a number, which
// expectedBlocks compares directly.
constexpr std::int32_t kGrayFrame = toWire(CommandCode::kGetFrame01);
constexpr std::int32_t kGrayFrameHdr = toWire(CommandCode::kGetFrame01HDR);
constexpr std::int32_t kColourFrame = toWire(CommandCode::kGetFrame04);
constexpr std::int32_t kColourFrameHdr = toWire(CommandCode::kGetFrame04HDR);
// Also bounds the frame sizes: the largest depth block is 16384 x 16384 x 4 bytes, or 1 GiB.
constexpr int kLargestSide = 16384;

// Two digits per byte, high half first: 0x3a becomes "3a", and an empty block an empty text. The
// bytes must be unsigned, since a negative value would shift to a negative index.
std::string hexOf(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

// Takes lower-case digits only, the form hexOf writes; an upper-case A gives -1 and so makes
// bytesOfHex refuse the block.
int digitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// The reverse of hexOf. Its exceptions name no file; readRecording catches them and puts the path
// of the manifest in front.
Bytes bytesOfHex(const std::string& text) {
  // Has to come before the loop, which reads the digits in pairs and relies on text[i + 1] being a
  // digit of the text.
  if (text.size() % 2 != 0) throw std::invalid_argument("a block of hex digits has an odd length");
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digitValue(text[i]), low = digitValue(text[i + 1]);
    if (high < 0 || low < 0) throw std::invalid_argument("a block holds a non-hex digit");
    // "3a" gives 3 * 16 + 10 = 58.
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

json fileEntry(const RecordedFile& file) { return {{"file", file.file}, {"size", file.size}}; }

// Both keys are required: at() throws when one is absent, which readRecording reports as a
// malformed manifest.
RecordedFile readFileEntry(const json& entry) {
  return {entry.at("file").get<std::string>(), entry.at("size").get<std::uint64_t>()};
}

// A data file must be a plain name inside the folder.
void checkPlainName(const std::string& name, const fs::path& manifest) {
  // The name is appended to the folder's path, where a slash could lead out of the folder and an
  // absolute path would replace it altogether. The backslash is refused as well, being a separator
  // on Windows.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos) {
    throw RecordingError(manifest.string() + ": '" + name + "' is not a file name of the folder");
  }
}

void checkFileSize(const fs::path& folder, const RecordedFile& file, const fs::path& manifest) {
  // Checked before the path is built, so that a name from the manifest cannot make the checks
  // below look outside the folder.
  checkPlainName(file.file, manifest);
  const fs::path path = folder / file.file;
  std::error_code error;
  // The overload with an error code returns false instead of throwing. Anything but a regular
  // file, a directory for instance, counts as missing.
  const bool regular = fs::is_regular_file(path, error);
  if (!regular) throw RecordingError(path.string() + ": missing (listed in manifest.json)");
  // A successful call clears the error code, so the test below sees only a failure of file_size.
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) throw RecordingError(path.string() + ": cannot be read: " + error.message());
  // Short and long files get different texts, since a short one points to a write that was cut
  // off.
  if (size < file.size) {
    throw RecordingError(path.string() + ": short file, " + std::to_string(size) +
                         " bytes where manifest.json says " + std::to_string(file.size));
  }
  if (size > file.size) {
    throw RecordingError(path.string() + ": " + std::to_string(size) +
                         " bytes where manifest.json says " + std::to_string(file.size));
  }
}

// A record file has the size of the record the camera sends.
void checkRecord(const fs::path& folder, const RecordedFile& file, std::size_t recordSize,
                 const fs::path& manifest) {
  // Two comparisons are needed: the listed size against the record here, then the file on disk
  // against the listed size. Only together do they show that the file has the record's size.
  if (file.size != recordSize) {
    throw RecordingError(manifest.string() + ": " + file.file + " is listed with " +
                         std::to_string(file.size) + " bytes; the record has " +
                         std::to_string(recordSize));
  }
  checkFileSize(folder, file, manifest);
}

// A setting is the reply of a known getter, with the blocks that getter answers.
void checkSetting(const RecordedSetting& setting, const fs::path& manifest) {
  for (const protocol::ParameterSetting& known : protocol::kParameterSettings) {
    // Entries without a getter cannot have produced a reply and are skipped. The first getter with
    // this command decides: its blocks either fit or the setting is refused.
    if (!known.get || toWire(*known.get) != setting.command) continue;
    // The count is compared first, and the loop runs only while fits holds, so a setting with too
    // few blocks is never indexed past its end.
    bool fits = setting.blocks.size() == known.blockCount;
    for (std::size_t i = 0; fits && i < known.blockCount; ++i)
      fits = setting.blocks[i].size() == known.blockSizes[i];
    if (fits) return;
    throw RecordingError(manifest.string() + ": setting '" + setting.name +
                         "' does not have the blocks its command answers");
  }
  // Reached only when no known getter has this command.
  throw RecordingError(manifest.string() + ": setting '" + setting.name + "' has command " +
                       std::to_string(setting.command) + ", which reads no setting");
}

bool sideFits(std::int32_t side) { return side >= 1 && side <= kLargestSide; }

// The blocks a frame reply of `command` has at these resolutions; empty for no frame command.
std::vector<std::uint64_t> expectedBlocks(std::int32_t command, const Manifest& manifest) {
  // Widened before multiplying, so the product is formed in 64 bits. The sides must have passed
  // sideFits already: a negative one would turn into a huge number here.
  const std::uint64_t grayPixels = static_cast<std::uint64_t>(manifest.grayWidth) *
                                   static_cast<std::uint64_t>(manifest.grayHeight);
  const std::uint64_t rgbPixels = static_cast<std::uint64_t>(manifest.rgbWidth) *
                                  static_cast<std::uint64_t>(manifest.rgbHeight);
  // Depth has four bytes per pixel and brightness one: a 4 x 2 gray sensor gives blocks of 32 and
  // 8. HDR frames have the same blocks as plain ones.
  if (command == kGrayFrame || command == kGrayFrameHdr) return {grayPixels * 4, grayPixels};
  // The colour image adds three bytes per RGB pixel: 96 for an 8 x 4 sensor.
  if (command == kColourFrame || command == kColourFrameHdr)
    return {grayPixels * 4, grayPixels, rgbPixels * 3};
  return {};
}

// The text under `key`, empty when there is none.
std::string textOr(const json& object, const char* key) {
  const auto found = object.find(key);
  // Only an absent key gives the empty text. A value that is there but is no text makes get throw,
  // and the manifest counts as malformed.
  if (found == object.end()) return std::string();
  return found->get<std::string>();
}

Manifest parse(const json& document, const fs::path& manifestPath) {
  // A document without a format gives an empty text here and is refused like one with a foreign
  // format.
  if (!document.is_object() || textOr(document, "format") != kFormatName) {
    throw RecordingError(manifestPath.string() + ": not a recording (format is not \"" +
                         kFormatName + "\")");
  }
  const json& version = document.at("version");
  // Looked at before the other fields, so that a manifest of another version is reported as such
  // and not as one with missing keys. The type test refuses 1.0 and "1" as well.
  if (!version.is_number_integer() || version.get<std::int64_t>() != kFormatVersion) {
    throw RecordingError(manifestPath.string() + ": unknown format version " + version.dump() +
                         " (this program reads version " + std::to_string(kFormatVersion) + ")");
  }
  Manifest manifest;
  const json& camera = document.at("camera");
  manifest.firmware = textOr(camera, "firmware");
  manifest.product = textOr(camera, "product");
  manifest.mac = textOr(camera, "mac");
  // Absent and null both leave the temperature empty; null is what writeManifest writes for an
  // empty one.
  if (camera.contains("temperature") && !camera.at("temperature").is_null())
    manifest.temperature = camera.at("temperature").get<float>();
  // Width first, then height, the order writeManifest uses. An array that is too short makes at()
  // throw.
  manifest.grayWidth = camera.at("grayResolution").at(0).get<std::int32_t>();
  manifest.grayHeight = camera.at("grayResolution").at(1).get<std::int32_t>();
  manifest.rgbWidth = camera.at("rgbResolution").at(0).get<std::int32_t>();
  manifest.rgbHeight = camera.at("rgbResolution").at(1).get<std::int32_t>();

  const json& files = document.at("files");
  // The calibration is required; the standard plane and the system configuration may be absent and
  // then stay empty.
  manifest.calibration = readFileEntry(files.at("calibration"));
  if (files.contains("standardPlane"))
    manifest.standardPlane = readFileEntry(files.at("standardPlane"));
  if (files.contains("systemConfig"))
    manifest.systemConfig = readFileEntry(files.at("systemConfig"));

  for (const json& entry : document.at("settings")) {
    RecordedSetting setting;
    setting.name = entry.at("name").get<std::string>();
    setting.command = entry.at("command").get<std::int32_t>();
    // The blocks of a setting are its data, in hex. The key of the same name in a frame holds only
    // sizes, because the frame's data is in its own file.
    for (const json& block : entry.at("blocks"))
      setting.blocks.push_back(bytesOfHex(block.get<std::string>()));
    manifest.settings.push_back(std::move(setting));
  }
  for (const json& entry : document.at("frames")) {
    RecordedFrame frame;
    frame.file = entry.at("file").get<std::string>();
    frame.mode = entry.at("mode").get<int>();
    frame.command = entry.at("command").get<std::int32_t>();
    frame.hdr = entry.at("hdr").get<bool>();
    frame.timestamp = entry.at("timestamp").get<std::string>();
    frame.status = entry.at("status").get<std::int32_t>();
    frame.blockSizes = entry.at("blocks").get<std::vector<std::uint64_t>>();
    manifest.frames.push_back(std::move(frame));
  }
  return manifest;
}

}  // namespace

void writeManifest(const Manifest& manifest, const fs::path& folder) {
  // The JSON library makes an object of a list of key and value pairs, but an array of two plain
  // numbers, so a resolution is written as [4, 2].
  json camera = {
      {"firmware", manifest.firmware},
      {"product", manifest.product},
      {"mac", manifest.mac},
      {"temperature", manifest.temperature ? json(*manifest.temperature) : json(nullptr)},
      {"grayResolution", {manifest.grayWidth, manifest.grayHeight}},
      {"rgbResolution", {manifest.rgbWidth, manifest.rgbHeight}},
  };
  json files = {{"calibration", fileEntry(manifest.calibration)}};
  if (manifest.standardPlane) files["standardPlane"] = fileEntry(*manifest.standardPlane);
  if (manifest.systemConfig) files["systemConfig"] = fileEntry(*manifest.systemConfig);
  // Made an array explicitly: a default json value is null, and a manifest without settings would
  // then hold null instead of an empty list.
  json settings = json::array();
  for (const RecordedSetting& setting : manifest.settings) {
    json blocks = json::array();
    for (const Bytes& block : setting.blocks) blocks.push_back(hexOf(block));
    settings.push_back({{"name", setting.name}, {"command", setting.command}, {"blocks", blocks}});
  }
  json frames = json::array();
  for (const RecordedFrame& frame : manifest.frames) {
    frames.push_back({{"file", frame.file},
                      {"mode", frame.mode},
                      {"command", frame.command},
                      {"hdr", frame.hdr},
                      {"timestamp", frame.timestamp},
                      {"status", frame.status},
                      {"blocks", frame.blockSizes}});
  }
  const json document = {{"format", kFormatName}, {"version", kFormatVersion}, {"camera", camera},
                         {"files", files},        {"settings", settings},      {"frames", frames}};
  // Texts come from the camera: bytes that are no UTF-8 are replaced rather than refused.
  const std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  const fs::path path = folder / kManifestName;
  // An existing manifest of the folder is replaced.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the test, because the last buffered bytes are written only now and a full disk
  // may not show earlier.
  out.close();
  if (!out) throw RecordingError(path.string() + ": cannot be written");
}

Bytes readDataFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RecordingError(path.string() + ": cannot be opened");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 on failure. Treating that as zero keeps it from becoming an enormous
  // allocation, and the test below still reports it.
  Bytes bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that became shorter after it was measured ends the read early and fails here. An empty
  // file passes and gives no bytes.
  if (!in || size < 0) throw RecordingError(path.string() + ": cannot be read");
  return bytes;
}

Manifest readRecording(const fs::path& folder) {
  const fs::path manifestPath = folder / kManifestName;
  std::error_code error;
  if (!fs::is_regular_file(manifestPath, error))
    throw RecordingError(manifestPath.string() + ": missing (is this a recording folder?)");
  std::ifstream in(manifestPath, std::ios::binary);
  if (!in) throw RecordingError(manifestPath.string() + ": cannot be opened");
  Manifest manifest;
  try {
    // Parses the whole stream: text left over after the document is an error too.
    manifest = parse(json::parse(in), manifestPath);
  } catch (const RecordingError&) {
    // These errors already carry the path. Without this clause the next one would catch them as
    // well and wrap them a second time as malformed.
    throw;
  } catch (const std::exception& problem) {
    // Malformed JSON, a missing key or a value of the wrong type.
    throw RecordingError(manifestPath.string() + ": malformed: " + problem.what());
  }

  // All four sides must fit, the RGB ones even when the recording holds gray frames only.
  if (!sideFits(manifest.grayWidth) || !sideFits(manifest.grayHeight) ||
      !sideFits(manifest.rgbWidth) || !sideFits(manifest.rgbHeight)) {
    throw RecordingError(manifestPath.string() + ": a resolution outside 1 to " +
                         std::to_string(kLargestSide));
  }
  // The size comes from the struct itself, so a change to the layout of CameraCalibParam makes
  // existing recordings fail this check.
  checkRecord(folder, manifest.calibration, sizeof(CameraCalibParam), manifestPath);
  if (manifest.standardPlane)
    checkRecord(folder, *manifest.standardPlane, protocol::kStandardPlaneRecordSize, manifestPath);
  if (manifest.systemConfig)
    checkRecord(folder, *manifest.systemConfig, sizeof(SystemConfigParam), manifestPath);
  for (const RecordedSetting& setting : manifest.settings) checkSetting(setting, manifestPath);
  for (const RecordedFrame& frame : manifest.frames) {
    const std::vector<std::uint64_t> expected = expectedBlocks(frame.command, manifest);
    // An empty list is how expectedBlocks says that the command brings no frame.
    if (expected.empty()) {
      throw RecordingError(manifestPath.string() + ": frame " + frame.file + " has command " +
                           std::to_string(frame.command) + ", which is no frame command");
    }
    // Number, order and size of the blocks must all agree.
    if (frame.blockSizes != expected) {
      throw RecordingError(manifestPath.string() + ": the blocks of frame " + frame.file +
                           " do not fit the recorded resolutions");
    }
    std::uint64_t total = 0;
    // The sizes equal the expected ones by now, so the sum is bounded and cannot overflow. A
    // colour frame at 4 x 2 gray and 8 x 4 RGB needs a file of 32 + 8 + 96 = 136 bytes.
    for (std::uint64_t size : frame.blockSizes) total += size;
    checkFileSize(folder, {frame.file, total}, manifestPath);
  }
  return manifest;
}

}  // namespace pavex::recording
