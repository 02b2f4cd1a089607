/*
 * Starts programs with posix_spawnp in two ways. runProgram sends both output streams to files in
 * a temporary folder, polls for the exit until a deadline and returns everything at once.
 * RunningProgram keeps a pipe on standard output: readSome appends what arrives to output_, and
 * waitForOutput, stop and waitForEnd are loops around it. A positive pid_ means a child still has
 * to be collected; stop() does that once, closes the pipe and sets pid_ back to -1.
 */
#include "pavex/test_support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "pavex/test_support/temporary_folder.h"

extern char** environ;

namespace pavex::test_support {
namespace {

bool isLocaleVariable(const std::string& name) {
  return name == "LANG" || name == "LANGUAGE" || name == "LOCPATH" || name.rfind("LC_", 0) == 0;
}

// Inherited entries that are overridden are left out, so no name appears twice. With LC_ALL=C as
// override, the test's own LANG and LC_ALL are dropped and "LC_ALL=C" is added at the end.
std::vector<std::string> environmentFor(const Environment& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (isLocaleVariable(name) || overrides.count(name) != 0) continue;
    entries.push_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn call
// returns. The closing null ends the list, as exec expects.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                      const Environment& environment, std::chrono::seconds timeLimit) {
  ProgramRun run;
  if (argv.empty()) return run;
  // Removed with both files on every return below.
  const TemporaryFolder outputs;
  const auto outPath = outputs / "stdout";
  const auto errPath = outputs / "stderr";

  std::vector<std::string> argumentTexts = argv;
  std::vector<char*> arguments = pointersTo(argumentTexts);
  std::vector<std::string> environmentTexts = environmentFor(environment);
  std::vector<char*> variables = pointersTo(environmentTexts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the directory in the child only; the test keeps its own.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int spawned =
      ::posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), variables.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;

  // A bound on a program that hangs, not a measurement: the test fails on `finished`.
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  int status = 0;
  pid_t waited = 0;
  // 0 means the child still runs; an interrupted call is simply repeated.
  while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 || (waited < 0 && errno == EINTR)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      waitForExit(child);
      // Here `finished` is false, the status -1 and both texts are empty.
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.finished = WIFEXITED(status);
  run.exitStatus = run.finished ? WEXITSTATUS(status) : -1;
  run.output = readWholeFile(outPath);
  run.errors = readWholeFile(errPath);
  return run;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made by dup2 stays
  // open as its standard output.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argumentTexts = argv;
  std::vector<char*> arguments = pointersTo(argumentTexts);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const int spawned =
      ::posix_spawnp(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    // The destructor does not run after a throwing constructor, so the pipe is closed here.
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
  outputFd_ = pipeFds[0];
}

RunningProgram::~RunningProgram() { stop(); }

// True also when nothing arrived in time; callers need their own deadline.
bool RunningProgram::readSome(int timeoutMs) {
  pollfd entry{outputFd_, POLLIN, 0};
  if (::poll(&entry, 1, timeoutMs) <= 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(outputFd_, buffer, sizeof buffer);
  if (got <= 0) return false;
  output_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// Text read earlier counts too. The deadline is set once, and new output does not extend it.
bool RunningProgram::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output_.find(text) == std::string::npos) {
    if (outputFd_ < 0 || std::chrono::steady_clock::now() > deadline || !readSome(100)) {
      return false;
    }
  }
  return true;
}

int RunningProgram::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  // Reads to the end before waiting, since a child blocked on a full pipe could not exit.
  while (readSome(1000)) {
  }
  ::close(outputFd_);
  outputFd_ = -1;
  const int status = waitForExit(pid_);
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGTERM is 15, which gives 143.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int RunningProgram::waitForEnd(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Signal 0 is not delivered, so stop() only collects the status.
    if (!readSome(100)) return stop(0);  // its output ended: it has ended, or is about to
  }
  return stop(SIGKILL);
}

}  // namespace pavex::test_support
