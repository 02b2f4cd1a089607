// Where the camera library's log goes: a file or folder, and a callback in the program.
//
// The library never writes to standard output or standard error. By default its lines go to
// "pavex_log.log" in the working directory from the first connection on, rolled over at
// 100 MiB into the folder pavexLog beside the file.
#pragma once

#include <functional>
#include <string>

#include "pavex/camera.hpp"

namespace pavex {

enum class LogLevel : int { kTrace = 0, kDebug, kInfo, kWarning, kError, kFatal };

const char* toString(LogLevel level);  // "trace", "debug", "info", "warning", "error", "fatal"

using LogCallback = std::function<void(LogLevel level, const std::string& text)>;

// An existing folder (or a path ending in '/') gets "pavex_log.log" inside it; any other path
// is the log file itself, appended to; "" is the default file. It takes every line from now
// on. Throws Error with kOutOfRange when the path cannot be written; nothing changes then.
void setLogDestination(const std::string& path);

// As above, but only lines at `minimum` or above reach the file: this layer writes them
// itself, one "date time level text" line each, and the library's own file writes nowhere.
// kTrace is the one-argument form. The file is opened (created if missing) before this returns;
// a later call, with or without a level, replaces it.
void setLogDestination(const std::string& path, LogLevel minimum);

// Hands every later line at `minimum` or above to `callback` (an empty one: none), on a thread
// of the library, in the order written. Lines written before the call go to the callback set
// before; once this returns the old callback is never called again. An exception thrown by the
// callback is dropped. The callback may use cameras but must not call these two functions.
void setLogCallback(LogCallback callback, LogLevel minimum = LogLevel::kTrace);

}  // namespace pavex
