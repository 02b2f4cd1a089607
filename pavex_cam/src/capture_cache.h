// The capture cache: the buffers one captured frame lives in, with the size rule they follow.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "capture_mode.h"
#include "pavex/camera_records.h"
#include "pavex/imaging/kernels/colour_views.h"

namespace PAVEX {

// Pixels of a width x height view; 0 when either side is below 1 (a camera without pixels).
inline std::int64_t viewPixels(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 ? std::int64_t{width} * height : 0;
}

// The capture cache holds at most this many bytes; a camera announcing resolutions that need
// more is refused at connect (a 1920 x 1200 camera pair needs about 190 MB).
inline constexpr std::int64_t kMaxCaptureCacheBytes = 4LL << 30;

// What a connection allocates for a gray and a colour resolution, computed in 64 bits so no
// resolution a camera reports can overflow it. The colour buffers are sized for the full
// colour view, which also holds the half view.
struct CaptureCacheSize {
  std::int32_t grayWidth, grayHeight, rgbWidth, rgbHeight;

  std::int64_t grayPixels() const { return viewPixels(grayWidth, grayHeight); }
  std::int64_t colourPixels() const { return viewPixels(rgbWidth, rgbHeight); }
  std::int64_t bytes() const {
    // Gray: depth, brightness, points, plane points. Colour: image, view, view depth,
    // points, plane points, two maps, scratch, hole scratch and the undistortion tables.
    constexpr std::int64_t kGrayBytesPerPixel = 4 + 1 + 12 + 12;
    constexpr std::int64_t kColourBytesPerPixel = 3 + 3 + 4 + 12 + 12 + 8 + 3 + 4 + 8;
    // Up to 2^62 pixels a view: past the limit, stop before the products overflow.
    if (grayPixels() > kMaxCaptureCacheBytes || colourPixels() > kMaxCaptureCacheBytes) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return grayPixels() * kGrayBytesPerPixel + colourPixels() * kColourBytesPerPixel;
  }
};

inline constexpr std::int32_t kDefaultWidth = 1920;
inline constexpr std::int32_t kDefaultHeight = 1200;

// One capture mode's view of the cache: its size, camera and buffers.
struct CaptureView {
  int width, height;
  kernels::PinholeMatrix camera;
  float* depth;
  unsigned char* brightness;  // brightnessChannels bytes a pixel
  int brightnessChannels;
  float* points;
  float* planePoints;
  // 0 for a view without pixels (a colour camera reported below 1 x 1).
  std::size_t pixels() const {
    return width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;
  }
};

// The lookups that turn a received frame into the colour views, built once per connection from
// the calibration. Immutable once built and shared: a frame job being post-processed keeps the
// set it was received with while a reconnection builds the next.
struct ColourLookups {
  kernels::ColourUndistortion undistortion;
  kernels::DepthReprojection halfView;
  kernels::DepthReprojection fullView;
};

// Owns allocation, clearing and release of every buffer of a captured frame, the lookups that
// turn a frame into the colour views, and the raw image buffer. The resolutions it was sized
// for stay after release (the camera's last report).
class CaptureCache {
 public:
  // Where a frame exchange puts its blocks; colour is null for a gray frame.
  struct FrameBlocks {
    float* depth;
    int depthBytes;
    unsigned char* brightness;
    int brightnessBytes;
    unsigned char* colour;
    int colourBytes;
  };

  const CaptureCacheSize& size() const { return size_; }

  // Takes the resolutions and allocates for them, building the colour lookups from
  // `calibration`. Refuses (false, nothing changed) a size above kMaxCaptureCacheBytes.
  bool allocate(const CaptureCacheSize& size, const CameraCalibParam& calibration);
  // Every buffer, lookup and the raw images; the resolutions stay.
  void release();
  // After a failed capture: the gray buffers, and the half colour view's share of the colour
  // view buffers (in the full colour mode about their first quarter).
  void clearAfterFailedCapture();

  FrameBlocks frameBlocks(const CaptureModeView& mode);
  // The lookups of this allocation; null before allocation and for a camera without colour.
  std::shared_ptr<const ColourLookups> lookups() const { return lookups_; }
  // Turns the received blocks into the mode's view: undistortion, halving, depth
  // re-projection.
  void finishFrame(const CaptureModeView& mode);
  // A new frame arrived: the view's points are computed again on their next use.
  void invalidatePoints() { pointsValid_ = false; }
  // A half colour image received on its own, undistorted in place when the lookups exist
  // for its size.
  void undistortHalfImage(unsigned char* image, std::size_t bytes);

  // The mode's view; false while nothing is allocated or when the view has no pixels.
  bool view(const CaptureModeView& mode, const CameraCalibParam& calibration, CaptureView& out);
  // The view's points, computed from its depth once per captured frame.
  const float* points(const CaptureView& view);
  std::uint64_t pointComputations() const { return pointComputationCount_; }

  // A buffer of `bytes` for a raw image set, kept until the next set of another size.
  unsigned char* rawImages(std::size_t bytes);
  // Whether `data` is the raw image buffer and holds at least `bytes`.
  bool holdsRawImages(const unsigned char* data, std::int64_t bytes) const;

 private:
  CaptureCacheSize size_{kDefaultWidth, kDefaultHeight, kDefaultWidth, kDefaultHeight};
  bool allocated_ = false;

  std::vector<float> grayDepth_;
  std::vector<unsigned char> grayBrightness_;
  std::vector<float> grayPoints_;
  std::vector<float> grayPlanePoints_;
  std::vector<unsigned char> colourImage_;  // the received full image of the half mode
  std::vector<unsigned char> colourView_;
  std::vector<float> colourViewDepth_;
  std::vector<float> colourViewPoints_;
  std::vector<float> colourViewPlanePoints_;
  bool pointsValid_ = false;
  std::uint64_t pointComputationCount_ = 0;

  std::vector<float> rgbMapX_;
  std::vector<float> rgbMapY_;
  std::vector<unsigned char> colourScratch_;  // the undistortion steps' work buffer
  std::vector<float> holeScratch_;
  // Built from the calibration at allocation, so a frame costs one pass per view.
  std::shared_ptr<const ColourLookups> lookups_;

  std::vector<unsigned char> rawImageBuffer_;
};

// Bytes of the images a RawImagesParam describes, or -1 when the record is malformed (a
// negative size) or announces more than the library accepts from a peer.
std::int64_t rawImagesTotal(const RawImagesParam& param);

// "YYYY-MM-DD hh:mm:ss,mmm" in UTC+8 whatever the host's zone (22 characters when the
// milliseconds have two digits).
std::string makeTimestamp(std::chrono::system_clock::time_point now);

}  // namespace PAVEX
