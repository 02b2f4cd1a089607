// Frame jobs: captureData split in two, so that a stream receives the next frame while the one
// before is post-processed on another thread.
#include <easylogging++.h>

#include "frame_job.h"
#include "pcamera_impl.h"

namespace PAVEX {

namespace {

// Sizes a work buffer; the same size keeps the buffer, so steady streaming allocates nothing.
template <typename T>
T* sized(std::vector<T>& buffer, std::int64_t count) {
  buffer.resize(static_cast<std::size_t>(count));
  return buffer.data();
}

}  // namespace

int PCameraImpl::receiveFrameJob(PCameraFrameJob& job, int exposureCount,
                                 const PCameraFrameOutput& output, int& status) {
  // Cleared first so that each early return below leaves a job finishFrameJob refuses, not one
  // still marked with the previous frame.
  job.received = false;
  if (!connected) return kNotConnected;
  const CaptureModeView* mode = findCaptureMode(captureMode);
  if (mode == nullptr) return kOutOfRange;
  const CaptureCacheSize& size = captureCache.size();
  const std::int32_t width = mode->width(size), height = mode->height(size);
  const std::int64_t viewPixelCount = viewPixels(width, height);
  if (output.depth == nullptr || output.image == nullptr || viewPixelCount == 0 ||
      output.width != width || output.height != height ||
      output.channels != mode->brightnessChannels()) {
    LOG(ERROR) << "a frame job's output of " << output.width << "x" << output.height << "x"
               << output.channels << " for a view of " << width << "x" << height << "x"
               << mode->brightnessChannels();
    return kOutOfRange;
  }
  // A colour job takes a share of this pointer, which keeps the tables alive until finishFrameJob
  // has used them, whatever the cache does meanwhile.
  const std::shared_ptr<const ColourLookups> lookups = captureCache.lookups();
  if (mode->colour() && !lookups) return kOutOfRange;

  const std::int64_t grayPixels = size.grayPixels();
  const std::int64_t colourBytes = size.colourPixels() * 3;
  CaptureCache::FrameBlocks blocks{};
  if (mode->colour()) {
    blocks.depth = sized(job.grayDepth, grayPixels);
    blocks.brightness = sized(job.grayBrightness, grayPixels);
    // With divisor 1 the camera's image lands in the caller's buffer and is later undistorted in
    // place; otherwise the full image waits in the job to be halved into the output.
    blocks.colour = mode->divisor == 1 ? output.image : sized(job.colourImage, colourBytes);
    // Sized here because finishFrameJob takes data() from both scratch buffers without checking
    // their length.
    sized(job.colourScratch, colourBytes);
    sized(job.holeScratch, viewPixelCount);
  } else {
    blocks.depth = output.depth;
    blocks.brightness = output.image;
  }
  // With 4-byte floats, 1000000 gray pixels ask for 4000000 bytes of depth and 1000000 of
  // brightness.
  blocks.depthBytes = static_cast<int>(grayPixels * static_cast<std::int64_t>(sizeof(float)));
  blocks.brightnessBytes = static_cast<int>(grayPixels);
  blocks.colourBytes = static_cast<int>(colourBytes);

  const FrameExchange& frame = exposureCount >= 2 ? mode->hdrFrame : mode->frame;
  // The empty callback leaves out the cache's finishFrame; for a job, that work waits for
  // finishFrameJob.
  if (fetchFrame(frame, blocks, [] {}) != kOk) {
    LOG(ERROR) << frame.failureText;
    return 1;
  }
  int received = 0;
  // A failed status query is only logged: the blocks have arrived, so the frame is kept, and
  // status gets 0 unless the call wrote something else.
  if (getFrameStatus(received) != 0) LOG(INFO) << "KsGetFrameStatus Failed!";
  status = received;
  job.mode = mode;
  job.size = size;
  job.lookups = mode->colour() ? lookups : nullptr;
  job.output = output;
  job.received = true;
  return kOk;
}

int finishFrameJob(PCameraFrameJob& job) {
  if (!job.received) return kOutOfRange;
  // Cleared before the work, so a second call for the same frame returns kOutOfRange and cannot
  // undistort the caller's image twice.
  job.received = false;
  const CaptureModeView& mode = *job.mode;
  if (!mode.colour()) return kOk;
  const ColourLookups& lookups = *job.lookups;
  if (mode.divisor == 1) {
    lookups.undistortion.undistort(job.output.image, job.colourScratch.data());
    lookups.fullView.apply(job.grayDepth.data(), job.output.depth, job.holeScratch.data());
    return kOk;
  }
  lookups.undistortion.undistortAndHalve(job.colourImage.data(), job.output.image);
  lookups.halfView.apply(job.grayDepth.data(), job.output.depth, job.holeScratch.data());
  return kOk;
}

}  // namespace PAVEX
