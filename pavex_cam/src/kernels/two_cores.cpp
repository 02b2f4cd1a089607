/*
 * Splits a loop over rows between the calling thread and one long-lived worker thread.
 * runOnTwoCores keeps short loops on the caller; otherwise run posts the upper half in fields
 * guarded by mutex_, does the lower half itself and waits for serve to clear pending_. The body
 * must therefore tolerate two disjoint ranges running at once.
 */
#include "kernels/two_cores.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace PAVEX::kernels {
namespace {

// One worker for the whole process. Camera objects share it: the first caller takes it, a
// concurrent caller runs its loop alone rather than waiting.
class SecondCore {
 public:
  SecondCore() {
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      // No worker: every loop runs on its caller.
    }
  }

  ~SecondCore() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  SecondCore(const SecondCore&) = delete;
  SecondCore& operator=(const SecondCore&) = delete;

  void run(int count, RowRangeFunction body, const void* context) {
    // Held until run returns, so the single set of job fields belongs to one caller at a time.
    std::unique_lock<std::mutex> user(inUse_, std::try_to_lock);
    if (!user.owns_lock() || !thread_.joinable()) {
      body(context, 0, count);
      return;
    }
    // With count 7 the caller takes rows 0 to 2 and the worker 3 to 6.
    const int split = count / 2;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      body_ = body;
      context_ = context;
      begin_ = split;
      end_ = count;
      pending_ = true;
    }
    wake_.notify_one();
    body(context, 0, split);
    std::unique_lock<std::mutex> lock(mutex_);
    // Returning earlier could leave the worker using a context the caller has already destroyed.
    finished_.wait(lock, [this] { return !pending_; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      if (stopping_) return;
      lock.unlock();
      // Reading the job unlocked works because run changes no field while pending_ is set.
      body_(context_, begin_, end_);
      lock.lock();
      pending_ = false;
      finished_.notify_one();
    }
  }

  std::mutex inUse_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  RowRangeFunction body_ = nullptr;
  const void* context_ = nullptr;
  int begin_ = 0, end_ = 0;
  bool pending_ = false, stopping_ = false;
  std::thread thread_;
};

}  // namespace

void runOnTwoCores(int count, int minimumRows, RowRangeFunction body, const void* context) {
  if (count <= 0) return;
  if (count < minimumRows) {
    body(context, 0, count);
    return;
  }
  static SecondCore secondCore;
  secondCore.run(count, body, context);
}

}  // namespace PAVEX::kernels
