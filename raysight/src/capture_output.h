// The files of a capture: depth and brightness images, fringe-image series, point images
// and PLY point clouds. Each routine prints its own progress lines to standard output.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "raysight_records.h"

namespace raysight {

// directory + "/phase" + number (at least two digits) + extension.
std::string seriesFileName(const std::string& directory, int number, const char* extension);

// Writes an image, its format chosen by the file name's extension; false, with `reason`,
// when the encoder refused it or the file could not be written (no partial file is left).
bool writeImage(const std::string& fileName, const cv::Mat& image, std::string& reason);
// As writeImage; a failure prints "cannot write <file>: <reason>".
bool writeImageOrReport(const std::string& fileName, const cv::Mat& image);

// Each routine announces only the files it wrote and names every file it could not write.
void saveDepthAndBrightness(const std::string& prefix, int rows, int cols, const float* depth,
                            const unsigned char* brightness);
void saveRawImages8(const std::string& directory, const unsigned char* buffer, int width,
                    int height, int count);
void saveRawImages16(const std::string& directory, const unsigned char* buffer, int width,
                     int height);
// Type-2 images are multiplied by 16 in the buffer itself before they are written.
void saveRawImagesOptional(const std::string& directory, unsigned char* buffer,
                           const RawImagesParam& param);

cv::Mat depthToPointCloud(const cv::Mat& depth, const cv::Mat& intrinsic);
bool savePointCloudPly(const cv::Mat& points, const std::string& fileName, const cv::Mat& colours);

// Prints the two size lines that precede a depth-to-points conversion.
void printDepthSize(const cv::Mat& depth);

}  // namespace raysight
