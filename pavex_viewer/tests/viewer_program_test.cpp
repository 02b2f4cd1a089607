// The program's command line, run as a user would: help, arguments it does not take, and
// where the camera library's log goes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/test_support/child_process.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using pavex::test_support::runProgram;

TEST(ViewerProgram, HelpPrintsTheUsageAndWrongArgumentsAreRefusedWithoutAWindow) {
  pavex::test_support::TemporaryFolder folder;
  const pavex::test_support::Environment offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
  for (const char* help : {"--help", "-h"}) {
    // Without a display too.
    const auto run = runProgram({PAVEX_VIEWER_PROGRAM, help}, folder.path(),
                                {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}});
    EXPECT_EQ(run.exitStatus, 0) << help << run.errors;
    EXPECT_EQ(run.output.rfind("usage: pavex_viewer [--log-level LEVEL] [ADDRESS]\n", 0), 0u)
        << run.output;
  }
  const struct {
    std::vector<std::string> arguments;
    const char* named;
  } wrong[] = {{{"--verbose"}, "unexpected arguments: --verbose"},
               {{"127.0.0.2", "127.0.0.3"}, "unexpected arguments: 127.0.0.2 127.0.0.3"},
               {{"--log-level", "loud"}, "--log-level takes one of: trace, debug, info"},
               {{"--log-level"}, "--log-level takes one of: "}};
  for (const auto& c : wrong) {
    std::vector<std::string> argv{PAVEX_VIEWER_PROGRAM};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto run = runProgram(argv, folder.path(), offscreen);
    EXPECT_EQ(run.exitStatus, 2) << c.named;
    EXPECT_NE(run.errors.find(c.named), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("usage: pavex_viewer"), std::string::npos);
    EXPECT_EQ(run.output, "");
  }
}

// The lines of a log file whose level (third field: date, time, level, text) is `level`.
int linesAt(const std::string& log, const std::string& level) {
  std::istringstream lines(log);
  std::string line, date, time, lineLevel;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    fields >> date >> time >> lineLevel;
    if (lineLevel == level) ++count;
  }
  return count;
}

// Live on an emulated camera that refuses the first frame (an error line), the library's log
// goes to the state folder, never to the folder the viewer was started from: at warning level
// by default, with the connection's info lines when asked for.
TEST(ViewerProgram, TheLibraryLogGoesToTheStateFolderAtWarningUnlessAskedForMore) {
  // Bounds only keep a broken build from hanging.
  constexpr auto kPatience = std::chrono::seconds(60);
  const struct {
    std::vector<std::string> options;
    const char* awaited;  // a level whose line the run must write
    bool infoLines;
  } cases[] = {{{}, "error", false}, {{"--log-level", "info"}, "info", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.awaited);
    pavex::emulator::CameraConfig config;
    config.gray = {64, 40};
    config.rgb = {64, 40};
    pavex::emulator::CameraDevice device(config);
    const auto server = pavex::emulator::CommandServer::startOnFreeLoopback(device);
    ASSERT_TRUE(server) << "no free loopback address";
    pavex::emulator::Fault refused;
    refused.replyCode = 20000002;
    refused.remainingUses = 1;
    server->injectFault(pavex::protocol::CommandCode::kGetFrame01, refused);

    pavex::test_support::TemporaryFolder folder;
    const fs::path started = folder.path() / "started_here";
    const fs::path state = folder.path() / "state";
    fs::create_directories(started);
    std::vector<std::string> argv{"env",
                                  "-C",
                                  started.string(),
                                  "XDG_STATE_HOME=" + state.string(),
                                  "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                                  "QT_QPA_PLATFORM=offscreen",
                                  PAVEX_VIEWER_PROGRAM};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(server->ip());
    pavex::test_support::RunningProgram viewer(argv);
    const fs::path log = state / "pavex" / "pavex_log.log";
    std::string written;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (linesAt(written, c.awaited) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      written = fs::exists(log) ? pavex::test_support::readWholeFile(log) : std::string();
    }
    viewer.stop();
    ASSERT_GT(linesAt(written, c.awaited), 0) << written;
    // The connection's info lines come before the refused frame's error line.
    EXPECT_EQ(linesAt(written, "info") > 0, c.infoLines) << written;
    EXPECT_EQ(linesAt(written, "trace") + linesAt(written, "debug"), 0);
    EXPECT_TRUE(fs::is_empty(started)) << "the viewer wrote into the folder it was started from";
  }
}

}  // namespace
