// What each capture mode delivers: the one place that answers, for mode M, which camera the
// view belongs to, its size, its intrinsics and the frame exchanges that fill it.
#pragma once

#include <cstdint>

#include "pavex/camera_records.h"
#include "pavex/imaging/kernels/colour_views.h"
#include "pavex/protocol/command_codes.h"

namespace PAVEX {

namespace kernels = pavex::imaging::kernels;

struct CaptureCacheSize;

// One frame exchange: its code and the lines it logs before, after and when it failed.
struct FrameExchange {
  pavex::protocol::CommandCode code;
  const char* openingText;
  const char* successText;
  const char* failureText;
};

struct CaptureModeView {
  enum Camera { kGrayCamera, kColourCamera };

  int mode;
  Camera camera;
  // The colour resolution and intrinsics divided by this (1 or 2); 1 for the gray camera.
  int divisor;
  FrameExchange frame;     // one exposure
  FrameExchange hdrFrame;  // two or more exposures

  bool colour() const { return camera == kColourCamera; }
  int brightnessChannels() const { return colour() ? 3 : 1; }
  std::int32_t width(const CaptureCacheSize& size) const;
  std::int32_t height(const CaptureCacheSize& size) const;
  // fx, fy, cx, cy of the view's camera.
  kernels::PinholeMatrix pinhole(const CameraCalibParam& calibration) const;
  // The view's camera matrix and distortion as getCalibrationParam reports them (the
  // extrinsic is the identity).
  CalibrationParam calibrationParam(const CameraCalibParam& calibration) const;
};

inline constexpr int kGrayMode = 0;
inline constexpr int kHalfColourMode = 1;
inline constexpr int kFullColourMode = 2;

// The description of `mode`, or nullptr for a value that names no mode.
const CaptureModeView* findCaptureMode(int mode);
// The description of one of the modes above.
const CaptureModeView& knownCaptureMode(int mode);

}  // namespace PAVEX
