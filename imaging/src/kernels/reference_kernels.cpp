/*
 * Scalar loops that remap RGB images through lookup maps, halve them, reproject depth into another
 * pinhole camera and turn depth into 3D points. No state is kept between calls; buffers are
 * row-major without row padding. Where a float coordinate selects a pixel, it passes through
 * truncateToInt first, so a NaN or huge value skips that pixel. The undistortion functions build
 * their result in the caller's scratch buffer and copy it back over the image, while mapDepthToRGB
 * finishes by running fillDepthHoles on its output.
 */
#include "pavex/imaging/kernels/reference_kernels.h"

#include <cstring>
#include <vector>

namespace pavex::imaging::kernels::reference {

// The range test is negated so that NaN, which fails both comparisons, is rejected too. On false,
// truncated is left as it was.
bool truncateToInt(float value, int& truncated) {
  // Both bounds are exact in float; everything in between truncates to a representable int.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return false;
  truncated = static_cast<int>(value);
  return true;
}

void undistortRGBImage(unsigned char* image, int width, int height, const float* mapX,
                       const float* mapY, unsigned char* scratch) {
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 3;
  if (bytes == 0) return;
  // Pixels skipped below keep this zero and come out black.
  std::memset(scratch, 0, bytes);
  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < width; ++u) {
      const std::size_t index = static_cast<std::size_t>(v) * width + u;
      int x = 0, y = 0;
      // Adding 0.5 rounds to the nearest source pixel: 10.6 becomes 11.1, then 11. Truncation goes
      // towards zero, so slightly negative sums also give 0; the strict bounds reject 0 and the
      // last column.
      if (!truncateToInt(mapX[index] + 0.5f, x) || !(0 < x && x < width - 1)) continue;
      if (!truncateToInt(mapY[index] + 0.5f, y) || !(0 < y && y < height - 1)) continue;
      const std::size_t source = (static_cast<std::size_t>(y) * width + x) * 3;
      for (int channel = 0; channel < 3; ++channel) {
        scratch[index * 3 + channel] = image[source + channel];
      }
    }
  }
  // Copied back only now, because any target pixel may read any source pixel of the original
  // image.
  std::memcpy(image, scratch, bytes);
}

void undistortHalfRGBImage(unsigned char* image, int width, int height, const float* mapX,
                           const float* mapY, unsigned char* scratch) {
  // The half image is (width/2) x (height/2) pixels, as the halving makes it.
  const int halfWidth = width / 2, halfHeight = height / 2;
  if (halfWidth <= 0 || halfHeight <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(halfWidth) * halfHeight * 3;
  std::memset(scratch, 0, bytes);
  // v and u walk full-resolution coordinates, since the maps keep the full-width stride. The bound
  // drops an odd last row or column: at width 5, u stops at 2, whereas u = 4 would spill into the
  // next half-size row.
  for (int v = 0; v < 2 * halfHeight; v += 2) {
    for (int u = 0; u < 2 * halfWidth; u += 2) {
      const std::size_t index = static_cast<std::size_t>(v) * width + u;
      int x = 0, y = 0;
      // Map values are full-resolution positions, so they are halved before rounding: 21 gives
      // 10.5 + 0.5, pixel 11.
      if (!truncateToInt(mapX[index] * 0.5f + 0.5f, x) || !(0 < x && x < width / 2 - 1)) continue;
      if (!truncateToInt(mapY[index] * 0.5f + 0.5f, y) || !(0 < y && y < height / 2 - 1)) {
        continue;
      }
      const std::size_t source = static_cast<std::size_t>(y) * halfWidth + x;
      const std::size_t target = static_cast<std::size_t>(v / 2) * halfWidth + u / 2;
      for (int channel = 0; channel < 3; ++channel) {
        scratch[target * 3 + channel] = image[source * 3 + channel];
      }
    }
  }
  std::memcpy(image, scratch, bytes);
}

void resizeRGBImageToHalf(const unsigned char* source, int width, int height,
                          unsigned char* destination) {
  const int outWidth = width / 2, outHeight = height / 2;
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int i = 0; i < outHeight; ++i) {
    for (int j = 0; j < outWidth; ++j) {
      for (int channel = 0; channel < 3; ++channel) {
        const std::size_t topLeft = 2 * i * stride + static_cast<std::size_t>(2 * j) * 3 + channel;
        const int sum = source[topLeft] + source[topLeft + 3] + source[topLeft + stride] +
                        source[topLeft + stride + 3];
        // The sum of four bytes is at most 1020, and the shift rounds down: 10, 10, 10, 13 add up
        // to 43 and give 10.
        destination[(static_cast<std::size_t>(i) * outWidth + j) * 3 + channel] =
            static_cast<unsigned char>(sum >> 2);
      }
    }
  }
}

