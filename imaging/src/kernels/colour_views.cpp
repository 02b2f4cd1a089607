#include "pavex/imaging/kernels/colour_views.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pavex/imaging/kernels/instruction_sets.h"
#include "pavex/imaging/kernels/two_cores.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define PAVEX_KERNELS_SSE2 1
#endif
// The wider sets are chosen at run time (instruction_sets.h); only their functions use them.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PAVEX_KERNELS_X86 1
#endif

namespace pavex::imaging::kernels {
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

// Gathers pixels [begin, end) of target from source through table (a source pixel or
// kNoSource). The 4-byte moves spill one byte into the next pixel, which is written right
// after; the last pixel of the range is moved byte by byte so the range stays its own.
void gatherPixels(const std::int32_t* table, const unsigned char* source, unsigned char* target,
                  std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  for (std::size_t p = begin; p + 1 < end; ++p) {
    const std::int32_t from = table[p];
    std::uint32_t value = 0;
    if (from != kNoSource) std::memcpy(&value, source + static_cast<std::size_t>(from) * 3, 4);
    std::memcpy(target + p * 3, &value, 4);
  }
  const std::size_t last = end - 1;
  static const unsigned char kZero[3] = {0, 0, 0};
  const std::int32_t from = table[last];
  copyPixel(from != kNoSource ? source + static_cast<std::size_t>(from) * 3 : kZero,
            target + last * 3);
}

// Splits [0, count) into contiguous parts that the two cores take in turn.
template <typename Body>
void forPixelsOnTwoCores(std::size_t count, const Body& body) {
  if (count < kMinimumPixelsForTwoCores) {
    body(std::size_t{0}, count);
    return;
  }
  constexpr int kParts = 16;
  forRowsOnTwoCores(
      kParts, 2, [&](int begin, int end) { body(count * begin / kParts, count * end / kParts); });
}

void copyOnTwoCores(const unsigned char* source, unsigned char* target, std::size_t bytes) {
  if (bytes == 0) return;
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
  int lookBehind = 0, lookAhead = 0;  // how far above and below its own row a pixel reads
  for (std::size_t index = 0; index < pixels; ++index) {
    int x = 0, y = 0;
    if (truncatedInside(mapX[index] + 0.5f, width_ - 1, x) &&
        truncatedInside(mapY[index] + 0.5f, height_ - 1, y)) {
      fullSource_[index] = static_cast<std::int32_t>(static_cast<std::size_t>(y) * width_ + x);
      const int v = static_cast<int>(index / static_cast<std::size_t>(width_));
      lookBehind = std::max(lookBehind, v - y);
      lookAhead = std::max(lookAhead, y - v);
    }
  }
  buildRuns();
  planRowWindow(lookBehind, lookAhead);

  // The half view: pixel (u/2, v/2) of the (W/2) x (H/2) half image from the halved map entry
  // at (u, v).
  const int halfWidth = width_ / 2, halfHeight = height_ / 2;
  halfSource_.assign(static_cast<std::size_t>(halfWidth) * halfHeight, kNoSource);
  for (int v = 0; v < 2 * halfHeight; v += 2) {
    for (int u = 0; u < 2 * halfWidth; u += 2) {
      const std::size_t index = static_cast<std::size_t>(v) * width_ + u;
      int x = 0, y = 0;
      if (truncatedInside(mapX[index] * 0.5f + 0.5f, halfWidth - 1, x) &&
          truncatedInside(mapY[index] * 0.5f + 0.5f, halfHeight - 1, y)) {
        halfSource_[static_cast<std::size_t>(v / 2) * halfWidth + u / 2] =
            static_cast<std::int32_t>(static_cast<std::size_t>(y) * halfWidth + x);
      }
    }
  }
}

void ColourUndistortion::buildRuns() {
  runs_.clear();
  rowFirstRun_.assign(static_cast<std::size_t>(height_) + 1, 0);
  const std::size_t width = static_cast<std::size_t>(width_);
  for (std::size_t v = 0; v < static_cast<std::size_t>(height_); ++v) {
    rowFirstRun_[v] = runs_.size();
    const std::int32_t* row = fullSource_.data() + v * width;
    for (std::size_t u = 0; u < width; ++u) {
      const std::int32_t source = row[u];
      if (u > 0) {
        SourceRun& last = runs_.back();
        const bool continues =
            source == kNoSource ? last.source == kNoSource
                                : last.source != kNoSource && source == last.source + last.length;
        if (continues) {
          ++last.length;
          continue;
        }
      }
      runs_.push_back({source, 1});
    }
  }
  rowFirstRun_[static_cast<std::size_t>(height_)] = runs_.size();
  runs_.shrink_to_fit();
}

// In place through a window of rows. The two cores take the upper and the lower half of the
// rows, split at split_. A pixel of row v reads source rows v - lookBehind .. v + lookAhead;
// before a row is overwritten, each core keeps the rows it still needs in a ring of its own in
// scratch, and the rows around the split, which both cores read and both overwrite, are saved
// in a band before either starts. Scratch holds, in rows: the band, then the two rings.
void ColourUndistortion::planRowWindow(int lookBehind, int lookAhead) {
  rowWindow_ = false;
  if (width_ == 0 || height_ < 2) return;
  split_ = height_ / 2;
  lookAhead_ = lookAhead;
  bandFirst_ = std::max(0, split_ - lookBehind);
  bandLast_ = std::min(height_, split_ + lookAhead);
  ringRows_ = lookBehind + lookAhead + 1;
  const long scratchRows = static_cast<long>(bandLast_ - bandFirst_) + 2L * ringRows_;
  if (scratchRows > height_) return;  // maps that read far away: gather, then copy back
  const std::size_t width = static_cast<std::size_t>(width_);
  for (std::size_t index = 0; index < fullSource_.size(); ++index) {
    const std::int32_t source = fullSource_[index];
    if (source == kNoSource) continue;
    const int v = static_cast<int>(index / width);
    const int y = static_cast<int>(static_cast<std::size_t>(source) / width);
    const std::size_t x = static_cast<std::size_t>(source) % width;
    int scratchRow;
    if (y >= bandFirst_ && y < bandLast_) {
      scratchRow = y - bandFirst_;
    } else {
      const int ring = v < split_ ? 0 : 1;
      scratchRow = (bandLast_ - bandFirst_) + ring * ringRows_ + y % ringRows_;
    }
    fullSource_[index] =
        static_cast<std::int32_t>(static_cast<std::size_t>(scratchRow) * width + x);
  }
  rowWindow_ = true;
}

void ColourUndistortion::undistort(unsigned char* image, unsigned char* scratch) const {
  const std::int32_t* table = fullSource_.data();
  const std::size_t pixels = fullSource_.size();
  if (!rowWindow_) {
    // Every gather must finish before any pixel is copied back: they read the whole image.
    forPixelsOnTwoCores(pixels, [&](std::size_t begin, std::size_t end) {
      gatherPixels(table, image, scratch, begin, end);
    });
    copyOnTwoCores(scratch, image, pixels * 3);
    return;
  }
  const std::size_t width = static_cast<std::size_t>(width_);
  const std::size_t rowBytes = width * 3;
  const int bandRows = bandLast_ - bandFirst_;
  if (bandRows > 0) {
    std::memcpy(scratch, image + static_cast<std::size_t>(bandFirst_) * rowBytes,
                static_cast<std::size_t>(bandRows) * rowBytes);
  }
  forRowsOnTwoCores(2, 2, [&](int firstPart, int endPart) {
    for (int part = firstPart; part < endPart; ++part) {
      unsigned char* ring = scratch + (static_cast<std::size_t>(bandRows) +
                                       static_cast<std::size_t>(part) * ringRows_) *
                                          rowBytes;
      // The core's own rows outside the band, kept in its ring just before they are needed.
      int nextKept = part == 0 ? 0 : bandLast_;
      const int keptEnd = part == 0 ? bandFirst_ : height_;
      const int first = part == 0 ? 0 : split_, last = part == 0 ? split_ : height_;
      for (int v = first; v < last; ++v) {
        for (const int needed = std::min(v + lookAhead_, keptEnd - 1); nextKept <= needed;
             ++nextKept) {
          std::memcpy(ring + static_cast<std::size_t>(nextKept % ringRows_) * rowBytes,
                      image + static_cast<std::size_t>(nextKept) * rowBytes, rowBytes);
        }
        gatherPixels(table, scratch, image, static_cast<std::size_t>(v) * width,
                     static_cast<std::size_t>(v + 1) * width);
      }
    }
  });
}

void ColourUndistortion::undistortHalf(unsigned char* image, unsigned char* scratch) const {
  const std::size_t pixels = halfSource_.size();
  const std::int32_t* table = halfSource_.data();
  forPixelsOnTwoCores(pixels, [&](std::size_t begin, std::size_t end) {
    gatherPixels(table, image, scratch, begin, end);
  });
  copyOnTwoCores(scratch, image, pixels * 3);
}

namespace {

// One output row from its two source rows, columns [first, outWidth).
void halveRowPlain(const unsigned char* top, const unsigned char* bottom, unsigned char* out,
                   int first, int outWidth) {
  for (std::size_t k = static_cast<std::size_t>(first) * 3;
       k < static_cast<std::size_t>(outWidth) * 3; k += 3) {
    const std::size_t s = 2 * k;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      const unsigned sum = static_cast<unsigned>(top[s + channel]) + top[s + channel + 3] +
                           bottom[s + channel] + bottom[s + channel + 3];
      out[k + channel] = static_cast<unsigned char>(sum >> 2);
    }
  }
}

#if PAVEX_KERNELS_SSE2
// The sums of the two pixels of each pair, for the 4 pixels (12 bytes) at source, as six
// 16-bit lanes (the last two are 0).
__attribute__((target("ssse3"))) inline __m128i pairSums(const unsigned char* source) {
  const __m128i pairs = _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
  return _mm_maddubs_epi16(_mm_shuffle_epi8(bytes, pairs), _mm_set1_epi8(1));
}

// Four output pixels per step: the byte shuffle puts the two pixels of each pair side by side,
// the multiply-add sums each pair into 16 bits, the rows are added and shifted, then the six
// bytes of each half are packed together. Returns the first column left to the plain loop.
__attribute__((target("ssse3"))) int halveRowSsse3(const unsigned char* top,
                                                   const unsigned char* bottom, unsigned char* out,
                                                   int outWidth) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
  // Each step reads 28 bytes of both rows (24 used) and writes 16 (12 used).
  const int steps = outWidth >= 6 ? (outWidth - 2) / 4 : 0;
  for (int step = 0; step < steps; ++step) {
    const std::size_t s = static_cast<std::size_t>(step) * 24;
    const __m128i left = _mm_srli_epi16(_mm_add_epi16(pairSums(top + s), pairSums(bottom + s)), 2);
    const __m128i right =
        _mm_srli_epi16(_mm_add_epi16(pairSums(top + s + 12), pairSums(bottom + s + 12)), 2);
    const __m128i packed = _mm_shuffle_epi8(_mm_packus_epi16(left, right), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(step) * 12), packed);
  }
  return steps * 4;
}

