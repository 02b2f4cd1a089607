#include "frame_source.h"

#include <QTimer>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pavex/recording/recorder.h"
#include "pavex/stream.hpp"

namespace pavex::viewer {
namespace {

// After a stream failed the worker waits this long before starting the next, so a camera that
// fails at once does not make it spin; a task or a stop request ends the wait.
constexpr std::chrono::milliseconds kRetryAfterFailure{200};
// How long the worker waits for a frame before it looks at its tasks again.
constexpr std::chrono::milliseconds kFramePoll{20};
// How often the GUI thread collects what the worker delivered: well under a frame's time.
constexpr int kDeliveryPollMs = 10;
// The frame rate is taken over this many frames.
constexpr std::size_t kRateWindowFrames = 10;

// Every worker of the process, so that a program can let them disconnect before it exits.
struct WorkerCount {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
};
// Never destroyed: a worker may still be leaving when the program's statics go.
WorkerCount& workerCount() {
  static WorkerCount* count = new WorkerCount;
  return *count;
}

}  // namespace

struct WorkerStatus::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool finished = false;
};

WorkerStatus::WorkerStatus() : shared_(std::make_shared<Shared>()) {}

bool WorkerStatus::finished() const {
  std::lock_guard<std::mutex> hold(shared_->mutex);
  return shared_->finished;
}

bool WorkerStatus::waitFinished(std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_for(lock, bound, [&] { return shared_->finished; });
}

void WorkerStatus::markFinished() {
  std::lock_guard<std::mutex> hold(shared_->mutex);
  shared_->finished = true;
  shared_->changed.notify_all();
}

