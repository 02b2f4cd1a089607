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
#include <cstdint>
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

class Frame;
class Camera;
namespace detail {
void prepareFrame(Frame& frame, CaptureMode mode, int rows, int columns, int channels);
struct CameraAccess;
}  // namespace detail

// What a frame needs to derive its points and heights without the camera: the pinhole of its
// view and the camera's standard plane at capture time.
struct FrameGeometry {
  float fx = 0, fy = 0, cx = 0, cy = 0;
  bool hasStandardPlane = false;
  std::array<float, 9> planeRotation{};  // row-major
  std::array<float, 3> planeTranslation{};
};

// One capture. depth and image are filled by the capture; points and the height map are
// derived from depth on their first use (and kept), so a capture costs only what is read.
// Copies share their pixels, as cv::Mat copies do, and what was derived. A frame may be read
// from several threads.
class Frame {
 public:
  Frame();

  CaptureMode mode = CaptureMode::kGray;
  cv::Mat depth;  // CV_32FC1, millimetres, 0 where there is no depth
  cv::Mat image;  // CV_8UC1 in the gray mode, CV_8UC3 in B, G, R order in the colour modes
  // When the host received the frame, on its system clock: nanoseconds since the Unix epoch
  // (UTC), and the same as ISO 8601 text in UTC, "2026-12-16T01:44:02.068Z".
  std::int64_t timestampNs = 0;
  std::string timestamp;
  // The same moment on the host's monotonic clock (std::chrono::steady_clock, nanoseconds),
  // and when the capture was requested on that clock: their difference is the frame's latency.
  std::int64_t monotonicNs = 0;
  std::int64_t requestedMonotonicNs = 0;
  // The number of this frame among the frames its camera object captured, from 1: a gap in a
  // stream's frames is a frame the stream dropped.
  std::uint64_t sequence = 0;
  int status = 0;  // the camera's frame status, whatever it is
  FrameGeometry geometry;

  // CV_32FC3: x, y, z in millimetres per pixel, (0, 0, 0) where there is no depth.
  const cv::Mat& points() const;
  // CV_32FC1: heights above the camera's standard plane, 0 where there is no depth. Throws
  // Error when the camera did not give its standard plane.
  const cv::Mat& heightMap() const;
  // For frames made outside a camera (files, tests): derived data given as it is.
  void setPoints(cv::Mat points);
  void setHeightMap(cv::Mat heights);

 private:
  friend void detail::prepareFrame(Frame&, CaptureMode, int, int, int);
  struct Derived;
  std::shared_ptr<Derived> derived_;
};

// One step of an HDR capture: exposure in microseconds and the projector's LED current.
struct HdrStep {
  int exposure = 0;
  int ledCurrent = 0;
  bool operator==(const HdrStep& other) const {
    return exposure == other.exposure && ledCurrent == other.ledCurrent;
  }
};
// The most exposures one HDR frame takes.
inline constexpr int kMaxExposures = 5;

struct Pose {
  std::array<float, 9> rotation{};  // row-major
  std::array<float, 3> translation{};
};

enum class ConnectionState { kConnected, kLost, kReconnecting, kReconnected };
const char* toString(ConnectionState state);

// After a drop the camera reconnects, waiting initialDelay before the first attempt and
// multiplying the wait by `factor` after each failed one, up to maxDelay. enableReconnect
// refuses a policy whose initialDelay is not above 0, whose maxDelay is below it, or whose
// factor is not a finite number of at least 1.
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

  // Local state: never waits for a call in progress (a reply observer may ask).
  CaptureMode captureMode() const;
  void setCaptureMode(CaptureMode mode);
  // The view size of the current capture mode.
  cv::Size captureResolution() const;

  // One frame with its buffers sized for the capture mode now in force: 1 exposure, or 2 up
  // to kMaxExposures for an HDR frame (anything else is kOutOfRange, nothing sent). Only the
  // mode's frame exchange reaches the camera. A frame the camera marks with a status of its own
  // is returned with that status; Error(kCaptureFailed) means no frame arrived.
  Frame capture(int exposures = 1);
  // The same into `frame`, for a capture loop: its buffers are written in place when they have
  // the right size and type and nobody else holds them (a copy of the cv::Mat, a region of it),
  // and are replaced otherwise, so a frame handed on earlier is never overwritten. On an error
  // `frame` may hold a part of the new frame.
  void capture(Frame& frame, int exposures = 1);

  // Settings, as the settings table (pavex/settings.hpp) describes them. A value outside its
  // range, NaN or an infinity is kOutOfRange and nothing is sent; every setting made through
  // the camera is sent again after a reconnection. On a closed camera: kNotConnected.
  std::string getSetting(const std::string& name) const;
  void setSetting(const std::string& name, const std::string& text);
  // A scalar setting (float, int or on/off as 1/0) as a number.
  double settingValue(const std::string& name) const;
  void setSettingValue(const std::string& name, double value);

  // Typed forms of the table's settings.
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
  bool depthFilter() const;
  void setDepthFilter(bool use);
  float depthFilterThreshold() const;
  void setDepthFilterThreshold(float millimetres);
  bool radiusFilter() const;
  void setRadiusFilter(bool use);
  float radiusFilterRadius() const;
  void setRadiusFilterRadius(float millimetres);
  int radiusFilterMinPoints() const;
  void setRadiusFilterMinPoints(int points);
  std::vector<HdrStep> hdr() const;
  void setHdr(const std::vector<HdrStep>& steps);

  // Device facts.
  std::string firmwareVersion() const;
  std::string productInfo() const;
  std::string macAddress() const;
  float temperature() const;
  cv::Size grayResolution() const;
  cv::Size rgbResolution() const;
  PAVEX::CalibrationParam calibration() const;
  // The camera's standard plane (heights are measured above it), read once per connection.
  Pose standardPlane() const;
  // The plane a program stores in the camera as its external standard plane.
  Pose externalStandardPlane() const;
  void setExternalStandardPlane(const Pose& plane);
  Pose poseGrayToRgb(const Pose& pose) const;
  Pose poseRgbToGray(const Pose& pose) const;

  // Turns on reconnection after a drop; `onState` hears every change of state (may be empty).
  void enableReconnect(ReconnectPolicy policy, StateCallback onState);
  bool reconnectEnabled() const;
  // The state reported last: kConnected after open, kLost and kReconnecting while a dropped
  // camera is away, kReconnected once it is back. Never waits.
  ConnectionState connectionState() const;

  // Hears every accepted exchange with the camera (the heartbeat excepted) on the thread that
  // made the call, while this camera is busy: it must not call this camera, and what it throws
  // is dropped. Empty clears it; once cleared, it runs no more. Blocks are copied only while an
  // observer is set.
  void setReplyObserver(ReplyObserver observer);
  // What the camera answered while this connection was made (calibration, resolutions), so
  // that an observer set after open() still learns them. Empty when not connected.
  std::vector<Reply> connectionReplies() const;

  // The interface underneath, for what this layer does not cover (raw calibration records,
  // the board check). Calls made through it are not serialised with this object's.
  PAVEX::PCamera& pcamera();

 private:
  friend struct detail::CameraAccess;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pavex