bool haveSsse3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}
#endif

void halveRow(const unsigned char* top, const unsigned char* bottom, unsigned char* out,
              int outWidth) {
  int first = 0;
#if PAVEX_KERNELS_SSE2
  if (haveSsse3()) first = halveRowSsse3(top, bottom, out, outWidth);
#endif
  halveRowPlain(top, bottom, out, first, outWidth);
}

// undistortAndHalve() copies the two source rows of this many output pixels at a time into
// row buffers on the stack (12 KB, first-level cache), then halves them: a 960-pixel half row
// in one go.
constexpr int kHalvingColumns = 1024;
// The two image rows of the half row this many rows ahead are prefetched: the runs read mostly
// near their own row, and in a frame just received or after other work the image comes from
// memory, which the processor's own prefetching, following the runs, does not reach in time.
constexpr int kPrefetchHalfRowsAhead = 4;
// The copies move up to 64 bytes at a time: up to 63 bytes past a run, which the next run
// overwrites (or the buffer's padding takes).
constexpr int kCopyOverrun = 64;

// Copies count bytes in steps of kStep, writing and reading up to kStep - 1 bytes past them
// (kStep 0: exactly count bytes). Inlined into a function built for a wider instruction set,
// each step is one move.
template <std::size_t kStep>
__attribute__((always_inline)) inline void copyWithOverrun(unsigned char* target,
                                                           const unsigned char* source,
                                                           std::size_t count) {
  if constexpr (kStep == 0) {
    std::memcpy(target, source, count);
  } else {
    for (std::size_t k = 0; k < count; k += kStep) __builtin_memcpy(target + k, source + k, kStep);
  }
}

using SourceRun = ColourUndistortion::SourceRun;

// Pixels [begin, end) of an undistorted row into target from its runs: run is the run that
// holds pixel begin and runStart its first pixel; both move on to the run that holds end.
// Every source pixel lies above the image's last row, so reading kStep - 1 bytes past one stays
// inside the image when a row holds that many bytes.
template <std::size_t kStep>
__attribute__((always_inline)) inline void copyRunsIn(const SourceRun* runs,
                                                      const unsigned char* image, std::size_t& run,
                                                      int& runStart, int begin, int end,
                                                      unsigned char* target) {
  while (runStart < end) {
    const SourceRun& r = runs[run];
    const int from = std::max(begin, runStart), to = std::min(end, runStart + r.length);
    unsigned char* at = target + static_cast<std::size_t>(from - begin) * 3;
    const std::size_t bytes = static_cast<std::size_t>(to - from) * 3;
    if (r.source == kNoSource) {
      std::memset(at, 0, bytes);
    } else {
      copyWithOverrun<kStep>(
          at,
          image +
              (static_cast<std::size_t>(r.source) + static_cast<std::size_t>(from - runStart)) * 3,
          bytes);
    }
    if (runStart + r.length > end) return;
    runStart += r.length;
    ++run;
  }
}

// Runs average about 25 pixels: the widest moves take them in two or three steps.
#if PAVEX_KERNELS_X86
__attribute__((target("avx512f"))) void copyRunsAvx512(const SourceRun* runs,
                                                       const unsigned char* image, std::size_t& run,
                                                       int& runStart, int begin, int end,
                                                       unsigned char* target) {
  copyRunsIn<64>(runs, image, run, runStart, begin, end, target);
}

__attribute__((target("avx2"))) void copyRunsAvx2(const SourceRun* runs, const unsigned char* image,
                                                  std::size_t& run, int& runStart, int begin,
                                                  int end, unsigned char* target) {
  copyRunsIn<32>(runs, image, run, runStart, begin, end, target);
}
#endif

}  // namespace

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
      halveRow(top, bottom, destination + static_cast<std::size_t>(i) * outStride, outWidth);
    }
  });
}

void ColourUndistortion::copyRuns(const unsigned char* image, std::size_t& run, int& runStart,
                                  int begin, int end, unsigned char* target) const {
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
#if PAVEX_KERNELS_X86
  const InstructionSet instructions = activeInstructionSet();
  if (instructions == InstructionSet::kAvx512 && rowBytes >= 63) {
    copyRunsAvx512(runs_.data(), image, run, runStart, begin, end, target);
    return;
  }
  if (instructions >= InstructionSet::kAvx2 && rowBytes >= 31) {
    copyRunsAvx2(runs_.data(), image, run, runStart, begin, end, target);
    return;
  }
#endif
  if (rowBytes >= 15) {
    copyRunsIn<16>(runs_.data(), image, run, runStart, begin, end, target);
  } else {
    copyRunsIn<0>(runs_.data(), image, run, runStart, begin, end, target);
  }
}

