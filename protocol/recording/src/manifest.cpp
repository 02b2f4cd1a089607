/*
 * Writes recordings to disk and reads them back with every value checked. On the writing side
 * writeManifest builds the header document and hands it to replaceFile, while the journal
 * functions only return lines for the caller to append. On the reading side readRecording loads
 * the manifest, parse fills a Manifest from it and from the journal, and only then are the listed
 * files compared with what their records, settings and frame commands require. Values carries the
 * place being read, so that each failed check becomes a RecordingError naming file and key. The
 * disk functions refuse links and clean up what they could not finish.
 */
#include "pavex/recording/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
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
constexpr std::int32_t kGrayFrame = toWire(CommandCode::kGetFrame01);
constexpr std::int32_t kGrayFrameHdr = toWire(CommandCode::kGetFrame01HDR);
constexpr std::int32_t kColourFrame = toWire(CommandCode::kGetFrame04);
constexpr std::int32_t kColourFrameHdr = toWire(CommandCode::kGetFrame04HDR);
// Bounds the later arithmetic: 16384 * 16384 is 2^28 pixels, so a block of four bytes per pixel
// has at most 2^30 bytes.
constexpr std::int64_t kLargestSide = 16384;
constexpr std::int64_t kLargestFile = std::int64_t{1} << 40;
constexpr std::int64_t kLargestCount = std::int64_t{1} << 40;
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Degrees Celsius a camera can report at all; anything else is a broken file.
constexpr double kColdest = -100.0, kHottest = 250.0;

std::string systemReason(int error) {
  // open with O_NOFOLLOW reports a link as ELOOP, whose standard text speaks of too many links and
  // would mislead here.
  if (error == ELOOP) return "a symbolic link, not followed";
  return std::strerror(error);
}

