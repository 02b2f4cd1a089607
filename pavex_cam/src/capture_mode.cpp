// The capture modes, the mode slots and the pose transforms: local state only, no lock, no log.
#include "capture_mode.h"

#include <cstring>

#include "capture_cache.h"
#include "pcamera_impl.h"

namespace PAVEX {

using pavex::protocol::CommandCode;

namespace {

constexpr FrameExchange kFrame01{CommandCode::kGetFrame01, "GetFrame01", "Get frame01 success",
                                 "KsGetFrame01 Failed"};
constexpr FrameExchange kFrame01HDR{CommandCode::kGetFrame01HDR, "GetFrame01HDR",
                                    "Get frame01 success", "KsGetFrame01HDR Failed"};
constexpr FrameExchange kFrame04{CommandCode::kGetFrame04, "GetFrame04", "Get frame04 success",
                                 "KsGetFrame05 Failed"};
constexpr FrameExchange kFrame04HDR{CommandCode::kGetFrame04HDR, "GetFrame04",
                                    "Get frame04 success", "KsGetFrame04HDR Failed"};
// Sends the same command code as kFrame04HDR, so the camera sees no difference between the two;
// only the opening and success lines change, which lets the log tell which view was being fetched.
constexpr FrameExchange kFrame04HDRFull{
    CommandCode::kGetFrame04HDR, "KsGetFrame04HDRFullResolution",
    "Get frame04FullResolution success", "KsGetFrame04HDR Failed"};

// The camera serves both colour resolutions with one code; only our post-processing differs.
constexpr CaptureModeView kCaptureModes[] = {
    {kGrayMode, CaptureModeView::kGrayCamera, 1, kFrame01, kFrame01HDR},
    {kHalfColourMode, CaptureModeView::kColourCamera, 2, kFrame04, kFrame04HDR},
    {kFullColourMode, CaptureModeView::kColourCamera, 1, kFrame04, kFrame04HDRFull},
};

// out = S * M and outT = S * v + t, summed in the order of the plain formula.
void composePose(const float* S, const float* t, const float M[9], const float v[3],
                 float* rotationOut, float* translationOut) {
  float rotated[9], moved[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Matrices are row-major, element (i, j) at i * 3 + j. For i = 1, j = 2 this fills
      // rotated[5] with S[3] * M[2] + S[4] * M[5] + S[5] * M[8].
      rotated[i * 3 + j] =
          S[i * 3 + 0] * M[0 * 3 + j] + S[i * 3 + 1] * M[1 * 3 + j] + S[i * 3 + 2] * M[2 * 3 + j];
    }
    // v goes through S before t is added, so the result maps a point p to S * (M * p + v) + t: the
    // pose M, v acts first and S, t second. Swapping the roles gives a different pose.
    moved[i] = S[i * 3 + 0] * v[0] + S[i * 3 + 1] * v[1] + S[i * 3 + 2] * v[2] + t[i];
  }
  // Computed into locals first, so an output may be the same array as an input.
  std::memcpy(rotationOut, rotated, sizeof rotated);
  std::memcpy(translationOut, moved, sizeof moved);
}

}  // namespace

// Scans the constant table, so the pointer stays valid for the whole run and must not be freed.
// setCaptureMode stores whatever number it is given, so code that starts from captureMode has to
// handle nullptr.
const CaptureModeView* findCaptureMode(int mode) {
  for (const CaptureModeView& view : kCaptureModes) {
    if (view.mode == mode) return &view;
  }
  return nullptr;
}

// Dereferences the lookup unchecked: the argument must be 0, 1 or 2. A mode that came from the
// application goes through findCaptureMode instead.
const CaptureModeView& knownCaptureMode(int mode) { return *findCaptureMode(mode); }

// Integer division, so an odd size loses its last column: an rgbWidth of 1281 gives 640 in the
// half colour mode and 1281 in the full one.
std::int32_t CaptureModeView::width(const CaptureCacheSize& size) const {
  return colour() ? size.rgbWidth / divisor : size.grayWidth;
}

std::int32_t CaptureModeView::height(const CaptureCacheSize& size) const {
  return colour() ? size.rgbHeight / divisor : size.grayHeight;
}

