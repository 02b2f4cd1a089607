// What the AddressSanitizer builds must know about the libraries the viewer runs on; included
// once by each program that shows a window (the viewer, its window tests).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform plug-in never frees its screen objects. Full stacks are needed to
// see that an allocation came from the plug-in, and not from our code.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
#endif

// ThreadSanitizer's suppressions, for every executable, are in cmake/tsan_suppressions.cpp.