// The received image is only read, so the output rows are independent: no row window, and the
// two cores split the rows freely.
void ColourUndistortion::undistortAndHalve(const unsigned char* image, unsigned char* half) const {
  const int halfWidth = width_ / 2, halfHeight = height_ / 2;
  if (halfWidth <= 0 || halfHeight <= 0) return;
  forRowsOnTwoCores(halfHeight, kMinimumRowsForTwoCores, [&](int begin, int end) {
    unsigned char top[kHalvingColumns * 6 + kCopyOverrun],
        bottom[kHalvingColumns * 6 + kCopyOverrun];
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
    for (int i = begin; i < end; ++i) {
      if (i + kPrefetchHalfRowsAhead < halfHeight) {
        const unsigned char* ahead =
            image + 2 * static_cast<std::size_t>(i + kPrefetchHalfRowsAhead) * rowBytes;
        for (std::size_t offset = 0; offset < 2 * rowBytes; offset += 64) {
          __builtin_prefetch(ahead + offset);
        }
      }
      std::size_t topRun = rowFirstRun_[2 * static_cast<std::size_t>(i)];
      std::size_t bottomRun = rowFirstRun_[2 * static_cast<std::size_t>(i) + 1];
      int topStart = 0, bottomStart = 0;
      unsigned char* out = half + static_cast<std::size_t>(i) * halfWidth * 3;
      for (int first = 0; first < halfWidth; first += kHalvingColumns) {
        const int count = std::min(kHalvingColumns, halfWidth - first);
        copyRuns(image, topRun, topStart, 2 * first, 2 * (first + count), top);
        copyRuns(image, bottomRun, bottomStart, 2 * first, 2 * (first + count), bottom);
        halveRow(top, bottom, out + static_cast<std::size_t>(first) * 3, count);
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

namespace {

// The nearest surface wins; a value below 100 counts as empty and is overwritten.
#if PAVEX_KERNELS_SSE2
// Without a branch: which one stays is as good as random. Neither value is NaN here.
inline __m128 nearestOf(__m128 d, __m128 z) {
  const __m128 empty = _mm_cmplt_ss(d, _mm_set_ss(100.0f));
  const __m128 nearer = _mm_min_ss(z, d);  // z < d ? z : d
  return _mm_or_ps(_mm_and_ps(empty, z), _mm_andnot_ps(empty, nearer));
}
#else
inline void keepNearest(float* target, float zc) {
  const float d = *target;
  *target = (zc < d) | (d < 100) ? zc : d;
}
#endif

// Neighbouring gray pixels mostly land on the same colour pixel: the value of the pixel last
// written stays in a register until another pixel is hit, rather than going through memory
// (a store and a reload of one address on every write).
class PendingPixel {
 public:
  explicit PendingPixel(float* output) : output_(output) {}
  ~PendingPixel() { flush(); }
  PendingPixel(const PendingPixel&) = delete;
  PendingPixel& operator=(const PendingPixel&) = delete;

#if PAVEX_KERNELS_SSE2
  void write(std::size_t index, float zc) {
    if (index != index_) {
      flush();
      index_ = index;
      value_ = _mm_load_ss(output_ + index);
    }
    value_ = nearestOf(value_, _mm_set_ss(zc));
  }
  void flush() {
    if (index_ != kNone) _mm_store_ss(output_ + index_, value_);
    index_ = kNone;
  }
#else
  void write(std::size_t index, float zc) { keepNearest(output_ + index, zc); }
  void flush() {}
#endif

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  float* output_;
  std::size_t index_ = kNone;
#if PAVEX_KERNELS_SSE2
  __m128 value_ = _mm_setzero_ps();
#endif
};

}  // namespace

namespace {

// The two cores store the writes to alternate bands of this many output rows. A gray row
// lands on a few neighbouring output rows (the cameras are slightly rotated), so most of its
// writes fall into one band and the other core skips the row.
constexpr int kBandShift = 5;

inline int bandParity(int row) { return (row >> kBandShift) & 1; }

// A projected gray pixel: 0 when it writes nothing, else the output index with the parity of
// its output row's band in bit 31 (upper word) and the bits of Z' (lower word).
inline std::uint64_t projectedPixel(int column, int row, int outWidth, float zc) {
  std::uint32_t depthBits;
  std::memcpy(&depthBits, &zc, sizeof depthBits);
  const std::uint32_t key =
      (static_cast<std::uint32_t>(bandParity(row)) << 31) |
      (static_cast<std::uint32_t>(row) * static_cast<std::uint32_t>(outWidth) +
       static_cast<std::uint32_t>(column));
  return (static_cast<std::uint64_t>(key) << 32) | depthBits;
}

// What one gray pixel's projection needs, gathered so each row function takes it at once.
struct Projection {
  const float* R;
  const float* T;
  float fx, fy, cx, cy;
  int outWidth, outHeight;
};

// The plain loop's own order of operations, for columns [first, width).
// The plain loop's own order of operations for columns [first, width), one entry per column
// from out on.
void projectRowPlain(const Projection& p, const float* row, const float* columnRay, float rowRay,
                     std::uint64_t* out, int first, int width, unsigned& parities) {
  const float* R = p.R;
  const float* T = p.T;
  for (int j = first; j < width; ++j) {
    out[j - first] = 0;
    const float z = row[j];
    if (z < 1) continue;
    const float X = columnRay[j] * z;
    const float Y = rowRay * z;
    const float Xc = R[0] * X + R[1] * Y + R[2] * z + T[0];
    const float Yc = R[3] * X + R[4] * Y + R[5] * z + T[1];
    const float Zc = R[6] * X + R[7] * Y + R[8] * z + T[2];
    int c = 0, r = 0;
    if (!truncatedInside(Xc * p.fx / Zc + p.cx + 0.5f, p.outWidth, c)) continue;
    if (!truncatedInside(Yc * p.fy / Zc + p.cy + 0.5f, p.outHeight, r)) continue;
    out[j - first] = projectedPixel(c, r, p.outWidth, Zc);
    parities |= 1u << bandParity(r);
  }
}

// The vector forms below do the same operations in the same order, several pixels at a time
// (IEEE division and multiplication round the same at every width). Rounding to a column in
// (0, width) is tested on the float itself: truncation lands in 1 .. width - 1 exactly when
// 1 <= value < width, and NaN fails both tests. Each returns the first column it left to the
// plain loop and sets `written` to the entries it wrote from out on: one per column, except
// with AVX-512 (see there).
#if PAVEX_KERNELS_SSE2
int projectRowSse2(const Projection& p, const float* row, const float* columnRay, float rowRay,
                   std::uint64_t* out, int width, unsigned& parities, int& written) {
  const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
  const __m128 outWidth = _mm_set1_ps(static_cast<float>(p.outWidth));
  const __m128 outHeight = _mm_set1_ps(static_cast<float>(p.outHeight));
  __m128 rv[9], tv[3];
  for (int k = 0; k < 9; ++k) rv[k] = _mm_set1_ps(p.R[k]);
  for (int k = 0; k < 3; ++k) tv[k] = _mm_set1_ps(p.T[k]);
  const __m128 fx = _mm_set1_ps(p.fx), fy = _mm_set1_ps(p.fy), cx = _mm_set1_ps(p.cx),
               cy = _mm_set1_ps(p.cy);
  const __m128i widthFactor = _mm_set1_epi32(p.outWidth), lowBit = _mm_set1_epi32(1);
  const __m128 rowRays = _mm_set1_ps(rowRay);
  int j = 0;
  for (; j + 4 <= width; j += 4) {
    const __m128 z = _mm_loadu_ps(row + j);
    const __m128 measured = _mm_cmpnlt_ps(z, one);
    const __m128 X = _mm_mul_ps(_mm_loadu_ps(columnRay + j), z);
    const __m128 Y = _mm_mul_ps(rowRays, z);
    const __m128 Xc = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(rv[0], X), _mm_mul_ps(rv[1], Y)), _mm_mul_ps(rv[2], z)),
        tv[0]);
    const __m128 Yc = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(rv[3], X), _mm_mul_ps(rv[4], Y)), _mm_mul_ps(rv[5], z)),
        tv[1]);
    const __m128 Zc = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(rv[6], X), _mm_mul_ps(rv[7], Y)), _mm_mul_ps(rv[8], z)),
        tv[2]);
    const __m128 u = _mm_add_ps(_mm_add_ps(_mm_div_ps(_mm_mul_ps(Xc, fx), Zc), cx), half);
    const __m128 v = _mm_add_ps(_mm_add_ps(_mm_div_ps(_mm_mul_ps(Yc, fy), Zc), cy), half);
    const __m128 inside = _mm_and_ps(
        _mm_and_ps(measured, _mm_and_ps(_mm_cmpge_ps(u, one), _mm_cmplt_ps(u, outWidth))),
        _mm_and_ps(_mm_cmpge_ps(v, one), _mm_cmplt_ps(v, outHeight)));
    // Entries as projectedPixel() builds them, all lanes at once: the row times the width in
    // 32 bits (lanes 0, 2 and 1, 3 apart), the band parity bit, and 0 outside.
    const __m128i insideBits = _mm_castps_si128(inside);
    const __m128i c = _mm_cvttps_epi32(u), r = _mm_cvttps_epi32(v);
    const __m128i evenProducts = _mm_mul_epu32(r, widthFactor);
    const __m128i oddProducts = _mm_mul_epu32(_mm_srli_epi64(r, 32), widthFactor);
    const __m128i rowStarts = _mm_unpacklo_epi32(_mm_shuffle_epi32(evenProducts, 0x08),
                                                 _mm_shuffle_epi32(oddProducts, 0x08));
    const __m128i oddRows = _mm_and_si128(_mm_srli_epi32(r, kBandShift), lowBit);
    const __m128i key = _mm_and_si128(
        insideBits, _mm_or_si128(_mm_slli_epi32(oddRows, 31), _mm_add_epi32(rowStarts, c)));
    const __m128i depthBits = _mm_and_si128(insideBits, _mm_castps_si128(Zc));
    __m128i* entries = reinterpret_cast<__m128i*>(out + j);
    _mm_storeu_si128(entries, _mm_unpacklo_epi32(depthBits, key));
    _mm_storeu_si128(entries + 1, _mm_unpackhi_epi32(depthBits, key));
    const int lanes = _mm_movemask_ps(inside);
    const int odd = _mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(oddRows, 31))) & lanes;
    parities |= (odd != 0 ? 2u : 0u) | ((lanes & ~odd) != 0 ? 1u : 0u);
  }
  written = j;
  return j;
}
#endif

