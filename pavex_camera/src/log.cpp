#include "pavex/log.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "pavex/pcamera.h"

namespace pavex {

namespace {

struct Listener {
  LogCallback callback;
  LogLevel minimum;
};

// The listener the library holds a pointer to; replaced only after the library has let go
// of the old one. Never destroyed at exit: the library's delivery thread may still hold it.
std::mutex& listenerMutex = *new std::mutex;
std::unique_ptr<Listener>& currentListener = *new std::unique_ptr<Listener>;

void hearLine(void* context, int level, const char* text) {
  const auto& listener = *static_cast<const Listener*>(context);
  if (level < static_cast<int>(listener.minimum)) return;
  try {
    listener.callback(static_cast<LogLevel>(level), text);
  } catch (...) {
    // The callback runs on the library's thread; its failure is the program's business.
  }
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
  const PCameraLogCallback callback = currentListener ? hearLine : nullptr;
  if (setPCameraLog(path.c_str(), callback, currentListener.get()) != kOk) {
    throw Error(kOutOfRange, "setLogDestination: cannot write the log to \"" + path + "\"");
  }
}

void setLogCallback(LogCallback callback, LogLevel minimum) {
  std::lock_guard<std::mutex> hold(listenerMutex);
  std::unique_ptr<Listener> next;
  if (callback) next = std::make_unique<Listener>(Listener{std::move(callback), minimum});
  const int result = setPCameraLog(nullptr, next ? hearLine : nullptr, next.get());
  if (result != kOk) throw Error(result, "setLogCallback: called from the log callback");
  currentListener = std::move(next);
}

}  // namespace pavex
