// The recording folder: what is written is read back whole, and a folder the replaying camera
// could not serve is refused with the path of the file at fault.
#include "pavex/recording/manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "pavex/camera_records.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using pavex::recording::Manifest;
using pavex::recording::RecordedFrame;
using pavex::recording::RecordingError;
using pavex::test_support::TemporaryFolder;

// The four numbers differ from one another, so a width swapped with a height, or gray with colour,
// can't pass for correct. They give 24 gray and 40 colour pixels, from which all the frame sizes
// below follow.
constexpr int kGrayWidth = 6, kGrayHeight = 4, kRgbWidth = 8, kRgbHeight = 5;

// Opening the stream truncates a file already there, which the LongFrameFile case uses to replace
// a 120-byte frame with 1000 bytes. The stream is a temporary, so the file is flushed and closed
// by the end of its statement and a reader called next sees all of it.
void writeBytes(const fs::path& path, std::size_t size, unsigned char seed) {
  std::string bytes(size, '\0');
  // The cast keeps the low eight bits, so long files repeat their pattern every 256 bytes. With
  // seed 4 the bytes run 4, 7, 10 and so on.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 3);
  std::ofstream(path, std::ios::binary) << bytes;
}

// A small complete recording: one gray and one colour frame, every record, two settings.
Manifest smallRecording(const fs::path& folder) {
  Manifest manifest;
  manifest.firmware = "FW 1.2";
  // The escapes are the UTF-8 bytes of a dash, so text outside ASCII has to survive the JSON too.
  // The space after them also ends the last hex escape.
  manifest.product = "camera \xe2\x80\x94 test";
  manifest.mac = "02:00:00:00:00:01";
  // 41.3 has no exact binary form, so a writer that prints too few digits would fail the exact
  // comparison after reading.
  manifest.temperature = 41.3f;
  manifest.grayWidth = kGrayWidth;
  manifest.grayHeight = kGrayHeight;
  manifest.rgbWidth = kRgbWidth;
  manifest.rgbHeight = kRgbHeight;
  manifest.calibration = {"calibration.bin", sizeof(CameraCalibParam)};
  // This name and the next differ from those the recorder uses, so the reader has to take file
  // names from the manifest.
  manifest.standardPlane = pavex::recording::RecordedFile{"plane.bin", 48};
  manifest.systemConfig = pavex::recording::RecordedFile{"system.bin", sizeof(SystemConfigParam)};
  // The manifest holds each block as hex text in byte order: this one becomes "00002040", the
  // string the SettingOfTheWrongSize case looks for.
  manifest.settings = {{"camera gain", 13100003, {{0x00, 0x00, 0x20, 0x40}}},
                       {"depth filter", 13100018, {{1, 0, 0, 0}, {0, 0, 0x80, 0x3f}}}};
  const std::uint64_t grayPixels = kGrayWidth * kGrayHeight, rgbPixels = kRgbWidth * kRgbHeight;
  // The blocks are 24 * 4 = 96 and 24 bytes, 120 in all. The timestamps of the two frames carry
  // different zone offsets and must come back as the same text, not converted to UTC.
  RecordedFrame gray{"frame_0001.bin",
                     0,
                     12000001,
                     false,
                     "2026-12-15T17:02:03.125+01:00",
                     3,
                     {grayPixels * 4, grayPixels}};
  // A colour block of 40 * 3 = 120 bytes follows the gray frame's two, making 240.
  RecordedFrame colour{"frame_0002.bin",
                       2,
                       12000007,
                       true,
                       "2026-12-15T17:02:04.000-05:30",
                       0,
                       {grayPixels * 4, grayPixels, rgbPixels * 3}};
  manifest.frames = {gray, colour};
  writeBytes(folder / "calibration.bin", sizeof(CameraCalibParam), 1);
  writeBytes(folder / "plane.bin", 48, 2);
  writeBytes(folder / "system.bin", sizeof(SystemConfigParam), 3);
  // Each frame file is its blocks end to end, so its length must equal the sum of the block sizes
  // listed above.
  writeBytes(folder / "frame_0001.bin", grayPixels * 5, 4);
  writeBytes(folder / "frame_0002.bin", grayPixels * 5 + rgbPixels * 3, 5);
  pavex::recording::writeManifest(manifest, folder);
  return manifest;
}

TEST(RecordingManifest, ReadsBackWhatWasWritten) {
  TemporaryFolder folder;
  const Manifest written = smallRecording(folder.path());
  const Manifest read = pavex::recording::readRecording(folder.path());
  EXPECT_EQ(read.firmware, written.firmware);
  EXPECT_EQ(read.product, written.product);
  EXPECT_EQ(read.mac, written.mac);
  // The ASSERT checks here and below end the test before an empty optional is dereferenced or a
  // missing element is indexed.
  ASSERT_TRUE(read.temperature);
  EXPECT_EQ(*read.temperature, *written.temperature) << "a float survives the text exactly";
  EXPECT_EQ(read.grayWidth, kGrayWidth);
  EXPECT_EQ(read.rgbHeight, kRgbHeight);
  EXPECT_EQ(read.calibration.file, "calibration.bin");
  ASSERT_TRUE(read.standardPlane && read.systemConfig);
  EXPECT_EQ(read.systemConfig->size, sizeof(SystemConfigParam));
  ASSERT_EQ(read.settings.size(), 2u);
  EXPECT_EQ(read.settings[1].command, 13100018);
  EXPECT_EQ(read.settings[1].blocks, written.settings[1].blocks);
  ASSERT_EQ(read.frames.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.frames[i].file, written.frames[i].file);
    // Mode and status are each zero in one frame and non-zero in the other, so a zero that gets
    // lost is noticed.
    EXPECT_EQ(read.frames[i].mode, written.frames[i].mode);
    EXPECT_EQ(read.frames[i].command, written.frames[i].command);
    EXPECT_EQ(read.frames[i].hdr, written.frames[i].hdr);
    EXPECT_EQ(read.frames[i].timestamp, written.frames[i].timestamp);
    EXPECT_EQ(read.frames[i].status, written.frames[i].status);
    EXPECT_EQ(read.frames[i].blockSizes, written.frames[i].blockSizes);
  }
}

