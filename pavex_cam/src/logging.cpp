// The library's one logging storage; its logger "default" serves every camera object.
#include <easylogging++.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "logging_setup.h"

INITIALIZE_EASYLOGGINGPP

namespace PAVEX {

namespace {

// The logging library writes to standard output until it is configured, which happens at the
// first connect; operations called before it log too. The library's lines belong in its file,
// never among a program's own output: standard output is turned off as soon as the library is
// loaded (after the storage above, which is defined earlier in this file).
const bool kStandardOutputOff = [] {
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
  return true;
}();

}  // namespace

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogFileName = "pavex_log.log";
constexpr const char* kMaxLogFileSize = "104857600";  // 100 MiB
constexpr const char* kArchiveFolder = "pavexLog";
constexpr const char* kListingFile = "LIST.TXT";
constexpr std::size_t kMaxListingLine = 1023;
constexpr int kKeptLogFiles = 5;  // log_0.log (newest) to log_4.log

// A name read back from the listing is used only as a plain entry of the archive folder.
bool isPlainEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

void moveReplacing(const fs::path& from, const fs::path& to) {
  std::error_code ignored;
  fs::rename(from, to, ignored);
}

}  // namespace

// The logging library lets a configuration change race with a log line being written on
// another thread (the heartbeat threads log all the time). The configuration is therefore
// applied only when it actually changes: once, before the first heartbeat thread starts.
// Later connects find it in place, which is the state every connect would set again.
static std::mutex configurationMutex;
static bool fileLoggingConfigured = false;
static bool sizeLimitConfigured = false;

void configureLoggingForConnect() {
  std::lock_guard<std::mutex> hold(configurationMutex);
  if (fileLoggingConfigured) return;
  el::Configurations configuration;
  configuration.setToDefault();
  configuration.set(el::Level::Global, el::ConfigurationType::Filename, kLogFileName);
  configuration.set(el::Level::Global, el::ConfigurationType::Enabled, "true");
  configuration.set(el::Level::Global, el::ConfigurationType::ToFile, "true");
  el::Loggers::reconfigureLogger("default", configuration);
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
  fileLoggingConfigured = true;
}

void limitLogFileSize() {
  std::lock_guard<std::mutex> hold(configurationMutex);
  if (sizeLimitConfigured) return;
  el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::MaxLogFileSize, kMaxLogFileSize);
  sizeLimitConfigured = true;
}

void enableLogRollOver() { el::Helpers::installPreRollOutCallback(rotateLogFiles); }

void disableLogRollOver() { el::Helpers::uninstallPreRollOutCallback(); }

// Keeps the five newest full log files as pavexLog/log_0.log (newest) to log_4.log. File
// names never reach a shell: the moves are plain renames.
void rotateLogFiles(const char* fileName, std::size_t /*size*/) {
  std::error_code ignored;
  fs::create_directory(kArchiveFolder, ignored);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kArchiveFolder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  {
    std::ofstream listing(kListingFile, std::ios::trunc);
    for (const auto& name : names) listing << name << '\n';
  }

  names.clear();
  std::ifstream listing(kListingFile);
  std::string line;
  while (std::getline(listing, line)) {
    if (line.size() > kMaxListingLine) line.resize(kMaxListingLine);
    if (isPlainEntryName(line)) names.push_back(line);
  }

  if (!names.empty()) {
    int slot;
    if (names.size() > kKeptLogFiles - 1) {
      names.pop_back();  // the oldest is overwritten
      slot = kKeptLogFiles;
    } else {
      slot = static_cast<int>(names.size()) + 1;
    }
    while (!names.empty() && slot > 1) {
      --slot;
      const std::string name = names.back();
      names.pop_back();
      const std::string target = "log_" + std::to_string(slot) + ".log";
      std::cout << "move .\\pavexLog\\" << name << " pavexLog\\" << target << std::endl;
      moveReplacing(fs::path(kArchiveFolder) / name, fs::path(kArchiveFolder) / target);
    }
  }
  moveReplacing(fileName, fs::path(kArchiveFolder) / "log_0.log");
}

}  // namespace PAVEX
