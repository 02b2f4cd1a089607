// The camera's records straight into what the library makes of them: a raw image set record
// into the byte count it allows, and a calibration record into the undistortion maps, the
// colour lookups and the depth re-projection (NaN, infinities and huge values included).
//
// Input layout: RawImagesParam (160 bytes), CameraCalibParam (160 bytes), then one byte each
// for the gray and the colour width and height (1 to 64), then depth samples (float32) for the
// gray view, as many as the input holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture_cache.h"
#include "pavex/camera_records.h"
#include "pavex/imaging/kernels/colour_views.h"
#include "pavex/imaging/kernels/undistortion_maps.h"

namespace {

constexpr std::int64_t kMaxRawImageBytes = 256LL << 20;  // the library's documented limit

// What the library must answer, from 128-bit arithmetic that cannot overflow: the exact
// byte count, or -1 for a negative size or a set past the limit. A group whose count times
// rows (times columns) alone passes the limit may also be refused, even when its pixel type
// or a zero side makes it empty: such a record is absurd either way.
struct RawTotal {
  std::int64_t exact;
  bool absurd;
};
RawTotal expectedRawTotal(const RawImagesParam& param) {
  static constexpr __int128 kBytesPerPixel[4] = {1, 3, 2, 6};
  __int128 total = 0;
  bool absurd = false;
  for (int g = 0; g < 10 && param.count[g] > 0; ++g) {
    if (param.size[g][0] < 0 || param.size[g][1] < 0) return {-1, false};
    const __int128 rows = static_cast<__int128>(param.count[g]) * param.size[g][0];
    absurd = absurd || rows > kMaxRawImageBytes || rows * param.size[g][1] > kMaxRawImageBytes;
    const __int128 perPixel =
        param.type[g] >= 0 && param.type[g] < 4 ? kBytesPerPixel[param.type[g]] : 0;
    total += rows * param.size[g][1] * perPixel;
    if (total > kMaxRawImageBytes) return {-1, false};
  }
  return {static_cast<std::int64_t>(total), absurd};
}

int side(std::uint8_t byte) { return 1 + byte % 64; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RawImagesParam raw{};
  CameraCalibParam calibration{};
  constexpr std::size_t kHeader = sizeof raw + sizeof calibration + 4;
  if (size < kHeader) return 0;
  std::memcpy(&raw, data, sizeof raw);
  std::memcpy(&calibration, data + sizeof raw, sizeof calibration);
  const std::uint8_t* sides = data + sizeof raw + sizeof calibration;

  const std::int64_t total = PAVEX::rawImagesTotal(raw);
  const RawTotal expected = expectedRawTotal(raw);
  if (total != expected.exact && !(total == -1 && expected.absurd)) __builtin_trap();

  const int grayWidth = side(sides[0]), grayHeight = side(sides[1]);
  const int rgbWidth = side(sides[2]), rgbHeight = side(sides[3]);
  const auto rgbPixels = static_cast<std::size_t>(rgbWidth) * rgbHeight;
  const auto grayPixels = static_cast<std::size_t>(grayWidth) * grayHeight;

  std::vector<float> mapX(rgbPixels), mapY(rgbPixels);
  pavex::imaging::kernels::computeUndistortionMaps(calibration, rgbWidth, rgbHeight, mapX.data(),
                                                   mapY.data());
  pavex::imaging::kernels::ColourUndistortion undistortion;
  undistortion.build(mapX.data(), mapY.data(), rgbWidth, rgbHeight);
  std::vector<unsigned char> image(rgbPixels * 3, 77), scratch(rgbPixels * 3);
  undistortion.undistort(image.data(), scratch.data());
  std::vector<unsigned char> half(rgbPixels * 3, 55);  // at least the half view's bytes
  undistortion.undistortHalf(half.data(), scratch.data());

  std::vector<float> depth(grayPixels, 0.0f);
  const std::size_t samples = std::min(grayPixels, (size - kHeader) / sizeof(float));
  if (samples > 0) std::memcpy(depth.data(), data + kHeader, samples * sizeof(float));
  const float* G = calibration.camera_intrinsic;
  const float* C = calibration.rgb_camera_intrinsic;
  const pavex::imaging::kernels::PinholeMatrix gray{G[0], G[4], G[2], G[5]};
  const pavex::imaging::kernels::PinholeMatrix colour{C[0], C[4], C[2], C[5]};
  pavex::imaging::kernels::DepthReprojection reprojection;
  reprojection.build(grayWidth, grayHeight, gray, colour, calibration.rotation_matrix,
                     calibration.translation_matrix, rgbWidth, rgbHeight);
  std::vector<float> viewDepth(rgbPixels), holes(rgbPixels);
  reprojection.apply(depth.data(), viewDepth.data(), holes.data());

  std::vector<float> points(3 * grayPixels), moved(3 * grayPixels);
  pavex::imaging::kernels::depthMapToPoints(depth.data(), grayWidth, grayHeight, gray,
                                            points.data());
  pavex::imaging::kernels::transformPointCloud(points.data(), grayPixels,
                                               calibration.rotation_matrix,
                                               calibration.translation_matrix, moved.data());
  return 0;
}