// Replaces the first occurrence of `from` in the file by `to`.
void edit(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = pavex::test_support::readWholeFile(path);
  const auto at = text.find(from);
  // A failed ASSERT leaves only this function, so the calling test still runs on, with the file
  // unchanged. The searched text depends on the manifest's exact spacing, and a change in the
  // writer's layout shows up here.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One way to spoil a complete recording, with the error expected for it. The name becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct BrokenFolder {
  const char* name;
  std::function<void(const fs::path& folder)> breakIt;
  const char* namedFile;  // the file the error must name
  const char* saying;     // and a word of what is wrong
};

class BrokenRecording : public ::testing::TestWithParam<BrokenFolder> {};

// Each case starts from a fresh valid recording, so its one change is the only cause of refusal.
// An exception other than RecordingError isn't caught here and fails the test.
TEST_P(BrokenRecording, IsRefusedNamingTheFile) {
  TemporaryFolder folder;
  smallRecording(folder.path());
  GetParam().breakIt(folder.path());
  try {
    pavex::recording::readRecording(folder.path());
    FAIL() << "accepted";
  } catch (const RecordingError& error) {
    const std::string text = error.what();
    // The whole path is required, not just the file name.
    EXPECT_NE(text.find((folder.path() / GetParam().namedFile).string()), std::string::npos)
        << text;
    EXPECT_NE(text.find(GetParam().saying), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenRecording,
    ::testing::Values(
        BrokenFolder{"UnknownVersion",
                     [](const fs::path& f) {
                       edit(f / "manifest.json", "\"version\": 1", "\"version\": 2");
                     },
                     "manifest.json", "unknown format version 2"},
        BrokenFolder{
            "NotARecording",
            [](const fs::path& f) { edit(f / "manifest.json", "pavex-recording", "other"); },
            "manifest.json", "not a recording"},
        BrokenFolder{
            "MalformedJson",
            [](const fs::path& f) { edit(f / "manifest.json", "\"frames\"", "\"frames\" ,"); },
            "manifest.json", "malformed"},
        BrokenFolder{
            "MissingKey",
            [](const fs::path& f) { edit(f / "manifest.json", "\"calibration\"", "\"calib\""); },
            "manifest.json", "malformed"},
        BrokenFolder{"NoManifest", [](const fs::path& f) { fs::remove(f / "manifest.json"); },
                     "manifest.json", "missing"},
        BrokenFolder{"MissingFrameFile",
                     [](const fs::path& f) { fs::remove(f / "frame_0002.bin"); }, "frame_0002.bin",
                     "missing"},
        BrokenFolder{"ShortFrameFile",
                     [](const fs::path& f) { fs::resize_file(f / "frame_0002.bin", 100); },
                     "frame_0002.bin", "short file"},
        BrokenFolder{"LongFrameFile",
                     [](const fs::path& f) { writeBytes(f / "frame_0001.bin", 1000, 0); },
                     "frame_0001.bin", "1000 bytes"},
        BrokenFolder{"ShortRecord", [](const fs::path& f) { fs::resize_file(f / "plane.bin", 47); },
                     "plane.bin", "short file"},
        BrokenFolder{"MissingCalibration",
                     [](const fs::path& f) { fs::remove(f / "calibration.bin"); },
                     "calibration.bin", "missing"},
        BrokenFolder{"FrameOutsideTheFolder",
                     [](const fs::path& f) {
                       // The frame file itself stays in place. The error must name the manifest,
                       // because the listed name is refused for its form.
                       edit(f / "manifest.json", "\"frame_0001.bin\"", "\"../frame_0001.bin\"");
                     },
                     "manifest.json", "not a file name"},
        BrokenFolder{"FrameBlocksOfAnotherResolution",
                     [](const fs::path& f) {
                       // The pattern relies on the writer putting each array element on its own
                       // line, indented by six spaces. A width of 7 means 28 gray pixels, which
                       // the recorded blocks of 96 and 24 bytes don't match.
                       edit(f / "manifest.json", "\"grayResolution\": [\n      6",
                            "\"grayResolution\": [\n      7");
                     },
                     "manifest.json", "do not fit"},
        BrokenFolder{
            "SettingOfTheWrongSize",
            [](const fs::path& f) { edit(f / "manifest.json", "\"00002040\"", "\"0000204000\""); },
            "manifest.json", "camera gain"}),
    [](const ::testing::TestParamInfo<BrokenFolder>& param) {
      return std::string(param.param.name);
    });

}  // namespace