struct FrameSource::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool live = false;
  bool connected = false;
  // False between a reported drop and the reconnection: no capture is attempted meanwhile.
  bool linkUp = false;
  // Null once the FrameSource is gone; what is delivered to it is dropped from then on.
  FrameSource* receiver = nullptr;
  std::vector<std::function<void(FrameSource&)>> outbox;
  LiveFrame latest;
  bool frameNoticePending = false;
  WorkerStatus status;
  pavex::ReconnectPolicy policy;

  // Worker thread only. The recorder observes the camera and the stream captures from it, so
  // they go first. The stream keeps one frame queued and drops the older one when the GUI is
  // slower than the camera; its pool reuses a frame's buffers once the GUI let go of it.
  std::shared_ptr<pavex::Camera> camera;
  std::unique_ptr<pavex::recording::Recorder> recorder;
  // Replaced only by the worker, under the mutex, so that the GUI thread can ask it to stop.
  std::unique_ptr<pavex::Stream> stream;
  std::deque<std::chrono::steady_clock::time_point> frameTimes;
  std::uint64_t framesThisConnection = 0;
  std::uint64_t droppedByEarlierStreams = 0;  // this connection's, before the current stream

  // Runs `call` on the GUI thread with the FrameSource, if it still exists then. The GUI
  // thread collects these itself (FrameSource::drain) rather than through Qt's event queue,
  // so every hand-over between threads is under this mutex.
  void deliver(std::function<void(FrameSource&)> call) {
    std::lock_guard<std::mutex> hold(mutex);
    if (receiver == nullptr) return;
    outbox.push_back(std::move(call));
  }

  void enqueue(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      tasks.push_back(std::move(task));
    }
    wake.notify_all();
  }

  bool canCapture() const { return live && linkUp; }

  static void run(const std::shared_ptr<Shared>& self) {
    std::unique_lock<std::mutex> lock(self->mutex);
    while (true) {
      if (self->stream && (self->stopping || !self->canCapture())) {
        lock.unlock();
        self->stopStream();
        lock.lock();
        continue;
      }
      self->wake.wait(lock,
                      [&] { return self->stopping || !self->tasks.empty() || self->canCapture(); });
      if (self->stopping) break;
      if (!self->tasks.empty()) {
        std::function<void()> task = std::move(self->tasks.front());
        self->tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      lock.unlock();
      const bool captured = self->takeFrame();
      lock.lock();
      if (!captured) {
        self->wake.wait_for(lock, kRetryAfterFailure,
                            [&] { return self->stopping || !self->tasks.empty(); });
      }
    }
    self->tasks.clear();
    lock.unlock();
    self->stopStream();
    self->finishRecording();
    // Disconnecting may wait for the network; it happens here, never on the GUI thread.
    self->camera.reset();
    self->status.markFinished();
    WorkerCount& count = workerCount();
    // Under the lock: once it is released this thread touches nothing shared any more.
    std::lock_guard<std::mutex> hold(count.mutex);
    --count.running;
    count.changed.notify_all();
  }

  // Worker thread: stops the stream; its dropped frames stay counted for this connection.
  void stopStream() {
    std::unique_ptr<pavex::Stream> stopped;
    {
      std::lock_guard<std::mutex> hold(mutex);
      stopped = std::move(stream);
    }
    if (!stopped) return;
    stopped->stop();
    droppedByEarlierStreams += stopped->stats().dropped;
  }

  // Worker thread: starts the stream when there is none, and takes its next frame if one comes
  // soon. False when the stream could not start or ended with an error.
  bool takeFrame() {
    if (!stream) {
      try {
        pavex::StreamOptions options;
        options.queueSize = 1;
        options.policy = pavex::DropPolicy::kLatest;
        auto started = std::make_unique<pavex::Stream>(*camera, options);
        std::lock_guard<std::mutex> hold(mutex);
        stream = std::move(started);
        // Stopping may have been asked for while it started.
        if (stopping) stream->requestStop();
      } catch (const std::exception& error) {
        const QString message = QString::fromStdString(error.what());
        deliver([message](FrameSource& source) { emit source.captureFailed(message); });
        return false;
      }
    }
    {
      // The GUI has not taken the frame before: the stream's queue keeps the newest and counts
      // the others as dropped, and their points are never computed.
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait_for(lock, kFramePoll,
                    [&] { return stopping || !tasks.empty() || !frameNoticePending; });
      if (frameNoticePending) return true;
    }
    std::optional<pavex::Frame> next;
    try {
      next = stream->next(kFramePoll);
      if (!next && !stream->running()) throw pavex::Error(pavex::kCaptureFailed, "live view");
    } catch (const std::exception& error) {
      stopStream();
      const QString message = QString::fromStdString(error.what());
      deliver([message](FrameSource& source) { emit source.captureFailed(message); });
      return false;
    }
    if (!next) return true;  // none yet: the worker looks at its tasks first
    pavex::Frame& frame = *next;
    try {
      // The cloud and the read-out need the points: derived here, off the GUI thread.
      frame.points();
    } catch (const std::exception& error) {
      const QString message = QString::fromStdString(error.what());
      deliver([message](FrameSource& source) { emit source.captureFailed(message); });
      return true;
    }
    const auto finished = std::chrono::steady_clock::now();
    frameTimes.push_back(finished);
    if (frameTimes.size() > kRateWindowFrames) frameTimes.pop_front();
    double rate = 0;
    if (frameTimes.size() >= 2) {
      const std::chrono::duration<double> span = frameTimes.back() - frameTimes.front();
      if (span.count() > 0) rate = static_cast<double>(frameTimes.size() - 1) / span.count();
    }
    const std::uint64_t dropped = droppedByEarlierStreams + stream->stats().dropped;
    bool notify = false;
    {
      std::lock_guard<std::mutex> hold(mutex);
      latest.frame = std::move(frame);
      latest.number = ++framesThisConnection;
      latest.captureMs =
          static_cast<double>(latest.frame.monotonicNs - latest.frame.requestedMonotonicNs) / 1e6;
      latest.framesPerSecond = rate;
      latest.dropped = dropped;
      notify = !frameNoticePending;
      frameNoticePending = true;
    }
    // One notice at a time: a GUI that is slower than the camera skips frames, never queues them.
    if (notify) deliver([](FrameSource& source) { emit source.frameArrived(); });
    return true;
  }

  // Worker thread: the camera's state changes arrive on its reconnection thread.
  void openCamera(const std::string& ip, pavex::CaptureMode mode,
                  const std::weak_ptr<Shared>& weakSelf) {
    closeCamera();
    try {
      auto opened = std::make_shared<pavex::Camera>(ip);
      opened->setCaptureMode(mode);
      opened->enableReconnect(policy, [weakSelf](pavex::ConnectionState state) {
        if (auto self = weakSelf.lock()) self->onConnectionState(state);
      });
      const QString product = QString::fromStdString(opened->productInfo());
      camera = std::move(opened);
      {
        std::lock_guard<std::mutex> hold(mutex);
        connected = true;
        linkUp = true;
      }
      const QString address = QString::fromStdString(ip);
      deliver([address, product, mode](FrameSource& source) {
        emit source.connected(address, product);
        emit source.modeChanged(mode);
        emit source.connectionStateChanged(
            QString::fromLatin1(pavex::toString(pavex::ConnectionState::kConnected)));
      });
    } catch (const std::exception& error) {
      const QString message = QString::fromStdString(error.what());
      deliver([message](FrameSource& source) { emit source.connectFailed(message); });
    }
  }

  void finishRecording() {
    if (!recorder) return;
    const QString folder = QString::fromStdString(recorder->folder().string());
    QString error;
    try {
      recorder->finish();
    } catch (const std::exception& failure) {
      error = QString::fromStdString(failure.what());
    }
    const auto frames = static_cast<qulonglong>(recorder->framesRecorded());
    recorder.reset();
    deliver([folder, frames, error](FrameSource& source) {
      emit source.recordingStopped(folder, frames, error);
    });
  }

  void startRecording(const std::string& folder) {
    finishRecording();
    const QString name = QString::fromStdString(folder);
    if (!camera) {
      deliver([name](FrameSource& source) {
        emit source.recordingStopped(name, 0, QStringLiteral("not connected to a camera"));
      });
      return;
    }
    try {
      auto started = std::make_unique<pavex::recording::Recorder>(folder);
      started->start(*camera);
      recorder = std::move(started);
      deliver([name](FrameSource& source) { emit source.recordingStarted(name); });
    } catch (const std::exception& failure) {
      const QString error = QString::fromStdString(failure.what());
      deliver([name, error](FrameSource& source) { emit source.recordingStopped(name, 0, error); });
    }
  }

  void closeCamera() {
    if (!camera) return;
    finishRecording();
    {
      std::lock_guard<std::mutex> hold(mutex);
      connected = false;
      linkUp = false;
    }
    stopStream();
    camera.reset();
    frameTimes.clear();
    framesThisConnection = 0;
    droppedByEarlierStreams = 0;
    deliver([](FrameSource& source) { emit source.disconnected(); });
  }

  void onConnectionState(pavex::ConnectionState state) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (state == pavex::ConnectionState::kLost) linkUp = false;
      if (state == pavex::ConnectionState::kReconnected) linkUp = connected;
    }
    wake.notify_all();
    const QString text = QString::fromLatin1(pavex::toString(state));
    deliver([text](FrameSource& source) { emit source.connectionStateChanged(text); });
  }
};

