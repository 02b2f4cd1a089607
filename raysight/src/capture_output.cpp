/*
 * Writes depth maps, brightness images, raw image series and point clouds to disk and prints the
 * outcome to standard output. Images are encoded in memory first and then written as plain bytes,
 * so a failure can be told with the system's reason and an incomplete file removed. A series needs
 * its directory before its first image, but one image that fails does not stop those after it.
 * Point clouds go through the PLY writer instead, with errno read right after it for the reason.
 * Pixel buffers stay the caller's and are wrapped without copying, so they must hold every image
 * that the given sizes imply.
 */
#include "capture_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "pavex/imaging/depth_images.h"
#include "pavex/imaging/ply_writer.h"
#include "pavex/protocol/raw_images.h"

namespace raysight {
namespace {

// saveRawImages16 takes no count and reads this many images, so its buffer must hold 36 * width *
// height * 2 bytes.
constexpr int kRawFringeImages = 36;
// Factor for raw type 2 samples: 4095 becomes 65520, while 4096 would give 65536 and is held at
// 65535.
constexpr int kSampleScaleType2 = 16;

// One attempt; an existing directory is fine. False, after saying why, when there is no
// directory to write the series into.
bool createSeriesDirectory(const std::string& directory) {
  std::error_code error;
  // Creates one level only, so the parent must exist. Its result is not used; the is_directory
  // test below decides, which also accepts a directory that was already there.
  std::filesystem::create_directory(directory, error);
  // A second error code, so that the test does not overwrite the reason why creation failed.
  std::error_code ignored;
  if (std::filesystem::is_directory(directory, ignored)) return true;
  std::cout << "cannot create directory " << directory << ": "
            << (error ? error.message() : std::string("not a directory")) << ", no images written"
            << std::endl;
  return false;
}

// The C library need not set errno when a stdio call fails; a zero therefore gives the fallback
// text instead of a message about success.
std::string systemError(int error, const char* fallback) {
  return error != 0 ? std::strerror(error) : fallback;
}

bool writeFileBytes(const std::string& fileName, const std::vector<unsigned char>& bytes,
                    std::string& reason) {
  // Successful calls do not reset errno, so an old value could otherwise be reported as the
  // reason.
  errno = 0;
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  if (file == nullptr) {
    reason = systemError(errno, "cannot be opened");
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved at once, because fclose may change errno.
  const int writeError = written ? 0 : errno;
  // Closed even after a failed write. Buffered bytes may reach the disk only now, so a full disk
  // can show up here although fwrite succeeded.
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  reason = systemError(writeError != 0 ? writeError : errno, "write failed");
  // A truncated image must not pass for a good one; devices and the like stay.
  std::error_code ignored;
  if (std::filesystem::is_regular_file(fileName, ignored))
    std::filesystem::remove(fileName, ignored);
  return false;
}

// Gives the OpenCV pixel type of a raw group: 3, 2 or 6 bytes per pixel for types 1, 2 and 3, and
// one byte for any other value. It has to match the group's bytesPerPixel, by which
// saveRawImagesOptional steps through the buffer.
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

// Pads to at least two digits: "out", 7 and ".bmp" give "out/phase07.bmp", and 123 gives
// "phase123". The buffer has room for any int.
std::string seriesFileName(const std::string& directory, int number, const char* extension) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", number);
  return directory + "/phase" + digits + extension;
}

bool writeImage(const std::string& fileName, const cv::Mat& image, std::string& reason) {
  // Encoded in memory and written by us, so that a failure comes with the system's reason.
  std::vector<unsigned char> encoded;
  // The extension of the name chooses the format. OpenCV may report a failure by returning false
  // or by throwing; both become a reason and a false result.
  try {
    if (!cv::imencode(std::filesystem::path(fileName).extension().string(), image, encoded)) {
      reason = "the image encoder refused the image";
      return false;
    }
  } catch (const cv::Exception& exception) {
    reason = exception.err;
    return false;
  }
  return writeFileBytes(fileName, encoded, reason);
}

bool writeImageOrReport(const std::string& fileName, const cv::Mat& image) {
  std::string reason;
  if (writeImage(fileName, image, reason)) return true;
  std::cout << "cannot write " << fileName << ": " << reason << std::endl;
  return false;
}

void saveDepthAndBrightness(const std::string& prefix, int rows, int cols, const float* depth,
                            const unsigned char* brightness) {
  const std::string depthName = prefix + "_depth.tiff";
  // cv::Mat takes only a non-const pointer, hence the cast; the data is just read. The two images
  // are independent, so the brightness is written even if the depth fails.
  if (writeImageOrReport(depthName, cv::Mat(rows, cols, CV_32FC1, const_cast<float*>(depth)))) {
    std::cout << "save depth: " << depthName << "\n";
  }
  const std::string brightnessName = prefix + "_brightness.bmp";
  if (writeImageOrReport(brightnessName,
                         cv::Mat(rows, cols, CV_8UC1, const_cast<unsigned char*>(brightness)))) {
    std::cout << "save brightness: " << brightnessName << "\n";
  }
}

void saveRawImages8(const std::string& directory, const unsigned char* buffer, int width,
                    int height, int count) {
  if (!createSeriesDirectory(directory)) return;
  // Widened before multiplying, so that large dimensions do not overflow int.
  const std::size_t imageBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (int i = 0; i < count; ++i) {
    const cv::Mat image(height, width, CV_8UC1,
                        const_cast<unsigned char*>(buffer + i * imageBytes));
    writeImageOrReport(seriesFileName(directory, i, ".bmp"), image);
  }
}

void saveRawImages16(const std::string& directory, const unsigned char* buffer, int width,
                     int height) {
  if (!createSeriesDirectory(directory)) return;
  // Two bytes per sample, images back to back: at 640 x 480, image 1 starts at byte 614400.
  const std::size_t imageBytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
  for (int i = 0; i < kRawFringeImages; ++i) {
    const cv::Mat image(height, width, CV_16UC1,
                        const_cast<unsigned char*>(buffer + i * imageBytes));
    writeImageOrReport(seriesFileName(directory, i, ".tiff"), image);
  }
}

// Changes the caller's buffer: type 2 images are scaled in place, so a second call on the same
// buffer would scale them again. File numbers run on across the groups.
void saveRawImagesOptional(const std::string& directory, unsigned char* buffer,
                           const RawImagesParam& param) {
  if (!createSeriesDirectory(directory)) return;
  unsigned char* position = buffer;
  int number = 0;
  pavex::protocol::forEachRawImageGroup(param, [&](const pavex::protocol::RawImageGroup& group) {
    if (group.rows < 1 || group.columns < 1) return false;  // a record no image can be built from
    for (int k = 0; k < group.count; ++k) {
      cv::Mat image(group.rows, group.columns, openCvTypeOfRawType(group.type), position);
      if (group.type == 2) image *= kSampleScaleType2;  // saturates at 65535
      writeImageOrReport(seriesFileName(directory, number, ".tiff"), image);
      // Advanced whether or not the file was written, so a failed image does not shift those after
      // it.
      position += static_cast<std::size_t>(group.rows) * static_cast<std::size_t>(group.columns) *
                  group.bytesPerPixel;
      ++number;
    }
    return true;
  });
}

void printDepthSize(const cv::Mat& depth) {
  std::cout << "depth_input.rows" << depth.rows << std::endl;
  std::cout << "depth_input.cols" << depth.cols << std::endl;
}

cv::Mat depthToPointCloud(const cv::Mat& depth, const cv::Mat& intrinsic) {
  printDepthSize(depth);
  return pavex::imaging::pointImageFromDepth(depth, intrinsic);
}

bool savePointCloudPly(const cv::Mat& points, const std::string& fileName, const cv::Mat& colours) {
  // Cleared so that the value read after the writer does not come from an earlier call.
  errno = 0;
  // The tool's files keep their plain header: "element vertex " and the count as it is.
  const pavex::imaging::PlyWriteResult result = pavex::imaging::writeBinaryPly(
      points, fileName, colours, pavex::imaging::PlyVertexCount::kPlain);
  // Kept before any printing, which may change errno.
  const int writeError = errno;
  switch (result.status) {
    case pavex::imaging::PlyWriteStatus::kWritten:
      std::cout << "Save points" << fileName << std::flush;
      return true;
    case pavex::imaging::PlyWriteStatus::kCannotOpen:
      std::cout << "Save points Error: cannot write " << fileName << ": "
                << systemError(writeError, "cannot be opened") << std::endl;
      return false;
    case pavex::imaging::PlyWriteStatus::kWriteFailed: {
      std::cout << "Save points Error: cannot write " << fileName << ": "
                << systemError(writeError, "write failed") << std::endl;
      // Its header may promise vertices that never arrived.
      std::error_code ignored;
      // Only a regular file is removed; a device given as the output stays.
      if (std::filesystem::is_regular_file(fileName, ignored)) {
        std::filesystem::remove(fileName, ignored);
      }
      return false;
    }
    // Nothing is printed for these two; the caller learns of them only from the false result.
    case pavex::imaging::PlyWriteStatus::kNoPoints:
    case pavex::imaging::PlyWriteStatus::kNoFileName:
      break;
  }
  return false;
}

}  // namespace raysight