#if PAVEX_KERNELS_X86
__attribute__((target("avx2"))) int projectRowAvx2(const Projection& p, const float* row,
                                                   const float* columnRay, float rowRay,
                                                   std::uint64_t* out, int width,
                                                   unsigned& parities, int& written) {
  const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const __m256 outWidth = _mm256_set1_ps(static_cast<float>(p.outWidth));
  const __m256 outHeight = _mm256_set1_ps(static_cast<float>(p.outHeight));
  __m256 rv[9], tv[3];
  for (int k = 0; k < 9; ++k) rv[k] = _mm256_set1_ps(p.R[k]);
  for (int k = 0; k < 3; ++k) tv[k] = _mm256_set1_ps(p.T[k]);
  const __m256 fx = _mm256_set1_ps(p.fx), fy = _mm256_set1_ps(p.fy), cx = _mm256_set1_ps(p.cx),
               cy = _mm256_set1_ps(p.cy);
  const __m256i widthFactor = _mm256_set1_epi32(p.outWidth), lowBit = _mm256_set1_epi32(1);
  const __m256 rowRays = _mm256_set1_ps(rowRay);
  int j = 0;
  for (; j + 8 <= width; j += 8) {
    const __m256 z = _mm256_loadu_ps(row + j);
    const __m256 measured = _mm256_cmp_ps(z, one, _CMP_NLT_UQ);
    const __m256 X = _mm256_mul_ps(_mm256_loadu_ps(columnRay + j), z);
    const __m256 Y = _mm256_mul_ps(rowRays, z);
    const __m256 Xc =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(rv[0], X), _mm256_mul_ps(rv[1], Y)),
                                    _mm256_mul_ps(rv[2], z)),
                      tv[0]);
    const __m256 Yc =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(rv[3], X), _mm256_mul_ps(rv[4], Y)),
                                    _mm256_mul_ps(rv[5], z)),
                      tv[1]);
    const __m256 Zc =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(rv[6], X), _mm256_mul_ps(rv[7], Y)),
                                    _mm256_mul_ps(rv[8], z)),
                      tv[2]);
    const __m256 u =
        _mm256_add_ps(_mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(Xc, fx), Zc), cx), half);
    const __m256 v =
        _mm256_add_ps(_mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(Yc, fy), Zc), cy), half);
    const __m256 inside = _mm256_and_ps(
        _mm256_and_ps(measured, _mm256_and_ps(_mm256_cmp_ps(u, one, _CMP_GE_OQ),
                                              _mm256_cmp_ps(u, outWidth, _CMP_LT_OQ))),
        _mm256_and_ps(_mm256_cmp_ps(v, one, _CMP_GE_OQ), _mm256_cmp_ps(v, outHeight, _CMP_LT_OQ)));
    const __m256i insideBits = _mm256_castps_si256(inside);
    const __m256i c = _mm256_cvttps_epi32(u), r = _mm256_cvttps_epi32(v);
    const __m256i oddRows = _mm256_and_si256(_mm256_srli_epi32(r, kBandShift), lowBit);
    const __m256i key = _mm256_and_si256(
        insideBits, _mm256_or_si256(_mm256_slli_epi32(oddRows, 31),
                                    _mm256_add_epi32(_mm256_mullo_epi32(r, widthFactor), c)));
    const __m256i depthBits = _mm256_and_si256(insideBits, _mm256_castps_si256(Zc));
    // The unpacks work within each 128-bit half: pixels 0, 1 | 4, 5 and 2, 3 | 6, 7.
    const __m256i low = _mm256_unpacklo_epi32(depthBits, key);
    const __m256i high = _mm256_unpackhi_epi32(depthBits, key);
    __m256i* entries = reinterpret_cast<__m256i*>(out + j);
    _mm256_storeu_si256(entries, _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(entries + 1, _mm256_permute2x128_si256(low, high, 0x31));
    const int lanes = _mm256_movemask_ps(inside);
    const int odd = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(oddRows, 31))) & lanes;
    parities |= (odd != 0 ? 2u : 0u) | ((lanes & ~odd) != 0 ? 1u : 0u);
  }
  written = j;
  return j;
}

// Sixteen gray pixels projected as the plain loop projects each: Z', the output column and row
// (truncated), and the pixels that land inside the view. Both AVX-512 paths take this step; the
// constants are set once per row.
struct SixteenProjected {
  __m512 Zc;
  __m512i c, r;
  __mmask16 inside;
};

class SixteenPixelProjection {
 public:
  __attribute__((target("avx512f"), always_inline))
  SixteenPixelProjection(const Projection& p, float rowRay)
      : one_(_mm512_set1_ps(1.0f)),
        half_(_mm512_set1_ps(0.5f)),
        oneInt_(_mm512_set1_epi32(1)),
        lastColumn_(_mm512_set1_epi32(p.outWidth - 1)),
        lastRow_(_mm512_set1_epi32(p.outHeight - 1)),
        fx_(_mm512_set1_ps(p.fx)),
        fy_(_mm512_set1_ps(p.fy)),
        cx_(_mm512_set1_ps(p.cx)),
        cy_(_mm512_set1_ps(p.cy)),
        rowRays_(_mm512_set1_ps(rowRay)) {
    for (int k = 0; k < 9; ++k) rv_[k] = _mm512_set1_ps(p.R[k]);
    for (int k = 0; k < 3; ++k) tv_[k] = _mm512_set1_ps(p.T[k]);
  }

  __attribute__((target("avx512f"), always_inline)) SixteenProjected project(
      const float* depth, const float* columnRay) const {
    const __m512 z = _mm512_loadu_ps(depth);
    const __mmask16 measured = _mm512_cmp_ps_mask(z, one_, _CMP_NLT_UQ);
    const __m512 X = _mm512_mul_ps(_mm512_loadu_ps(columnRay), z);
    const __m512 Y = _mm512_mul_ps(rowRays_, z);
    const __m512 Xc = _mm512_add_ps(
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(rv_[0], X), _mm512_mul_ps(rv_[1], Y)),
                      _mm512_mul_ps(rv_[2], z)),
        tv_[0]);
    const __m512 Yc = _mm512_add_ps(
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(rv_[3], X), _mm512_mul_ps(rv_[4], Y)),
                      _mm512_mul_ps(rv_[5], z)),
        tv_[1]);
    const __m512 Zc = _mm512_add_ps(
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(rv_[6], X), _mm512_mul_ps(rv_[7], Y)),
                      _mm512_mul_ps(rv_[8], z)),
        tv_[2]);
    const __m512 u =
        _mm512_add_ps(_mm512_add_ps(_mm512_div_ps(_mm512_mul_ps(Xc, fx_), Zc), cx_), half_);
    const __m512 v =
        _mm512_add_ps(_mm512_add_ps(_mm512_div_ps(_mm512_mul_ps(Yc, fy_), Zc), cy_), half_);
    // 1 <= u < width exactly when the truncation c lies in 1 .. width - 1, tested unsigned
    // as c - 1 < width - 1: NaN and values out of the int range truncate to INT_MIN and fail
    // it. The integer tests leave the floating-point ports to the arithmetic.
    // The zero-masked conversions with every lane set: the plain ones start from an undefined
    // register, which the compiler warns about.
    constexpr __mmask16 kAll = 0xFFFF;
    const __m512i c = _mm512_maskz_cvttps_epi32(kAll, u), r = _mm512_maskz_cvttps_epi32(kAll, v);
    const __mmask16 inside =
        _mm512_mask_cmp_epu32_mask(measured, _mm512_sub_epi32(c, oneInt_), lastColumn_,
                                   _MM_CMPINT_LT) &
        _mm512_cmp_epu32_mask(_mm512_sub_epi32(r, oneInt_), lastRow_, _MM_CMPINT_LT);
    return {Zc, c, r, inside};
  }

 private:
  __m512 one_, half_;
  __m512i oneInt_, lastColumn_, lastRow_;
  __m512 fx_, fy_, cx_, cy_, rowRays_;
  __m512 rv_[9], tv_[3];
};