std::string hexOf(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High half first: 0xa7 becomes "a7".
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

// Accepts the lower-case digits that hexOf writes; "A" to "F" give -1 like other characters.
int digitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// Reads the values of one JSON document, checking the type and range of each; errors begin
// with `where` (the file, and the journal's line) and name the key.
class Values {
 public:
  explicit Values(std::string where) : where_(std::move(where)) {}

  // Marked as not returning, so the code after a failed check needs no branch of its own, and
  // parseJson may end in a call to it without returning a value.
  [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
    throw RecordingError(where_ + ": " + key + ": " + problem);
  }
  [[noreturn]] void fail(const std::string& problem) const {
    throw RecordingError(where_ + ": " + problem);
  }

  // The result refers into object, so the document has to outlive it. name is the path of the
  // object and serves the messages only: a missing size below files.calibration is reported as
  // files.calibration.size.
  const json& member(const json& object, const std::string& key, const std::string& name) const {
    if (!object.is_object()) fail(name, "is not an object");
    const auto found = object.find(key);
    if (found == object.end()) fail(name + "." + key, "missing");
    return *found;
  }
  // A value that is no object simply has no keys here, while member reports it as an error. A key
  // whose value is null counts as present.
  bool has(const json& object, const std::string& key) const {
    return object.is_object() && object.contains(key);
  }

  // Returns the value only if it is an integer within both bounds; 2.0 is refused because the
  // library stores it as floating point. maximum must not be negative, since it is compared as an
  // unsigned number.
  std::int64_t whole(const json& value, const std::string& name, std::int64_t minimum,
                     std::int64_t maximum) const {
    bool fits = false;
    std::int64_t number = 0;
    // The library also calls unsigned numbers integers, so this case has to come first: 2^63 read
    // as int64 would turn negative and could slip under maximum.
    if (value.is_number_unsigned()) {
      const auto unsignedNumber = value.get<std::uint64_t>();
      fits = unsignedNumber <= static_cast<std::uint64_t>(maximum);
      number = fits ? static_cast<std::int64_t>(unsignedNumber) : 0;
    } else if (value.is_number_integer()) {
      number = value.get<std::int64_t>();
      fits = true;
    }
    if (!fits || number < minimum || number > maximum) {
      fail(name, value.dump() + " is not a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum));
    }
    return number;
  }
  std::int64_t whole(const json& object, const std::string& key, const std::string& name,
                     std::int64_t minimum, std::int64_t maximum) const {
    return whole(member(object, key, name), name + "." + key, minimum, maximum);
  }

  std::string text(const json& object, const std::string& key, const std::string& name) const {
    const json& value = member(object, key, name);
    if (!value.is_string()) fail(name + "." + key, value.dump() + " is not a text");
    return value.get<std::string>();
  }
  // The text under `key`, empty when there is none.
  std::string textOr(const json& object, const std::string& key, const std::string& name) const {
    // Only absence is forgiven; a key that is there with something other than a text is still an
    // error.
    return has(object, key) ? text(object, key, name) : std::string();
  }

  bool flag(const json& object, const std::string& key, const std::string& name) const {
    const json& value = member(object, key, name);
    if (!value.is_boolean()) fail(name + "." + key, value.dump() + " is not true or false");
    return value.get<bool>();
  }

  const json& array(const json& object, const std::string& key, const std::string& name) const {
    const json& value = member(object, key, name);
    if (!value.is_array()) fail(name + "." + key, "is not a list");
    return value;
  }

  // An empty text is a valid block of no bytes.
  Bytes hexBlock(const json& value, const std::string& name) const {
    if (!value.is_string()) fail(name, value.dump() + " is not a text of hex digits");
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() % 2 != 0) fail(name, "an odd number of hex digits");
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const int high = digitValue(text[i]), low = digitValue(text[i + 1]);
      if (high < 0 || low < 0) fail(name, "holds a character that is no hex digit");
      // "a7" gives 10 * 16 + 7 = 167.
      bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
  }

 private:
  std::string where_;
};

json fileEntry(const RecordedFile& file) { return {{"file", file.file}, {"size", file.size}}; }

// Reads only what the manifest claims; whether the file exists with that size is settled later by
// checkRecord.
RecordedFile readFileEntry(const Values& values, const json& files, const std::string& key) {
  const json& entry = values.member(files, key, "files");
  const std::string name = "files." + key;
  return {values.text(entry, "file", name),
          static_cast<std::uint64_t>(values.whole(entry, "size", name, 0, kLargestFile))};
}

// A data file must be a plain name inside the folder.
void checkPlainName(const std::string& name, const fs::path& listing) {
  // The name is later joined to the folder's path, where a separator or ".." would lead outside. A
  // NUL would end the name early for the system calls while the string still shows the rest.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    throw RecordingError(listing.string() + ": '" + name + "' is not a file name of the folder");
  }
}

// A file of the folder is a regular file in it; a link is refused, wherever it points.
void checkRegularFile(const fs::path& path, const char* missingNote) {
  std::error_code error;
  // symlink_status describes the link itself, where status would describe its target. error needs
  // no test of its own: a status that could not be read is no regular file and ends in one of the
  // refusals below.
  const fs::file_status status = fs::symlink_status(path, error);
  if (fs::is_symlink(status)) throw RecordingError(path.string() + ": a symbolic link, refused");
  if (!fs::exists(status)) throw RecordingError(path.string() + ": missing" + missingNote);
  if (!fs::is_regular_file(status)) throw RecordingError(path.string() + ": not a regular file");
}

void checkFileSize(const fs::path& folder, const RecordedFile& file, const fs::path& listing) {
  checkPlainName(file.file, listing);
  const fs::path path = folder / file.file;
  // Has to precede file_size, which follows links.
  checkRegularFile(path, " (listed in the recording)");
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) throw RecordingError(path.string() + ": cannot be read: " + error.message());
  if (size < file.size) {
    throw RecordingError(path.string() + ": short file, " + std::to_string(size) +
                         " bytes where the recording says " + std::to_string(file.size));
  }
  if (size > file.size) {
    throw RecordingError(path.string() + ": " + std::to_string(size) +
                         " bytes where the recording says " + std::to_string(file.size));
  }
}

