// pavex_viewer [ADDRESS]: the cameras on the network, or the camera at ADDRESS, live.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "viewer_window.h"

namespace {

// A worker still inside a camera call when the window closed gets this long to disconnect;
// the program does not wait out a network time-out.
constexpr std::chrono::milliseconds kExitGrace{1500};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  int status = 0;
  {
    pavex::viewer::ViewerWindow window(std::make_unique<pavex::viewer::NetworkDiscovery>());
    window.show();
    if (argc > 1) {
      window.setLive(true);
      window.connectToAddress(QString::fromLocal8Bit(argv[1]));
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
