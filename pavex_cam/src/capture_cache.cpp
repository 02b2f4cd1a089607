// The capture cache: one frame fetched by captureData, copied out by the getters, with
// points and heights computed on first demand.
#include "capture_cache.h"

#include <easylogging++.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "pavex/imaging/kernels/undistortion_maps.h"
#include "pavex/protocol/raw_images.h"
#include "pcamera_impl.h"

namespace PAVEX {

namespace protocol = pavex::protocol;
using protocol::CommandCode;

namespace {

constexpr std::int64_t kTicksPerMillisecond = 10000;  // 100-ns ticks
// Eight hours are 28,800,000 ms. The shift is added to UTC before the calendar split, so the epoch
// itself prints as 1970-01-01 08:00:00.
constexpr std::int64_t kUtcPlus8Ms = 8LL * 3600 * 1000;
// Nine rotation floats followed by three translation floats, 48 bytes on the wire.
constexpr int kStandardPlaneFloats = 12;
// The most a raw image set may announce (a calibration set of five full-resolution images is
// 16 MB); a larger total is a peer's error, never an allocation.
constexpr std::int64_t kMaxRawImageBytes = 256LL << 20;

// Each number marks one outcome in getCameraRawDataOptional: 1 connected, 2 reply unreadable, 3
// rejected, 4 image bytes not received, 5 announced total refused, 6 success.
std::string rawLogLine(int point) {
  char line[96];
  std::snprintf(line, sizeof line, "[SDK] %s %d", "PAVEX::PavexCamera::getCameraRawDataOptional",
                point);
  return line;
}

}  // namespace

std::int64_t rawImagesTotal(const RawImagesParam& param) {
  // Nothing a peer announces can overflow: each product is checked against the limit first.
  const auto total =
      pavex::protocol::rawImagesTotalBytes(param, static_cast<std::uint64_t>(kMaxRawImageBytes));
  // An empty result becomes -1, so callers must test for a negative total before using it as a
  // size. In getCalibFrame the -1 fails the comparison with the bytes needed.
  return total ? static_cast<std::int64_t>(*total) : -1;
}

// Splits the time into whole seconds for the calendar and a millisecond rest. The zone shift is a
// whole number of seconds, so the rest can be taken from the unshifted value. It is padded to two
// digits only: 45 ms ends in ",45" (22 characters) and 345 ms in ",345" (23).
std::string makeTimestamp(std::chrono::system_clock::time_point now) {
  const std::int64_t ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
          now.time_since_epoch())
          .count();
  const std::int64_t milliseconds = ticks / kTicksPerMillisecond;
  const std::time_t seconds = static_cast<std::time_t>((milliseconds + kUtcPlus8Ms) / 1000);
  std::tm calendar{};
  // gmtime_r applies no host zone, which keeps the added eight hours the only shift.
  gmtime_r(&seconds, &calendar);
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d,%02lld", calendar.tm_year + 1900,
                calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                calendar.tm_sec, static_cast<long long>(milliseconds % 1000));
  return text;
}

