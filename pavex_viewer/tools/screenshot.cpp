// Takes the README's pictures of the viewer: the window filling the screen searches the
// network, connects to the camera at the given address in colour mode, waits for live frames
// in the three panes, turns the point cloud a little and saves what the display server shows
// of the window. What the window remembers goes to a temporary folder, so every picture shows
// the first run's layout.
// Usage: pavex_viewer_screenshot <out.png> <camera address>   (doc/make_screenshot.sh runs it)
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "point_cloud_view.h"
#include "viewer_window.h"

namespace {

constexpr int kPollMs = 100;
constexpr int kGiveUpMs = 60000;
constexpr int kSettleMs = 1500;
constexpr std::uint64_t kFramesBeforeShot = 3;

// Drags across the cloud pane as a user would, to show it in 3D.
void turnCloud(QWidget& cloud) {
  const QPoint start(cloud.width() / 2, cloud.height() / 2);
  const QPoint end = start + QPoint(-60, -40);
  QMouseEvent press(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&cloud, &press);
  QApplication::sendEvent(&cloud, &move);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <out.png> <camera address>\n", argv[0]);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  const QString camera = QString::fromLocal8Bit(argv[2]);
  const QTemporaryDir remembered;
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, remembered.path());
  }
  pavex::viewer::ViewerWindow window(std::make_unique<pavex::viewer::NetworkDiscovery>());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  window.move(screen.topLeft());
  window.resize(screen.size());
  window.show();
  auto* table = window.findChild<QTableWidget*>(QStringLiteral("cameraTable"));
  auto* mode = window.findChild<QComboBox*>(QStringLiteral("modeBox"));
  auto* cloud = window.findChild<pavex::viewer::PointCloudView*>(QStringLiteral("cloudView"));
  mode->setCurrentIndex(mode->findData(static_cast<int>(pavex::CaptureMode::kHalfColour)));
  window.setLive(true);
  window.searchCameras();
  window.connectToAddress(camera);

  int status = 1;
  int waitedMs = 0;
  bool turned = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    waitedMs += kPollMs;
    if (waitedMs > kGiveUpMs) {
      std::fprintf(stderr, "no cameras listed or no live frames\n");
      application.exit(1);
      return;
    }
    if (table->rowCount() == 0 || window.framesShown() < kFramesBeforeShot) return;
    if (!turned) {
      turnCloud(*cloud);
      turned = true;
    }
    poll.stop();
    QTimer::singleShot(kSettleMs, [&] {
      const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window.winId());
      status = picture.save(output, "PNG") ? 0 : 1;
      application.exit(status);
    });
  });
  poll.start(kPollMs);
  application.exec();
  window.close();
  pavex::viewer::FrameSource::waitForAllWorkers(std::chrono::milliseconds(kGiveUpMs));
  return status;
}