// A record file has the size of the record the camera sends.
void checkRecord(const fs::path& folder, const RecordedFile& file, std::size_t recordSize,
                 const fs::path& manifest) {
  // Compared before the file is touched, so a wrong listing is blamed on the manifest and not on
  // the data file.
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
    // Entries without a getter cannot have produced a recorded reply and are passed over.
    if (!known.get || toWire(*known.get) != setting.command) continue;
    // fits is also the loop's condition, so blocks[i] is read only when both counts agree. The
    // first entry with this command decides; no later one is tried.
    bool fits = setting.blocks.size() == known.blockCount;
    for (std::size_t i = 0; fits && i < known.blockCount; ++i)
      fits = setting.blocks[i].size() == known.blockSizes[i];
    if (fits) return;
    throw RecordingError(manifest.string() + ": setting '" + setting.name +
                         "' does not have the blocks its command answers");
  }
  throw RecordingError(manifest.string() + ": setting '" + setting.name + "' has command " +
                       std::to_string(setting.command) + ", which reads no setting");
}

// The blocks a frame reply of `command` has at these resolutions; empty for no frame command.
std::vector<std::uint64_t> expectedBlocks(std::int32_t command, const Manifest& manifest) {
  // The sides are widened before they are multiplied. For gray 640 by 480 and colour 1280 by 720,
  // a gray frame has blocks of 1228800 and 307200 bytes, and a colour frame adds one of 2764800.
  const std::uint64_t grayPixels = static_cast<std::uint64_t>(manifest.grayWidth) *
                                   static_cast<std::uint64_t>(manifest.grayHeight);
  const std::uint64_t rgbPixels = static_cast<std::uint64_t>(manifest.rgbWidth) *
                                  static_cast<std::uint64_t>(manifest.rgbHeight);
  if (command == kGrayFrame || command == kGrayFrameHdr) return {grayPixels * 4, grayPixels};
  if (command == kColourFrame || command == kColourFrameHdr)
    return {grayPixels * 4, grayPixels, rgbPixels * 3};
  return {};
}

void readResolution(const Values& values, const json& camera, const char* key, std::int32_t& width,
                    std::int32_t& height) {
  const std::string name = std::string("camera.") + key;
  const json& pair = values.member(camera, key, "camera");
  if (!pair.is_array() || pair.size() != 2) values.fail(name, "is not a [width, height] pair");
  // The minimum of 1 rules out a resolution for which every frame would have empty blocks.
  width = static_cast<std::int32_t>(values.whole(pair[0], name + "[0]", 1, kLargestSide));
  height = static_cast<std::int32_t>(values.whole(pair[1], name + "[1]", 1, kLargestSide));
}

// The header every version has: the camera, its record files and its settings.
void parseHeader(const Values& values, const json& document, Manifest& manifest) {
  const json& camera = values.member(document, "camera", "manifest");
  manifest.firmware = values.textOr(camera, "firmware", "camera");
  manifest.product = values.textOr(camera, "product", "camera");
  manifest.mac = values.textOr(camera, "mac", "camera");
  // An absent key and null mean the same, no temperature; writeManifest writes null for it.
  if (values.has(camera, "temperature") && !camera.at("temperature").is_null()) {
    const json& value = camera.at("temperature");
    // Anything that is no number becomes NaN. The range test below is written as a negation
    // because comparisons with NaN are false: asking for "too cold or too hot" would let it
    // through.
    const double degrees = value.is_number() ? value.get<double>() : std::nan("");
    if (!(degrees >= kColdest && degrees <= kHottest)) {
      values.fail("camera.temperature", value.dump() + " is not a temperature from " +
                                            std::to_string(static_cast<int>(kColdest)) + " to " +
                                            std::to_string(static_cast<int>(kHottest)) + " C");
    }
    manifest.temperature = static_cast<float>(degrees);
  }
  readResolution(values, camera, "grayResolution", manifest.grayWidth, manifest.grayHeight);
  readResolution(values, camera, "rgbResolution", manifest.rgbWidth, manifest.rgbHeight);

  const json& files = values.member(document, "files", "manifest");
  manifest.calibration = readFileEntry(values, files, "calibration");
  if (values.has(files, "standardPlane"))
    manifest.standardPlane = readFileEntry(values, files, "standardPlane");
  if (values.has(files, "systemConfig"))
    manifest.systemConfig = readFileEntry(values, files, "systemConfig");

  const json& settings = values.array(document, "settings", "manifest");
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const std::string name = "settings[" + std::to_string(i) + "]";
    RecordedSetting setting;
    setting.name = values.text(settings[i], "name", name);
    setting.command =
        static_cast<std::int32_t>(values.whole(settings[i], "command", name, kInt32Min, kInt32Max));
    const json& blocks = values.array(settings[i], "blocks", name);
    for (std::size_t b = 0; b < blocks.size(); ++b)
      setting.blocks.push_back(values.hexBlock(blocks[b], name + ".blocks"));
    // Whether the command is a known getter and the blocks have its sizes is checked in
    // checkSetting, after the whole manifest has been read.
    manifest.settings.push_back(std::move(setting));
  }
}

