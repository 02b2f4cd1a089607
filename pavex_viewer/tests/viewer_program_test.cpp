// The program's command line, run as a user would: help, and arguments it does not take.
#include <gtest/gtest.h>

#include "pavex/test_support/child_process.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

using pavex::test_support::runProgram;

TEST(ViewerProgram, HelpPrintsTheUsageAndWrongArgumentsAreRefusedWithoutAWindow) {
  pavex::test_support::TemporaryFolder folder;
  const pavex::test_support::Environment offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
  for (const char* help : {"--help", "-h"}) {
    // Without a display too.
    const auto run = runProgram({PAVEX_VIEWER_PROGRAM, help}, folder.path(),
                                {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}});
    EXPECT_EQ(run.exitStatus, 0) << help << run.errors;
    EXPECT_EQ(run.output.rfind("usage: pavex_viewer [ADDRESS]\n", 0), 0u) << run.output;
  }
  const struct {
    std::vector<std::string> arguments;
    const char* named;
  } wrong[] = {{{"--verbose"}, "--verbose"}, {{"127.0.0.2", "127.0.0.3"}, "127.0.0.2 127.0.0.3"}};
  for (const auto& c : wrong) {
    std::vector<std::string> argv{PAVEX_VIEWER_PROGRAM};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto run = runProgram(argv, folder.path(), offscreen);
    EXPECT_EQ(run.exitStatus, 2) << c.named;
    EXPECT_NE(run.errors.find(std::string("unexpected arguments: ") + c.named), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("usage: pavex_viewer"), std::string::npos);
    EXPECT_EQ(run.output, "");
  }
}

}  // namespace
