// Capture mode and pose transforms: local state only, no lock, no log.
#include "pavex_camera.h"

namespace PAVEX {

int PavexCamera::setCaptureMode(int mode) {
  captureMode = mode;
  return kOk;
}

int PavexCamera::getCaptureMode(int* mode) {
  *mode = captureMode;
  return kOk;
}

int PavexCamera::getBrightnessChannels(int* channels) {
  if (captureMode == 0) *channels = 1;
  if (captureMode == 1 || captureMode == 2) *channels = 3;
  return kOk;
}

int PavexCamera::getCaptureResolution(int* width, int* height) {
  switch (captureMode) {
    case 0:
      *width = grayWidth;
      *height = grayHeight;
      return kOk;
    case 1:
      *width = halfRgbWidth;
      *height = halfRgbHeight;
      return kOk;
    case 2:
      *width = rgbWidth;
      *height = rgbHeight;
      return kOk;
    default:
      return kTransferFailed;
  }
}

// Both transforms compute into locals first, so an output may be the same array as an input.
int PavexCamera::transformPoseGrayToRGB(const float* rotation, const float* translation,
                                        float* rotationOut, float* translationOut) {
  const float* R = calibration.rotation_matrix;
  const float* T = calibration.translation_matrix;
  const float* S = rotation;
  float u[3], rotated[9], moved[3];
  for (int j = 0; j < 3; ++j)
    u[j] = -(R[0 * 3 + j] * T[0] + R[1 * 3 + j] * T[1] + R[2 * 3 + j] * T[2]);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      rotated[i * 3 + j] =
          S[i * 3 + 0] * R[j * 3 + 0] + S[i * 3 + 1] * R[j * 3 + 1] + S[i * 3 + 2] * R[j * 3 + 2];
    }
    moved[i] = S[i * 3 + 0] * u[0] + S[i * 3 + 1] * u[1] + S[i * 3 + 2] * u[2] + translation[i];
  }
  for (int k = 0; k < 9; ++k) rotationOut[k] = rotated[k];
  for (int k = 0; k < 3; ++k) translationOut[k] = moved[k];
  return kOk;
}

int PavexCamera::transformPoseRGBToGray(const float* rotation, const float* translation,
                                        float* rotationOut, float* translationOut) {
  const float* R = calibration.rotation_matrix;
  const float* T = calibration.translation_matrix;
  const float* S = rotation;
  float rotated[9], moved[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      rotated[i * 3 + j] =
          S[i * 3 + 0] * R[0 * 3 + j] + S[i * 3 + 1] * R[1 * 3 + j] + S[i * 3 + 2] * R[2 * 3 + j];
    }
    moved[i] = S[i * 3 + 0] * T[0] + S[i * 3 + 1] * T[1] + S[i * 3 + 2] * T[2] + translation[i];
  }
  for (int k = 0; k < 9; ++k) rotationOut[k] = rotated[k];
  for (int k = 0; k < 3; ++k) translationOut[k] = moved[k];
  return kOk;
}

}  // namespace PAVEX
