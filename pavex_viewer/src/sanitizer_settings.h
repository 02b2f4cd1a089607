// What the sanitizer builds must know about the libraries the viewer runs on; included once by
// each program that shows a window (the viewer, its window tests).
#pragma once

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