// name is the entry's path for messages, "frames[3]" in a manifest or "frame" in a journal line.
// The version decides which keys are required.
RecordedFrame parseFrame(const Values& values, const json& entry, const std::string& name,
                         int version) {
  RecordedFrame frame;
  frame.file = values.text(entry, "file", name);
  frame.mode = static_cast<int>(values.whole(entry, "mode", name, 0, 2));
  frame.command =
      static_cast<std::int32_t>(values.whole(entry, "command", name, kInt32Min, kInt32Max));
  frame.hdr = values.flag(entry, "hdr", name);
  // Required from version 2 on; for a version 1 entry timestampNs stays empty.
  if (version >= 2) frame.timestampNs = values.whole(entry, "timestampNs", name, 0, kInt64Max);
  frame.timestamp = values.text(entry, "timestamp", name);
  // In version 2 the status arrives in a journal line of its own, so it stays 0 until readJournal
  // meets that line.
  if (version == 1) {
    frame.status =
        static_cast<std::int32_t>(values.whole(entry, "status", name, kInt32Min, kInt32Max));
  }
  const json& blocks = values.array(entry, "blocks", name);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    // Only type and range are checked here. readRecording later compares the sizes with
    // expectedBlocks.
    frame.blockSizes.push_back(static_cast<std::uint64_t>(
        values.whole(blocks[b], name + ".blocks[" + std::to_string(b) + "]", 0, kLargestFile)));
  }
  return frame;
}

json parseJson(const Bytes& bytes, const Values& values) {
  // The library's own exception is turned into a RecordingError, so that callers have one type to
  // catch and the message begins with the file.
  try {
    return json::parse(bytes.begin(), bytes.end());
  } catch (const json::exception& problem) {
    values.fail(std::string("malformed: ") + problem.what());
  }
}

// Folds the journal: frames in order, the status after each, the gaps.
void readJournal(const fs::path& path, Manifest& manifest) {
  const Bytes bytes = readDataFile(path);
  std::size_t begin = 0;
  // Lines are counted from one for the messages. An empty line is not skipped: it is no JSON
  // document and fails as malformed.
  for (std::size_t line = 1; begin < bytes.size(); ++line) {
    const auto newline = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.end(),
                                   static_cast<unsigned char>('\n'));
    if (newline == bytes.end()) break;  // cut short while it was written: not part of it
    const Values values(path.string() + ": line " + std::to_string(line));
    const Bytes text(bytes.begin() + static_cast<std::ptrdiff_t>(begin), newline);
    begin = static_cast<std::size_t>(newline - bytes.begin()) + 1;
    const json entry = parseJson(text, values);
    // Exactly one key is demanded, so a line that names both a frame and a status is refused
    // rather than half read.
    if (!entry.is_object() || entry.size() != 1)
      values.fail("not one of {\"frame\": ...}, {\"status\": ...}, {\"gap\": ...}");
    if (entry.contains("frame")) {
      manifest.frames.push_back(parseFrame(values, entry.at("frame"), "frame", 2));
    } else if (entry.contains("status")) {
      const json& status = entry.at("status");
      // Frames are numbered from one, and only those already listed can be named: after three
      // frames 1 to 3 are valid, before the first none is. A second status for the same frame
      // replaces the first.
      const std::int64_t frame = values.whole(status, "frame", "status", 1,
                                              static_cast<std::int64_t>(manifest.frames.size()));
      manifest.frames[static_cast<std::size_t>(frame - 1)].status =
          static_cast<std::int32_t>(values.whole(status, "value", "status", kInt32Min, kInt32Max));
    } else if (entry.contains("gap")) {
      const json& gap = entry.at("gap");
      RecordedGap recorded;
      // A count, not a number of a frame, so 0 is valid and means the camera was lost before the
      // first frame.
      recorded.framesBefore = static_cast<std::uint64_t>(values.whole(
          gap, "framesBefore", "gap", 0, static_cast<std::int64_t>(manifest.frames.size())));
      recorded.lostNs = values.whole(gap, "lostNs", "gap", 0, kInt64Max);
      // lostNs is the minimum, so a gap cannot end before it began; both may be equal.
      recorded.backNs = values.whole(gap, "backNs", "gap", recorded.lostNs, kInt64Max);
      manifest.gaps.push_back(recorded);
    } else {
      values.fail("not one of {\"frame\": ...}, {\"status\": ...}, {\"gap\": ...}");
    }
  }
}

