// Built into every executable of a ThreadSanitizer build.
//
// OpenCV is not built with the sanitizer. A cv::Mat's atomic reference count orders the release
// of its buffer on one thread after the last use on another thread, but the sanitizer does not
// see that count, so it takes the release, and the next allocation at the same address, for a
// race with the last use. Reports whose stacks pass through OpenCV's own allocation and release
// are left out; a race between two uses of a buffer in our code is still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:cv::Mat::release\n"
         "race:cv::Mat::deallocate\n"
         "race:cv::fastMalloc\n"
         "race:cv::fastFree\n";
}
