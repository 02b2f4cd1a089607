// One build of the mode-1 kernels behind C entry points named after VARIANT. The kernels'
// sources are compiled once per variant with -Dkernels=kernels_<variant>, so two builds live in
// one process side by side.
#include <cstring>
#include <vector>

#include "../mode1_scene.h"
#include "pavex/imaging/kernels/colour_views.h"
#include "pavex/imaging/kernels/undistortion_maps.h"

#define PAVEX_JOIN2(a, b) a##b
#define PAVEX_JOIN(a, b) PAVEX_JOIN2(a, b)

namespace {

using namespace pavex::imaging::kernels;

struct Mode1 {
  ColourUndistortion undistortion;
  DepthReprojection reprojection;
};

PinholeMatrix pinhole(const float (&camera)[4]) {
  return {camera[0], camera[1], camera[2], camera[3]};
}

}  // namespace

// The benchmarks' calibration for a width x height colour image.
extern "C" void* PAVEX_JOIN(buildMode1_, VARIANT)(int width, int height) {
  using namespace pavex::imaging::bench;
  auto* mode1 = new Mode1;
  CameraCalibParam calibration{};
  const float rgbMatrix[9] = {
      kColourCamera[0], 0, kColourCamera[2], 0, kColourCamera[1], kColourCamera[3], 0, 0, 1};
  std::memcpy(calibration.rgb_camera_intrinsic, rgbMatrix, sizeof rgbMatrix);
  std::memcpy(calibration.rgb_camera_distortion, kColourDistortion, sizeof kColourDistortion);
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<float> mapX(pixels), mapY(pixels);
  computeUndistortionMaps(calibration, width, height, mapX.data(), mapY.data());
  mode1->undistortion.build(mapX.data(), mapY.data(), width, height);
  mode1->reprojection.build(width, height, pinhole(kGrayCamera), pinhole(kHalfColourCamera),
                            kRotation, kTranslation, width / 2, height / 2);
  return mode1;
}

// steps: 1 undistort and halve, 2 re-project with hole filling, 3 both.
extern "C" void PAVEX_JOIN(runMode1_, VARIANT)(void* built, const unsigned char* colour,
                                               unsigned char* half, const float* depth, float* view,
                                               float* holeScratch, int steps) {
  auto* mode1 = static_cast<Mode1*>(built);
  if (steps & 1) mode1->undistortion.undistortAndHalve(colour, half);
  if (steps & 2) mode1->reprojection.apply(depth, view, holeScratch);
}

extern "C" void PAVEX_JOIN(freeMode1_, VARIANT)(void* built) { delete static_cast<Mode1*>(built); }
