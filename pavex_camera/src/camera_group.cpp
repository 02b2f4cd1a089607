// A camera group: one waiting thread per camera, all released by one request.
#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "pavex/stream.hpp"

namespace pavex {

// An empty set counts as complete, in step with missing(), which then returns no positions.
bool FrameSet::complete() const {
  return std::all_of(frames.begin(), frames.end(),
                     [](const std::optional<Frame>& frame) { return frame.has_value(); });
}

std::vector<std::size_t> FrameSet::missing() const {
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    if (!frames[k]) positions.push_back(k);
  }
  return positions;
}

struct CameraGroup::Members {
  std::vector<std::unique_ptr<Camera>> cameras;
  std::vector<std::thread> threads;

  std::mutex mutex;
  // Both sides wait here: the threads for a request or the stop, capture() for the last answer.
  // Waking a single waiter could pick the wrong one, so each change wakes all.
  std::condition_variable changed;
  std::uint64_t request = 0;  // raised once per capture; each thread answers it once
  std::size_t answered = 0;
  int exposures = 1;
  bool stopping = false;
  FrameSet set;

  void serve(std::size_t index) {
    // Starts equal to request, so a thread that gets here only after the first capture was asked
    // for still sees 1 against 0 and answers it.
    std::uint64_t served = 0;
    for (;;) {
      int count;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopping || request != served; });
        if (stopping) return;
        served = request;
        count = exposures;
      }
      // The camera works without the lock, so the captures of the group overlap. On an exception
      // frame stays empty and the text goes to the same index of errors.
      std::optional<Frame> frame;
      std::string error;
      try {
        frame = cameras[index]->capture(count);
      } catch (const std::exception& failure) {
        error = failure.what();
      }
      std::lock_guard<std::mutex> hold(mutex);
      set.frames[index] = std::move(frame);
      set.errors[index] = std::move(error);
      // Failures count too, because capture() waits until there are as many answers as cameras.
      ++answered;
      changed.notify_all();
    }
  }

  void stop() noexcept {
    {
      // Set under the mutex, so a thread between testing its condition and falling asleep cannot
      // miss it. The lock is released before the joins, since a thread needs it to return.
      std::lock_guard<std::mutex> hold(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
};

CameraGroup::CameraGroup(const std::vector<std::string>& ips)
    : members_(std::make_unique<Members>()) {
  // All cameras are in place before the first thread starts, because serve() reads this vector
  // without the lock.
  for (const std::string& ip : ips) members_->cameras.push_back(std::make_unique<Camera>(ip));
  try {
    for (std::size_t k = 0; k < ips.size(); ++k) {
      members_->threads.emplace_back([this, k] { members_->serve(k); });
    }
  } catch (...) {
    // The destructor does not run for a failed constructor, and destroying a joinable thread would
    // end the program.
    members_->stop();
    throw;
  }
}

CameraGroup::~CameraGroup() { members_->stop(); }

std::size_t CameraGroup::size() const { return members_->cameras.size(); }

Camera& CameraGroup::camera(std::size_t index) {
  if (index >= members_->cameras.size()) {
    throw Error(kOutOfRange, "camera " + std::to_string(index) + " of a group of " +
                                 std::to_string(members_->cameras.size()));
  }
  return *members_->cameras[index];
}

FrameSet CameraGroup::capture(int exposures) {
  if (exposures < 1 || exposures > kMaxExposures) {
    throw Error(kOutOfRange, "a group capture with " + std::to_string(exposures) + " exposures");
  }
  Members& m = *members_;
  std::unique_lock<std::mutex> lock(m.mutex);
  m.set = FrameSet{};
  m.set.frames.resize(m.cameras.size());
  m.set.errors.resize(m.cameras.size());
  m.answered = 0;
  m.exposures = exposures;
  ++m.request;
  m.changed.notify_all();
  // Waiting releases the mutex, which lets the threads take the request. An empty group passes at
  // once.
  m.changed.wait(lock, [&] { return m.answered == m.cameras.size(); });
  FrameSet set = std::move(m.set);
  lock.unlock();

  std::int64_t firstRequest = std::numeric_limits<std::int64_t>::max(), lastRequest = 0;
  std::int64_t firstReceive = std::numeric_limits<std::int64_t>::max(), lastReceive = 0;
  for (const std::optional<Frame>& frame : set.frames) {
    if (!frame) continue;
    firstRequest = std::min(firstRequest, frame->requestedMonotonicNs);
    lastRequest = std::max(lastRequest, frame->requestedMonotonicNs);
    firstReceive = std::min(firstReceive, frame->monotonicNs);
    lastReceive = std::max(lastReceive, frame->monotonicNs);
  }
  // Without any frame the first values are still the maximum and the last ones 0, so the spreads
  // keep their defaults. Requests at 100, 140 and 130 ns give 40; a single frame gives 0.
  if (lastRequest >= firstRequest) {
    set.requestSpreadNs = lastRequest - firstRequest;
    set.receiveSpreadNs = lastReceive - firstReceive;
  }
  return set;
}

}  // namespace pavex
