// Runs a program to its end in a given folder and collects what it wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts a child process with posix_spawn, polls it until it exits or a time limit passes, and
// returns its exit status with what it wrote to standard output and standard error. runProgram()
// takes the child's environment from environmentWith(), redirects both streams to files in the
// working folder and reads these back through readWholeFile() once the child has ended.
extern char** environ;

namespace pavex::example {

struct ProgramRun {
  bool finished = false;  // false: it could not start, or was killed after the time limit
  int exitStatus = -1;    // as the shell sees it: 0 to 255
  std::string standardOutput;
  std::string standardError;
};

// Copies the bytes unchanged, line ends included. A file that cannot be opened gives an empty
// string, just as an empty file does.
inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The test's environment without its locale settings, plus `overrides`.
inline std::vector<std::string> environmentWith(
    const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // rfind with position 0 tests for a prefix, so LC_ALL and LC_CTYPE both go. Names in
    // `overrides` are dropped here so that none appears twice once they are appended below.
    if (name == "LANG" || name == "LANGUAGE" || name == "LOCPATH" || name.rfind("LC_", 0) == 0 ||
        overrides.count(name) != 0) {
      continue;
    }
    entries.push_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// Runs `program` with `arguments` in `folder`; its output goes to files in that folder.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& folder,
                             const std::map<std::string, std::string>& environment,
                             std::chrono::seconds timeLimit = std::chrono::seconds(60)) {
  ProgramRun run;
  const auto outPath = folder / "program_stdout.txt";
  const auto errPath = folder / "program_stderr.txt";

  std::vector<std::string> argumentTexts{program};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  // These pointers refer to the strings in argumentTexts, which must not change until the spawn;
  // envp depends on environmentTexts in the same way.
  std::vector<char*> argv;
  for (auto& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environmentTexts = environmentWith(environment);
  std::vector<char*> envp;
  for (auto& text : environmentTexts) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs the actions in the order they are added, so relative paths resolve inside
  // `folder` from here on: pass `folder` and `program` as absolute paths.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;

  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      // The child has been reaped, so no zombie stays behind; its partial output is not read.
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal also counts as not finished and gets -1, but its output is still
  // collected.
  run.finished = WIFEXITED(status);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.standardOutput = readWholeFile(outPath);
  run.standardError = readWholeFile(errPath);
  return run;
}

}  // namespace pavex::example
