// Built into every executable of a ThreadSanitizer build: what it must know about the libraries
// we run on, which are not built with it.
//
// OpenCV: a cv::Mat's atomic reference count orders the release of its buffer on one thread
// after the last use on another, but the sanitizer does not see that count, so it takes the
// release, and the next allocation at the same address, for a race with the last use. Reports
// whose stacks pass through OpenCV's own allocation and release are left out; a race between
// two uses of a buffer in our code is still reported.
// glibc's time-zone set-up is locked inside the C library, where the sanitizer cannot see the
// lock: the library's log and Qt both format local times from different threads.
// GDAL, which OpenCV writes TIFF files through, takes its own mutexes in an order the tool
// dislikes on a single thread.
extern "C" const char* __tsan_default_suppressions() {
  return "race:cv::Mat::release\n"
         "race:cv::Mat::deallocate\n"
         "race:cv::fastMalloc\n"
         "race:cv::fastFree\n"
         "race:tzset_internal\n"
         "deadlock:libgdal.so\n";
}
