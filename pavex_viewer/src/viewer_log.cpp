/*
 * Turns level names into levels and back, works out the log folder and points the camera library's
 * log at a file there. One table of levels serves both directions, so each name offered is also
 * accepted.
 */
#include "viewer_log.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>

namespace pavex::viewer {
namespace {

// Lowest level first; logLevelNames hands the names out in this order.
constexpr pavex::LogLevel kLevels[] = {pavex::LogLevel::kTrace, pavex::LogLevel::kDebug,
                                       pavex::LogLevel::kInfo,  pavex::LogLevel::kWarning,
                                       pavex::LogLevel::kError, pavex::LogLevel::kFatal};

std::atomic<pavex::LogLevel> chosenLevel{kDefaultLogLevel};

}  // namespace

std::optional<pavex::LogLevel> parseLogLevel(const QString& name) {
  for (pavex::LogLevel level : kLevels) {
    // The comparison is exact, so upper-case spellings are refused.
    if (name == QLatin1String(pavex::toString(level))) return level;
  }
  return std::nullopt;
}

QStringList logLevelNames() {
  QStringList names;
  for (pavex::LogLevel level : kLevels) names << QLatin1String(pavex::toString(level));
  return names;
}

QString logFolder() {
  // Only an absolute XDG_STATE_HOME counts; a relative one is to be ignored.
  const QString state = qEnvironmentVariable("XDG_STATE_HOME");
  const QString base = !state.isEmpty() && QDir::isAbsolutePath(state)
                           ? state
                           : QDir::homePath() + QStringLiteral("/.local/state");
  return QDir::cleanPath(base + QStringLiteral("/pavex"));
}

QString startLog(pavex::LogLevel level) {
  const QString folder = logFolder();
  // mkpath also succeeds when the folder is already there.
  if (!QDir().mkpath(folder)) return QStringLiteral("cannot make the log folder %1").arg(folder);
  try {
    pavex::setLogDestination(QDir(folder).filePath(QStringLiteral("pavex_log.log")).toStdString(),
                             level);
  } catch (const std::exception& error) {
    return QString::fromStdString(error.what());
  }
  // Set only once the library took the destination, so after a failure currentLogLevel still gives
  // the earlier level.
  chosenLevel = level;
  return {};
}

pavex::LogLevel currentLogLevel() { return chosenLevel; }

}  // namespace pavex::viewer
