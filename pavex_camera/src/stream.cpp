// The stream: a receiving thread and a post-processing thread with two frame jobs between
// them, so frame N+1 crosses the network while frame N is post-processed.
#include "pavex/stream.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "frame_derivation.h"

namespace pavex {

namespace {

// Consecutive failed captures after which the camera counts as lost.
constexpr int kFailuresUntilLost = 3;
// How often a stream that lost its camera tries again while reconnection runs, and how long it
// waits after a failed capture before the next.
constexpr std::chrono::milliseconds kRetryInterval{100};
constexpr std::chrono::milliseconds kRetryAfterFailure{20};

bool shared(const cv::Mat& mat) {
  return mat.u != nullptr && __atomic_load_n(&mat.u->refcount, __ATOMIC_ACQUIRE) > 1;
}

bool isAway(ConnectionState state) {
  return state == ConnectionState::kLost || state == ConnectionState::kReconnecting;
}

struct FrameJobDeleter {
  void operator()(PCameraFrameJob* job) const { destroyPCameraFrameJob(job); }
};
using FrameJob = std::unique_ptr<PCameraFrameJob, FrameJobDeleter>;

}  // namespace

const char* toString(DropPolicy policy) {
  switch (policy) {
    case DropPolicy::kAll:
      return "all";
    case DropPolicy::kLatest:
      return "latest";
    case DropPolicy::kOldest:
      return "oldest";
  }
  return "unknown";
}

DropPolicy parseDropPolicy(const std::string& name) {
  for (DropPolicy policy : {DropPolicy::kAll, DropPolicy::kLatest, DropPolicy::kOldest}) {
    if (name == toString(policy)) return policy;
  }
  throw Error(kOutOfRange, "drop policy \"" + name + "\" (all, latest or oldest)");
}

const char* toString(StreamState state) {
  switch (state) {
    case StreamState::kStreaming:
      return "streaming";
    case StreamState::kCameraLost:
      return "camera lost";
    case StreamState::kResumed:
      return "resumed";
    case StreamState::kStopped:
      return "stopped";
  }
  return "unknown";
}

struct Stream::Pipeline {
  Camera& camera;
  const StreamOptions options;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool draining = false;  // no frame is requested any more; those requested are delivered
  bool receiverDone = false;
  bool ended = false;  // no frame will come any more
  std::optional<Error> endError;
  StreamState state = StreamState::kStreaming;
  StreamStats stats;

  // Two jobs: one being received, one being post-processed.
  FrameJob jobs[2];
  bool jobBusy[2] = {false, false};
  // The frame received last, waiting for the post-processing thread.
  struct Handoff {
    int job;
    Frame frame;
  };
  std::optional<Handoff> handoff;
  // The delivered frames waiting for next(): a ring of queueSize.
  std::vector<Frame> ring;
  std::size_t ringHead = 0;

  // Frames whose buffers the receiving thread reuses (its own; the others hold copies).
  std::vector<Frame> pool;
  std::size_t poolVictim = 0;

  std::thread receiver, finisher;

  Pipeline(Camera& owner, StreamOptions chosen) : camera(owner), options(std::move(chosen)) {
    if (options.queueSize < 1) throw Error(kOutOfRange, "a stream's queue of 0 frames");
    if (options.exposures < 1 || options.exposures > kMaxExposures) {
      throw Error(kOutOfRange, "a stream with " + std::to_string(options.exposures) +
                                   " exposures (1, or 2 to " + std::to_string(kMaxExposures) +
                                   " for HDR)");
    }
    if (!camera.isOpen()) throw Error(kNotConnected, "starting a stream");
    for (FrameJob& job : jobs) {
      job.reset(createPCameraFrameJob());
      if (!job) throw Error(kTransferFailed, "creating a frame job");
    }
    ring.resize(options.queueSize);
    pool.reserve(options.queueSize + 4);
  }

