// Binary little-endian PLY point clouds from point images: the vertices are encoded into 1 MiB
// chunks, one write call per chunk. The header's vertex count comes first in the file: in a
// regular file it is a fixed-width field filled in once the vertices are written, elsewhere
// (a pipe) the vertices are counted in a pass of their own before the header.
#pragma once

#include <cmath>
#include <cstddef>
#include <opencv2/core.hpp>
#include <string>

namespace pavex::imaging {

enum class PlyWriteStatus {
  kWritten,
  kNoPoints,  // the point image holds no data
  kNoFileName,
  kCannotOpen,
  kWriteFailed,  // opened, but the data did not all reach the file
};

// A point is valid where its depth is: neither 0 nor NaN nor infinite. Points on the camera's
// axis have x or y of 0 and are valid all the same.
inline bool hasDepth(float depth) { return depth != 0.0f && std::isfinite(depth); }
// The pixels of a float32 depth image that have depth.
std::size_t countPointsWithDepth(const cv::Mat& depth);

// How the header gives the vertex count.
enum class PlyVertexCount {
  // In a regular file, the count padded with leading zeros to kPlyCountDigits digits
  // ("element vertex 0000012345"), filled in after the vertices; in anything else (a pipe, a
  // device), the plain count, counted first.
  kPaddedInFiles,
  // Always the plain count ("element vertex 12345"), counted first.
  kPlain,
};
inline constexpr int kPlyCountDigits = 10;

struct PlyWriteResult {
  PlyWriteStatus status;
  std::size_t vertexCount;
};

// Writes the points of `points` (rows x cols of float32 or float64 x, y, z) whose three
// coordinates are all non-zero (NaN counts as non-zero), rows top to bottom, columns left
// to right, as float32 x, y, z. When `colours` holds data, each vertex also gets the red,
// green and blue bytes of the colour pixel at its row and column: a one-channel 8-bit
// image gives gray, a three-channel 8-bit image is read as B, G, R. A colour image of
// another form or size gives no vertices, though the header still names the colours;
// a point image of another type gives no vertices either.
PlyWriteResult writeBinaryPly(const cv::Mat& points, const std::string& fileName,
                              const cv::Mat& colours,
                              PlyVertexCount countForm = PlyVertexCount::kPaddedInFiles);

// As above, but the depth image (float32, the size of `points`) decides: a point is kept
// unless its depth is 0 or not finite, whatever its coordinates (a point on the camera's
// axis has x or y of 0). A depth image of another form gives no vertices.
PlyWriteResult writeBinaryPly(const cv::Mat& points, const std::string& fileName,
                              const cv::Mat& colours, const cv::Mat& depth,
                              PlyVertexCount countForm = PlyVertexCount::kPaddedInFiles);

}  // namespace pavex::imaging
