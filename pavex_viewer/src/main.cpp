// pavex_viewer [ADDRESS]: the cameras on the network, or the camera at ADDRESS, live.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sanitizer_settings.h"
#include "viewer_window.h"

namespace {

// A worker still inside a camera call when the window closed gets this long to disconnect;
// the program does not wait out a network time-out.
constexpr std::chrono::milliseconds kExitGrace{1500};

constexpr char kUsage[] =
    "usage: pavex_viewer [ADDRESS]\n"
    "  Without ADDRESS: lists the cameras that discovery finds on the network.\n"
    "  With ADDRESS (a camera's, or an emulated camera's such as 127.0.0.2): connects to it\n"
    "  and shows it live.\n"
    "  Qt's own options (-platform NAME, ...) are accepted too.\n";

}  // namespace

int main(int argc, char** argv) {
  // Before the application: help needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  QApplication application(argc, argv);  // takes Qt's own options out of argv
  const QStringList arguments = QApplication::arguments().mid(1);
  if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0].startsWith('-'))) {
    std::fprintf(stderr, "pavex_viewer: unexpected arguments: %s\n%s",
                 qPrintable(arguments.join(' ')), kUsage);
    return 2;
  }
  int status = 0;
  {
    pavex::viewer::ViewerWindow window(std::make_unique<pavex::viewer::NetworkDiscovery>());
    window.show();
    if (!arguments.isEmpty()) {
      window.setLive(true);
      window.connectToAddress(arguments[0]);
    } else {
      window.searchCameras();
    }
    status = application.exec();
  }
  if (!pavex::viewer::FrameSource::waitForAllWorkers(kExitGrace)) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
