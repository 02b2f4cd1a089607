/*
 * Takes a lock file before any main window exists and holds it until the event loop has ended.
 */
#include "single_instance.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLockFile>
#include <QMessageBox>

#include "gui_texts.h"
#include "ipwright_network_gui.h"

namespace {

constexpr int kLockWaitMs = 100;
constexpr int kAlreadyRunningStatus = 1;

}  // namespace

QString singleInstanceLockPath() {
  return QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("SingleInstance.lock"));
}

int runIpwrightNetworkGui(QApplication& application) {
  // Declared before dialog and so destroyed after it: the lock is held until the dialog's
  // destructor has waited for its workers.
  QLockFile lock(singleInstanceLockPath());
  if (!lock.tryLock(kLockWaitMs)) {
    QMessageBox box;
    box.setStyleSheet(QStringLiteral("QLabel{min-width: 120px;min-height: 50px; }"));
    box.setIcon(QMessageBox::Warning);
    box.setText(gui_texts::alreadyRunning());
    box.exec();
    return kAlreadyRunningStatus;
  }

  // The icon's path lies in this resource, so waiting for the dialog's constructor to register it
  // would be too late.
  initIpwrightGuiResources();
  application.setWindowIcon(QIcon(QStringLiteral(":/ipwright_network_gui/image/zuno_config.png")));
  QGuiApplication::setDesktopFileName(QStringLiteral("ipwright_network_gui"));
  ipwright_network_gui dialog;
  dialog.setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog.show();
  return application.exec();
}
