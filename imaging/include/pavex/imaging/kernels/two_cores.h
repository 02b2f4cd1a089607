// Splits a loop over rows between the calling thread and one persistent worker thread, for
// kernels whose output rows are independent of each other. The two take chunks of rows until
// none is left, so a core that another thread keeps busy simply does fewer of them.
#pragma once

#include <utility>

namespace pavex::imaging::kernels {

using RowRangeFunction = void (*)(const void* context, int begin, int end);

// Runs body(context, begin, end) over consecutive chunks covering [0, count), each chunk once,
// on the calling thread and the worker, and returns when all are done. Runs body(context, 0,
// count) on the calling thread when count is below minimumRows, when another caller is using
// the worker, or when no worker can be started.
void runOnTwoCores(int count, int minimumRows, RowRangeFunction body, const void* context);

// The same for any callable taking (begin, end).
template <typename Body>
void forRowsOnTwoCores(int count, int minimumRows, const Body& body) {
  runOnTwoCores(
      count, minimumRows,
      [](const void* context, int begin, int end) {
        (*static_cast<const Body*>(context))(begin, end);
      },
      &body);
}

}  // namespace pavex::imaging::kernels
