// The viewer's camera worker: one thread that owns the pavex::Camera, runs every call on it
// (connection, settings) and, while live, takes the frames of a pavex::Stream. The GUI thread never
// waits for the camera.
//
// Threads: the public functions are for the GUI thread. Signals are emitted on the GUI thread,
// which collects what the worker and the camera's reconnection thread delivered. Tasks given to
// post() run on the worker thread; their continuations run on the GUI thread, and only while this
// object exists.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "pavex/camera.hpp"

namespace pavex::viewer {

struct LiveFrame {
  pavex::Frame frame;
  std::uint64_t number = 0;    // 1 for the first frame of a connection
  double captureMs = 0;        // from the request of this frame to its arrival
  double framesPerSecond = 0;  // over the last frames captured
  std::uint64_t dropped = 0;   // frames the GUI was too slow for, this connection
};

// Whether the worker thread is still running; it may outlive its FrameSource while a camera
// call finishes, so the status is shared.
class WorkerStatus {
 public:
  WorkerStatus();
  bool finished() const;
  // True once the thread has finished, false when `bound` passed first (the bound only keeps a
  // stuck caller from hanging; nothing depends on its length).
  bool waitFinished(std::chrono::milliseconds bound) const;

 private:
  friend class FrameSource;
  void markFinished();
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class FrameSource : public QObject {
  Q_OBJECT

 public:
  // Delay before the first reconnection attempt and its upper bound, for the SDK's policy.
  static pavex::ReconnectPolicy defaultReconnectPolicy();

  explicit FrameSource(QObject* parent = nullptr,
                       pavex::ReconnectPolicy policy = defaultReconnectPolicy());
  // Asks the worker to stop and returns at once: a capture in progress ends on the worker,
  // which then disconnects and finishes.
  ~FrameSource() override;

  // Opens a camera (closing the previous one) in `mode`; connected() or connectFailed() follows.
  void connectTo(const QString& ip, pavex::CaptureMode mode);
  void disconnectCamera();
  void setCaptureMode(pavex::CaptureMode mode);
  void setLive(bool live);
  bool isLive() const;
  bool isConnected() const;

  // Runs `work` on the worker with the open camera, between two captures; the function it
  // returns (may be empty) runs on the GUI thread afterwards. Without an open camera `work`
  // is not run and `notConnected` (may be empty) runs on the GUI thread instead.
  using Continuation = std::function<void()>;
  void post(std::function<Continuation(pavex::Camera&)> work, Continuation notConnected = {});

  // Records what the camera sends into `folder`, which `pavex_emulator camera --replay` serves;
  // recordingStarted() or recordingStopped() with the error follows.
  void startRecording(const QString& folder);
  // Ends the recording and writes its manifest; recordingStopped() follows.
  void stopRecording();

  // The newest frame; frameArrived() says when it changed. Its pixels are never written into
  // while a copy of it is held (the stream reuses only buffers nobody holds).
  LiveFrame latestFrame() const;
  WorkerStatus status() const;

  // Waits, up to `bound`, for every worker of the process to finish: for a program's exit.
  static bool waitForAllWorkers(std::chrono::milliseconds bound);

 signals:
  void connected(const QString& ip, const QString& product);
  void connectFailed(const QString& message);
  void disconnected();
  // "connected", "lost", "reconnecting" or "reconnected", as the SDK reports them.
  void connectionStateChanged(const QString& state);
  void frameArrived();
  void captureFailed(const QString& message);
  void modeChanged(pavex::CaptureMode mode);
  void recordingStarted(const QString& folder);
  // `error` is empty when the recording was written whole.
  void recordingStopped(const QString& folder, qulonglong frames, const QString& error);

 private:
  // Runs on the GUI thread what the worker and the reconnection delivered.
  void drain();

  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pavex::viewer

Q_DECLARE_METATYPE(pavex::CaptureMode)