void mapDepthToRGB(const float* depth, int grayWidth, int grayHeight, const PinholeMatrix& gray,
                   const PinholeMatrix& target, const float rotation[9], const float translation[3],
                   float* output, int outWidth, int outHeight) {
  const float* R = rotation;
  const float* T = translation;
  if (outWidth <= 0 || outHeight <= 0) return;
  std::memset(output, 0, static_cast<std::size_t>(outWidth) * outHeight * sizeof(float));
  for (int i = 0; i < grayHeight; ++i) {
    for (int j = 0; j < grayWidth; ++j) {
      const float z = depth[static_cast<std::size_t>(i) * grayWidth + j];
      if (z < 1) continue;
      const float X = (static_cast<float>(j) - gray.cx) / gray.fx * z;
      const float Y = (static_cast<float>(i) - gray.cy) / gray.fy * z;
      const float Xc = R[0] * X + R[1] * Y + R[2] * z + T[0];
      const float Yc = R[3] * X + R[4] * Y + R[5] * z + T[1];
      const float Zc = R[6] * X + R[7] * Y + R[8] * z + T[2];
      int c = 0, r = 0;
      // A zero Zc yields infinity or NaN here, which truncateToInt turns into a skip; NaN depth
      // passes the z test above and is stopped here as well.
      if (!truncateToInt(Xc * target.fx / Zc + target.cx + 0.5f, c)) continue;
      if (!truncateToInt(Yc * target.fy / Zc + target.cy + 0.5f, r)) continue;
      if (!(0 < c && c < outWidth && 0 < r && r < outHeight)) continue;
      float& d = output[static_cast<std::size_t>(r) * outWidth + c];
      // Several points can land on one pixel and the nearest wins: 850 then 600 leaves 600. A
      // stored value under 100 counts as unset, which lets the first point replace the initial 0.
      if (Zc < d || d < 100) d = Zc;
    }
  }
  fillDepthHoles(output, outHeight, outWidth);
}

void fillDepthHoles(float* map, int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  // Results go into the copy while reads stay on map, so a filled pixel never feeds its
  // neighbours. Border pixels pass through unchanged.
  std::vector<float> copy(map, map + static_cast<std::size_t>(rows) * cols);
  for (int i = 1; i < rows - 1; ++i) {
    for (int j = 1; j < cols - 1; ++j) {
      const std::size_t index = static_cast<std::size_t>(i) * cols + j;
      const float c = map[index];
      // A hole is an empty pixel, or one more than 20 nearer than all four direct neighbours, such
      // as 500 among 530s.
      const bool hole = c < 1 || (c + 20 < map[index - 1] && c + 20 < map[index + 1] &&
                                  c + 20 < map[index - cols] && c + 20 < map[index + cols]);
      if (!hole) continue;
      float sum = 0;
      int count = 0;
      for (int di = -1; di <= 1; ++di) {
        for (int dj = -1; dj <= 1; ++dj) {
          // The centre is included, so that 500 amid eight 530s becomes 4740 / 9, about 526.7.
          const float value = map[(static_cast<std::size_t>(i + di)) * cols + (j + dj)];
          if (value > 1) {
            sum += value;
            ++count;
          }
        }
      }
      if (count >= 4) copy[index] = sum / static_cast<float>(count);
    }
  }
  std::memcpy(map, copy.data(), copy.size() * sizeof(float));
}

void depthMapToPoints(const float* depth, int width, int height, const PinholeMatrix& camera,
                      float* points) {
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      const std::size_t index = static_cast<std::size_t>(i) * width + j;
      const float z = depth[index];
      float* point = points + index * 3;
      // Pixels without positive depth, NaN included, become the origin, so point k still belongs
      // to pixel k.
      if (z > 0) {
        point[0] = (static_cast<float>(j) - camera.cx) * z / camera.fx;
        point[1] = (static_cast<float>(i) - camera.cy) * z / camera.fy;
        point[2] = z;
      } else {
        point[0] = point[1] = point[2] = 0;
      }
    }
  }
}

void transformPointCloud(const float* points, std::size_t count, const float rotation[9],
                         const float translation[3], float* transformed) {
  const float* R = rotation;
  const float* T = translation;
  for (std::size_t k = 0; k < count; ++k) {
    // All three coordinates are read before any is written, so transformed may be the same array
    // as points. An origin point is moved to T like any other.
    const float x = points[3 * k], y = points[3 * k + 1], z = points[3 * k + 2];
    transformed[3 * k] = R[0] * x + R[1] * y + R[2] * z + T[0];
    transformed[3 * k + 1] = R[3] * x + R[4] * y + R[5] * z + T[1];
    transformed[3 * k + 2] = R[6] * x + R[7] * y + R[8] * z + T[2];
  }
}

}  // namespace pavex::imaging::kernels::reference