bool CaptureCache::allocate(const CaptureCacheSize& size, const CameraCalibParam& calibration) {
  // Tested before any member is written, so a refused size leaves the earlier buffers, lookups and
  // resolutions in use. For resolutions past the limit bytes() returns the largest int64, which
  // also ends here.
  if (size.bytes() > kMaxCaptureCacheBytes) {
    LOG(ERROR) << "capture cache of " << size.bytes() << " bytes for gray " << size.grayWidth << "x"
               << size.grayHeight << " and colour " << size.rgbWidth << "x" << size.rgbHeight
               << " exceeds the limit of " << kMaxCaptureCacheBytes;
    return false;
  }
  size_ = size;
  // One size rule for allocation, receive, kernels and getters: every buffer holds exactly
  // its view's width x height pixels; the colour-view buffers hold the full view, of which
  // the half view uses the first (W/2) x (H/2) pixels.
  const auto grayPixels = static_cast<std::size_t>(size.grayPixels());
  // A colour camera reported as 0 or negative gives 0 pixels, so the colour buffers below become
  // empty while the gray ones are still allocated.
  const auto rgbPixels = static_cast<std::size_t>(size.colourPixels());
  grayDepth_.assign(grayPixels, 0.0f);
  grayBrightness_.assign(grayPixels, 0);
  grayPoints_.assign(3 * grayPixels, 0.0f);
  grayPlanePoints_.assign(3 * grayPixels, 0.0f);
  colourImage_.assign(rgbPixels * 3, 0);
  colourView_.assign(rgbPixels * 3, 0);
  colourViewDepth_.assign(rgbPixels, 0.0f);
  colourViewPoints_.assign(3 * rgbPixels, 0.0f);
  colourViewPlanePoints_.assign(3 * rgbPixels, 0.0f);
  rgbMapX_.assign(rgbPixels, 0.0f);
  rgbMapY_.assign(rgbPixels, 0.0f);
  colourScratch_.assign(rgbPixels * 3, 0);
  holeScratch_.assign(rgbPixels, 0.0f);
  pointsValid_ = false;
  allocated_ = true;
  // Dropped before the early return below, so a camera without colour pixels cannot keep the
  // lookups of an earlier connection. A holder of the shared pointer keeps its own set alive.
  lookups_.reset();
  if (rgbPixels == 0) return true;

  // Fills both maps, which the undistortion build below reads; the order of the two calls matters.
  kernels::computeUndistortionMaps(calibration, size.rgbWidth, size.rgbHeight, rgbMapX_.data(),
                                   rgbMapY_.data());
  auto lookups = std::make_shared<ColourLookups>();
  lookups->undistortion.build(rgbMapX_.data(), rgbMapY_.data(), size.rgbWidth, size.rgbHeight);
  const CaptureModeView& gray = knownCaptureMode(kGrayMode);
  // Both re-projections start from the same gray camera and differ in the target camera and size:
  // for a 1920 x 1200 colour camera, 960 x 600 for the half view and 1920 x 1200 for the full one.
  for (const int colourMode : {kHalfColourMode, kFullColourMode}) {
    const CaptureModeView& mode = knownCaptureMode(colourMode);
    kernels::DepthReprojection& reprojection =
        colourMode == kHalfColourMode ? lookups->halfView : lookups->fullView;
    reprojection.build(size.grayWidth, size.grayHeight, gray.pinhole(calibration),
                       mode.pinhole(calibration), calibration.rotation_matrix,
                       calibration.translation_matrix, mode.width(size), mode.height(size));
  }
  // Published only when complete; from here on the set is reachable only as const.
  lookups_ = std::move(lookups);
  return true;
}

// Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
// Pointers handed out earlier, through a CaptureView or as raw image data, dangle after this call.
void CaptureCache::release() {
  for (auto* buffer :
       {&grayDepth_, &grayPoints_, &grayPlanePoints_, &colourViewDepth_, &colourViewPoints_,
        &colourViewPlanePoints_, &rgbMapX_, &rgbMapY_, &holeScratch_}) {
    std::vector<float>().swap(*buffer);
  }
  for (auto* buffer :
       {&grayBrightness_, &colourImage_, &colourView_, &colourScratch_, &rawImageBuffer_}) {
    std::vector<unsigned char>().swap(*buffer);
  }
  lookups_.reset();
  pointsValid_ = false;
  // From here view() answers false, which keeps the getters away from the emptied buffers.
  allocated_ = false;
}

void CaptureCache::clearAfterFailedCapture() {
  std::fill(grayDepth_.begin(), grayDepth_.end(), 0.0f);
  std::fill(grayBrightness_.begin(), grayBrightness_.end(), 0);
  const CaptureModeView& half = knownCaptureMode(kHalfColourMode);
  const auto halfPixels =
      static_cast<std::size_t>(viewPixels(half.width(size_), half.height(size_)));
  // The resolutions outlive release(), so halfPixels can be larger than an emptied buffer; the
  // minimum keeps the fill inside it. At 1920 x 1200 the half view has 576,000 pixels, so
  // 1,728,000 of the 6,912,000 colour bytes are cleared.
  std::fill_n(colourView_.begin(), std::min(colourView_.size(), halfPixels * 3), 0);
  std::fill_n(colourViewDepth_.begin(), std::min(colourViewDepth_.size(), halfPixels), 0.0f);
}

// Hands out pointers into the cache, valid until the next allocate() or release(). colourBytes is
// the size of colourImage_ in both colour modes, which fits because colourView_ is allocated with
// the same size. For a gray frame the null pointer, not the byte count, says that there is no
// colour block.
CaptureCache::FrameBlocks CaptureCache::frameBlocks(const CaptureModeView& mode) {
  // The half mode receives the full colour image and makes its view from it; the full mode
  // receives straight into its view.
  unsigned char* colour = nullptr;
  if (mode.colour()) colour = mode.divisor == 1 ? colourView_.data() : colourImage_.data();
  return {grayDepth_.data(),
          static_cast<int>(grayDepth_.size() * sizeof(float)),
          grayBrightness_.data(),
          static_cast<int>(grayBrightness_.size()),
          colour,
          static_cast<int>(colourImage_.size())};
}

