#include "kernels/colour_views.h"

#include <algorithm>
#include <cstring>

#include "kernels/two_cores.h"

namespace PAVEX::kernels {
namespace {

// Below these sizes a second thread costs more than it gains.
constexpr int kMinimumRowsForTwoCores = 64;
constexpr std::size_t kMinimumPixelsForTwoCores = 1 << 15;

constexpr int kNoSource = -1;

// Truncation toward zero of value when it lies in (0, limit): the same test as converting to
// int and checking 0 < x < limit, without converting values an int cannot hold.
inline bool truncatedInside(float value, int limit, int& truncated) {
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return false;
  truncated = static_cast<int>(value);
  return 0 < truncated && truncated < limit;
}

inline void copyPixel(const unsigned char* source, unsigned char* target) {
  target[0] = source[0];
  target[1] = source[1];
  target[2] = source[2];
}

// Gathers pixels [begin, end) of target from image through table (a source pixel or
// kNoSource). The 4-byte moves spill one byte into the next pixel, which is written right
// after; the last pixel of the range is moved byte by byte so the range stays its own.
void gatherPixels(const std::int32_t* table, const unsigned char* image, unsigned char* target,
                  std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  for (std::size_t p = begin; p + 1 < end; ++p) {
    const std::int32_t source = table[p];
    std::uint32_t value = 0;
    if (source != kNoSource) std::memcpy(&value, image + static_cast<std::size_t>(source) * 3, 4);
    std::memcpy(target + p * 3, &value, 4);
  }
  const std::size_t last = end - 1;
  static const unsigned char kZero[3] = {0, 0, 0};
  const std::int32_t source = table[last];
  copyPixel(source != kNoSource ? image + static_cast<std::size_t>(source) * 3 : kZero,
            target + last * 3);
}

// Splits [0, count) into two contiguous halves on two cores.
template <typename Body>
void forPixelsOnTwoCores(std::size_t count, const Body& body) {
  if (count < kMinimumPixelsForTwoCores) {
    body(std::size_t{0}, count);
    return;
  }
  constexpr int kParts = 2;
  forRowsOnTwoCores(kParts, kParts, [&](int begin, int end) {
    body(count * begin / kParts, count * end / kParts);
  });
}

void copyOnTwoCores(const unsigned char* source, unsigned char* target, std::size_t bytes) {
  forPixelsOnTwoCores(bytes, [&](std::size_t begin, std::size_t end) {
    std::memcpy(target + begin, source + begin, end - begin);
  });
}

}  // namespace

void ColourUndistortion::build(const float* mapX, const float* mapY, int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  const std::size_t pixels = static_cast<std::size_t>(width_) * height_;
  fullSource_.assign(pixels, kNoSource);
  for (std::size_t index = 0; index < pixels; ++index) {
    int x = 0, y = 0;
    if (truncatedInside(mapX[index] + 0.5f, width_ - 1, x) &&
        truncatedInside(mapY[index] + 0.5f, height_ - 1, y)) {
      fullSource_[index] = static_cast<std::int32_t>(static_cast<std::size_t>(y) * width_ + x);
    }
  }

  // The half view writes pixel (v*W)/4 + u/2 for even u and v; with an odd width two map
  // entries can land on one pixel, and the later one wins, as in the plain loop. Only pixels
  // that reach into the (W*H*3)/4 bytes copied back matter.
  const std::size_t halfBytes = pixels * 3 / 4;
  halfSource_.assign((halfBytes + 2) / 3, kNoSource);
  for (int v = 0; v < height_; v += 2) {
    for (int u = 0; u < width_; u += 2) {
      const std::size_t index = static_cast<std::size_t>(v) * width_ + u;
      const std::size_t target = static_cast<std::size_t>(v) * width_ / 4 + u / 2;
      int x = 0, y = 0;
      if (target < halfSource_.size() &&
          truncatedInside(mapX[index] * 0.5f + 0.5f, width_ / 2 - 1, x) &&
          truncatedInside(mapY[index] * 0.5f + 0.5f, height_ / 2 - 1, y)) {
        halfSource_[target] = static_cast<std::int32_t>(static_cast<std::size_t>(x) +
                                                        static_cast<std::size_t>(width_) * y / 2);
      }
    }
  }
}

void ColourUndistortion::undistort(unsigned char* image, unsigned char* scratch) const {
  const std::int32_t* table = fullSource_.data();
  const std::size_t pixels = fullSource_.size();
  // Every gather must finish before any pixel is copied back: they read the whole image.
  forPixelsOnTwoCores(pixels, [&](std::size_t begin, std::size_t end) {
    gatherPixels(table, image, scratch, begin, end);
  });
  copyOnTwoCores(scratch, image, pixels * 3);
}

void ColourUndistortion::undistortHalf(unsigned char* image, unsigned char* scratch) const {
  const std::size_t halfBytes = static_cast<std::size_t>(width_) * height_ * 3 / 4;
  const std::size_t wholePixels = halfBytes / 3;
  const std::int32_t* table = halfSource_.data();
  forPixelsOnTwoCores(wholePixels, [&](std::size_t begin, std::size_t end) {
    gatherPixels(table, image, scratch, begin, end);
  });
  // A pixel cut by the end of the copied bytes (odd sizes only) keeps its leading bytes.
  for (std::size_t byte = wholePixels * 3; byte < halfBytes; ++byte) {
    const std::int32_t source = table[wholePixels];
    scratch[byte] = source == kNoSource
                        ? 0
                        : image[static_cast<std::size_t>(source) * 3 + (byte - wholePixels * 3)];
  }
  copyOnTwoCores(scratch, image, halfBytes);
}

void resizeRGBImageToHalf(const unsigned char* source, int width, int height,
                          unsigned char* destination) {
  const int outWidth = width / 2, outHeight = height / 2;
  if (outWidth <= 0 || outHeight <= 0) return;
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  const std::size_t outStride = static_cast<std::size_t>(outWidth) * 3;
  forRowsOnTwoCores(outHeight, kMinimumRowsForTwoCores, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const unsigned char* top = source + 2 * static_cast<std::size_t>(i) * stride;
      const unsigned char* bottom = top + stride;
      unsigned char* out = destination + static_cast<std::size_t>(i) * outStride;
      for (std::size_t k = 0; k < outStride; k += 3) {
        const std::size_t s = 2 * k;
        for (std::size_t channel = 0; channel < 3; ++channel) {
          const unsigned sum = static_cast<unsigned>(top[s + channel]) + top[s + channel + 3] +
                               bottom[s + channel] + bottom[s + channel + 3];
          out[k + channel] = static_cast<unsigned char>(sum >> 2);
        }
      }
    }
  });
}

