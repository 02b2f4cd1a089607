/*
 * Fills two lookup maps giving, for each pixel of the undistorted image, the position to sample in
 * the distorted one, with the same intrinsics used on both sides.
 */
#include "pavex/imaging/kernels/undistortion_maps.h"

namespace pavex::imaging::kernels {

void computeUndistortionMaps(const CameraCalibParam& calibration, int width, int height,
                             float* mapX, float* mapY) {
  const float* K = calibration.rgb_camera_intrinsic;
  const float fx = K[0], cx = K[2], fy = K[4], cy = K[5];
  const float* D = calibration.rgb_camera_distortion;
  const float k1 = D[0], k2 = D[1], p1 = D[2], p2 = D[3], k3 = D[4];
  for (int v = 0; v < height; ++v) {
    const float y = (static_cast<float>(v) - cy) / fy;
    for (int u = 0; u < width; ++u) {
      const float x = (static_cast<float>(u) - cx) / fx;
      const float r2 = x * x + y * y;
      // Nested form of 1 + k1 r2 + k2 r2^2 + k3 r2^3. With all five coefficients zero it is 1, and
      // each pixel maps to itself up to rounding.
      const float radial = ((k3 * r2 + k2) * r2 + k1) * r2 + 1;
      const float xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
      const float yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
      const long index = static_cast<long>(v) * width + u;
      mapX[index] = xd * fx + cx;
      mapY[index] = yd * fy + cy;
    }
  }
}

}  // namespace pavex::imaging::kernels