__attribute__((target("avx512f"))) int projectRowAvx512(const Projection& p, const float* row,
                                                        const float* columnRay, float rowRay,
                                                        std::uint64_t* out, int width,
                                                        unsigned& parities, int& written) {
  const SixteenPixelProjection projection(p, rowRay);
  const __m512i widthFactor = _mm512_set1_epi32(p.outWidth), lowBit = _mm512_set1_epi32(1);
  // Pixels 0, 1 | 4, 5 | 8, 9 | 12, 13 and 2, 3 | 6, 7 | ... after the in-lane unpacks.
  const __m512i firstEight = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i lastEight = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  const __m512 hundred = _mm512_set1_ps(100.0f);
  constexpr __mmask16 kAll = 0xFFFF, kSecondLanes = 0xAAAA;
  written = 0;
  int j = 0;
  for (; j + 16 <= width; j += 16) {
    const auto [Zc, c, r, inside] = projection.project(row + j, columnRay + j);
    const __m512i oddRows = _mm512_and_si512(_mm512_maskz_srli_epi32(kAll, r, kBandShift), lowBit);
    const __m512i key = _mm512_maskz_mov_epi32(
        inside, _mm512_or_si512(_mm512_maskz_slli_epi32(kAll, oddRows, 31),
                                _mm512_add_epi32(_mm512_mullo_epi32(r, widthFactor), c)));
    // Two neighbouring pixels (lanes 2m, 2m + 1) that write one colour pixel, the first with
    // 100 or more, act as one write of the nearer of the two in the place of the second: after
    // both, the pixel holds the nearest of the three values, or the nearer of the two when it
    // held less than 100. The pair becomes that one entry.
    const __mmask16 pairedWithFirst =
        _mm512_mask_cmpeq_epi32_mask(inside & kSecondLanes, key,
                                     _mm512_maskz_shuffle_epi32(kAll, key, _MM_PERM_CDAB)) &
        _mm512_cmp_ps_mask(_mm512_maskz_permute_ps(kAll, Zc, 0xB1), hundred, _CMP_GE_OQ);
    const __m512 depths =
        _mm512_mask_min_ps(Zc, pairedWithFirst, Zc, _mm512_maskz_permute_ps(kAll, Zc, 0xB1));
    const __mmask16 kept = inside & ~(pairedWithFirst >> 1);
    const __m512i depthBits = _mm512_maskz_mov_epi32(inside, _mm512_castps_si512(depths));
    const __m512i low = _mm512_maskz_unpacklo_epi32(kAll, depthBits, key);
    const __m512i high = _mm512_maskz_unpackhi_epi32(kAll, depthBits, key);
    // Only the kept entries, packed in order: the stores skip no empty entry (compressed in a
    // register, then stored whole: the stores stay within the columns done).
    const __mmask8 keptFirst = static_cast<__mmask8>(kept),
                   keptLast = static_cast<__mmask8>(kept >> 8);
    _mm512_storeu_si512(
        out + written,
        _mm512_maskz_compress_epi64(keptFirst, _mm512_permutex2var_epi64(low, firstEight, high)));
    written += __builtin_popcount(keptFirst);
    _mm512_storeu_si512(
        out + written,
        _mm512_maskz_compress_epi64(keptLast, _mm512_permutex2var_epi64(low, lastEight, high)));
    written += __builtin_popcount(keptLast);
    const unsigned odd = _mm512_mask_test_epi32_mask(inside, oddRows, oddRows);
    const unsigned lanes = inside;
    parities |= (odd != 0 ? 2u : 0u) | ((lanes & ~odd) != 0 ? 1u : 0u);
  }
  return j;
}
#endif

int projectRowVectors(InstructionSet instructions, const Projection& p, const float* row,
                      const float* columnRay, float rowRay, std::uint64_t* out, int width,
                      unsigned& parities, int& written) {
#if PAVEX_KERNELS_X86
  if (instructions == InstructionSet::kAvx512) {
    return projectRowAvx512(p, row, columnRay, rowRay, out, width, parities, written);
  }
  if (instructions == InstructionSet::kAvx2) {
    return projectRowAvx2(p, row, columnRay, rowRay, out, width, parities, written);
  }
#endif
#if PAVEX_KERNELS_SSE2
  return projectRowSse2(p, row, columnRay, rowRay, out, width, parities, written);
#else
  (void)instructions, (void)p, (void)row, (void)columnRay, (void)rowRay, (void)out, (void)width,
      (void)parities;
  written = 0;
  return 0;
#endif
}

// The gray rows' projections go through a buffer on the stack of this many columns at a time.
constexpr int kChunkColumns = 512;
// How far ahead of the projection the depth map is fetched.
constexpr std::uintptr_t kDepthPrefetchBytes = 8192;

// What every row of a re-projection needs.
struct RowSource {
  const float* depth;
  const float* columnRay;
  const float* rowRay;
  int width;
  Projection projection;
  InstructionSet instructions;
};

// One row's columns [first, first + count) projected into entries (the vector forms, then the
// plain loop for the rest); returns how many entries were written.
int projectColumns(const RowSource& source, int i, int first, int count, std::uint64_t* entries,
                   unsigned& parities) {
  const float* row = source.depth + static_cast<std::size_t>(i) * source.width + first;
  const float* columnRay = source.columnRay + first;
  int written = 0;
  const int j = projectRowVectors(source.instructions, source.projection, row, columnRay,
                                  source.rowRay[i], entries, count, parities, written);
  projectRowPlain(source.projection, row, columnRay, source.rowRay[i], entries + written, j, count,
                  parities);
  return written + (count - j);
}

// The plain loop's own order. The two cores store the writes to the output rows of alternate
// bands, each in that order: every output pixel belongs to one band, so it sees its writes in
// the plain order (where two surfaces meet on one pixel, the order decides which stays). Each
// core projects every gray row itself and stores at once what falls into its bands: the
// division work is done twice, but the projections stay in the first-level cache and the cores
// meet only once per frame. Alone, a core projects once and stores everything.
void reprojectInOrder(const RowSource& source, int grayHeight, float* output) {
  auto projectAndStore = [&](int firstParity, int endParity) {
    const bool everything = firstParity == 0 && endParity == 2;
    const unsigned parity = static_cast<unsigned>(firstParity);
    std::uint64_t entries[kChunkColumns];
    PendingPixel pending(output);
    for (int i = 0; i < grayHeight; ++i) {
      for (int first = 0; first < source.width; first += kChunkColumns) {
        unsigned parities = 0;
        const int entryCount = projectColumns(
            source, i, first, std::min(kChunkColumns, source.width - first), entries, parities);
        if (!everything && !(parities & (1u << parity))) continue;
        for (int k = 0; k < entryCount; ++k) {
          const std::uint64_t entry = entries[k];
          const std::uint32_t key = static_cast<std::uint32_t>(entry >> 32);
          if (key == 0 || (!everything && (key >> 31) != parity)) continue;
          const std::uint32_t depthBits = static_cast<std::uint32_t>(entry);
          float zc;
          std::memcpy(&zc, &depthBits, sizeof zc);
          pending.write(key & 0x7FFFFFFFu, zc);
        }
      }
    }
  };
  const std::size_t grayPixels = static_cast<std::size_t>(source.width) * grayHeight;
  forRowsOnTwoCores(2, grayPixels >= kMinimumPixelsForTwoCores ? 2 : 3, projectAndStore);
}

