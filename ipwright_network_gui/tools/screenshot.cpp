// Takes the README's picture of the tool: opens the dialog, runs a search, selects the first
// row and saves what the display server shows of the window.
// Usage: ipwright_network_gui_screenshot <out.png>   (doc/make_screenshot.sh runs it)
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>

#include "ipwright/network.h"
#include "ipwright_network_gui.h"

namespace {

constexpr int kPollMs = 50;
constexpr int kGiveUpMs = 30000;
constexpr int kSettleMs = 500;

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
    return 2;
  }
  ipwright::configureLogging();
  initIpwrightGuiResources();
  ipwright_network_gui dialog;
  dialog.setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog.show();
  auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("tableWidget_network_message"));
  auto* find = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_find"));
  const QString output = QString::fromLocal8Bit(argv[1]);
  int status = 1;

  QTimer::singleShot(kSettleMs, find, &QPushButton::click);
  QTimer poll;
  int waitedMs = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    waitedMs += kPollMs;
    if (waitedMs > kGiveUpMs) {
      std::fprintf(stderr, "no camera found\n");
      application.exit(1);
      return;
    }
    if (table->rowCount() == 0 || !table->isEnabled()) return;
    poll.stop();
    table->selectRow(0);
    QTimer::singleShot(kSettleMs, [&] {
      const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(dialog.winId());
      status = picture.save(output, "PNG") ? 0 : 1;
      application.exit(status);
    });
  });
  poll.start(kPollMs);
  application.exec();
  return status;
}
