// The runner every program-level test relies on: what it collects, what it passes on, and
// that it leaves the test's folder as the program left it.
#include "pavex/test_support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "pavex/test_support/temporary_folder.h"

namespace pavex::test_support {
namespace {

TEST(RunProgram, CollectsOutputErrorsAndStatusApartAndLeavesTheFolderToTheProgram) {
  const TemporaryFolder folder;
  const ProgramRun run = runProgram(
      {"sh", "-c", "printf 'out\\n'; printf 'err\\n' >&2; touch written; exit 3"}, folder.path());
  // A non-zero status still counts as finished: the program ended by itself.
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(run.output, "out\n");
  EXPECT_EQ(run.errors, "err\n");
  // Only what the program wrote; the runner keeps its own files elsewhere.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(std::filesystem::exists(folder / "written"));
}

// Restores one variable of the test's environment at the end of a test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied, because the setenv below may invalidate the pointer. A variable that was not set
    // leaves previous_ empty, so the destructor unsets it instead of leaving an empty value
    // behind.
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(RunProgram, PassesTheOverridesButNotTheTestsLocale) {
  const ScopedVariable language("LANG", "zh_CN.GBK");
  const ScopedVariable category("LC_MESSAGES", "zh_CN.GBK");
  // The control: this variable is no locale setting and must reach the program, which shows that
  // the environment is not simply emptied.
  const ScopedVariable other("PAVEX_TEST_KEPT", "kept");
  // In the shell, ${LANG-none} gives none only when LANG is unset. A variable passed on with an
  // empty value would print nothing, so the test demands real removal.
  const ProgramRun run = runProgram(
      {"sh", "-c", "echo \"${LANG-none} ${LC_MESSAGES-none} ${PAVEX_TEST_KEPT} $LC_ALL\""}, {},
      {{"LC_ALL", "C"}});
  EXPECT_EQ(run.output, "none none kept C\n");
}

TEST(RunProgram, AProgramThatCannotStartOrIsKilledHasNotFinished) {
  EXPECT_FALSE(runProgram({"/nonexistent/program"}, {}).finished);
  // $$ is the shell's own pid, so the shell dies by a signal and has no exit status to report.
  const ProgramRun killed = runProgram({"sh", "-c", "kill -KILL $$"}, {});
  EXPECT_FALSE(killed.finished);
  EXPECT_EQ(killed.exitStatus, -1);
}

TEST(RunningProgram, WaitsForATextAndTellsWhenTheProgramEndedWithoutIt) {
  // exec puts sleep in the shell's place, so stop() deals with one process and leaves no child
  // behind.
  RunningProgram waiting({"sh", "-c", "echo ready; exec sleep 600"});
  EXPECT_TRUE(waiting.waitForOutput("ready\n", std::chrono::minutes(2)));
  waiting.stop();
  EXPECT_FALSE(waiting.running());
  EXPECT_EQ(waiting.output(), "ready\n");

  RunningProgram silent({"sh", "-c", "echo other"});
  // The program's end should finish this wait; the two minutes are only an upper bound.
  EXPECT_FALSE(silent.waitForOutput("ready", std::chrono::minutes(2)));
  EXPECT_EQ(silent.output(), "other\n");
}

TEST(TemporaryFolder, GoesWithEverythingInIt) {
  std::filesystem::path kept;
  {
    const TemporaryFolder folder;
    kept = folder.path();
    // write() does not create folders, so inner has to be made first.
    std::filesystem::create_directories(folder / "inner");
    folder.write("inner/file", "text");
    EXPECT_EQ(folder.read("inner/file"), "text");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace pavex::test_support