// Expects the blocks of a frame received through frameBlocks() for the same mode, since the mode
// decides which buffer holds the raw colour image. A gray frame is already its own view and needs
// no step here.
void CaptureCache::finishFrame(const CaptureModeView& mode) {
  if (!mode.colour() || !lookups_) return;
  if (mode.divisor == 1) {
    // Works in place on the view, with colourScratch_ as the work buffer. Running it twice on one
    // frame would undistort the image twice.
    lookups_->undistortion.undistort(colourView_.data(), colourScratch_.data());
    lookups_->fullView.apply(grayDepth_.data(), colourViewDepth_.data(), holeScratch_.data());
    return;
  }
  LOG(INFO) << "out_width: " << mode.width(size_);
  LOG(INFO) << "out_height: " << mode.height(size_);
  // The full image is only a step on the way to the half view: it is never written undistorted.
  lookups_->undistortion.undistortAndHalve(colourImage_.data(), colourView_.data());
  LOG(INFO) << "resizeRGBImageToHalf DONE";
  lookups_->halfView.apply(grayDepth_.data(), colourViewDepth_.data(), holeScratch_.data());
}

void CaptureCache::undistortHalfImage(unsigned char* image, std::size_t bytes) {
  // The lookups exist from allocation on; before it there is nothing to undistort with.
  if (lookups_ && lookups_->undistortion.halfImageBytes() == bytes) {
    lookups_->undistortion.undistortHalf(image, colourScratch_.data());
  }
}

// Fills `out` with borrowed pointers, valid until the next allocate() or release(). The half and
// full colour modes share the same buffers and differ in size and camera, so a view describes the
// data only for the mode the frame was captured in.
bool CaptureCache::view(const CaptureModeView& mode, const CameraCalibParam& calibration,
                        CaptureView& out) {
  if (!allocated_) return false;
  if (mode.colour()) {
    out = {mode.width(size_),        mode.height(size_),           mode.pinhole(calibration),
           colourViewDepth_.data(),  colourView_.data(),           mode.brightnessChannels(),
           colourViewPoints_.data(), colourViewPlanePoints_.data()};
  } else {
    out = {mode.width(size_),  mode.height(size_),     mode.pinhole(calibration),
           grayDepth_.data(),  grayBrightness_.data(), mode.brightnessChannels(),
           grayPoints_.data(), grayPlanePoints_.data()};
  }
  // A view without pixels (no colour camera) has nothing to deliver and no buffers to read.
  return out.pixels() > 0;
}

// The first call after invalidatePoints() computes into the view's own buffer and later calls
// return it unchanged. A point cloud followed by a height map of the same frame therefore costs
// one computation.
const float* CaptureCache::points(const CaptureView& view) {
  if (!pointsValid_) {
    kernels::depthMapToPoints(view.depth, view.width, view.height, view.camera, view.points);
    pointsValid_ = true;
    ++pointComputationCount_;
  }
  return view.points;
}

unsigned char* CaptureCache::rawImages(std::size_t bytes) {
  if (bytes != rawImageBuffer_.size()) {
    // Frees the old block before asking for the new one, so two image sets are never held
    // together. A set of the same size keeps its buffer, and its old contents until they are
    // overwritten.
    std::vector<unsigned char>().swap(rawImageBuffer_);
    rawImageBuffer_.resize(bytes);
  }
  return rawImageBuffer_.data();
}

bool CaptureCache::holdsRawImages(const unsigned char* data, std::int64_t bytes) const {
  // The null test matters because an empty vector may itself return null from data(), which would
  // otherwise match. Only the start of the buffer is accepted, not a pointer into it.
  return data != nullptr && data == rawImageBuffer_.data() && bytes >= 0 &&
         static_cast<std::uint64_t>(bytes) <= rawImageBuffer_.size();
}

