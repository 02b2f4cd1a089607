#include "capture_output.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "depth_kernels.h"
#include "pavex/tools/ply_writer.h"

namespace raysight {
namespace {

constexpr int kRawFringeImages = 36;
constexpr int kRawImageGroups = 10;
constexpr int kSampleScaleType2 = 16;

// One attempt; an existing directory is fine, and so is a failure: the image writes that
// follow then fail on their own.
void createSeriesDirectory(const std::string& directory) {
  std::error_code ignored;
  std::filesystem::create_directory(directory, ignored);
}

int openCvTypeOfRawType(int type) {
  switch (type) {
    case 1:
      return CV_8UC3;
    case 2:
      return CV_16UC1;
    case 3:
      return CV_16UC3;
    default:
      return CV_8UC1;
  }
}

}  // namespace

std::string seriesFileName(const std::string& directory, int number, const char* extension) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", number);
  return directory + "/phase" + digits + extension;
}

bool writeImage(const std::string& fileName, const cv::Mat& image) {
  try {
    return cv::imwrite(fileName, image);
  } catch (const cv::Exception&) {
    return false;
  }
}

void saveDepthAndBrightness(const std::string& prefix, int rows, int cols, const float* depth,
                            const unsigned char* brightness) {
  const std::string depthName = prefix + "_depth.tiff";
  writeImage(depthName, cv::Mat(rows, cols, CV_32FC1, const_cast<float*>(depth)));
  std::cout << "save depth: " << depthName << "\n";
  const std::string brightnessName = prefix + "_brightness.bmp";
  writeImage(brightnessName, cv::Mat(rows, cols, CV_8UC1, const_cast<unsigned char*>(brightness)));
  std::cout << "save brightness: " << brightnessName << "\n";
}

void saveRawImages8(const std::string& directory, const unsigned char* buffer, int width,
                    int height, int count) {
  createSeriesDirectory(directory);
  const std::size_t imageBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (int i = 0; i < count; ++i) {
    const cv::Mat image(height, width, CV_8UC1,
                        const_cast<unsigned char*>(buffer + i * imageBytes));
    writeImage(seriesFileName(directory, i, ".bmp"), image);
  }
}

void saveRawImages16(const std::string& directory, const unsigned char* buffer, int width,
                     int height) {
  createSeriesDirectory(directory);
  const std::size_t imageBytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
  for (int i = 0; i < kRawFringeImages; ++i) {
    const cv::Mat image(height, width, CV_16UC1,
                        const_cast<unsigned char*>(buffer + i * imageBytes));
    writeImage(seriesFileName(directory, i, ".tiff"), image);
  }
}

void saveRawImagesOptional(const std::string& directory, unsigned char* buffer,
                           const RawImagesParam& param) {
  createSeriesDirectory(directory);
  unsigned char* position = buffer;
  int number = 0;
  for (int group = 0; group < kRawImageGroups && param.count[group] > 0; ++group) {
    const int rows = param.size[group][0];
    const int cols = param.size[group][1];
    const int type = param.type[group];
    if (rows < 1 || cols < 1) break;  // a record no image can be built from
    for (int k = 0; k < param.count[group]; ++k) {
      cv::Mat image(rows, cols, openCvTypeOfRawType(type), position);
      if (type == 2) image *= kSampleScaleType2;  // saturates at 65535
      writeImage(seriesFileName(directory, number, ".tiff"), image);
      position += static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) *
                  rawImageBytesPerPixel(type);
      ++number;
    }
  }
}

void printDepthSize(const cv::Mat& depth) {
  std::cout << "depth_input.rows" << depth.rows << std::endl;
  std::cout << "depth_input.cols" << depth.cols << std::endl;
}

cv::Mat depthToPointCloud(const cv::Mat& depth, const cv::Mat& intrinsic) {
  printDepthSize(depth);
  return pointImageFromDepth(depth, intrinsic);
}

bool savePointCloudPly(const cv::Mat& points, const std::string& fileName, const cv::Mat& colours) {
  const pavex::tools::PlyWriteResult result =
      pavex::tools::writeBinaryPly(points, fileName, colours);
  switch (result.status) {
    case pavex::tools::PlyWriteStatus::kWritten:
      std::cout << "Save points" << fileName << std::flush;
      return true;
    case pavex::tools::PlyWriteStatus::kCannotOpen:
    case pavex::tools::PlyWriteStatus::kWriteFailed:
      std::cout << "Save points Error" << std::flush;
      return false;
    case pavex::tools::PlyWriteStatus::kNoPoints:
    case pavex::tools::PlyWriteStatus::kNoFileName:
      break;
  }
  return false;
}

}  // namespace raysight