// When every write is 100 or more, the plain loop leaves on each pixel the least value written
// there (the first write replaces the empty 0, each later one keeps the nearer), whatever the
// order of the writes. Then the writes need no order: the gray rows are split between the
// cores, each keeping the least value per pixel in a target of its own, and the two targets
// are merged. A write below 100 makes the order matter again; the part that meets one stops and
// the frame is done again in the plain order. The targets hold float bits: positive floats order
// as their bits do, and 0 (nothing written yet) wraps to the largest word, so any write
// replaces it.
inline std::uint32_t nearerBits(std::uint32_t held, std::uint32_t written) {
  return std::min(held - 1u, written - 1u) + 1u;
}

inline std::uint32_t loadBits(const float* at) {
  std::uint32_t bits;
  std::memcpy(&bits, at, sizeof bits);
  return bits;
}

inline void storeBits(float* at, std::uint32_t bits) { std::memcpy(at, &bits, sizeof bits); }

// One core's target. Only the pixels in [clearedBegin, clearedEnd) are its own: they are
// cleared, whole rows at a time, as the writes reach them, so a part clears and merges only
// the rows its gray rows project to.
struct NearestTarget {
  float* pixels;
  std::size_t size;
  std::size_t rowLength;
  std::size_t clearedBegin = 0, clearedEnd = 0;
  bool sawNearWrite = false;

  // Makes pixels first .. last (first <= last < size) part of the cleared range.
  void cover(std::size_t first, std::size_t last) {
    if (first >= clearedBegin && last < clearedEnd) return;
    if (clearedBegin == clearedEnd) clearedBegin = clearedEnd = first - first % rowLength;
    if (first < clearedBegin) {
      const std::size_t begin = first - first % rowLength;
      std::memset(pixels + begin, 0, (clearedBegin - begin) * sizeof(float));
      clearedBegin = begin;
    }
    if (last >= clearedEnd) {
      const std::size_t end = std::min(size, last - last % rowLength + rowLength);
      std::memset(pixels + clearedEnd, 0, (end - clearedEnd) * sizeof(float));
      clearedEnd = end;
    }
  }

  // Returns false, and marks the target void, for a write below 100.
  bool write(std::uint32_t index, std::uint32_t depthBits) {
    float zc;
    std::memcpy(&zc, &depthBits, sizeof zc);
    if (!(zc >= 100)) {
      sawNearWrite = true;
      return false;
    }
    cover(index, index);
    storeBits(pixels + index, nearerBits(loadBits(pixels + index), depthBits));
    return true;
  }

  // Entries as the projections make them (the band parity bit is not needed here).
  bool writeEntries(const std::uint64_t* entries, int count) {
    for (int k = 0; k < count; ++k) {
      const std::uint32_t key = static_cast<std::uint32_t>(entries[k] >> 32) & 0x7FFFFFFFu;
      if (key != 0 && !write(key, static_cast<std::uint32_t>(entries[k]))) return false;
    }
    return true;
  }
};

#if PAVEX_KERNELS_X86
// Stores count entries (output pixel, depth bits) nearest first, sixteen
// at a time with masked loads and stores: the entries of a row mostly land on output pixels in
// order, within one or two stretches of at most 16; runs of entries on one output pixel are
// reduced to their least value (prefix minima over the run), and the last of each run goes to
// its output pixel. Windows whose entries land out of order (an occlusion) are written one
// entry at a time.
__attribute__((target("avx512f"))) void storeNearestAvx512(const std::uint32_t* keyEntries,
                                                           const std::uint32_t* depthEntries,
                                                           int entryCount, NearestTarget& target) {
  const __m512i zero = _mm512_setzero_si512(), lowBit = _mm512_set1_epi32(1);
  constexpr __mmask16 kAll = 0xFFFF;
  for (int entry = 0; entry < entryCount; entry += 16) {
    const int count = std::min(16, entryCount - entry);
    const unsigned used = (1u << count) - 1u;
    const __mmask16 pairs = static_cast<__mmask16>(used >> 1);  // lanes with a next lane
    const __m512i keys = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(used), keyEntries + entry);
    __m512i depths = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(used), depthEntries + entry);
    const __m512i nextKeys = _mm512_maskz_loadu_epi32(pairs, keyEntries + entry + 1);
    // Steps of 0 or 1 output pixel between neighbouring lanes: the runs land one after the
    // other. Read from the keys alone, so the choice waits on no reduction.
    const bool adjacentRuns = _mm512_mask_cmp_epu32_mask(pairs, _mm512_sub_epi32(nextKeys, keys),
                                                         lowBit, _MM_CMPINT_LE) == pairs;
    if (!adjacentRuns &&
        _mm512_mask_cmp_epu32_mask(pairs, keys, nextKeys, _MM_CMPINT_LE) != pairs) {
      for (int k = entry; k < entry + count; ++k) target.write(keyEntries[k], depthEntries[k]);
      continue;
    }
    const __mmask16 sameAsNext = _mm512_mask_cmpeq_epi32_mask(pairs, keys, nextKeys);
    // Lane k holds the least of its run's lanes k - 15 .. k after the steps (runs are
    // contiguous): each step takes in the lane `shift` before it when that one is in the run.
    unsigned inRun = static_cast<unsigned>(sameAsNext) << 1;
    if (inRun != 0) {
      depths = _mm512_mask_min_epu32(depths, static_cast<__mmask16>(inRun), depths,
                                     _mm512_maskz_alignr_epi32(kAll, depths, zero, 15));
      inRun &= inRun << 1;
    }
    if (inRun != 0) {
      depths = _mm512_mask_min_epu32(depths, static_cast<__mmask16>(inRun), depths,
                                     _mm512_maskz_alignr_epi32(kAll, depths, zero, 14));
      inRun &= inRun << 2;
    }
    if (inRun != 0) {
      depths = _mm512_mask_min_epu32(depths, static_cast<__mmask16>(inRun), depths,
                                     _mm512_maskz_alignr_epi32(kAll, depths, zero, 12));
      inRun &= inRun << 4;
    }
    if (inRun != 0) {
      depths = _mm512_mask_min_epu32(depths, static_cast<__mmask16>(inRun), depths,
                                     _mm512_maskz_alignr_epi32(kAll, depths, zero, 8));
    }
    const unsigned runEnds = used & ~static_cast<unsigned>(sameAsNext);
    // Mostly the runs land on neighbouring output pixels, one after the other (about two gray
    // pixels to each): their values are then stored as they lie after compression.
    if (adjacentRuns) {
      const int endCount = __builtin_popcount(runEnds);
      const auto firstKey = static_cast<std::uint32_t>(_mm512_cvtsi512_si32(keys));
      const std::uint32_t lastKey = firstKey + static_cast<std::uint32_t>(endCount - 1);
      const auto written = static_cast<__mmask16>((1u << endCount) - 1u);
      target.cover(firstKey, lastKey);
      float* at = target.pixels + firstKey;
      const __m512i held = _mm512_maskz_loadu_epi32(written, at);
      const __m512i values = _mm512_maskz_compress_epi32(static_cast<__mmask16>(runEnds), depths);
      _mm512_mask_storeu_epi32(
          at, written,
          _mm512_add_epi32(_mm512_maskz_min_epu32(kAll, _mm512_sub_epi32(held, lowBit),
                                                  _mm512_sub_epi32(values, lowBit)),
                           lowBit));
      continue;
    }
    // Otherwise the lanes go out in windows of 16 output pixels from the first lane not yet
    // stored: one window, or two where the pixels reach into the next output row.
    for (unsigned left = used; left != 0;) {
      const int firstLane = __builtin_ctz(left);
      const auto first = static_cast<std::uint32_t>(_mm512_cvtsi512_si32(
          _mm512_maskz_permutexvar_epi32(kAll, _mm512_set1_epi32(firstLane), keys)));
      const __m512i offsets = _mm512_sub_epi32(keys, _mm512_set1_epi32(static_cast<int>(first)));
      const unsigned window =
          left & _mm512_cmp_epu32_mask(offsets, _mm512_set1_epi32(16), _MM_CMPINT_LT);
      left &= ~window;
      const auto ends = static_cast<__mmask16>(runEnds & window);
      // The output pixels written, as lanes from `first` on (gaps where no run landed).
      __m512i bits = _mm512_maskz_sllv_epi32(ends, lowBit, offsets);
      bits = _mm512_or_si512(bits, _mm512_maskz_shuffle_i32x4(kAll, bits, bits, 0x4E));
      bits = _mm512_or_si512(bits, _mm512_maskz_shuffle_i32x4(kAll, bits, bits, 0xB1));
      bits = _mm512_or_si512(bits, _mm512_maskz_shuffle_epi32(kAll, bits, _MM_PERM_BADC));
      bits = _mm512_or_si512(bits, _mm512_maskz_shuffle_epi32(kAll, bits, _MM_PERM_CDAB));
      const auto written = static_cast<__mmask16>(_mm512_cvtsi512_si32(bits));
      // The window's last lane ends a run, so the highest pixel written is its key.
      const std::uint32_t last = first + 31u - static_cast<unsigned>(__builtin_clz(written));
      const __m512i values =
          _mm512_maskz_expand_epi32(written, _mm512_maskz_compress_epi32(ends, depths));
      target.cover(first, last);
      float* at = target.pixels + first;
      const __m512i held = _mm512_maskz_loadu_epi32(written, at);
      _mm512_mask_storeu_epi32(
          at, written,
          _mm512_add_epi32(_mm512_maskz_min_epu32(kAll, _mm512_sub_epi32(held, lowBit),
                                                  _mm512_sub_epi32(values, lowBit)),
                           lowBit));
    }
  }
}