// Fetches one frame into the cache, marks the points stale, writes the time and returns the frame
// status. The early returns leave `timestamp` untouched.
int PCameraImpl::captureData(int exposureCount, char* timestamp) {
  LOG(INFO) << "KsCaptureData: " << exposureCount;
  // The cache exists only while connected: never write into released buffers.
  if (!connected) return 1;
  // No frame is fetched for a value that names no mode.
  if (const CaptureModeView* mode = findCaptureMode(captureMode)) {
    CaptureView view;
    // The view serves only as a test here: a colour mode without colour pixels is refused before a
    // frame is requested.
    if (mode->colour() && !captureCache.view(*mode, calibration, view)) {
      LOG(ERROR) << "the colour view of capture mode " << captureMode << " has no pixels";
      return kTransferFailed;
    }
    // Two or more exposures select the HDR exchange; 1, 0 and negative counts select the single
    // frame.
    const FrameExchange& frame = exposureCount >= 2 ? mode->hdrFrame : mode->frame;
    if (fetchFrame(*mode, frame) != kOk) {
      LOG(ERROR) << frame.failureText;
      // A failed exchange may have filled part of the buffers, so they are cleared rather than
      // left with a mix of two frames.
      initCaptureData();
      return 1;
    }
  }
  captureCache.invalidatePoints();

  const std::string now = makeTimestamp(std::chrono::system_clock::now());
  // Copies 22 or 23 characters depending on the milliseconds, so the caller's buffer needs room
  // for 23, and for a terminator if it adds one.
  std::memcpy(timestamp, now.data(), now.size());  // no terminating zero
  int status = 0;
  if (getFrameStatus(status) != 0) LOG(INFO) << "KsGetFrameStatus Failed!";
  LOG(INFO) << "Frame Status: " << status;
  return status;
}

int PCameraImpl::initCaptureData() {
  LOG(INFO) << "Capture error, init memory. ";
  captureCache.clearAfterFailedCapture();
  return 0;
}

// The value is received into a local and handed over in the success callback, so `status` keeps
// the caller's value when the exchange does not succeed. A transfer failure gets its own code;
// other results pass through.
int PCameraImpl::getFrameStatus(int& status) {
  int received = 0;
  CommandOperation operation{CommandCode::kGetFrameStatus, true};
  operation.payload = [&](PayloadChannel& channel) {
    if (!channel.receiveValue(received)) return false;
    LOG(INFO) << "Frame Status: " << received;
    return true;
  };
  operation.onSuccess = [&] { status = received; };
  const int result = exchange(operation);
  return result == kTransferFailed ? kFrameStatusFailed : result;
}

// False for a mode value that names no mode, for a cache that is not allocated and for a view
// without pixels, so the getters need no further test before copying.
bool PCameraImpl::currentView(CaptureView& view) {
  const CaptureModeView* mode = findCaptureMode(captureMode);
  return mode != nullptr && captureCache.view(*mode, calibration, view);
}

// Converts a caller's depth map with the current mode's camera, leaving the cached points alone.
// `depth` must hold width x height floats of that view and `points` three times as many;
// testCalibBoardAccuracy compares the sizes before it calls this.
int PCameraImpl::depthMapToPoints(const float* depth, float* points) {
  if (!connected) return kNotConnected;
  CaptureView view;
  if (!currentView(view)) return kTransferFailed;
  kernels::depthMapToPoints(depth, view.width, view.height, view.camera, points);
  return kOk;
}

int PCameraImpl::getDepthDataFloat(float* depth) {
  LOG(INFO) << "KsGetDepthDataFloat:";
  if (!connected) return kNotConnected;
  LOG(INFO) << "Trans Depth:";
  CaptureView view;
  if (!currentView(view)) return kTransferFailed;
  // The caller's buffer must hold one float for each pixel of the current mode's view: 9,216,000
  // bytes at 1920 x 1200, a quarter of that in the half mode.
  std::memcpy(depth, view.depth, view.pixels() * sizeof(float));
  LOG(INFO) << "Get Depth!";
  return kOk;
}

int PCameraImpl::getBrightnessData(unsigned char* brightness) {
  LOG(INFO) << "KsGetBrightnessData:";
  if (!connected) return kNotConnected;
  LOG(INFO) << "Trans Brightness:";
  CaptureView view;
  if (!currentView(view)) return kTransferFailed;
  // The byte count follows the mode's channels, so a buffer sized for a gray view is too small for
  // a colour view of the same resolution.
  std::memcpy(brightness, view.brightness, view.pixels() * view.brightnessChannels);
  LOG(INFO) << "Get Brightness!";
  return kOk;
}

int PCameraImpl::getPointcloudData(float* points) {
  LOG(INFO) << "KsGetPointcloudData:";
  if (!connected) return kNotConnected;
  CaptureView view;
  if (!currentView(view)) return kTransferFailed;
  std::memcpy(points, captureCache.points(view), view.pixels() * 3 * sizeof(float));
  LOG(INFO) << "Get Pointcloud!";
  return kOk;
}

