// Colour undistortion maps: for each undistorted colour pixel, where its value lies in the
// raw image (pinhole model, radial k1 k2 k3 and tangential p1 p2, no rectification).
#pragma once

#include "pavex/camera_records.h"

namespace pavex::imaging::kernels {

// mapX and mapY hold width * height floats each.
void computeUndistortionMaps(const CameraCalibParam& calibration, int width, int height,
                             float* mapX, float* mapY);

}  // namespace pavex::imaging::kernels