// Sixteen gray pixels per step projected into a buffer of entries, a chunk of columns at a time,
// then stored: the projections run without waiting on the stores. Two neighbouring pixels
// (lanes 2m, 2m + 1) that write one output pixel become one entry with the nearer depth.
// Returns the first column left to the plain loop, or -1 after a write below 100.
__attribute__((target("avx512f"))) int projectNearestAvx512(const Projection& p, const float* row,
                                                            const float* columnRay, float rowRay,
                                                            int width, NearestTarget& target) {
  const SixteenPixelProjection projection(p, rowRay);
  const __m512i widthFactor = _mm512_set1_epi32(p.outWidth);
  const __m512 hundred = _mm512_set1_ps(100.0f);
  constexpr __mmask16 kAll = 0xFFFF, kSecondLanes = 0xAAAA;
  alignas(64) std::uint32_t keyEntries[kChunkColumns + 16], depthEntries[kChunkColumns + 16];
  int j = 0;
  while (j + 16 <= width) {
    const int chunkEnd = std::min(width, j + kChunkColumns);
    int entryCount = 0;
    for (; j + 16 <= chunkEnd; j += 16) {
      // About a row ahead: the depth map mostly comes from memory, and the loop, waiting on its
      // divisions, gives the processor's own prefetching too little room (a few per cent).
      // A prefetch never faults, past the map's end too.
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(row + j) +
                                                 kDepthPrefetchBytes),
                   _MM_HINT_T0);
      const auto [Zc, c, r, inside] = projection.project(row + j, columnRay + j);
      if (_mm512_mask_cmp_ps_mask(inside, Zc, hundred, _CMP_NGE_UQ) != 0) {
        target.sawNearWrite = true;
        return -1;
      }
      // 0 where nothing is written: no output pixel has key 0 (rows and columns start at 1).
      const __m512i key = _mm512_maskz_add_epi32(inside, _mm512_mullo_epi32(r, widthFactor), c);
      const __m512i depthBits = _mm512_castps_si512(Zc);
      const __mmask16 pairedWithFirst = _mm512_mask_cmpeq_epi32_mask(
          inside & kSecondLanes, key, _mm512_maskz_shuffle_epi32(kAll, key, _MM_PERM_CDAB));
      const __m512i depths =
          _mm512_mask_min_epu32(depthBits, pairedWithFirst, depthBits,
                                _mm512_maskz_shuffle_epi32(kAll, depthBits, _MM_PERM_CDAB));
      const __mmask16 kept = inside & ~(pairedWithFirst >> 1);
      _mm512_storeu_si512(keyEntries + entryCount, _mm512_maskz_compress_epi32(kept, key));
      _mm512_storeu_si512(depthEntries + entryCount, _mm512_maskz_compress_epi32(kept, depths));
      entryCount += __builtin_popcount(kept);
    }
    storeNearestAvx512(keyEntries, depthEntries, entryCount, target);
  }
  return j;
}
#endif

// Gray rows [begin, end) into target, nearest first; false after a write below 100.
bool reprojectRowsNearest(const RowSource& source, int begin, int end, NearestTarget& target) {
  std::uint64_t entries[kChunkColumns];
  unsigned parities = 0;
  for (int i = begin; i < end; ++i) {
    int first = 0;
#if PAVEX_KERNELS_X86
    if (source.instructions == InstructionSet::kAvx512) {
      const float* row = source.depth + static_cast<std::size_t>(i) * source.width;
      first = projectNearestAvx512(source.projection, row, source.columnRay, source.rowRay[i],
                                   source.width, target);
      if (first < 0) return false;
    }
#endif
    for (; first < source.width; first += kChunkColumns) {
      const int count = projectColumns(
          source, i, first, std::min(kChunkColumns, source.width - first), entries, parities);
      if (!target.writeEntries(entries, count)) return false;
    }
  }
  return true;
}

// output := the merge of the two parts' targets: where both cleared a pixel, the nearer;
// where one did, its value; elsewhere 0.
void mergeNearest(const NearestTarget& mine, const NearestTarget& other, float* output,
                  std::size_t size) {
  std::size_t bounds[] = {
      0, mine.clearedBegin, mine.clearedEnd, other.clearedBegin, other.clearedEnd, size};
  std::sort(std::begin(bounds), std::end(bounds));
  for (std::size_t k = 0; k + 1 < std::size(bounds); ++k) {
    const std::size_t begin = bounds[k], end = bounds[k + 1];
    if (begin >= end) continue;
    const bool inMine = mine.clearedBegin <= begin && begin < mine.clearedEnd;
    const bool inOther = other.clearedBegin <= begin && begin < other.clearedEnd;
    if (inMine && inOther) {
      for (std::size_t index = begin; index < end; ++index) {
        storeBits(output + index,
                  nearerBits(loadBits(output + index), loadBits(other.pixels + index)));
      }
    } else if (inOther) {
      // The other part's rows, about half the view: both cores copy.
      copyOnTwoCores(reinterpret_cast<const unsigned char*>(other.pixels + begin),
                     reinterpret_cast<unsigned char*>(output + begin),
                     (end - begin) * sizeof(float));
    } else if (!inMine) {
      std::memset(output + begin, 0, (end - begin) * sizeof(float));
    }
  }
}

// The frame with every write 100 or more: the first half of the gray rows into output, the
// second into spare (outPixels floats), then merged. False, with output undefined, when a write
// below 100 came up.
bool reprojectNearest(const RowSource& source, int grayHeight, float* output, float* spare,
                      std::size_t outPixels, int outWidth) {
  NearestTarget targets[2] = {{output, outPixels, static_cast<std::size_t>(outWidth)},
                              {spare, outPixels, static_cast<std::size_t>(outWidth)}};
  const int middle = grayHeight / 2;
  const std::size_t grayPixels = static_cast<std::size_t>(source.width) * grayHeight;
  forRowsOnTwoCores(2, grayPixels >= kMinimumPixelsForTwoCores ? 2 : 3, [&](int first, int end) {
    if (first == 0 && end == 2) {  // alone: everything straight into output
      reprojectRowsNearest(source, 0, grayHeight, targets[0]);
      return;
    }
    for (int part = first; part < end; ++part) {
      reprojectRowsNearest(source, part == 0 ? 0 : middle, part == 0 ? middle : grayHeight,
                           targets[part]);
    }
  });
  if (targets[0].sawNearWrite || targets[1].sawNearWrite) return false;
  mergeNearest(targets[0], targets[1], output, outPixels);
  return true;
}

}  // namespace

namespace {

void fillInteriorRows(const float* map, int rows, int cols, float* filled);

// map with its holes filled, into filled (as many floats); map stays as it is.
void fillDepthHolesInto(const float* map, int rows, int cols, float* filled) {
  const std::size_t stride = static_cast<std::size_t>(cols);
  if (rows < 3 || cols < 3) {
    if (rows > 0 && cols > 0) std::memcpy(filled, map, static_cast<std::size_t>(rows) * stride * 4);
    return;
  }
  fillInteriorRows(map, rows, cols, filled);
  std::memcpy(filled, map, stride * sizeof(float));
  const std::size_t lastRow = (static_cast<std::size_t>(rows) - 1) * stride;
  std::memcpy(filled + lastRow, map + lastRow, stride * sizeof(float));
}

}  // namespace

