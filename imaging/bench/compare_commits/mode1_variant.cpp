// One build of the mode-1 kernels behind C entry points named after VARIANT. The kernels'
// sources are compiled once per variant with -Dkernels=kernels_<variant>, so two builds live in
// one process side by side.
#include <cstring>
#include <vector>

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

}  // namespace

// The benchmark's calibration (kernels_bench.cpp) for a width x height colour image.
extern "C" void* PAVEX_JOIN(buildMode1_, VARIANT)(int width, int height) {
  auto* mode1 = new Mode1;
  CameraCalibParam calibration{};
  const float rgbMatrix[9] = {1536, 0, 963, 0, 1536, 598, 0, 0, 1};
  const float distortion[5] = {-0.08f, 0.02f, 0.001f, -0.0008f, 0};
  std::memcpy(calibration.rgb_camera_intrinsic, rgbMatrix, sizeof rgbMatrix);
  std::memcpy(calibration.rgb_camera_distortion, distortion, sizeof distortion);
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<float> mapX(pixels), mapY(pixels);
  computeUndistortionMaps(calibration, width, height, mapX.data(), mapY.data());
  mode1->undistortion.build(mapX.data(), mapY.data(), width, height);
  const PinholeMatrix gray{1440, 1440, 960, 600}, halfColour{768, 768, 481.5f, 299};
  const float rotation[9] = {0.9998f,  -0.0087f, 0.0175f, 0.0089f, 0.9999f,
                             -0.0104f, -0.0174f, 0.0106f, 0.9998f};
  const float translation[3] = {-60, 0.5f, 2};
  mode1->reprojection.build(width, height, gray, halfColour, rotation, translation, width / 2,
                            height / 2);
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
