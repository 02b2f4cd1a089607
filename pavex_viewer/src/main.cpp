// pavex_viewer [ADDRESS]: the cameras on the network, or the camera at ADDRESS, live.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sanitizer_settings.h"
#include "viewer_log.h"
#include "viewer_window.h"

namespace {

// A worker still inside a camera call when the window closed gets this long to disconnect;
// the program does not wait out a network time-out.
constexpr std::chrono::milliseconds kExitGrace{1500};

constexpr char kUsage[] =
    "usage: pavex_viewer [--log-level LEVEL] [ADDRESS]\n"
    "  Without ADDRESS: lists the cameras that discovery finds on the network.\n"
    "  With ADDRESS (a camera's, or an emulated camera's such as 127.0.0.2): connects to it\n"
    "  and shows it live.\n"
    "  --log-level LEVEL: the camera library's lines at LEVEL or above (trace, debug, info,\n"
    "  warning, error, fatal; warning unless given) go to pavex_log.log in $XDG_STATE_HOME/pavex,\n"
    "  else ~/.local/state/pavex.\n"
    "  Qt's own options (-platform NAME, ...) are accepted too.\n";

void refuse(const QString& what) {
  std::fprintf(stderr, "pavex_viewer: %s\n%s", qPrintable(what), kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the application: help needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // Has to exist before the arguments are read, so that QApplication::arguments() no longer holds
  // what Qt took for itself.
  QApplication application(argc, argv);  // takes Qt's own options out of argv
  const QStringList arguments = QApplication::arguments().mid(1);
  pavex::LogLevel logLevel = pavex::viewer::kDefaultLogLevel;
  QStringList addresses;
  for (int at = 0; at < arguments.size(); ++at) {
    const QString& argument = arguments[at];
    if (argument == QLatin1String("--log-level")) {
      // A missing level and an unknown one both end as no value and get the same refusal.
      const auto level = at + 1 < arguments.size() ? pavex::viewer::parseLogLevel(arguments[at + 1])
                                                   : std::nullopt;
      if (!level) {
        refuse(QStringLiteral("--log-level takes one of: %1")
                   .arg(pavex::viewer::logLevelNames().join(QStringLiteral(", "))));
        return 2;
      }
      logLevel = *level;
      // Skips the level just read, which would otherwise be taken for an address.
      ++at;
    } else {
      addresses << argument;
    }
  }
  // A lone argument with a leading dash is refused as well, so a mistyped option is not taken for
  // an address.
  if (addresses.size() > 1 || (addresses.size() == 1 && addresses[0].startsWith('-'))) {
    refuse(QStringLiteral("unexpected arguments: %1").arg(addresses.join(' ')));
    return 2;
  }
  // Comes before the window, whose log menu ticks the level in force. A failure is only reported;
  // the viewer runs without the log file.
  const QString logProblem = pavex::viewer::startLog(logLevel);
  if (!logProblem.isEmpty()) {
    std::fprintf(stderr, "pavex_viewer: the camera library's log: %s\n", qPrintable(logProblem));
  }
  int status = 0;
  {
    pavex::viewer::ViewerWindow window(std::make_unique<pavex::viewer::NetworkDiscovery>());
    window.show();
    if (!addresses.isEmpty()) {
      // Ticked before connecting, because connectToAddress passes the state of the Live box on to
      // the source.
      window.setLive(true);
      window.connectToAddress(addresses[0]);
    } else {
      window.searchCameras();
    }
    status = application.exec();
  }
  // The block above has destroyed the window and with it the frame source, so workers still
  // counted here are only finishing.
  if (!pavex::viewer::FrameSource::waitForAllWorkers(kExitGrace)) {
    // _Exit runs no destructors, which a worker still inside a call could otherwise meet half
    // done; it need not flush the streams either, hence the explicit flush.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