Manifest parse(const json& document, const fs::path& manifestPath) {
  const Values values(manifestPath.string());
  // contains is asked before at, which would throw the library's exception for a missing key.
  if (!document.is_object() || !document.contains("format") ||
      document.at("format") != kFormatName) {
    values.fail(std::string("not a recording (format is not \"") + kFormatName + "\")");
  }
  const json& version = values.member(document, "version", "manifest");
  // Checked before anything else is read, since the version decides where the frames are. An
  // unsigned number too large for int64 converts to a negative one and fails the first comparison.
  if (!version.is_number_integer() || version.get<std::int64_t>() < 1 ||
      version.get<std::int64_t>() > kFormatVersion) {
    values.fail("unknown format version " + version.dump() + " (this program reads versions 1 to " +
                std::to_string(kFormatVersion) + ")");
  }
  const int formatVersion = version.get<int>();
  Manifest manifest;
  manifest.formatVersion = formatVersion;
  parseHeader(values, document, manifest);
  if (formatVersion == 1) {
    const json& frames = values.array(document, "frames", "manifest");
    for (std::size_t i = 0; i < frames.size(); ++i)
      manifest.frames.push_back(
          parseFrame(values, frames[i], "frames[" + std::to_string(i) + "]", 1));
    // Version 1 ends here: its frames carry their own status, and it has neither journal nor gaps.
    return manifest;
  }
  if (values.has(document, "finished")) {
    manifest.finalFrameCount = static_cast<std::uint64_t>(
        values.whole(document.at("finished"), "frames", "finished", 0, kLargestCount));
  }
  // The fixed name is used; the "journal" entry that writeManifest puts into the document is not
  // read.
  const fs::path journal = manifestPath.parent_path() / kJournalName;
  checkRegularFile(journal, "");
  readJournal(journal, manifest);
  // Catches a journal that lost whole lines, which the missing-newline rule cannot notice: with 10
  // frames recorded and 9 lines left, the recording is refused. A recording without the final
  // count skips this test.
  if (manifest.finalFrameCount && *manifest.finalFrameCount != manifest.frames.size()) {
    values.fail("finished.frames: the recording ended with " +
                std::to_string(*manifest.finalFrameCount) + " frames, but " + kJournalName +
                " lists " + std::to_string(manifest.frames.size()));
  }
  return manifest;
}

// The status is left out because it gets a line of its own once it is known. A missing timestampNs
// is written as 0, which parseFrame accepts.
json frameObject(const RecordedFrame& frame) {
  return {{"file", frame.file},
          {"mode", frame.mode},
          {"command", frame.command},
          {"hdr", frame.hdr},
          {"timestampNs", frame.timestampNs.value_or(0)},
          {"timestamp", frame.timestamp},
          {"blocks", frame.blockSizes}};
}

