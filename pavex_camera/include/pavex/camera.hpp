// pavex::Camera: a safe C++ layer over the PAVEX::PCamera interface.
//
// It owns its PCamera (disconnected and destroyed with the object), reports failures as
// pavex::Error with the interface's result code, and hands out frames whose buffers are sized
// for the capture mode at capture time. Unlike the slot interface it throws by design.
//
// Threads: one Camera may be used from several threads; calls are serialised. The state
// callback of the reconnection policy runs on the camera's own reconnection thread.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavex/pcamera.h"

namespace pavex {

// Result codes of the interface (see pavex/pcamera.h), and the ones this layer adds.
enum ResultCode : int {
  kOk = 0,
  kTransferFailed = -1,
  kDeclined = -2,
  kRejected = -3,
  kNotConnected = -4,
  kFrameStatusFailed = -5,
  kBadGrayResolution = -6,
  kOutOfRange = -7,
  // captureData could not fetch the frame.
  kCaptureFailed = 1,
};

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& what);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// 0: gray view at the gray resolution; 1: colour view at half the colour resolution;
// 2: colour view at the full colour resolution.
enum class CaptureMode : int { kGray = 0, kHalfColour = 1, kFullColour = 2 };

struct Frame {
  CaptureMode mode = CaptureMode::kGray;
  cv::Mat depth;      // CV_32FC1, millimetres, 0 where there is no depth
  cv::Mat image;      // CV_8UC1 in the gray mode, CV_8UC3 in B, G, R order in the colour modes
  cv::Mat points;     // CV_32FC3, x, y, z per pixel
  cv::Mat heightMap;  // CV_32FC1, heights above the camera's standard plane
  std::string timestamp;
  int status = 0;  // the camera's frame status
};

struct Pose {
  std::array<float, 9> rotation{};  // row-major
  std::array<float, 3> translation{};
};

enum class ConnectionState { kConnected, kLost, kReconnecting, kReconnected };
const char* toString(ConnectionState state);

// After a drop the camera reconnects, waiting initialDelay before the first attempt and
// multiplying the wait by `factor` after each failed one, up to maxDelay.
struct ReconnectPolicy {
  std::chrono::milliseconds initialDelay{100};
  std::chrono::milliseconds maxDelay{5000};
  double factor = 2.0;
};

// A block the camera sent, valid only while the observer that hears it runs.
struct ReplyBlock {
  const unsigned char* data;
  std::size_t size;
};

// One accepted exchange: the command code and the blocks the camera sent, kept.
struct Reply {
  int commandCode = 0;
  std::vector<std::vector<unsigned char>> blocks;
};

class Camera {
 public:
  using StateCallback = std::function<void(ConnectionState)>;
  using ReplyObserver = std::function<void(int commandCode, const std::vector<ReplyBlock>& blocks)>;

  Camera();
  // Connects; throws Error when the camera cannot be reached or refuses.
  explicit Camera(const std::string& ip);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  void open(const std::string& ip);
  // Disconnects; harmless when not connected. Never throws.
  void close() noexcept;
  bool isOpen() const;
  std::string ip() const;

  CaptureMode captureMode() const;
  void setCaptureMode(CaptureMode mode);
  // The view size of the current capture mode.
  cv::Size captureResolution() const;

  // One frame with its buffers sized for the capture mode now in force. exposures >= 2 takes
  // an HDR frame.
  Frame capture(int exposures = 1);
  // The same into `frame`, for a capture loop: its buffers are written in place when they have
  // the right size and type and nobody else holds them (a copy of the cv::Mat, a region of it),
  // and are replaced otherwise, so a frame handed on earlier is never overwritten. On an error
  // `frame` may hold a part of the new frame.
  void capture(Frame& frame, int exposures = 1);

  // Settings. Values set here are applied again after a reconnection.
  float exposure() const;
  void setExposure(float value);
  float gain() const;
  void setGain(float value);
  float gamma() const;
  void setGamma(float value);
  float rgbExposure() const;
  void setRgbExposure(float value);
  float rgbGain() const;
  void setRgbGain(float value);
  bool rgbAutoExposure() const;
  void setRgbAutoExposure(bool use);
  float confidence() const;
  void setConfidence(float value);
  int ledCurrent() const;
  void setLedCurrent(int value);
  int smoothing() const;
  void setSmoothing(int value);

  // Device facts.
  std::string firmwareVersion() const;
  std::string productInfo() const;
  std::string macAddress() const;
  float temperature() const;
  cv::Size grayResolution() const;
  cv::Size rgbResolution() const;
  PAVEX::CalibrationParam calibration() const;
  Pose poseGrayToRgb(const Pose& pose) const;
  Pose poseRgbToGray(const Pose& pose) const;

  // Turns on reconnection after a drop; `onState` hears every change of state (may be empty).
  void enableReconnect(ReconnectPolicy policy, StateCallback onState);

  // Hears every accepted exchange with the camera (the heartbeat excepted) on the thread that
  // made the call, while this camera is busy: it must not call this camera, and what it throws
  // is dropped. Empty clears it; once cleared, it runs no more. Blocks are copied only while an
  // observer is set.
  void setReplyObserver(ReplyObserver observer);
  // What the camera answered while this connection was made (calibration, resolutions), so
  // that an observer set after open() still learns them. Empty when not connected.
  std::vector<Reply> connectionReplies() const;

  // The interface underneath, for what this layer does not cover.
  PAVEX::PCamera& pcamera();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pavex
