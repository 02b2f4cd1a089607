// A frame job: one frame received for a stream, waiting for its post-processing.
#pragma once

#include <memory>
#include <vector>

#include "capture_cache.h"
#include "pavex/pcamera.h"

struct PCameraFrameJob {
  // The work buffers, sized for the connection's resolutions and reused frame after frame.
  std::vector<float> grayDepth;
  std::vector<unsigned char> grayBrightness;
  std::vector<unsigned char> colourImage;  // the half view's full received image
  std::vector<unsigned char> colourScratch;
  std::vector<float> holeScratch;

  // What the frame received last needs for its post-processing.
  const PAVEX::CaptureModeView* mode = nullptr;
  PAVEX::CaptureCacheSize size{0, 0, 0, 0};
  std::shared_ptr<const PAVEX::ColourLookups> lookups;
  PCameraFrameOutput output{};
  bool received = false;
};

namespace PAVEX {

// The frame job's post-processing: 0, or kOutOfRange when it holds no received frame.
int finishFrameJob(PCameraFrameJob& job);

}  // namespace PAVEX