pavex::ReconnectPolicy FrameSource::defaultReconnectPolicy() {
  return {std::chrono::milliseconds(100), std::chrono::milliseconds(2000), 2.0};
}

FrameSource::FrameSource(QObject* parent, pavex::ReconnectPolicy policy)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  qRegisterMetaType<pavex::CaptureMode>();
  shared_->receiver = this;
  shared_->policy = policy;
  auto* poll = new QTimer(this);
  connect(poll, &QTimer::timeout, this, &FrameSource::drain);
  poll->start(kDeliveryPollMs);
  {
    WorkerCount& count = workerCount();
    std::lock_guard<std::mutex> hold(count.mutex);
    ++count.running;
  }
  std::thread([shared = shared_] { Shared::run(shared); }).detach();
}

FrameSource::~FrameSource() {
  {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    shared_->stopping = true;
    // No frame is asked for once the window is gone; the worker waits for the stream.
    if (shared_->stream) shared_->stream->requestStop();
    shared_->receiver = nullptr;
    shared_->outbox.clear();
  }
  shared_->wake.notify_all();
}

void FrameSource::drain() {
  std::vector<std::function<void(FrameSource&)>> delivered;
  {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    delivered.swap(shared_->outbox);
  }
  for (const auto& call : delivered) call(*this);
}

void FrameSource::connectTo(const QString& ip, pavex::CaptureMode mode) {
  std::weak_ptr<Shared> weakSelf = shared_;
  shared_->enqueue([shared = shared_.get(), ip = ip.toStdString(), mode, weakSelf] {
    shared->openCamera(ip, mode, weakSelf);
  });
}

void FrameSource::startRecording(const QString& folder) {
  shared_->enqueue(
      [shared = shared_.get(), folder = folder.toStdString()] { shared->startRecording(folder); });
}

void FrameSource::stopRecording() {
  shared_->enqueue([shared = shared_.get()] { shared->finishRecording(); });
}

void FrameSource::disconnectCamera() {
  shared_->enqueue([shared = shared_.get()] { shared->closeCamera(); });
}

void FrameSource::setCaptureMode(pavex::CaptureMode mode) {
  // The mode is announced once the worker has switched, before its next frame.
  shared_->enqueue([shared = shared_.get(), mode] {
    if (!shared->camera) return;
    // No frame of the old mode may follow the announcement: the stream starts again after it.
    shared->stopStream();
    try {
      shared->camera->setCaptureMode(mode);
      shared->deliver([mode](FrameSource& source) { emit source.modeChanged(mode); });
    } catch (const std::exception& error) {
      const QString message = QString::fromStdString(error.what());
      shared->deliver([message](FrameSource& source) { emit source.captureFailed(message); });
    }
  });
}

void FrameSource::setLive(bool live) {
  {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    shared_->live = live;
  }
  shared_->wake.notify_all();
}

bool FrameSource::isLive() const {
  std::lock_guard<std::mutex> hold(shared_->mutex);
  return shared_->live;
}

bool FrameSource::isConnected() const {
  std::lock_guard<std::mutex> hold(shared_->mutex);
  return shared_->connected;
}

void FrameSource::post(std::function<Continuation(pavex::Camera&)> work,
                       Continuation notConnected) {
  shared_->enqueue(
      [shared = shared_.get(), work = std::move(work), notConnected = std::move(notConnected)] {
        Continuation then = notConnected;
        if (shared->camera) then = work(*shared->camera);
        if (then) shared->deliver([then](FrameSource&) { then(); });
      });
}

LiveFrame FrameSource::latestFrame() const {
  LiveFrame live;
  {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    shared_->frameNoticePending = false;
    live = shared_->latest;
  }
  shared_->wake.notify_all();  // the worker may take the next frame
  return live;
}

WorkerStatus FrameSource::status() const { return shared_->status; }

bool FrameSource::waitForAllWorkers(std::chrono::milliseconds bound) {
  WorkerCount& count = workerCount();
  std::unique_lock<std::mutex> lock(count.mutex);
  return count.changed.wait_for(lock, bound, [&] { return count.running == 0; });
}

}  // namespace pavex::viewer