void DepthReprojection::apply(const float* depth, float* output, float* holeScratch) const {
  const std::size_t outPixels = static_cast<std::size_t>(outWidth_) * outHeight_;
  const RowSource source{depth,
                         columnRay_.data(),
                         rowRay_.data(),
                         grayWidth_,
                         {rotation_, translation_, target_.fx, target_.fy, target_.cx, target_.cy,
                          outWidth_, outHeight_},
                         activeInstructionSet()};
  // Stored nearest first into the hole-filling scratch, the view has its holes filled straight
  // into output, with no copy back.
  if (reprojectNearest(source, grayHeight_, holeScratch, output, outPixels, outWidth_)) {
    fillDepthHolesInto(holeScratch, outHeight_, outWidth_, output);
    return;
  }
  std::fill(output, output + outPixels, 0.0f);
  reprojectInOrder(source, grayHeight_, output);
  fillDepthHoles(output, outHeight_, outWidth_, holeScratch);
}

namespace {

// The hole test and the mean of one interior pixel, as the plain loop computes them.
inline float filledValue(const float* above, const float* centre, const float* below, int j) {
  const float c = centre[j];
  const float raised = c + 20;
  const bool hole = c < 1 || (raised < centre[j - 1] && raised < centre[j + 1] &&
                              raised < above[j] && raised < below[j]);
  if (!hole) return c;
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
  return count >= 4 ? sum / static_cast<float>(count) : c;
}

// The interior rows (1 .. rows - 2) of map, holes filled, into the same rows of filled; rows of
// at least 3 pixels, at least 3 rows. Reads only the unchanged map: rows are independent.
void fillInteriorRows(const float* map, int rows, int cols, float* filled) {
  const std::size_t stride = static_cast<std::size_t>(cols);
  forRowsOnTwoCores(rows - 2, kMinimumRowsForTwoCores, [&](int begin, int end) {
    for (int i = begin + 1; i < end + 1; ++i) {
      const float* centre = map + i * stride;
      const float* above = centre - stride;
      const float* below = centre + stride;
      float* out = filled + i * stride;
      out[0] = centre[0];
      out[cols - 1] = centre[cols - 1];
      int j = 1;
#if PAVEX_KERNELS_SSE2
      // Four pixels at a time while none is a hole; holes go through the plain test.
      const __m128 one = _mm_set1_ps(1.0f), twenty = _mm_set1_ps(20.0f);
      for (; j + 4 < cols; j += 4) {
        const __m128 c = _mm_loadu_ps(centre + j);
        const __m128 raised = _mm_add_ps(c, twenty);
        const __m128 pit =
            _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(raised, _mm_loadu_ps(centre + j - 1)),
                                  _mm_cmplt_ps(raised, _mm_loadu_ps(centre + j + 1))),
                       _mm_and_ps(_mm_cmplt_ps(raised, _mm_loadu_ps(above + j)),
                                  _mm_cmplt_ps(raised, _mm_loadu_ps(below + j))));
        _mm_storeu_ps(out + j, c);
        if (_mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(c, one), pit)) != 0) {
          for (int k = j; k < j + 4; ++k) out[k] = filledValue(above, centre, below, k);
        }
      }
#endif
      for (; j < cols - 1; ++j) out[j] = filledValue(above, centre, below, j);
    }
  });
}

}  // namespace

void fillDepthHoles(float* map, int rows, int cols, float* copy) {
  if (rows < 3 || cols < 3) return;
  const std::size_t stride = static_cast<std::size_t>(cols);
  fillInteriorRows(map, rows, cols, copy);
  copyOnTwoCores(reinterpret_cast<const unsigned char*>(copy + stride),
                 reinterpret_cast<unsigned char*>(map + stride),
                 (static_cast<std::size_t>(rows) - 2) * stride * sizeof(float));
}

namespace {

// The line-laser tool's formula, kept to its order of operations so its files stay the same.
void rayTimesDepthRows(const float* depth, int width, const PinholeMatrix& camera, float* points,
                       int begin, int end) {
  for (int i = begin; i < end; ++i) {
    const float rowRay = (static_cast<float>(i) - camera.cy) / camera.fy;
    const std::size_t first = static_cast<std::size_t>(i) * width;
    const float* z = depth + first;
    float* point = points + first * 3;
    for (int j = 0; j < width; ++j) {
      float* out = point + 3 * static_cast<std::size_t>(j);
      if (z[j] > 0 || std::isnan(z[j])) {
        out[0] = (static_cast<float>(j) - camera.cx) / camera.fx * z[j];
        out[1] = rowRay * z[j];
        out[2] = z[j];
      } else {
        out[0] = out[1] = out[2] = 0;
      }
    }
  }
}

}  // namespace

void depthMapToPoints(const float* depth, int width, int height, const PinholeMatrix& camera,
                      float* points, PointFormula formula) {
  if (width <= 0 || height <= 0) return;
  if (formula == PointFormula::kRayTimesDepth) {
    forRowsOnTwoCores(height, kMinimumRowsForTwoCores, [&](int begin, int end) {
      rayTimesDepthRows(depth, width, camera, points, begin, end);
    });
    return;
  }
  forRowsOnTwoCores(height, kMinimumRowsForTwoCores, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const float rowOffset = static_cast<float>(i) - camera.cy;
      const std::size_t first = static_cast<std::size_t>(i) * width;
      const float* z = depth + first;
      float* point = points + first * 3;
      int j = 0;
#if PAVEX_KERNELS_SSE2
      // X = (j - cx) * z / fx and Y = (i - cy) * z / fy for four pixels, masked to +0 where
      // z is not above 0, then interleaved as X Y Z triples.
      const __m128 zero = _mm_setzero_ps(), four = _mm_set1_ps(4.0f);
      const __m128 cx = _mm_set1_ps(camera.cx), fx = _mm_set1_ps(camera.fx),
                   fy = _mm_set1_ps(camera.fy), rowOffsets = _mm_set1_ps(rowOffset);
      __m128 columns = _mm_setr_ps(0, 1, 2, 3);  // exact while below 2^24
      for (; j + 4 <= width; j += 4, columns = _mm_add_ps(columns, four)) {
        const __m128 Z = _mm_loadu_ps(z + j);
        const __m128 measured = _mm_cmpgt_ps(Z, zero);
        const __m128 X =
            _mm_and_ps(measured, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(columns, cx), Z), fx));
        const __m128 Y = _mm_and_ps(measured, _mm_div_ps(_mm_mul_ps(rowOffsets, Z), fy));
        const __m128 Zm = _mm_and_ps(measured, Z);
        const __m128 xy01 = _mm_unpacklo_ps(X, Y);
        const __m128 xy23 = _mm_unpackhi_ps(X, Y);
        const __m128 z0x1 = _mm_shuffle_ps(Zm, X, _MM_SHUFFLE(1, 1, 0, 0));
        const __m128 y1z1 = _mm_shuffle_ps(Y, Zm, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 z2x3 = _mm_shuffle_ps(Zm, X, _MM_SHUFFLE(3, 3, 2, 2));
        const __m128 y3z3 = _mm_shuffle_ps(Y, Zm, _MM_SHUFFLE(3, 3, 3, 3));
        float* out = point + 3 * static_cast<std::size_t>(j);
        _mm_storeu_ps(out, _mm_shuffle_ps(xy01, z0x1, _MM_SHUFFLE(2, 0, 1, 0)));
        _mm_storeu_ps(out + 4, _mm_shuffle_ps(y1z1, xy23, _MM_SHUFFLE(1, 0, 2, 0)));
        _mm_storeu_ps(out + 8, _mm_shuffle_ps(z2x3, y3z3, _MM_SHUFFLE(2, 0, 2, 0)));
      }
#endif
      for (; j < width; ++j) {
        float* out = point + 3 * static_cast<std::size_t>(j);
        if (z[j] > 0) {
          out[0] = (static_cast<float>(j) - camera.cx) * z[j] / camera.fx;
          out[1] = rowOffset * z[j] / camera.fy;
          out[2] = z[j];
        } else {
          out[0] = out[1] = out[2] = 0;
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

}  // namespace pavex::imaging::kernels
