// The recording folder: what is written is read back whole, a journal cut anywhere still reads,
// a version 1 folder still reads, and a folder the replaying camera could not serve is refused
// with the path of the file at fault and the value named.
#include "pavex/recording/manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

// Small enough to work out by hand: 6 x 4 gives 24 gray pixels and 8 x 5 gives 40 colour pixels.
// Cases below spell these numbers out as text (blocks 96 and 24, a resolution starting with 6), so
// a change here must be carried into them.
constexpr int kGrayWidth = 6, kGrayHeight = 4, kRgbWidth = 8, kRgbHeight = 5;

// Byte i holds seed + 3i, cut to eight bits, so the content is the same on each run. An existing
// file is truncated first, which lets a case swap a frame file for one of another size.
void writeBytes(const fs::path& path, std::size_t size, unsigned char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 3);
  std::ofstream(path, std::ios::binary) << bytes;
}

// A small complete recording: one gray and one colour frame, every record, two settings.
Manifest smallRecording(const fs::path& folder) {
  // The values set here are also search texts: the broken-folder cases look for them literally in
  // the written JSON, and a changed value makes their edit fail.
  Manifest manifest;
  manifest.firmware = "FW 1.2";
  manifest.product = "camera \xe2\x80\x94 test";
  manifest.mac = "02:00:00:00:00:01";
  // 41.3 has no exact binary form, so it shows whether the text keeps enough digits. The
  // out-of-range case finds it as "41." and puts 1e300 in front, leaving the old digits to a
  // filler key "x" so that the JSON stays well formed.
  manifest.temperature = 41.3f;
  manifest.grayWidth = kGrayWidth;
  manifest.grayHeight = kGrayHeight;
  manifest.rgbWidth = kRgbWidth;
  manifest.rgbHeight = kRgbHeight;
  manifest.calibration = {"calibration.bin", sizeof(CameraCalibParam)};
  // The size listed here has to equal the bytes written to plane.bin below; one case cuts the file
  // to 47 and expects a refusal.
  manifest.standardPlane = pavex::recording::RecordedFile{"plane.bin", 48};
  manifest.systemConfig = pavex::recording::RecordedFile{"system.bin", sizeof(SystemConfigParam)};
  // One setting of a single block and one of two, so both shapes are read back. The first block
  // appears in manifest.json as the hex text 00002040, which a case lengthens from four bytes to
  // five.
  manifest.settings = {{"camera gain", 13100003, {{0x00, 0x00, 0x20, 0x40}}},
                       {"depth filter", 13100018, {{1, 0, 0, 0}, {0, 0, 0x80, 0x3f}}}};
  const std::uint64_t grayPixels = kGrayWidth * kGrayHeight, rgbPixels = kRgbWidth * kRgbHeight;
  RecordedFrame gray;
  gray.file = "frame_0001.bin";
  gray.command = 12000001;
  // The same instant as the text below it, in nanoseconds since the Unix epoch. The negative-time
  // case relies on the number starting with 1.
  gray.timestampNs = 1765849442068000000;
  gray.timestamp = "2025-12-16T01:44:02.068Z";
  gray.status = 3;
  // Four bytes and then one byte per gray pixel: 96 + 24 = 120 bytes, the exact length of
  // frame_0001.bin.
  gray.blockSizes = {grayPixels * 4, grayPixels};
  RecordedFrame colour;
  colour.file = "frame_0002.bin";
  colour.mode = 2;
  colour.command = 12000007;
  colour.hdr = true;
  colour.timestampNs = 1765849443000000000;
  colour.timestamp = "2025-12-16T01:44:03.000Z";
  // The two gray blocks are followed by three bytes per colour pixel: 96 + 24 + 120 = 240 bytes in
  // frame_0002.bin.
  colour.blockSizes = {grayPixels * 4, grayPixels, rgbPixels * 3};
  // The returned manifest serves as the expected value in the read-back test; on disk the frames
  // are listed in the journal written further down.
  manifest.frames = {gray, colour};
  writeBytes(folder / "calibration.bin", sizeof(CameraCalibParam), 1);
  writeBytes(folder / "plane.bin", 48, 2);
  writeBytes(folder / "system.bin", sizeof(SystemConfigParam), 3);
  writeBytes(folder / "frame_0001.bin", grayPixels * 5, 4);
  writeBytes(folder / "frame_0002.bin", grayPixels * 5 + rgbPixels * 3, 5);
  pavex::recording::writeManifest(manifest, folder);
  std::ofstream(folder / "frames.jsonl", std::ios::binary)
      << pavex::recording::journalLineOf(gray) << pavex::recording::journalLineOfStatus(1, 3)
      << pavex::recording::journalLineOf(pavex::recording::RecordedGap{1, 100, 200})
      << pavex::recording::journalLineOf(colour);
  return manifest;
}