// An indent of -1 keeps the entry on one line, and JSON escapes newlines inside texts, so the one
// added here is the only one; readJournal relies on that to find the end. Bytes that are no UTF-8
// are replaced, where the default handler would throw.
std::string lineOf(const json& entry) {
  return entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// unlink removes a link itself, not its target. The result is ignored because the file may well
// not exist, and the callers have a more useful error to report.
void removeQuietly(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace

void createFile(const fs::path& path, const std::vector<ByteSpan>& parts, bool sync) {
  // O_EXCL makes the test for an existing name and the creation a single step, so no other process
  // can put a file there in between.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    if (error == EEXIST)
      throw RecordingError(path.string() + ": already exists (nothing is written through it)");
    throw RecordingError(path.string() + ": cannot be created: " + systemReason(error));
  }
  int error = 0;
  for (const ByteSpan& part : parts) {
    std::size_t done = 0;
    // write may take fewer bytes than it was given, so the loop goes on from done. error is part
    // of the condition, so after a failure the remaining parts are passed over.
    while (error == 0 && done < part.size) {
      const ssize_t written = ::write(fd, part.data + done, part.size - done);
      // Interrupted by a signal before anything was written: the same piece is tried again.
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        error = errno;
      } else {
        done += static_cast<std::size_t>(written);
      }
    }
  }
  // Has to happen before the close, while the descriptor is still valid.
  if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
  // close can be the first call to report a delayed write error, so its result counts. An earlier
  // error is kept, as it is nearer to the cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    // Removes the partial file, which would otherwise pass for data and make the next attempt fail
    // with "already exists".
    removeQuietly(path);
    throw RecordingError(path.string() + ": cannot be written: " + systemReason(error));
  }
}

void replaceFile(const fs::path& path, const std::vector<ByteSpan>& parts) {
  // Kept in the same folder because rename works only within one file system. For manifest.json
  // the name is .manifest.json.new.
  const fs::path fresh = path.parent_path() / ("." + path.filename().string() + ".new");
  removeQuietly(fresh);  // left by an earlier failed attempt; a link there is removed, not followed
  // Synced before the rename: otherwise a power failure could leave the final name pointing at a
  // file whose content had not reached the disk.
  createFile(fresh, parts, true);
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    const int error = errno;
    removeQuietly(fresh);
    throw RecordingError(path.string() + ": cannot be replaced: " + systemReason(error));
  }
  // The rename itself reaches the disk with its folder.
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or sync the folder is not reported: the new file is already in place under its
  // name.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

void writeManifest(const Manifest& manifest, const fs::path& folder) {
  json camera = {
      {"firmware", manifest.firmware},
      {"product", manifest.product},
      {"mac", manifest.mac},
      {"temperature", manifest.temperature ? json(*manifest.temperature) : json(nullptr)},
      {"grayResolution", {manifest.grayWidth, manifest.grayHeight}},
      {"rgbResolution", {manifest.rgbWidth, manifest.rgbHeight}},
  };
  json files = {{"calibration", fileEntry(manifest.calibration)}};
  // An optional record that is absent gets no key at all, which is how parseHeader recognises it.
  if (manifest.standardPlane) files["standardPlane"] = fileEntry(*manifest.standardPlane);
  if (manifest.systemConfig) files["systemConfig"] = fileEntry(*manifest.systemConfig);
  json settings = json::array();
  for (const RecordedSetting& setting : manifest.settings) {
    json blocks = json::array();
    for (const Bytes& block : setting.blocks) blocks.push_back(hexOf(block));
    settings.push_back({{"name", setting.name}, {"command", setting.command}, {"blocks", blocks}});
  }
  // The version written is kFormatVersion and not manifest.formatVersion, because this layout is
  // that of version 2. Frames and gaps of the manifest are not written here; they have to reach
  // the journal through the journalLineOf functions.
  json document = {{"format", kFormatName}, {"version", kFormatVersion}, {"camera", camera},
                   {"files", files},        {"settings", settings},      {"journal", kJournalName}};
  // Written only when the count is set, so a recording still in progress has no "finished" entry.
  if (manifest.finalFrameCount) document["finished"] = {{"frames", *manifest.finalFrameCount}};
  // Texts come from the camera: bytes that are no UTF-8 are replaced rather than refused.
  const std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  replaceFile(folder / kManifestName,
              {{reinterpret_cast<const unsigned char*>(text.data()), text.size()}});
}

