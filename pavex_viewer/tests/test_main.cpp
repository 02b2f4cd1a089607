// GoogleTest entry for the window tests: one QApplication for the process, on the offscreen
// platform unless the caller chose another.
#include <gtest/gtest.h>

#include <QApplication>

#include "sanitizer_settings.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
