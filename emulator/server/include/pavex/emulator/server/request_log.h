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

  // A server that records a request only after replying takes a ticket when the request
  // arrives. Each clear() starts a new era: the client may already be past the next clear() by
  // the time the request is recorded, and must not find it there. Within an era the log keeps
  // the order of arrival, so a request whose reply took longer still comes before the ones its
  // client sent after it.
  struct Ticket {
    std::uint64_t era = 0;
    std::uint64_t arrival = 0;
  };

  Ticket arrive() {
    std::lock_guard<std::mutex> hold(mutex_);
    return {era_, nextArrival_++};
  }

  void record(Request request) { record(std::move(request), arrive()); }

  void record(Request request, Ticket ticket) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (ticket.era != era_) return;
      const auto later = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.arrival > ticket.arrival;
      });
      entries_.insert(later, Entry{ticket.arrival, std::move(request)});
      // Bounded: the earliest arrival goes, which may be the one just recorded.
      if (entries_.size() > capacity_) entries_.pop_front();
    }
    changed_.notify_all();
  }

  std::vector<Request> all() const {
    return matching([](const Request&) { return true; });
  }

  template <typename Predicate>
  std::vector<Request> matching(Predicate matches) const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Request> found;
    for (const auto& entry : entries_) {
      if (matches(entry.request)) found.push_back(entry.request);
    }
    return found;
  }

  template <typename Predicate>
  std::size_t count(Predicate matches) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return countLocked(matches);
  }

  template <typename Predicate>
  std::optional<Request> last(Predicate matches) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = std::find_if(entries_.rbegin(), entries_.rend(),
                                    [&](const Entry& entry) { return matches(entry.request); });
    if (found == entries_.rend()) return std::nullopt;
    return found->request;
  }

  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.clear();
    ++era_;
  }

  // Waits until at least `count` recorded requests match; false on time-out.
  template <typename Predicate>
  bool waitFor(Predicate matches, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return countLocked(matches) >= count; });
  }

 private:
  struct Entry {
    std::uint64_t arrival;
    Request request;
  };

  template <typename Predicate>
  std::size_t countLocked(Predicate matches) const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const Entry& entry) { return matches(entry.request); }));
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Entry> entries_;
  std::uint64_t era_ = 0;
  std::uint64_t nextArrival_ = 0;
};

}  // namespace pavex::emulator::server
