// GoogleTest entry for the window tests: one QApplication for the process, on the offscreen
// platform unless the caller chose another, remembering settings in a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "sanitizer_settings.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // What the windows remember goes to a folder of the run's own, never the user's.
  const QTemporaryDir remembered;
  if (!remembered.isValid()) return 1;
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, remembered.path());
    QSettings::setPath(format, QSettings::SystemScope, remembered.path());
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
