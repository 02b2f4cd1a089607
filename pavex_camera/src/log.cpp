#include "pavex/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include "pavex/pcamera.h"

namespace pavex {

namespace {

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif
constexpr char kLogFileName[] = "pavex_log.log";

// The file this layer writes the lines at its level to; written only by the library's one
// delivery thread, so it needs no lock of its own.
class LevelFile {
 public:
  LevelFile(std::ofstream out, LogLevel minimum) : out_(std::move(out)), minimum_(minimum) {}

  void write(int level, const char* text) {
    if (level < static_cast<int>(minimum_)) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char stamp[40];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + length, sizeof stamp - length, ",%03d", static_cast<int>(milliseconds));
    // Flushed line by line: at the levels worth filtering for, lines are few, and a program
    // that ends abruptly keeps them.
    out_ << stamp << ' ' << toString(static_cast<LogLevel>(level)) << ' ' << text << std::endl;
  }

 private:
  std::ofstream out_;
  LogLevel minimum_;
};

struct Listener {
  LogCallback callback;
  LogLevel minimum;
  std::shared_ptr<LevelFile> file;
};

// What the program chose; the listener the library holds a pointer to is built from both and
// replaced only after the library has let go of the old one. Never destroyed at exit: the
// library's delivery thread may still hold it.
std::mutex& listenerMutex = *new std::mutex;
std::unique_ptr<Listener>& currentListener = *new std::unique_ptr<Listener>;
LogCallback& chosenCallback = *new LogCallback;
LogLevel chosenMinimum = LogLevel::kTrace;
std::shared_ptr<LevelFile>& chosenFile = *new std::shared_ptr<LevelFile>;

void hearLine(void* context, int level, const char* text) {
  const auto& listener = *static_cast<const Listener*>(context);
  if (listener.file) listener.file->write(level, text);
  if (!listener.callback || level < static_cast<int>(listener.minimum)) return;
  try {
    listener.callback(static_cast<LogLevel>(level), text);
  } catch (...) {
    // The callback runs on the library's thread; its failure is the program's business.
  }
}

// Hands the library `path` (null keeps its file) and a listener for what is chosen now.
// Called with listenerMutex held; returns the library's answer.
int install(const char* path, LogCallback callback, LogLevel minimum,
            std::shared_ptr<LevelFile> file) {
  std::unique_ptr<Listener> next;
  if (callback || file) {
    next = std::make_unique<Listener>(Listener{std::move(callback), minimum, std::move(file)});
  }
  const int result = setPCameraLog(path, next ? hearLine : nullptr, next.get());
  if (result == kOk) currentListener = std::move(next);
  return result;
}

// The file a destination names, as the library names it: an existing folder or a path ending
// in '/' holds "pavex_log.log", "" is that file in the working directory.
std::filesystem::path logFileFor(const std::string& path) {
  if (path.empty()) return kLogFileName;
  std::error_code error;
  const std::filesystem::path named = path;
  if (path.back() == '/' || std::filesystem::is_directory(named, error)) {
    return named / kLogFileName;
  }
  return named;
}

}  // namespace

const char* toString(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return "trace";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
    case LogLevel::kFatal:
      return "fatal";
  }
  return "unknown";
}

void setLogDestination(const std::string& path) {
  std::lock_guard<std::mutex> hold(listenerMutex);
  if (install(path.c_str(), chosenCallback, chosenMinimum, nullptr) != kOk) {
    throw Error(kOutOfRange, "setLogDestination: cannot write the log to \"" + path + "\"");
  }
  chosenFile.reset();
}

void setLogDestination(const std::string& path, LogLevel minimum) {
  if (minimum == LogLevel::kTrace) {
    setLogDestination(path);
    return;
  }
  const std::filesystem::path file = logFileFor(path);
  std::error_code error;
  std::ofstream out;
  if (!std::filesystem::is_directory(file, error)) out.open(file, std::ios::app);
  if (!out) {
    throw Error(kOutOfRange, "setLogDestination: cannot write the log to \"" + path + "\"");
  }
  std::lock_guard<std::mutex> hold(listenerMutex);
  auto levelFile = std::make_shared<LevelFile>(std::move(out), minimum);
  if (install(kNullDevice, chosenCallback, chosenMinimum, levelFile) != kOk) {
    throw Error(kOutOfRange, "setLogDestination: called from the log callback");
  }
  chosenFile = std::move(levelFile);
}

void setLogCallback(LogCallback callback, LogLevel minimum) {
  std::lock_guard<std::mutex> hold(listenerMutex);
  const int result = install(nullptr, callback, minimum, chosenFile);
  if (result != kOk) throw Error(result, "setLogCallback: called from the log callback");
  chosenCallback = std::move(callback);
  chosenMinimum = minimum;
}

}  // namespace pavex
