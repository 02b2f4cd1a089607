// Per-pixel kernels that turn a received frame into the colour views: undistortion through
// precomputed lookups, halving, re-projection of depth into the colour camera, hole filling.
// No I/O, no logging, no allocation per frame: every buffer is handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pavex::imaging::kernels {

// fx, fy, cx, cy of a camera matrix (elements 0, 4, 2, 5 of the row-major 3 x 3).
struct PinholeMatrix {
  float fx, fy, cx, cy;
};

// The colour undistortion as a lookup built once per connection from rgbMapX and rgbMapY.
// Undistorting changes nothing in the object: several threads may use it at once, each with
// its own image and scratch.
class ColourUndistortion {
 public:
  void build(const float* mapX, const float* mapY, int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t halfImageBytes() const { return halfSource_.size() * 3; }

  // Full-resolution image of width x height x 3 bytes, in place; scratch holds as many bytes.
  void undistort(unsigned char* image, unsigned char* scratch) const;
  // Half-resolution image of (width/2) x (height/2) pixels, in place, from the halved map
  // entries of the even columns and rows; scratch holds as many bytes as the image.
  void undistortHalf(unsigned char* image, unsigned char* scratch) const;
  // The undistorted image halved (as resizeRGBImageToHalf) into half, (width/2) x (height/2)
  // pixels, straight from the received image, which stays as it is: the same bytes as
  // undistort() then resizeRGBImageToHalf(), without writing the full undistorted image.
  void undistortAndHalve(const unsigned char* image, unsigned char* half) const;

  // A stretch of a row that reads consecutive pixels of the received image.
  struct SourceRun {
    std::int32_t source;  // the first pixel read, or -1: the run stays 0
    std::int32_t length;  // in pixels, within one row
  };

 private:
  void planRowWindow(int lookBehind, int lookAhead);
  void buildRuns();
  void copyRuns(const unsigned char* image, std::size_t& run, int& runStart, int begin, int end,
                unsigned char* target) const;

  int width_ = 0, height_ = 0;
  // The kernels' own tables (filled by build()).
  std::vector<std::int32_t> fullSource_;
  std::vector<std::int32_t> halfSource_;
  // The same table as runs, for undistortAndHalve(): neighbouring pixels of a row mostly read
  // neighbouring pixels of the received image, so a row is a few copies of consecutive pixels.
  std::vector<SourceRun> runs_;
  std::vector<std::size_t> rowFirstRun_;  // height + 1 entries
  // When every map entry reads a source row close to its own, undistort() works in place,
  // keeping in scratch only the source rows still needed: then fullSource_ points into scratch.
  bool rowWindow_ = false;
  int split_ = 0, lookAhead_ = 0, bandFirst_ = 0, bandLast_ = 0, ringRows_ = 0;
};

// Truncating 2 x 2 average of a 3-channel image into width/2 x height/2 pixels.
void resizeRGBImageToHalf(const unsigned char* source, int width, int height,
                          unsigned char* destination);

// Re-projects a gray-view depth map into a colour view of outWidth x outHeight (nearest
// surface wins, values below 100 count as empty), then fills holes. holeScratch holds
// outWidth * outHeight floats. A built object keeps no state of its own calls: several threads
// may apply it at once, each with its own output and scratch.
class DepthReprojection {
 public:
  void build(int grayWidth, int grayHeight, const PinholeMatrix& gray, const PinholeMatrix& target,
             const float rotation[9], const float translation[3], int outWidth, int outHeight);
  void apply(const float* depth, float* output, float* holeScratch) const;

 private:
  int grayWidth_ = 0, grayHeight_ = 0, outWidth_ = 0, outHeight_ = 0;
  PinholeMatrix gray_{}, target_{};
  float rotation_[9] = {}, translation_[3] = {};
  std::vector<float> columnRay_, rowRay_;
};

// Fills holes of a rows x cols float map in place; copy holds rows * cols floats.
void fillDepthHoles(float* map, int rows, int cols, float* copy);

// How a depth z at row i, column j becomes a point; both leave (0, 0, 0) where no point is.
enum class PointFormula {
  // The camera's views: X = (j - cx) * z / fx, Y = (i - cy) * z / fy, Z = z, for z > 0.
  kDepthOverFocal,
  // The line-laser tool's files: X = (j - cx) / fx * z, Y = (i - cy) / fy * z, Z = z, for
  // z > 0 and for a NaN depth (a NaN point, kept).
  kRayTimesDepth,
};

// X, Y, Z per pixel of a width x height depth map.
void depthMapToPoints(const float* depth, int width, int height, const PinholeMatrix& camera,
                      float* points, PointFormula formula = PointFormula::kDepthOverFocal);

// transformed = R * p + T for each of `count` points (zero points included).
void transformPointCloud(const float* points, std::size_t count, const float rotation[9],
                         const float translation[3], float* transformed);

}  // namespace pavex::imaging::kernels