  void report(StreamState next) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (state == next) return;
      state = next;
    }
    tellState(next);
  }

  // The state callback, outside the lock; the state itself is set before.
  void tellState(StreamState next) {
    if (!options.onState) return;
    try {
      options.onState(next);
    } catch (...) {
      // The application's callback may not end the stream's thread.
    }
  }

  // A pool frame nobody else holds, so its buffers are written in place; when every one is
  // held and the pool is full, one of them gets fresh buffers (its holder keeps the old).
  Frame& freeFrame() {
    for (Frame& frame : pool) {
      if (!shared(frame.depth) && !shared(frame.image)) return frame;
    }
    if (pool.size() < pool.capacity()) return pool.emplace_back();
    poolVictim = (poolVictim + 1) % pool.size();
    return pool[poolVictim];
  }

  void receiveLoop() {
    int next = 0;
    int consecutiveFailures = 0;
    bool lost = false;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopping || !jobBusy[next]; });
        if (stopping || draining) break;
        if (options.frameLimit != 0 && stats.captured >= options.frameLimit) break;
        jobBusy[next] = true;
      }
      // While a dropped camera is being reconnected nothing is asked of it: a capture that
      // reached it before its connection is made again would come from outside the session.
      if (camera.reconnectEnabled() && isAway(camera.connectionState())) {
        {
          std::lock_guard<std::mutex> hold(mutex);
          jobBusy[next] = false;
        }
        if (!lost) {
          lost = true;
          report(StreamState::kCameraLost);
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, kRetryInterval, [&] { return stopping || draining; })) break;
        continue;
      }
      Frame& frame = freeFrame();
      int result;
      std::string failure;
      try {
        result = detail::receiveStreamFrame(camera, jobs[next].get(), frame, options.exposures);
      } catch (const Error& error) {
        result = error.code();
        failure = error.what();
      } catch (const std::exception& error) {
        result = kTransferFailed;
        failure = error.what();
      }
      if (result == kOk) {
        consecutiveFailures = 0;
        if (lost) {
          lost = false;
          report(StreamState::kResumed);
        }
        std::unique_lock<std::mutex> lock(mutex);
        ++stats.captured;
        changed.wait(lock, [&] { return stopping || !handoff; });
        if (stopping) {
          ++stats.dropped;
          jobBusy[next] = false;
          break;
        }
        handoff = Handoff{next, frame};
        changed.notify_all();
        next ^= 1;
        continue;
      }
      {
        std::lock_guard<std::mutex> hold(mutex);
        jobBusy[next] = false;
        if (!lost) ++stats.failed;
      }
      if (result == kNotConnected && !camera.isOpen()) {
        end(Error(kNotConnected, "stream: the camera was closed"));
        break;
      }
      if (!lost && (result == kNotConnected || ++consecutiveFailures >= kFailuresUntilLost)) {
        lost = true;
        report(StreamState::kCameraLost);
      }
      if (!lost) {
        // A camera that fails at once is not asked again at once.
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, kRetryAfterFailure, [&] { return stopping || draining; })) {
          break;
        }
        continue;
      }
      {
        if (!camera.reconnectEnabled()) {
          end(failure.empty() ? Error(result, "stream: the camera was lost")
                              : Error(result, "stream: the camera was lost: " + failure));
          break;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, kRetryInterval, [&] { return stopping || draining; })) break;
      }
    }
    std::lock_guard<std::mutex> hold(mutex);
    receiverDone = true;
    changed.notify_all();
  }

  void end(Error error) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      endError = std::move(error);
    }
    report(StreamState::kStopped);
  }

  void finishLoop() {
    for (;;) {
      Handoff taken{0, Frame()};
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopping || receiverDone || handoff; });
        if (!handoff) break;
        if (stopping) {
          ++stats.dropped;
          jobBusy[handoff->job] = false;
          handoff.reset();
          break;
        }
        taken = std::move(*handoff);
        handoff.reset();
        changed.notify_all();
      }
      finishPCameraFrame(jobs[taken.job].get());
      // The camera sends colour as R, G, B; frames hold B, G, R.
      if (taken.frame.image.channels() == 3) {
        cv::cvtColor(taken.frame.image, taken.frame.image, cv::COLOR_RGB2BGR);
      }
      {
        std::lock_guard<std::mutex> hold(mutex);
        jobBusy[taken.job] = false;
        changed.notify_all();
      }
      deliver(std::move(taken.frame));
    }
    // Stopped before next() is woken to say the stream has ended, so a reader that saw the end
    // also sees the state.
    bool stateChanged;
    {
      std::lock_guard<std::mutex> hold(mutex);
      ended = true;
      stateChanged = state != StreamState::kStopped;
      state = StreamState::kStopped;
      changed.notify_all();
    }
    if (stateChanged) tellState(StreamState::kStopped);
  }

  std::size_t queued() const { return static_cast<std::size_t>(stats.queued); }

  void deliver(Frame frame) {
    if (options.onFrame) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (stopping) {
          ++stats.dropped;
          return;
        }
        ++stats.delivered;
      }
      try {
        options.onFrame(frame);
      } catch (...) {
        // What the application's callback throws stays with it.
      }
      return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    const std::size_t capacity = ring.size();
    if (queued() == capacity) {
      switch (options.policy) {
        case DropPolicy::kAll:
          changed.wait(lock, [&] { return stopping || queued() < capacity; });
          if (stopping) {
            ++stats.dropped;
            return;
          }
          break;
        case DropPolicy::kLatest:
          ring[ringHead] = Frame();
          ringHead = (ringHead + 1) % capacity;
          --stats.queued;
          ++stats.dropped;
          break;
        case DropPolicy::kOldest:
          ++stats.dropped;
          return;
      }
    }
    ring[(ringHead + queued()) % capacity] = std::move(frame);
    ++stats.queued;
    changed.notify_all();
  }

  std::optional<Frame> next(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    if (options.onFrame) return std::nullopt;
    changed.wait_for(lock, timeout, [&] { return queued() > 0 || ended; });
    if (queued() > 0) {
      Frame frame = std::move(ring[ringHead]);
      ring[ringHead] = Frame();
      ringHead = (ringHead + 1) % ring.size();
      --stats.queued;
      ++stats.delivered;
      changed.notify_all();
      return frame;
    }
    if (ended && endError) {
      Error error = std::move(*endError);
      endError.reset();
      throw error;
    }
    return std::nullopt;
  }

  void start() {
    receiver = std::thread([this] { receiveLoop(); });
    try {
      finisher = std::thread([this] { finishLoop(); });
    } catch (...) {
      stop();
      throw;
    }
  }

  void requestStop() noexcept {
    {
      std::lock_guard<std::mutex> hold(mutex);
      draining = true;
    }
    changed.notify_all();
  }

  void stop() noexcept {
    {
      std::lock_guard<std::mutex> hold(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (receiver.joinable()) receiver.join();
    if (finisher.joinable()) finisher.join();
    bool announce;
    {
      std::lock_guard<std::mutex> hold(mutex);
      announce = state != StreamState::kStopped;
    }
    if (announce) report(StreamState::kStopped);
  }
};

Stream::Stream(Camera& camera, StreamOptions options)
    : pipeline_(std::make_unique<Pipeline>(camera, std::move(options))) {
  pipeline_->start();
}

Stream::~Stream() { stop(); }

void Stream::stop() noexcept { pipeline_->stop(); }

void Stream::requestStop() noexcept { pipeline_->requestStop(); }

bool Stream::running() const {
  std::lock_guard<std::mutex> hold(pipeline_->mutex);
  return !pipeline_->stopping && !pipeline_->receiverDone &&
         pipeline_->state != StreamState::kStopped;
}

StreamState Stream::state() const {
  std::lock_guard<std::mutex> hold(pipeline_->mutex);
  return pipeline_->state;
}

StreamStats Stream::stats() const {
  std::lock_guard<std::mutex> hold(pipeline_->mutex);
  return pipeline_->stats;
}

std::optional<Frame> Stream::next(std::chrono::milliseconds timeout) {
  return pipeline_->next(timeout);
}

}  // namespace pavex
