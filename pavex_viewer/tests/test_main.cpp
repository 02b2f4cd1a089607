// GoogleTest entry for the window tests: one QApplication for the process, on the offscreen
// platform unless the caller chose another.
#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform plug-in never frees its screen objects. Full stacks are needed to
// see that an allocation came from the plug-in, and not from our code.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
#endif

#if defined(__SANITIZE_THREAD__)
// glibc's time-zone set-up is locked inside the C library, where ThreadSanitizer cannot see the
// lock: the library's log and Qt both format local times from different threads. GDAL, which
// OpenCV writes TIFF files through, takes its own mutexes in an order the tool dislikes on a
// single thread.
extern "C" const char* __tsan_default_suppressions() {
  return "race:tzset_internal\ndeadlock:libgdal.so\n";
}
#endif

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
