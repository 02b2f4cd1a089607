// One function on a thread of its own, its result handed to the GUI thread, which looks for it
// with a timer: every hand-over between the threads goes through std::future.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <future>

namespace pavex::viewer {

template <typename Result>
class BackgroundCall {
 public:
  // `onDone` runs on the GUI thread with the result; `owner` keeps the timer.
  BackgroundCall(QObject* owner, std::function<void(Result)> onDone)
      : timer_(new QTimer(owner)), onDone_(std::move(onDone)) {
    timer_->setInterval(kPollMs);
    QObject::connect(timer_, &QTimer::timeout, [this] { collect(); });
  }
  // Waits for a call still running: its function must end soon (cancel it first).
  ~BackgroundCall() { wait(); }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  bool isRunning() const { return future_.valid(); }
  void start(std::function<Result()> work) {
    future_ = std::async(std::launch::async, std::move(work));
    timer_->start();
  }
  void wait() {
    if (future_.valid()) future_.wait();
  }

 private:
  static constexpr int kPollMs = 20;

  void collect() {
    if (!future_.valid() ||
        future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return;
    }
    timer_->stop();
    Result result = future_.get();
    onDone_(std::move(result));
  }

  QTimer* timer_;
  std::function<void(Result)> onDone_;
  std::future<Result> future_;
};

}  // namespace pavex::viewer
