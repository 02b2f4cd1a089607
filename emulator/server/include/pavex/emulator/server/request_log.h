// What an emulated camera was asked, in order, for tests to check: bounded, so a
// long-running camera keeps only the most recent requests.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pavex::emulator::server {

template <typename Request>
class RequestLog {
 public:
  explicit RequestLog(std::size_t capacity) : capacity_(capacity) {}

  // Each clear() starts a new era. A server that records a request only after replying takes
  // the era when the request arrives: its client may already be past the next clear() by the
  // time the request is recorded, and must not find it there.
  using Era = std::uint64_t;

  Era era() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return era_;
  }

  void record(Request request) { record(std::move(request), era()); }

  void record(Request request, Era arrivedIn) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (arrivedIn != era_) return;
      if (requests_.size() >= capacity_) requests_.pop_front();
      requests_.push_back(std::move(request));
    }
    changed_.notify_all();
  }

  std::vector<Request> all() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return {requests_.begin(), requests_.end()};
  }

  template <typename Predicate>
  std::vector<Request> matching(Predicate matches) const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Request> found;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found), matches);
    return found;
  }

  template <typename Predicate>
  std::size_t count(Predicate matches) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), matches));
  }

  template <typename Predicate>
  std::optional<Request> last(Predicate matches) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = std::find_if(requests_.rbegin(), requests_.rend(), matches);
    if (found == requests_.rend()) return std::nullopt;
    return *found;
  }

  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.clear();
    ++era_;
  }

  // Waits until at least `count` recorded requests match; false on time-out.
  template <typename Predicate>
  bool waitFor(Predicate matches, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] {
      return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), matches)) >=
             count;
    });
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Request> requests_;
  Era era_ = 0;
};

}  // namespace pavex::emulator::server
