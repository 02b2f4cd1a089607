// The library's log never reaches a program's console: the lines it once printed (a refused
// filter switch, a plane it could not fetch, the roll-over's moves) go to the log file, to the
// folder the program chose and to its callback. The program runs as a child process so that
// its standard output and error are its own.
#include "pavex/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/test_support/child_process.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using pavex::emulator::CommandServer;
using pavex::test_support::readWholeFile;

constexpr char kRefusedSwitch[] = "use param should be 1 or 0:  2";
constexpr char kPlaneNotFetched[] = "Get Param Error;";
constexpr char kMoveLine[] = "move .\\pavexLog\\log_0.log pavexLog\\log_1.log";

class LibraryLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_) << "no free loopback address";
    pavex::emulator::Fault refused;
    refused.replyCode = 20000002;
    refused.remainingUses = -1;
    server_->injectFault(pavex::protocol::CommandCode::kGetSystemConfigParam, refused);
  }

  // A log file at the 100 MiB limit (sparse, so it costs no disk) and one archived file, so
  // that the first line after connecting rolls the log over and moves log_0 to log_1.
  static void prepareRollOver(const fs::path& folder) {
    fs::create_directories(folder / "pavexLog");
    std::ofstream(folder / "pavexLog" / "log_0.log") << "archived\n";
    std::ofstream(folder / "pavex_log.log") << "full\n";
    ASSERT_EQ(::truncate((folder / "pavex_log.log").c_str(), 104857600), 0);
  }

  pavex::test_support::ProgramRun runProbe(const std::vector<std::string>& options) {
    std::vector<std::string> argv{PAVEX_LOG_PROBE, server_->ip()};
    argv.insert(argv.end(), options.begin(), options.end());
    return pavex::test_support::runProgram(argv, folder_.path());
  }

  pavex::emulator::CameraDevice device_{[] {
    pavex::emulator::CameraConfig config;
    config.gray = {64, 40};
    config.rgb = {64, 40};
    return config;
  }()};
  std::unique_ptr<CommandServer> server_ = CommandServer::startOnFreeLoopback(device_);
  pavex::test_support::TemporaryFolder folder_;
};

TEST_F(LibraryLogTest, TheDefaultFileTakesEveryLineAndTheConsoleStaysEmpty) {
  prepareRollOver(folder_.path());
  const auto run = runProbe({});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");

  const std::string log = readWholeFile(folder_.path() / "pavex_log.log");
  for (const char* text : {kRefusedSwitch, kPlaneNotFetched, kMoveLine}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << " missing from:\n" << log;
  }
  EXPECT_EQ(readWholeFile(folder_.path() / "pavexLog" / "log_1.log"), "archived\n");
  // The full file, with the lines of the connection that found it full.
  EXPECT_GE(fs::file_size(folder_.path() / "pavexLog" / "log_0.log"), 104857600u);
}

TEST_F(LibraryLogTest, AChosenFolderAndTheCallbackTakeTheLines) {
  const fs::path chosen = folder_.path() / "logs";
  prepareRollOver(chosen);
  const auto run = runProbe({"--folder", chosen.string(), "--callback", "heard.txt"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");

  EXPECT_FALSE(fs::exists(folder_.path() / "pavex_log.log"));
  EXPECT_FALSE(fs::exists(folder_.path() / "pavexLog"));
  const std::string log = readWholeFile(chosen / "pavex_log.log");
  for (const char* text : {kRefusedSwitch, kPlaneNotFetched, kMoveLine}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << " missing from:\n" << log;
  }
  EXPECT_EQ(readWholeFile(chosen / "pavexLog" / "log_1.log"), "archived\n");

  const std::string heard = readWholeFile(folder_.path() / "heard.txt");
  for (const std::string& line :
       {std::string("info KsConnect: "), std::string("error ") + kRefusedSwitch,
        std::string("error ") + kPlaneNotFetched, std::string("info ") + kMoveLine}) {
    EXPECT_NE(heard.find(line + "\n"), std::string::npos) << line << " not heard in:\n" << heard;
  }
}

// The layer writes the file itself, and only the lines at the level chosen; the callback still
// hears every line it asked for.
TEST_F(LibraryLogTest, AChosenLevelKeepsLowerLinesOutOfTheFileButNotFromTheCallback) {
  const fs::path chosen = folder_.path() / "logs";
  fs::create_directories(chosen);
  const auto run =
      runProbe({"--folder", chosen.string(), "--level", "warning", "--callback", "heard.txt"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");

  EXPECT_FALSE(fs::exists(folder_.path() / "pavex_log.log"));
  const std::string log = readWholeFile(chosen / "pavex_log.log");
  for (const char* text : {kRefusedSwitch, kPlaneNotFetched}) {
    EXPECT_NE(log.find(std::string(" error ") + text + "\n"), std::string::npos)
        << text << " missing from:\n"
        << log;
  }
  EXPECT_EQ(log.find(" info "), std::string::npos) << log;
  EXPECT_EQ(log.find("KsConnect"), std::string::npos) << log;
  EXPECT_NE(readWholeFile(folder_.path() / "heard.txt").find("info KsConnect: "),
            std::string::npos);
}

TEST(LibraryLogDestinationTest, APathThatCannotBeWrittenIsRefused) {
  pavex::test_support::TemporaryFolder folder;
  for (const fs::path& path :
       {folder.path() / "missing" / "x.log", folder.path() / "missing-folder/"}) {
    try {
      pavex::setLogDestination(path.string());
      ADD_FAILURE() << path << " accepted";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kOutOfRange) << path;
    }
    try {
      pavex::setLogDestination(path.string(), pavex::LogLevel::kWarning);
      ADD_FAILURE() << path << " accepted with a level";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kOutOfRange) << path;
    }
  }
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

}  // namespace