void DepthReprojection::build(int grayWidth, int grayHeight, const PinholeMatrix& gray,
                              const PinholeMatrix& target, const float rotation[9],
                              const float translation[3], int outWidth, int outHeight) {
  grayWidth_ = std::max(grayWidth, 0);
  grayHeight_ = std::max(grayHeight, 0);
  outWidth_ = std::max(outWidth, 0);
  outHeight_ = std::max(outHeight, 0);
  gray_ = gray;
  target_ = target;
  std::copy(rotation, rotation + 9, rotation_);
  std::copy(translation, translation + 3, translation_);
  // The first factors of X and Y, exactly as the plain formula computes them.
  columnRay_.resize(static_cast<std::size_t>(grayWidth_));
  for (int j = 0; j < grayWidth_; ++j) columnRay_[j] = (static_cast<float>(j) - gray.cx) / gray.fx;
  rowRay_.resize(static_cast<std::size_t>(grayHeight_));
  for (int i = 0; i < grayHeight_; ++i) rowRay_[i] = (static_cast<float>(i) - gray.cy) / gray.fy;
}

void DepthReprojection::apply(const float* depth, float* output, float* holeScratch) const {
  const std::size_t outPixels = static_cast<std::size_t>(outWidth_) * outHeight_;
  std::fill(output, output + outPixels, 0.0f);
  const float* R = rotation_;
  const float* T = translation_;
  const float fxc = target_.fx, fyc = target_.fy, cxc = target_.cx, cyc = target_.cy;
  // Sequential on purpose: where two surfaces meet on one pixel, the order of the writes
  // decides which stays (a value below 100 is overwritten by the next one).
  for (int i = 0; i < grayHeight_; ++i) {
    const float* row = depth + static_cast<std::size_t>(i) * grayWidth_;
    const float rowRay = rowRay_[i];
    for (int j = 0; j < grayWidth_; ++j) {
      const float z = row[j];
      if (z < 1) continue;
      const float X = columnRay_[j] * z;
      const float Y = rowRay * z;
      const float Xc = R[0] * X + R[1] * Y + R[2] * z + T[0];
      const float Yc = R[3] * X + R[4] * Y + R[5] * z + T[1];
      const float Zc = R[6] * X + R[7] * Y + R[8] * z + T[2];
      int c = 0, r = 0;
      if (!truncatedInside(Xc * fxc / Zc + cxc + 0.5f, outWidth_, c)) continue;
      if (!truncatedInside(Yc * fyc / Zc + cyc + 0.5f, outHeight_, r)) continue;
      float& d = output[static_cast<std::size_t>(r) * outWidth_ + c];
      if (Zc < d || d < 100) d = Zc;
    }
  }
  fillDepthHoles(output, outHeight_, outWidth_, holeScratch);
}

