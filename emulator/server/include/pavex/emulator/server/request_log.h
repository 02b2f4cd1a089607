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

  // A server that records a request while and after serving it takes a ticket when the request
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

  // The request as it ended; it replaces what recordSoFar() gave for the same ticket.
  void record(Request request, Ticket ticket) { put(std::move(request), ticket, true); }

  // The request as received so far, while it is still being served: a server gives it before
  // each reply it sends, so that a client holding a reply finds its request listed. waitFor()
  // waits for requests recorded whole; the other queries list these too.
  void recordSoFar(Request request, Ticket ticket) { put(std::move(request), ticket, false); }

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

  // Waits until at least `count` requests recorded whole match; false on time-out.
  template <typename Predicate>
  bool waitFor(Predicate matches, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout,
                             [&] { return countLocked(matches, /*wholeOnly=*/true) >= count; });
  }

 private:
  struct Entry {
    std::uint64_t arrival;
    Request request;
    bool whole;
  };

  void put(Request request, Ticket ticket, bool whole) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (ticket.era != era_) return;
      const auto place = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.arrival >= ticket.arrival;
      });
      if (place != entries_.end() && place->arrival == ticket.arrival) {
        place->request = std::move(request);
        place->whole = whole;
      } else {
        entries_.insert(place, Entry{ticket.arrival, std::move(request), whole});
        // Bounded: the earliest arrival goes, which may be the one just recorded.
        if (entries_.size() > capacity_) entries_.pop_front();
      }
    }
    changed_.notify_all();
  }

  template <typename Predicate>
  std::size_t countLocked(Predicate matches, bool wholeOnly = false) const {
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(),
        [&](const Entry& entry) { return (entry.whole || !wholeOnly) && matches(entry.request); }));
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Entry> entries_;
  std::uint64_t era_ = 0;
  std::uint64_t nextArrival_ = 0;
};

}  // namespace pavex::emulator::server