TEST(RecordingManifest, ReadsBackWhatWasWritten) {
  TemporaryFolder folder;
  const Manifest written = smallRecording(folder.path());
  const Manifest read = pavex::recording::readRecording(folder.path());
  EXPECT_EQ(read.firmware, written.firmware);
  EXPECT_EQ(read.product, written.product);
  EXPECT_EQ(read.mac, written.mac);
  // Stops the test here if the value is absent, since the next line dereferences the optional.
  ASSERT_TRUE(read.temperature);
  // Compared for exact equality and not within a tolerance, because a lost last digit is just what
  // this should catch.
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
  // The second frame was given no status, so for it this checks that the default comes back too.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.frames[i].file, written.frames[i].file);
    EXPECT_EQ(read.frames[i].mode, written.frames[i].mode);
    EXPECT_EQ(read.frames[i].command, written.frames[i].command);
    EXPECT_EQ(read.frames[i].hdr, written.frames[i].hdr);
    EXPECT_EQ(read.frames[i].timestamp, written.frames[i].timestamp);
    EXPECT_EQ(read.frames[i].timestampNs, written.frames[i].timestampNs);
    EXPECT_EQ(read.frames[i].status, written.frames[i].status);
    EXPECT_EQ(read.frames[i].blockSizes, written.frames[i].blockSizes);
  }
  ASSERT_EQ(read.gaps.size(), 1u);
  EXPECT_EQ(read.gaps[0].framesBefore, 1u);
  EXPECT_EQ(read.gaps[0].backNs, 200);
  EXPECT_FALSE(read.finalFrameCount) << "not ended in order";
}

TEST(RecordingManifest, AJournalCutAnywhereReadsAsTheWholeLinesBeforeTheCut) {
  TemporaryFolder folder;
  smallRecording(folder.path());
  const std::string journal = folder.read("frames.jsonl");
  // Length of the first line with its newline, so a cut at this offset keeps exactly the gray
  // frame's line.
  const std::size_t firstLine = journal.find('\n') + 1;
  // The cuts are an empty journal, a first line lacking only its newline, exactly one line, a few
  // bytes into the status line, everything but the last newline, and the whole file.
  for (std::size_t cut : {std::size_t{0}, firstLine - 1, firstLine, firstLine + 7,
                          journal.size() - 1, journal.size()}) {
    SCOPED_TRACE(cut);
    // Each cut is taken from the text saved before the loop, so no round builds on the one before.
    folder.write("frames.jsonl", journal.substr(0, cut));
    const Manifest read = pavex::recording::readRecording(folder.path());
    // A line counts only once its newline is there. At firstLine - 1 the JSON text is complete,
    // yet 0 frames are expected; at size - 1 the colour frame is dropped and 1 remains.
    const std::size_t expected = cut == journal.size() ? 2 : cut >= firstLine ? 1 : 0;
    EXPECT_EQ(read.frames.size(), expected);
  }
}

TEST(RecordingManifest, AFinishedRecordingSaysHowManyFramesItHolds) {
  TemporaryFolder folder;
  Manifest manifest = smallRecording(folder.path());
  manifest.finalFrameCount = 2;
  // Writes manifest.json a second time over the first, now with the count; the journal stays as it
  // was.
  pavex::recording::writeManifest(manifest, folder.path());
  EXPECT_EQ(pavex::recording::readRecording(folder.path()).finalFrameCount, 2u);
  // The frames of a finished recording are all there, or it is refused.
  const std::string journal = folder.read("frames.jsonl");
  // The last '{' lies in the colour frame's line, so the cut leaves one whole frame. Without a
  // final count such a journal would read as one frame; with a count of 2 it has to be refused.
  folder.write("frames.jsonl", journal.substr(0, journal.rfind('{')));
  try {
    pavex::recording::readRecording(folder.path());
    FAIL() << "accepted";
  } catch (const RecordingError& error) {
    EXPECT_NE(std::string(error.what()).find("ended with 2 frames, but frames.jsonl lists 1"),
              std::string::npos)
        << error.what();
  }
}