// Takes the cached points, transforms them into the plane's frame and keeps the third coordinate
// as the height.
int PCameraImpl::writeHeights(const float* rotation, const float* translation, float* heights) {
  LOG(INFO) << "Transform Pointcloud:";
  CaptureView view;
  if (!currentView(view)) return kTransferFailed;
  const float* points = captureCache.points(view);
  // The result goes to planePoints and not over the points, which stay valid for the next call
  // with another transform.
  kernels::transformPointCloud(points, view.pixels(), rotation, translation, view.planePoints);
  for (std::size_t i = 0; i < view.pixels(); ++i) {
    // A pixel without depth gets 0 instead of the height the transform would give its point. A NaN
    // depth fails the comparison too and also yields 0.
    heights[i] = view.depth[i] > 0 ? view.planePoints[3 * i + 2] : 0.0f;
  }
  LOG(INFO) << "Get Height Map!";
  return kOk;
}

int PCameraImpl::getHeightMapData(float* heights) {
  LOG(INFO) << "KsGetHeightMapData:";
  if (!connected) return kNotConnected;
  // The plane is read anew on each call, so a changed plane setting takes effect without a new
  // capture.
  SystemConfigParam system{};
  if (getSystemConfigParam(system) != kOk) {
    LOG(ERROR) << "Get Param Error;";
    return kTransferFailed;
  }
  return writeHeights(system.plane_rotation, system.plane_translation, heights);
}

int PCameraImpl::getHeightMapDataBaseParam(float* rotation, float* translation, float* heights) {
  LOG(INFO) << "KsGetHeightMapDataBaseParam:";
  if (!connected) return kNotConnected;
  return writeHeights(rotation, translation, heights);
}

int PCameraImpl::getStandardPlaneParam(float* rotation, float* translation) {
  float plane[kStandardPlaneFloats];
  bool received = false;
  CommandOperation operation{CommandCode::kGetStandardPlaneParam, false};
  operation.logOpening = [] { LOG(INFO) << "KsGetStandardPlaneParam: "; };
  operation.payload = [&](PayloadChannel& channel) {
    LOG(INFO) << "token checked ok";
    LOG(INFO) << "receiving buffer, param_buf_size=" << sizeof plane;
    received = channel.receive(plane, sizeof plane);
    LOG(INFO) << "plane param received";
    return received;
  };
  operation.onRejected = [] { LOG(INFO) << "Get plane param rejected"; };
  operation.onSuccess = [&] {
    // `plane` starts uninitialised, so it is copied only if all 48 bytes arrived. Otherwise the
    // caller's arrays stay as they were.
    if (received) {
      std::memcpy(rotation, plane, 9 * sizeof(float));
      std::memcpy(translation, plane + 9, 3 * sizeof(float));
    }
    LOG(INFO) << "Get plane param success";
  };
  return exchange(operation);
}

// On success `data` points into the cache, which keeps ownership: the caller must not free it, and
// must copy what it needs before the next image set or a release, as getCalibFrame does with
// clone().
int PCameraImpl::getCameraRawDataOptional(int option, unsigned char*& data, RawImagesParam& param) {
  RawImagesParam received{};
  CommandOperation operation{CommandCode::kGetCameraRawDataOptional, false};
  operation.onConnected = [] { LOG(INFO) << rawLogLine(1); };
  operation.payload = [&](PayloadChannel& channel) {
    const std::int32_t wireOption = option;
    channel.sendValue(wireOption);
    if (!channel.receiveValue(received)) return false;
    const std::int64_t total = rawImagesTotal(received);
    // The receive call takes a 32-bit length, so the total must fit one before the cast below. A
    // malformed or oversized record is refused here, before anything is allocated for it.
    if (total < 0 || total > std::numeric_limits<std::int32_t>::max()) {
      LOG(ERROR) << rawLogLine(5) << " announced image set too large";
      return false;
    }
    unsigned char* images = captureCache.rawImages(static_cast<std::size_t>(total));
    // Both outputs are set before the image bytes arrive, so after a failed receive they describe
    // a buffer that is not completely filled. Only the return value tells whether the images can
    // be used.
    param = received;
    data = images;
    if (!channel.receive(images, static_cast<std::int32_t>(total))) {
      LOG(ERROR) << rawLogLine(4);
      return false;
    }
    return true;
  };
  operation.onReplyUnreadable = [] { LOG(ERROR) << rawLogLine(2); };
  operation.onRejected = [] { LOG(ERROR) << rawLogLine(3); };
  operation.onSuccess = [] { LOG(INFO) << rawLogLine(6); };
  const int result = exchange(operation);
  return result;
}

}  // namespace PAVEX
