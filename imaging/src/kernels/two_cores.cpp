#include "pavex/imaging/kernels/two_cores.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace pavex::imaging::kernels {
namespace {

// A loop is cut into about this many chunks: fine enough that a core busy with another
// thread (a viewer drawing, the network) holds up the loop by a chunk at most, coarse enough
// that claiming chunks costs nothing measurable.
constexpr int kChunksPerLoop = 16;

// After a loop that came soon after the one before, the worker watches for the next one this
// long before it sleeps: a frame's steps follow each other within microseconds, while waking a
// sleeping thread takes tens of them (about 40 us on a virtual machine), time in which the
// caller works alone. A loop that came after a long pause (one per frame, as in mode 0) is not
// watched after, so such callers pay nothing. It yields while it watches, so a thread with work
// takes the core.
constexpr auto kWatchAfterLoop = std::chrono::microseconds(200);

struct Loop {
  RowRangeFunction body = nullptr;
  const void* context = nullptr;
  int count = 0;
  int chunk = 1;
  std::atomic<int> next{0};

  // Runs chunks until none is left; either thread may take any of them.
  void runChunks() {
    for (;;) {
      const int begin = next.fetch_add(chunk, std::memory_order_relaxed);
      if (begin >= count) return;
      body(context, begin, std::min(begin + chunk, count));
    }
  }
};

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
    std::unique_lock<std::mutex> user(inUse_, std::try_to_lock);
    if (!user.owns_lock() || !thread_.joinable()) {
      body(context, 0, count);
      return;
    }
    Loop loop;
    loop.body = body;
    loop.context = context;
    loop.count = count;
    loop.chunk = std::max(1, count / kChunksPerLoop);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loop_ = &loop;
      workerStarted_ = false;
      offered_.store(true, std::memory_order_release);
    }
    wake_.notify_one();
    loop.runChunks();
    std::unique_lock<std::mutex> lock(mutex_);
    // A worker that has not woken yet is not waited for: the caller did all the chunks.
    if (!workerStarted_) {
      offered_.store(false, std::memory_order_relaxed);
      loop_ = nullptr;
      return;
    }
    finished_.wait(lock, [this] { return loop_ == nullptr; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto offered = [this] { return (loop_ != nullptr && !workerStarted_) || stopping_; };
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastLoopEnd;
    bool loopsFollowEachOther = false;
    for (;;) {
      if (loopsFollowEachOther && !offered()) {
        lock.unlock();
        const auto until = Clock::now() + kWatchAfterLoop;
        while (!offered_.load(std::memory_order_acquire) && Clock::now() < until) {
          std::this_thread::yield();
        }
        lock.lock();
      }
      wake_.wait(lock, offered);
      if (stopping_) return;
      Loop* loop = loop_;
      workerStarted_ = true;
      offered_.store(false, std::memory_order_relaxed);
      lock.unlock();
      loopsFollowEachOther = Clock::now() - lastLoopEnd < kWatchAfterLoop;
      loop->runChunks();
      lastLoopEnd = Clock::now();
      lock.lock();
      loop_ = nullptr;
      finished_.notify_one();
    }
  }

  std::mutex inUse_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  // The loop in progress, until the worker is done with it or the caller took it back.
  Loop* loop_ = nullptr;
  bool workerStarted_ = false;
  bool stopping_ = false;
  // loop_ offered and not yet taken, read by the watching worker without the lock.
  std::atomic<bool> offered_{false};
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

}  // namespace pavex::imaging::kernels
