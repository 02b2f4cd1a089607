// The colour camera's lens as the emulator renders through it.
#pragma once

#include "pavex/emulator/synthetic_scene.h"

namespace pavex::emulator {

// The colour camera's centre in gray-camera coordinates, -R^T T, from the rotation R
// (row-major) and translation T that map a gray-camera point into the colour camera.
inline Vec3 colourCameraCentre(const float* R, const float* T) {
  return {-(R[0] * T[0] + R[3] * T[1] + R[6] * T[2]), -(R[1] * T[0] + R[4] * T[1] + R[7] * T[2]),
          -(R[2] * T[0] + R[5] * T[1] + R[8] * T[2])};
}

// Undistorted normalised coordinates of a distorted normalised point under the radial
// (k1, k2, k3) and tangential (p1, p2) model, k in the order k1, k2, p1, p2, k3
// (fixed-point iteration; converges for the mild distortion of real lenses).
inline void undistortNormalised(double xd, double yd, const float* k, double& x, double& y) {
  x = xd;
  y = yd;
  for (int i = 0; i < 20; ++i) {
    const double r2 = x * x + y * y;
    const double radial = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
    const double dx = 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
    const double dy = k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
    x = (xd - dx) / radial;
    y = (yd - dy) / radial;
  }
}

}  // namespace pavex::emulator
