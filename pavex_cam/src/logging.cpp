// The library's one logging storage; its logger "default" serves every camera object.
#include <easylogging++.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "command_exchange.h"
#include "logging_setup.h"

INITIALIZE_EASYLOGGINGPP

namespace PAVEX {

namespace {

// The logging library writes to standard output until it is configured, which happens at the
// first connect; operations called before it log too. The library's lines belong in its file,
// never among a program's own output: standard output is turned off as soon as the library is
// loaded (after the storage above, which is defined earlier in this file). The roll-over's
// own logger (below) is registered first, so it is turned off too.
el::Logger* const rollOverLogger = [] {
  el::Logger* logger = el::Loggers::getLogger("pavexcam-roll-over");
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
  return logger;
}();

}  // namespace

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogFileName = "pavex_log.log";
constexpr const char* kMaxLogFileSize = "104857600";  // 100 MiB
constexpr std::uintmax_t kMaxLogFileBytes = 104857600;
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

// Lines for the log that arise where the logging library cannot take them: the roll-over runs
// inside the writing of a line, with the log file closed. They are written with the next line.
std::mutex pendingLinesMutex;
std::vector<std::string> pendingLines;

void writePendingLines() {
  thread_local bool writing = false;
  if (writing) return;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> hold(pendingLinesMutex);
    lines.swap(pendingLines);
  }
  if (lines.empty()) return;
  writing = true;
  // This runs while "default" writes a line whose text is still in that logger's stream, with
  // the library's dispatch lock held: the lines go through a logger of their own, into the
  // same file, reached without the logger registry's lock.
  for (const auto& line : lines) {
    el::base::Writer(el::Level::Info, __FILE__, __LINE__, ELPP_FUNC).construct(rollOverLogger)
        << line;
  }
  writing = false;
}

int callbackLevel(el::Level level) {
  switch (level) {
    case el::Level::Trace:
      return PCameraLogTrace;
    case el::Level::Info:
      return PCameraLogInfo;
    case el::Level::Warning:
      return PCameraLogWarning;
    case el::Level::Error:
      return PCameraLogError;
    case el::Level::Fatal:
      return PCameraLogFatal;
    default:
      return PCameraLogDebug;
  }
}

// Hands the log lines to the application's callback on a thread of its own, never inside the
// logging library's lock: a callback that waits for something (a lock, Python's interpreter)
// held by a thread that is about to log would otherwise wait for ever.
class CallbackDelivery {
 public:
  void enqueue(el::Level level, const std::string& message) {
    if (!active_.load(std::memory_order_acquire)) return;
    {
      std::lock_guard<std::mutex> hold(queueMutex_);
      if (!accepting_) return;
      if (queue_.size() >= kMaxQueuedLines) {
        ++dropped_;
        return;
      }
      queue_.emplace_back(callbackLevel(level), message);
    }
    queued_.notify_one();
  }

  bool onDeliveryThread() const {
    std::lock_guard<std::mutex> hold(queueMutex_);
    return thread_.get_id() == std::this_thread::get_id();
  }

  // Delivers what is queued to the old callback, then hands every later line to the new one.
  void replace(PCameraLogCallback callback, void* context) {
    std::lock_guard<std::mutex> serialise(replaceMutex_);
    std::thread old;
    {
      std::lock_guard<std::mutex> hold(queueMutex_);
      accepting_ = false;
      stopping_ = true;
      old = std::move(thread_);
    }
    queued_.notify_one();
    if (old.joinable()) old.join();
    active_.store(false, std::memory_order_release);
    if (callback == nullptr) return;
    std::lock_guard<std::mutex> hold(queueMutex_);
    callback_ = callback;
    context_ = context;
    stopping_ = false;
    accepting_ = true;
    dropped_ = 0;
    thread_ = std::thread([this] { deliver(); });
    active_.store(true, std::memory_order_release);
  }

 private:
  static constexpr std::size_t kMaxQueuedLines = 100000;

  void deliver() {
    std::unique_lock<std::mutex> hold(queueMutex_);
    for (;;) {
      queued_.wait(hold, [this] { return stopping_ || !queue_.empty() || dropped_ > 0; });
      if (queue_.empty() && dropped_ == 0 && stopping_) return;
      std::deque<std::pair<int, std::string>> batch;
      batch.swap(queue_);
      const std::size_t dropped = dropped_;
      dropped_ = 0;
      const PCameraLogCallback callback = callback_;
      void* const context = context_;
      hold.unlock();
      for (const auto& line : batch) callback(context, line.first, line.second.c_str());
      if (dropped > 0) {
        const std::string note = std::to_string(dropped) + " log lines were not delivered";
        callback(context, PCameraLogWarning, note.c_str());
      }
      hold.lock();
    }
  }

  std::atomic<bool> active_{false};
  std::mutex replaceMutex_;
  mutable std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<std::pair<int, std::string>> queue_;
  std::size_t dropped_ = 0;
  bool accepting_ = false;
  bool stopping_ = false;
  PCameraLogCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::thread thread_;
};

CallbackDelivery& callbackDelivery() {
  static CallbackDelivery* delivery = new CallbackDelivery;  // outlives every logging thread
  return *delivery;
}

class LibraryLogCallback : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    callbackDelivery().enqueue(data->logMessage()->level(), data->logMessage()->message());
    writePendingLines();
  }
};

// The logging library's callback table must not change while another thread logs: the
// library's own callback is installed once, as it is loaded.
const bool kLibraryCallbackInstalled = [] {
  el::Helpers::installLogDispatchCallback<LibraryLogCallback>("pavexcam-library");
  return true;
}();

