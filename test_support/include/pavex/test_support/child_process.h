// Runs the programs under test as child processes and collects what they wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pavex::test_support {

// Variables set for the child on top of the test's environment. The test's own locale
// settings (LANG, LANGUAGE, LOCPATH, LC_*) are never passed on, so a child's texts do not
// depend on the machine that runs the suite.
using Environment = std::map<std::string, std::string>;

struct ProgramRun {
  bool finished = false;  // false: it could not start, was killed by a signal or the time limit
  int exitStatus = -1;    // as the shell sees it: 0 to 255; -1 when not finished
  std::string output;     // standard output
  std::string errors;     // standard error
};

// Runs argv[0] (searched in PATH when it has no slash) with its arguments in `folder` (the
// current one when empty). Output is collected outside `folder`, so that the folder holds
// only what the program wrote itself. A program that outlasts `timeLimit` is killed.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                      const Environment& environment = {},
                      std::chrono::seconds timeLimit = std::chrono::seconds(120));

// A program that keeps running while the test talks to it, its standard output read as it
// comes (e.g. an emulated camera that prints when it is ready and what it received).
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& argv);  // throws when it cannot start
  ~RunningProgram();                                              // stops it
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads until the output holds `text`; false when the program ended or stayed silent
  // longer than `limit` before printing it.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // Sends `signal` (by default SIGTERM, a request to end), reads the rest of its output and
  // waits for it; its exit status as the shell sees it (128 + the signal when a signal ended
  // it), -1 when it was stopped already.
  int stop(int signal = SIGTERM);
  // Waits for it to end by itself, reading its output; after `limit` it is killed (SIGKILL).
  // Its exit status as stop() gives it.
  int waitForEnd(std::chrono::milliseconds limit);
  bool running() const { return pid_ > 0; }
  const std::string& output() const { return output_; }

 private:
  bool readSome(int timeoutMs);  // false at end of output

  pid_t pid_ = -1;
  int outputFd_ = -1;
  std::string output_;
};

}  // namespace pavex::test_support