void fillDepthHoles(float* map, int rows, int cols, float* copy) {
  if (rows < 3 || cols < 3) return;
  const std::size_t stride = static_cast<std::size_t>(cols);
  // Reads only the unchanged map, writes interior rows of the copy: rows are independent.
  forRowsOnTwoCores(rows - 2, kMinimumRowsForTwoCores, [&](int begin, int end) {
    for (int i = begin + 1; i < end + 1; ++i) {
      const float* centre = map + i * stride;
      const float* above = centre - stride;
      const float* below = centre + stride;
      float* out = copy + i * stride;
      out[0] = centre[0];
      out[cols - 1] = centre[cols - 1];
      for (int j = 1; j < cols - 1; ++j) {
        const float c = centre[j];
        const float raised = c + 20;
        const bool hole = c < 1 || (raised < centre[j - 1] && raised < centre[j + 1] &&
                                    raised < above[j] && raised < below[j]);
        out[j] = c;
        if (!hole) continue;
        float sum = 0;
        int count = 0;
        for (const float* blockRow : {above, centre, below}) {
          for (int dj = -1; dj <= 1; ++dj) {
            const float value = blockRow[j + dj];
            if (value > 1) {
              sum += value;
              ++count;
            }
          }
        }
        if (count >= 4) out[j] = sum / static_cast<float>(count);
      }
    }
  });
  copyOnTwoCores(reinterpret_cast<const unsigned char*>(copy + stride),
                 reinterpret_cast<unsigned char*>(map + stride),
                 (static_cast<std::size_t>(rows) - 2) * stride * sizeof(float));
}

void depthMapToPoints(const float* depth, int width, int height, const PinholeMatrix& camera,
                      float* points) {
  if (width <= 0 || height <= 0) return;
  forRowsOnTwoCores(height, kMinimumRowsForTwoCores, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const float rowOffset = static_cast<float>(i) - camera.cy;
      const std::size_t first = static_cast<std::size_t>(i) * width;
      for (int j = 0; j < width; ++j) {
        const float z = depth[first + j];
        float* point = points + (first + j) * 3;
        if (z > 0) {
          point[0] = (static_cast<float>(j) - camera.cx) * z / camera.fx;
          point[1] = rowOffset * z / camera.fy;
          point[2] = z;
        } else {
          point[0] = point[1] = point[2] = 0;
        }
      }
    }
  });
}

void transformPointCloud(const float* points, std::size_t count, const float rotation[9],
                         const float translation[3], float* transformed) {
  const float* R = rotation;
  const float* T = translation;
  forPixelsOnTwoCores(count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const float x = points[3 * k], y = points[3 * k + 1], z = points[3 * k + 2];
      transformed[3 * k] = R[0] * x + R[1] * y + R[2] * z + T[0];
      transformed[3 * k + 1] = R[3] * x + R[4] * y + R[5] * z + T[1];
      transformed[3 * k + 2] = R[6] * x + R[7] * y + R[8] * z + T[2];
    }
  });
}

}  // namespace PAVEX::kernels
