// A captured frame as files: float32 TIFF depth, PNG image, a colour-mapped depth PNG with a
// scale bar for looking at, and the valid points as binary PLY and/or PCD.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace pavex::imaging {

struct FrameFormats {
  bool tiff = true, png = true, ply = true, pcd = false;
};

// The views of one captured frame that go to files: depth (CV_32FC1), image (8-bit, one or
// three channels, B,G,R) and points (CV_32FC3); an empty view writes no file.
struct FrameImages {
  cv::Mat depth, image, points;
};

struct WrittenFile {
  std::filesystem::path path;
  std::string what;  // "depth", "image", "depth colour map", "points"
};

// The depth as a colour map (CV_8UC3, B,G,R), no-depth pixels black, with a scale bar in
// millimetres to the right of the depth pixels.
cv::Mat colourMappedDepth(const cv::Mat& depth);
// How many columns the scale bar adds to the right of the depth.
int scaleBarColumns();
// The colour of `depth` in that map when the depths shown run from `low` to `high`.
cv::Vec3b depthColour(float depth, float low, float high);

// Writes <stem>_depth.tiff (float32), <stem>_image.png, <stem>_depth_colour.png,
// <stem>_points.ply (binary) and/or <stem>_points.pcd into `folder`, creating the folder only
// now. Returns the files written; throws std::runtime_error whose text names the path that
// failed (nothing else is left half-written). A point is invalid only when its depth is 0 or
// not finite; points with zero coordinates are kept.
std::vector<WrittenFile> writeFrameFiles(const FrameImages& frame,
                                         const std::filesystem::path& folder,
                                         const std::string& stem, const FrameFormats& formats);

// Binary PCD (x, y, z float32, and rgb when `colours` is an 8-bit image of the points' size)
// of the points whose depth is valid. Returns false when the file could not be written.
bool writeBinaryPcd(const cv::Mat& points, const cv::Mat& depth, const cv::Mat& colours,
                    const std::filesystem::path& path);

}  // namespace pavex::imaging
