// Start-up of the graphical tool: one instance per temporary directory.
#pragma once

#include <QString>

class QApplication;

// "SingleInstance.lock" in the temporary directory.
QString singleInstanceLockPath();

// Shows the main dialog and runs the event loop if no other instance holds the lock; the
// result is the event loop's. Otherwise warns "程序已经运行" and returns 1 once the warning is
// closed, without creating the dialog.
int runIpwrightNetworkGui(QApplication& application);