// The 3x3 matrix is row-major, so the focal lengths sit at 0 and 4 and the principal point at 2
// and 5.
kernels::PinholeMatrix CaptureModeView::pinhole(const CameraCalibParam& calibration) const {
  if (!colour()) {
    const float* K = calibration.camera_intrinsic;
    return {K[0], K[4], K[2], K[5]};
  }
  // Focal lengths and centre are in pixels and shrink with the image: with divisor 2 a cx of 960
  // becomes 480. With divisor 1 the scale is exactly 1 and the values pass unchanged.
  const float scale = 1.0f / static_cast<float>(divisor);
  const float* K = calibration.rgb_camera_intrinsic;
  return {K[0] * scale, K[4] * scale, K[2] * scale, K[5] * scale};
}

CalibrationParam CaptureModeView::calibrationParam(const CameraCalibParam& calibration) const {
  CalibrationParam derived{};
  if (!colour()) {
    std::memcpy(derived.intrinsic, calibration.camera_intrinsic, sizeof derived.intrinsic);
    // The length is that of the source array; coefficients of the derived record beyond it keep
    // the zeros from the initialisation above.
    std::memcpy(derived.distortion, calibration.camera_distortion,
                sizeof calibration.camera_distortion);
  } else {
    // The colour matrix scaled with the view; no distortion: the colour views are undistorted.
    const float scale = 1.0f / static_cast<float>(divisor);
    // Stops before the ninth element, which is set to 1 below. Scaling it too would leave 0.5
    // there in the half colour mode, and the matrix would no longer project to the smaller image.
    for (int i = 0; i < 8; ++i) derived.intrinsic[i] = calibration.rgb_camera_intrinsic[i] * scale;
    derived.intrinsic[8] = 1.0f;
  }
  // Steps of 5 hit 0, 5, 10 and 15, the diagonal of a row-major 4x4 matrix; the rest is already
  // zero.
  for (int i = 0; i < 4; ++i) derived.extrinsic[i * 5] = 1.0f;
  return derived;
}

// Accepts every number without a check. One that names no mode shows up later, for instance as
// kTransferFailed from getCaptureResolution.
int PCameraImpl::setCaptureMode(int mode) {
  captureMode = mode;
  return kOk;
}

int PCameraImpl::getCaptureMode(int* mode) {
  *mode = captureMode;
  return kOk;
}

// For a number that names no mode the output keeps the caller's value, and the result is still
// kOk.
int PCameraImpl::getBrightnessChannels(int* channels) {
  if (const CaptureModeView* mode = findCaptureMode(captureMode)) {
    *channels = mode->brightnessChannels();
  }
  return kOk;
}

int PCameraImpl::getCaptureResolution(int* width, int* height) {
  const CaptureModeView* mode = findCaptureMode(captureMode);
  if (mode == nullptr) return kTransferFailed;
  *width = mode->width(captureCache.size());
  *height = mode->height(captureCache.size());
  return kOk;
}

// The transpose stands in for the inverse, which holds only while the calibration's R is a pure
// rotation. With R the identity, T = (10, 0, 0) and an identity input pose, u is (-10, 0, 0) and
// so is the translation delivered.
int PCameraImpl::transformPoseGrayToRGB(const float* rotation, const float* translation,
                                        float* rotationOut, float* translationOut) {
  // The inverse of the calibration's pose: R transposed and -R^T T.
  const float* R = calibration.rotation_matrix;
  const float* T = calibration.translation_matrix;
  float transposed[9], u[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) transposed[i * 3 + j] = R[j * 3 + i];
  }
  for (int j = 0; j < 3; ++j)
    u[j] = -(R[0 * 3 + j] * T[0] + R[1 * 3 + j] * T[1] + R[2 * 3 + j] * T[2]);
  composePose(rotation, translation, transposed, u, rotationOut, translationOut);
  return kOk;
}

// Composes with the calibration's pose as it is. Feeding the result to transformPoseGrayToRGB
// gives the input pose back, up to rounding, so a change to one must be mirrored in the other.
int PCameraImpl::transformPoseRGBToGray(const float* rotation, const float* translation,
                                        float* rotationOut, float* translationOut) {
  composePose(rotation, translation, calibration.rotation_matrix, calibration.translation_matrix,
              rotationOut, translationOut);
  return kOk;
}

}  // namespace PAVEX
