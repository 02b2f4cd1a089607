// pavex::Stream: frames captured continuously from one camera and delivered as they come;
// pavex::CameraGroup: several cameras captured together for one request.
//
// A stream receives the next frame while the frame before is post-processed, so the network
// and the post-processing overlap. Frames go either to a callback, which runs on the stream's
// own delivery thread (while it runs the stream receives the next frame; a slow callback slows
// the stream, nothing is dropped), or into a bounded queue read with next(). A consumer slower
// than the camera meets the queue's policy. Frame buffers come from a pool and are reused once
// every copy of a frame is gone, so a consumer that lets frames go costs no allocation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pavex/camera.hpp"

namespace pavex {

// What a full queue does with a new frame.
enum class DropPolicy {
  kAll,     // "all": the capture waits for room; nothing is dropped
  kLatest,  // "latest": the oldest queued frame is dropped, the new one kept
  kOldest,  // "oldest": the new frame is dropped, the queued ones kept
};
const char* toString(DropPolicy policy);
// "all", "latest" or "oldest"; anything else is Error(kOutOfRange).
DropPolicy parseDropPolicy(const std::string& name);

enum class StreamState {
  kStreaming,   // frames arrive
  kCameraLost,  // captures fail; with reconnection enabled the stream waits for the camera
  kResumed,     // frames arrive again after a loss
  kStopped,     // stopped by stop(), or ended by a loss without reconnection
};
const char* toString(StreamState state);

// Counts since the stream started, read at any time. Once the stream has stopped,
// captured = delivered + dropped + queued.
struct StreamStats {
  std::uint64_t captured = 0;   // frames received from the camera
  std::uint64_t delivered = 0;  // frames handed to the callback or returned by next()
  std::uint64_t dropped = 0;    // frames discarded by the policy, or in flight at stop()
  std::uint64_t failed = 0;     // captures that brought no frame
  std::uint64_t queued = 0;     // frames waiting in the queue now
};

struct StreamOptions {
  std::size_t queueSize = 4;  // 1 or more
  DropPolicy policy = DropPolicy::kLatest;
  int exposures = 1;  // as Camera::capture
  // Stops capturing after this many frames (0: never), so a program that wants N frames asks
  // the camera for no more; the stream then ends once they are delivered or dropped.
  std::uint64_t frameLimit = 0;
  // When set, every frame goes to it on the stream's delivery thread instead of the queue;
  // what it throws is dropped. It must not stop or destroy its stream.
  std::function<void(const Frame&)> onFrame;
  // Hears each change of state, on one of the stream's threads.
  std::function<void(StreamState)> onState;
};

class Stream {
 public:
  // Starts capturing in the camera's capture mode. The camera must outlive the stream; other
  // calls on it (settings) wait between frames. Throws Error(kOutOfRange) for a queue of 0 or
  // exposures outside Camera::capture's, Error(kNotConnected) for a closed camera.
  Stream(Camera& camera, StreamOptions options = {});
  // Stops: frames not yet delivered are dropped, except those in the queue, which next() still
  // returns.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Waits for the current capture to end and stops the stream's threads. Never throws.
  void stop() noexcept;
  // Asks for no more frames and returns at once; safe from any thread. The frames already
  // requested are still delivered (next() returns them, then nullopt), unless stop() or the
  // destructor, which wait for the threads, drop them first.
  void requestStop() noexcept;
  bool running() const;
  StreamState state() const;
  StreamStats stats() const;

  // The oldest queued frame, waiting up to `timeout` for one; nullopt when none came in time or
  // the stream has stopped and its queue is empty. Throws the Error that ended the stream (a
  // camera lost without reconnection) once the queue is empty. With a callback set: nothing.
  std::optional<Frame> next(std::chrono::milliseconds timeout);

 private:
  struct Pipeline;
  std::unique_ptr<Pipeline> pipeline_;
};

// One frame per camera of a group for one request, in the group's order.
struct FrameSet {
  std::vector<std::optional<Frame>> frames;  // empty where that camera brought no frame
  std::vector<std::string> errors;           // "" where it did, else what failed
  // Largest minus smallest request time, and the same for the receive times (monotonic clock,
  // nanoseconds), over the frames that arrived.
  std::int64_t requestSpreadNs = 0;
  std::int64_t receiveSpreadNs = 0;

  bool complete() const;
  // The positions of the cameras that brought no frame.
  std::vector<std::size_t> missing() const;
};

// Several cameras captured together: each camera has a thread of its own, waiting for the
// request, so the requests leave as close together as the host allows. A camera that fails
// leaves its place empty without holding up the others.
class CameraGroup {
 public:
  // Opens every camera; throws Error naming the first address that cannot be opened (the ones
  // opened before are closed again).
  explicit CameraGroup(const std::vector<std::string>& ips);
  ~CameraGroup();
  CameraGroup(const CameraGroup&) = delete;
  CameraGroup& operator=(const CameraGroup&) = delete;

  std::size_t size() const;
  Camera& camera(std::size_t index);
  // One frame from every camera; never throws for a camera's failure (see FrameSet::errors),
  // only Error(kOutOfRange) for exposures outside Camera::capture's.
  FrameSet capture(int exposures = 1);

 private:
  struct Members;
  std::unique_ptr<Members> members_;
};

}  // namespace pavex