// A folder of version 1: every frame in manifest.json, the interface's UTC+8 time text.
TEST(RecordingManifest, AVersionOneFolderStillReads) {
  TemporaryFolder folder;
  smallRecording(folder.path());
  // With the journal gone, the frames can come only from manifest.json.
  fs::remove(folder / "frames.jsonl");
  std::string text = folder.read("manifest.json");
  const auto version = text.find("\"version\": 2");
  ASSERT_NE(version, std::string::npos);
  // 12 is the length of the searched text, quotes and space included, so exactly that text is
  // replaced.
  text.replace(version, 12, "\"version\": 1");
  // The last brace closes the outermost object. Inserting before it, with a leading comma, adds
  // "frames" as one more key at the top level.
  const std::size_t end = text.rfind('}');
  text.insert(end,
              ", \"frames\": [{\"file\": \"frame_0001.bin\", \"mode\": 0, \"command\": 12000001, "
              "\"hdr\": false, \"timestamp\": \"2026-12-16 09:44:02,07\", \"status\": 4, "
              "\"blocks\": [96, 24]}]\n");
  folder.write("manifest.json", text);
  const Manifest read = pavex::recording::readRecording(folder.path());
  EXPECT_EQ(read.formatVersion, 1);
  ASSERT_EQ(read.frames.size(), 1u);
  EXPECT_EQ(read.frames[0].timestamp, "2026-12-16 09:44:02,07");
  // The old text is kept as it stands and no nanosecond time is derived from it, so the optional
  // stays empty.
  EXPECT_FALSE(read.frames[0].timestampNs);
  EXPECT_EQ(read.frames[0].status, 4);
}

TEST(RecordingFiles, AreCreatedNeverThroughALinkAndNeverOver) {
  TemporaryFolder folder;
  folder.write("target", "keep me");
  // frame.bin is a link to an existing file, so a plain open for writing would follow it and
  // overwrite target.
  ASSERT_EQ(::symlink((folder / "target").c_str(), (folder / "frame.bin").c_str()), 0);
  const unsigned char bytes[] = {1, 2, 3};
  EXPECT_THROW(pavex::recording::createFile(folder / "frame.bin", {{bytes, 3}}), RecordingError);
  EXPECT_THROW(pavex::recording::createFile(folder / "target", {{bytes, 3}}), RecordingError);
  EXPECT_EQ(folder.read("target"), "keep me");
  // A replaced file replaces the link itself, not what it points at.
  pavex::recording::replaceFile(folder / "frame.bin", {{bytes, 3}});
  EXPECT_EQ(folder.read("target"), "keep me");
  EXPECT_FALSE(fs::is_symlink(folder / "frame.bin"));
  EXPECT_EQ(folder.read("frame.bin"), std::string("\1\2\3"));
}

// Replaces the first occurrence of `from` in the file by `to`.
void edit(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = pavex::test_support::readWholeFile(path);
  const auto at = text.find(from);
  // A failed ASSERT leaves only this function: the failure is recorded, the file stays unchanged
  // and the caller carries on. It catches a search text that no longer matches what the writer
  // produces.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One way to spoil a good folder, with the refusal it must cause. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct BrokenFolder {
  const char* name;
  std::function<void(const fs::path& folder)> breakIt;
  const char* namedFile;  // the file the error must name
  const char* saying;     // and a word of what is wrong
};

class BrokenRecording : public ::testing::TestWithParam<BrokenFolder> {};

