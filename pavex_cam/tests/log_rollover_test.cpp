// Log roll-over: the archive of the five newest full log files, moved without a shell and
// announced in the log, never on standard output.
#include <easylogging++.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logging_setup.h"
#include "pavex/test_support/temporary_folder.h"

namespace PAVEX {
namespace {

namespace fs = std::filesystem;

class LogRolloverTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed when the statement ends and the
  // roll-over finds a complete file. It creates no folders: the parent has to exist first.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const fs::path& path) { return pavex::test_support::readWholeFile(path); }

  // The moves a roll-over announces, as the log's callback hears them (one per line); they
  // must not reach standard output.
  std::string rotate(const char* fileName) {
    std::vector<std::string> heard;
    // The log keeps a raw pointer to the local vector, so the callback has to be removed again
    // before this method returns.
    EXPECT_EQ(setLogOutput(nullptr, hear, &heard), 0);
    ::testing::internal::CaptureStdout();
    rotateLogFiles(fileName, 104857600);
    LOG(INFO) << kNextLine;  // the moves are written with the next line
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(setLogOutput(nullptr, nullptr, nullptr), 0);  // every line delivered
    EXPECT_FALSE(heard.empty());
    std::string moves;
    // Whatever is heard besides the marker counts as a move, so an unexpected extra log line makes
    // the callers' exact comparison fail. With no moves the result is empty.
    for (const auto& line : heard) {
      if (line != kNextLine) moves += line + "\n";
    }
    return moves;
  }

  static constexpr const char* kNextLine = "the line after the roll-over";
  static void hear(void* context, int /*level*/, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  }

  // The roll-over works in the working directory: a fresh one per test.
  pavex::test_support::TemporaryFolder folder;
  // Declared after folder because it is built from folder.path(). Members are destroyed in reverse
  // order, so this one ends before the folder it refers to.
  pavex::test_support::ScopedWorkingDirectory inFolder{folder.path()};
};

TEST_F(LogRolloverTest, AFullArchiveShiftsByOneAndDropsTheOldest) {
  fs::create_directory("pavexLog");
  // Each file contains its own number, so its contents show later where it went: "3" has to turn
  // up in log_4, and "4" nowhere.
  for (int i = 0; i < 5; ++i)
    write("pavexLog/log_" + std::to_string(i) + ".log", std::to_string(i));
  write("pavex_log.log", "newest");

  const std::string echoed = rotate("pavex_log.log");

  // The highest number moves first so that no file lands on one still waiting to move: log_3
  // leaves its place before log_2 takes it. Dropping log_4 and archiving the full log are not
  // announced.
  EXPECT_EQ(echoed,
            "move .\\pavexLog\\log_3.log pavexLog\\log_4.log\n"
            "move .\\pavexLog\\log_2.log pavexLog\\log_3.log\n"
            "move .\\pavexLog\\log_1.log pavexLog\\log_2.log\n"
            "move .\\pavexLog\\log_0.log pavexLog\\log_1.log\n");
  EXPECT_EQ(read("pavexLog/log_0.log"), "newest");
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(read("pavexLog/log_" + std::to_string(i) + ".log"), std::to_string(i - 1));
  EXPECT_FALSE(fs::exists("pavex_log.log"));
  // The archive holds the same five names before and after the roll-over, so this checks the form
  // of the list, one name per line in order, and not when it is written.
  EXPECT_EQ(read("LIST.TXT"), "log_0.log\nlog_1.log\nlog_2.log\nlog_3.log\nlog_4.log\n");
}

TEST_F(LogRolloverTest, TheFirstRollOverCreatesTheArchive) {
  write("pavex_log.log", "first");
  // An empty archive has nothing to shift, and the move of the log file itself to log_0 is not
  // announced.
  EXPECT_EQ(rotate("pavex_log.log"), "");
  EXPECT_EQ(read("pavexLog/log_0.log"), "first");
}

TEST_F(LogRolloverTest, TheArchiveIsMadeBesideALogFileInAnotherFolder) {
  fs::create_directories("chosen/pavexLog");
  write("chosen/pavexLog/log_0.log", "older");
  write("chosen/app.log", "full");

  // The announced paths are relative to the folder of the log file, so "chosen" does not appear in
  // them.
  EXPECT_EQ(rotate("chosen/app.log"), "move .\\pavexLog\\log_0.log pavexLog\\log_1.log\n");
  EXPECT_EQ(read("chosen/pavexLog/log_0.log"), "full");
  EXPECT_EQ(read("chosen/pavexLog/log_1.log"), "older");
  EXPECT_TRUE(fs::exists("chosen/LIST.TXT"));
  EXPECT_FALSE(fs::exists("pavexLog"));
  EXPECT_FALSE(fs::exists("LIST.TXT"));
}

TEST_F(LogRolloverTest, NamesWithShellMetacharactersAreMovedAsPlainFiles) {
  fs::create_directory("pavexLog");
  // If a shell ever saw this name, one of the embedded commands could leave a file behind, which
  // the loop at the end looks for.
  const std::string odd = "x & touch pwned; $(touch pwned2) `touch pwned3`.log";
  write("pavexLog/" + odd, "odd");
  const std::string logName = "weird | touch pwned4 .log";
  write(logName, "current");

  const std::string echoed = rotate(logName.c_str());

  // The odd name has no number in it, yet as the only archived file it becomes log_1.
  EXPECT_EQ(echoed, "move .\\pavexLog\\" + odd + " pavexLog\\log_1.log\n");
  EXPECT_EQ(read("pavexLog/log_1.log"), "odd");
  EXPECT_EQ(read("pavexLog/log_0.log"), "current");
  for (const char* planted : {"pwned", "pwned2", "pwned3", "pwned4"}) {
    EXPECT_FALSE(fs::exists(planted)) << planted;
    EXPECT_FALSE(fs::exists(fs::path("pavexLog") / planted)) << planted;
  }
}

}  // namespace
}  // namespace PAVEX