// The configuration is applied only when it actually changes: once at the first connect (or
// when a destination is chosen), and again at most when the size limit comes or the
// destination changes. The logging library lets a configuration change race with a line being
// written on another thread (the heartbeat threads log all the time), so it is changed while
// holding the logger's lock and the library's dispatch lock, in the order a line takes them.
std::mutex configurationMutex;
bool fileLoggingConfigured = false;
bool sizeLimitConfigured = false;
std::string chosenLogFile;  // empty: the default file

// "default" is locked before the dispatch lock, as a line takes them; the roll-over's logger
// after it, as the roll-over's lines take them (inside a line of "default").
void configureHoldingLocks(el::Logger& logger, const el::Configurations& configuration) {
  if (&logger == rollOverLogger) {
    ELPP->acquireLock();
    logger.acquireLock();
  } else {
    logger.acquireLock();
    ELPP->acquireLock();
  }
  logger.configure(configuration);
  if (&logger == rollOverLogger) {
    logger.releaseLock();
    ELPP->releaseLock();
  } else {
    ELPP->releaseLock();
    logger.releaseLock();
  }
}

void applyFileConfiguration() {
  el::Configurations configuration;
  configuration.setToDefault();
  const std::string file = chosenLogFile.empty() ? kLogFileName : chosenLogFile;
  if (sizeLimitConfigured) {
    // The logging library empties a file already at the limit when it is configured with the
    // limit, without a roll-over: such a file is archived first.
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (!error && size >= kMaxLogFileBytes) rotateLogFiles(file.c_str(), size);
  }
  configuration.set(el::Level::Global, el::ConfigurationType::Filename, file);
  configuration.set(el::Level::Global, el::ConfigurationType::Enabled, "true");
  configuration.set(el::Level::Global, el::ConfigurationType::ToFile, "true");
  configuration.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
  if (sizeLimitConfigured) {
    configuration.set(el::Level::Global, el::ConfigurationType::MaxLogFileSize, kMaxLogFileSize);
  }
  configureHoldingLocks(*el::Loggers::getLogger("default"), configuration);
  // The roll-over's lines: the same file and the same look, never a roll-over of their own.
  configuration.set(el::Level::Global, el::ConfigurationType::MaxLogFileSize, "0");
  configuration.set(el::Level::Global, el::ConfigurationType::Format,
                    "%datetime %level [default] %msg");
  configureHoldingLocks(*rollOverLogger, configuration);
}

// The file a chosen path stands for, or an empty path when it cannot be written.
fs::path logFileFor(const std::string& path) {
  std::error_code error;
  fs::path file = path;
  if (path.back() == '/' || fs::is_directory(file, error)) {
    if (!fs::is_directory(file, error)) return {};
    file /= kLogFileName;
  }
  if (fs::is_directory(file, error)) return {};
  std::ofstream probe(file, std::ios::app);
  if (!probe) return {};
  return file;
}

}  // namespace

void configureLoggingForConnect() {
  std::lock_guard<std::mutex> hold(configurationMutex);
  if (fileLoggingConfigured) return;
  applyFileConfiguration();
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
  fileLoggingConfigured = true;
}

void limitLogFileSize() {
  std::lock_guard<std::mutex> hold(configurationMutex);
  if (sizeLimitConfigured) return;
  el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
  sizeLimitConfigured = true;
  applyFileConfiguration();
}

int setLogOutput(const char* logPath, PCameraLogCallback callback, void* context) {
  if (callbackDelivery().onDeliveryThread()) return kOutOfRange;
  if (logPath != nullptr) {
    const std::string path = logPath;
    fs::path file;
    if (!path.empty()) {
      file = logFileFor(path);
      if (file.empty()) return kOutOfRange;
    }
    std::lock_guard<std::mutex> hold(configurationMutex);
    if (file.string() != chosenLogFile) {
      chosenLogFile = file.string();
      // A chosen file takes the lines at once; the default file waits for the first connect.
      if (fileLoggingConfigured || !chosenLogFile.empty()) {
        applyFileConfiguration();
        fileLoggingConfigured = true;
      }
    }
  }
  callbackDelivery().replace(callback, context);
  return kOk;
}

void enableLogRollOver() { el::Helpers::installPreRollOutCallback(rotateLogFiles); }

void disableLogRollOver() { el::Helpers::uninstallPreRollOutCallback(); }

// Keeps the five newest full log files as pavexLog/log_0.log (newest) to log_4.log, in the
// folder of the log file. File names never reach a shell: the moves are plain renames. The
// moves are announced in the log, never on the program's own output.
void rotateLogFiles(const char* fileName, std::size_t /*size*/) {
  const fs::path base = fs::path(fileName).parent_path();
  const fs::path archive = base / kArchiveFolder;
  const fs::path listingFile = base / kListingFile;
  std::error_code ignored;
  fs::create_directory(archive, ignored);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(archive, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  {
    std::ofstream listing(listingFile, std::ios::trunc);
    for (const auto& name : names) listing << name << '\n';
  }

  names.clear();
  std::ifstream listing(listingFile);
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
      {
        std::lock_guard<std::mutex> hold(pendingLinesMutex);
        pendingLines.push_back("move .\\pavexLog\\" + name + " pavexLog\\" + target);
      }
      moveReplacing(archive / name, archive / target);
    }
  }
  moveReplacing(fileName, archive / "log_0.log");
}

}  // namespace PAVEX