TEST_P(BrokenRecording, IsRefusedNamingTheFile) {
  TemporaryFolder folder;
  smallRecording(folder.path());
  // Runs on a folder that is complete until now, so the refusal comes from this one change.
  GetParam().breakIt(folder.path());
  try {
    pavex::recording::readRecording(folder.path());
    FAIL() << "accepted";
  } catch (const RecordingError& error) {
    const std::string text = error.what();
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
                       // manifest.json is written with a space after each colon and the journal
                       // without one, so search texts for the two files are spelled differently.
                       edit(f / "manifest.json", "\"version\": 2", "\"version\": 3");
                     },
                     "manifest.json", "unknown format version 3"},
        BrokenFolder{
            "NotARecording",
            [](const fs::path& f) { edit(f / "manifest.json", "pavex-recording", "other"); },
            "manifest.json", "not a recording"},
        BrokenFolder{
            "MalformedJson",
            [](const fs::path& f) { edit(f / "manifest.json", "\"files\"", "\"files\" ,"); },
            "manifest.json", "malformed"},
        BrokenFolder{
            "MissingKey",
            [](const fs::path& f) { edit(f / "manifest.json", "\"calibration\"", "\"calib\""); },
            "manifest.json", "files.calibration: missing"},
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
                       // The name itself is refused, so the error blames the journal that lists it
                       // and not a frame file.
                       edit(f / "frames.jsonl", "\"frame_0001.bin\"", "\"../frame_0001.bin\"");
                     },
                     "frames.jsonl", "not a file name"},
        BrokenFolder{"FrameBlocksOfAnotherResolution",
                     [](const fs::path& f) {
                       // The search text includes the writer's line break and indentation. With 7
                       // x 4 = 28 pixels the blocks would be 112 and 28 bytes, while the journal
                       // still lists 96 and 24.
                       edit(f / "manifest.json", "\"grayResolution\": [\n      6",
                            "\"grayResolution\": [\n      7");
                     },
                     "frames.jsonl", "do not fit"},
        // Every value is checked for its type and range, and named.
        BrokenFolder{"TemperatureOutOfRange",
                     [](const fs::path& f) { edit(f / "manifest.json", "41.", "1e300, \"x\": 41."); },
                     "manifest.json", "camera.temperature: 1e+300 is not a temperature"},
        BrokenFolder{"ResolutionBeyondThirtyTwoBits",
                     [](const fs::path& f) {
                       // 4294967302 is 2^32 + 6: cut to 32 bits it would turn back into the
                       // correct 6 and pass unnoticed.
                       edit(f / "manifest.json", "\"grayResolution\": [\n      6",
                            "\"grayResolution\": [\n      4294967302");
                     },
                     "manifest.json", "camera.grayResolution[0]: 4294967302 is not a whole number"},
        BrokenFolder{"ModeOfTenToTheTwenty",
                     [](const fs::path& f) {
                       // 1e20 is too large even for an unsigned 64-bit integer, so the range has
                       // to be checked before any conversion.
                       edit(f / "frames.jsonl", "\"mode\":0", "\"mode\":1e20");
                     },
                     "frames.jsonl: line 1", "frame.mode: 1e+20 is not a whole number from 0 to 2"},
        BrokenFolder{"StatusNotWhole",
                     [](const fs::path& f) {
                       edit(f / "frames.jsonl", "\"value\":3", "\"value\":-7.5");
                     },
                     "frames.jsonl: line 2", "status.value: -7.5 is not a whole number"},
        BrokenFolder{"StatusOfAFrameNotThere",
                     [](const fs::path& f) {
                       edit(f / "frames.jsonl", "\"frame\":1,", "\"frame\":2,");
                     },
                     "frames.jsonl: line 2", "status.frame: 2 is not a whole number from 1 to 1"},
        BrokenFolder{"HdrNotAFlag",
                     [](const fs::path& f) { edit(f / "frames.jsonl", "\"hdr\":false", "\"hdr\":0"); },
                     "frames.jsonl: line 1", "frame.hdr: 0 is not true or false"},
        BrokenFolder{"NegativeTime",
                     [](const fs::path& f) {
                       // Puts a minus sign before the first digit and keeps the rest, so the
                       // message shows the whole negative number.
                       edit(f / "frames.jsonl", "\"timestampNs\":1", "\"timestampNs\":-1");
                     },
                     "frames.jsonl: line 1", "frame.timestampNs: -1765849442068000000 is not"},
        BrokenFolder{"CommandAsText",
                     [](const fs::path& f) {
                       edit(f / "manifest.json", "\"command\": 13100003", "\"command\": \"x\"");
                     },
                     "manifest.json", "settings[0].command: \"x\" is not a whole number"},
        BrokenFolder{"NegativeSize",
                     [](const fs::path& f) { edit(f / "manifest.json", "\"size\": 48", "\"size\": -48"); },
                     "manifest.json", "files.standardPlane.size: -48 is not a whole number"},
        BrokenFolder{"FrameFileALink",
                     [](const fs::path& f) {
                       // The link leads to the right bytes inside the same folder, so size and
                       // content fit and only its being a link can cause the refusal.
                       fs::rename(f / "frame_0001.bin", f / "elsewhere.bin");
                       fs::create_symlink(f / "elsewhere.bin", f / "frame_0001.bin");
                     },
                     "frame_0001.bin", "symbolic link"},
        BrokenFolder{"JournalALink",
                     [](const fs::path& f) {
                       fs::rename(f / "frames.jsonl", f / "elsewhere.jsonl");
                       fs::create_symlink(f / "elsewhere.jsonl", f / "frames.jsonl");
                     },
                     "frames.jsonl", "symbolic link"},
        BrokenFolder{"NoJournal", [](const fs::path& f) { fs::remove(f / "frames.jsonl"); },
                     "frames.jsonl", "missing"},
        BrokenFolder{
            "SettingOfTheWrongSize",
            [](const fs::path& f) { edit(f / "manifest.json", "\"00002040\"", "\"0000204000\""); },
            "manifest.json", "camera gain"}),
    [](const ::testing::TestParamInfo<BrokenFolder>& param) {
      // Names each test after its case; by default the cases would be told apart only by their
      // index.
      return std::string(param.param.name);
    });

}  // namespace