std::string journalLineOf(const RecordedFrame& frame) {
  return lineOf({{"frame", frameObject(frame)}});
}

// frameNumber counts from one, as readJournal expects: status 0 after the first frame gives
// {"status":{"frame":1,"value":0}}.
std::string journalLineOfStatus(std::uint64_t frameNumber, std::int32_t status) {
  return lineOf({{"status", {{"frame", frameNumber}, {"value", status}}}});
}

std::string journalLineOf(const RecordedGap& gap) {
  return lineOf(
      {{"gap",
        {{"framesBefore", gap.framesBefore}, {"lostNs", gap.lostNs}, {"backNs", gap.backNs}}}});
}

Bytes readDataFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw RecordingError(path.string() + ": cannot be opened: " + systemReason(errno));
  struct stat facts {};
  // Asks the open descriptor and not the path, so the file examined is the very one that is read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    ::close(fd);
    throw RecordingError(path.string() + ": not a regular file");
  }
  // The size is fixed at this moment; bytes appended to the file later are not read.
  Bytes bytes(static_cast<std::size_t>(facts.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended before the size fstat gave, so it was shortened while
    // being read; errno says nothing in that case.
    if (got <= 0) {
      // Taken before the close, which may change errno.
      const int error = got < 0 ? errno : 0;
      ::close(fd);
      throw RecordingError(path.string() + ": cannot be read" +
                           (error ? ": " + systemReason(error) : std::string(": it got shorter")));
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return bytes;
}

Manifest readRecording(const fs::path& folder) {
  const fs::path manifestPath = folder / kManifestName;
  // Done before the file is opened so that a wrong folder gets the hint in the message and not
  // just the system's reason.
  checkRegularFile(manifestPath, " (is this a recording folder?)");
  const Bytes text = readDataFile(manifestPath);
  const Manifest manifest = parse(parseJson(text, Values(manifestPath.string())), manifestPath);
  // The file that lists the frames, so that errors about them point to where the entry stands: the
  // manifest for version 1, the journal for version 2.
  const fs::path listing = manifest.formatVersion == 1 ? manifestPath : folder / kJournalName;

  checkRecord(folder, manifest.calibration, sizeof(CameraCalibParam), manifestPath);
  if (manifest.standardPlane)
    checkRecord(folder, *manifest.standardPlane, protocol::kStandardPlaneRecordSize, manifestPath);
  if (manifest.systemConfig)
    checkRecord(folder, *manifest.systemConfig, sizeof(SystemConfigParam), manifestPath);
  for (const RecordedSetting& setting : manifest.settings) checkSetting(setting, manifestPath);
  for (const RecordedFrame& frame : manifest.frames) {
    const std::vector<std::uint64_t> expected = expectedBlocks(frame.command, manifest);
    // expectedBlocks gives an empty list only for a command that fetches no frame, so this test
    // tells a wrong command from wrong sizes.
    if (expected.empty()) {
      throw RecordingError(listing.string() + ": frame " + frame.file + " has command " +
                           std::to_string(frame.command) + ", which is no frame command");
    }
    // Compares number, order and size of the blocks at once.
    if (frame.blockSizes != expected) {
      throw RecordingError(listing.string() + ": the blocks of frame " + frame.file +
                           " do not fit the recorded resolutions");
    }
    // The sizes have just been matched with the resolutions, so the sum is at most 2^31 bytes and
    // cannot overflow. It is the whole file's size, since the blocks lie back to back.
    std::uint64_t total = 0;
    for (std::uint64_t size : frame.blockSizes) total += size;
    checkFileSize(folder, {frame.file, total}, listing);
  }
  return manifest;
}

}  // namespace pavex::recording
