// Where the viewer puts the camera library's log: the user's state folder
// ($XDG_STATE_HOME/pavex, else ~/.local/state/pavex), at warning level unless the user asks for
// more, never the folder the viewer was started from.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "pavex/log.hpp"

namespace pavex::viewer {

constexpr pavex::LogLevel kDefaultLogLevel = pavex::LogLevel::kWarning;

// The level a user names ("trace" to "fatal", as pavex::toString gives them), if it is one.
std::optional<pavex::LogLevel> parseLogLevel(const QString& name);
// The names parseLogLevel takes, lowest level first.
QStringList logLevelNames();

// The folder the log goes to, from the environment; not created.
QString logFolder();

// Sends the library's lines at `level` or above to pavex_log.log in logFolder(), creating the
// folder if it is missing. Returns an empty text, or why it could not (the log then stays
// where it was).
QString startLog(pavex::LogLevel level);
// The level startLog last set, kDefaultLogLevel before.
pavex::LogLevel currentLogLevel();

}  // namespace pavex::viewer
