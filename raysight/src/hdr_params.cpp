/*
 * Reads HDR settings into caller arrays and refuses a file whose contents break the limits in the
 * header. readHdrParams first has absentOrEmpty decide whether writeDefaults must create the file,
 * then always goes through readChecked, so fresh defaults pass the same checks as an edited file.
 * Problems travel upward as an optional string, where nullopt means success, and OpenCV exceptions
 * are turned into the same kind of message at the top.
 */
#include "hdr_params.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <system_error>

namespace raysight {
namespace {

constexpr int kDefaultCount = 1;
constexpr int kDefaultExposures[kHdrListEntries] = {12000, 12000, 12000, 12000, 12000};
// These rise strictly and stay within 0 to 1023, so they pass checkBrightnesses for every count
// from 1 to 5.
constexpr int kDefaultBrightnesses[kHdrListEntries] = {100, 200, 400, 800, 1023};

// An empty file is what an editor or a failed earlier run leaves; it is treated as absent.
bool absentOrEmpty(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A status that cannot be determined also counts as not existing here, so writeDefaults is tried
  // next and reports the failure.
  if (!std::filesystem::exists(status)) return true;
  // Directories and devices are never taken for empty files; they go on to readChecked instead of
  // being overwritten.
  return std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, error) == 0 &&
         !error;
}

std::optional<std::string> writeDefaults(const std::string& path) {
  // Cleared so that a value left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  cv::FileStorage file(path, cv::FileStorage::WRITE);
  if (!file.isOpened()) {
    return "cannot write the default file " + path + ": " +
           (errno != 0 ? std::strerror(errno) : "cannot be opened for writing");
  }
  file << "hdr_count" << kDefaultCount;
  file << "hdr_exposure_list"
       << cv::Mat(kHdrListEntries, 1, CV_32SC1, const_cast<int*>(kDefaultExposures));
  file << "hdr_brightness_list"
       << cv::Mat(kHdrListEntries, 1, CV_32SC1, const_cast<int*>(kDefaultBrightnesses));
  // Closes the file so that the defaults are complete on disk before readChecked opens the same
  // path.
  file.release();
  return std::nullopt;
}

std::string shapeOf(const cv::Mat& list) {
  // Indexed by OpenCV's depth codes, CV_8U = 0 to CV_16F = 7, so the order must stay. A 5 x 1
  // matrix of floats gives "5 x 1 32F".
  static const char* const kDepthNames[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
  return std::to_string(list.rows) + " x " + std::to_string(list.cols) + " " +
         kDepthNames[list.depth()] +
         (list.channels() > 1 ? "C" + std::to_string(list.channels()) : "");
}

// The list at `key` as five integers, or the problem with it.
std::optional<std::string> readList(const cv::FileStorage& file, const char* key,
                                    int values[kHdrListEntries]) {
  const cv::FileNode node = file[key];
  if (node.empty()) return std::string(key) + " is missing";
  if (!node.isMap()) {
    return std::string(key) +
           " is not a matrix; write it as an opencv-matrix of 5 rows, 1 column, dt i";
  }
  cv::Mat list;
  node >> list;
  // type() covers depth and channel count together, which is what makes at<int>(i, 0) below valid.
  if (list.rows != kHdrListEntries || list.cols != 1 || list.type() != CV_32SC1) {
    return std::string(key) + " is a " + shapeOf(list) +
           " matrix; it must be 5 rows, 1 column of integers (dt i)";
  }
  for (int i = 0; i < kHdrListEntries; ++i) values[i] = list.at<int>(i, 0);
  return std::nullopt;
}

std::optional<std::string> checkBrightnesses(int count, const int brightnesses[kHdrListEntries]) {
  // All five entries are checked, even those past count, because all five are copied to the
  // caller.
  for (int i = 0; i < kHdrListEntries; ++i) {
    if (brightnesses[i] < 0 || brightnesses[i] > kMaxHdrBrightness) {
      return "brightness " + std::to_string(i + 1) + " is " + std::to_string(brightnesses[i]) +
             ", outside 0 to 1023";
    }
  }
  // Only the groups in use must rise: with count 3, the list 300, 700, 1023, 1023, 1023 passes
  // because the loop stops after i = 2.
  for (int i = 1; i < count; ++i) {
    if (brightnesses[i] <= brightnesses[i - 1]) {
      return "brightness " + std::to_string(i + 1) + " (" + std::to_string(brightnesses[i]) +
             ") does not increase over brightness " + std::to_string(i) + " (" +
             std::to_string(brightnesses[i - 1]) + ")";
    }
  }
  return std::nullopt;
}

std::optional<std::string> readChecked(const std::string& path, int& count,
                                       int exposures[kHdrListEntries],
                                       int brightnesses[kHdrListEntries]) {
  cv::FileStorage file;
  if (!file.open(path, cv::FileStorage::READ) || !file.isOpened()) return "cannot be read";
  const cv::FileNode countNode = file["hdr_count"];
  if (countNode.empty()) return std::string("hdr_count is missing");
  if (!countNode.isInt()) return std::string("hdr_count is not an integer");
  const int storedCount = static_cast<int>(countNode);
  if (storedCount < 1 || storedCount > kMaxHdrCount) {
    return "hdr_count is " + std::to_string(storedCount) + ", outside 1 to 5";
  }
  // Local copies keep the caller's values untouched until the last check has passed.
  int storedExposures[kHdrListEntries];
  int storedBrightnesses[kHdrListEntries];
  if (auto problem = readList(file, "hdr_exposure_list", storedExposures)) return problem;
  if (auto problem = readList(file, "hdr_brightness_list", storedBrightnesses)) return problem;
  if (auto problem = checkBrightnesses(storedCount, storedBrightnesses)) return problem;
  count = storedCount;
  std::memcpy(exposures, storedExposures, sizeof storedExposures);
  std::memcpy(brightnesses, storedBrightnesses, sizeof storedBrightnesses);
  return std::nullopt;
}

}  // namespace

bool readHdrParams(const std::string& path, int& count, int exposures[kHdrListEntries],
                   int brightnesses[kHdrListEntries], std::string& problem) {
  try {
    // Checked first, so that OpenCV has no reason to warn about a missing file.
    if (absentOrEmpty(path)) {
      if (auto failure = writeDefaults(path)) {
        // Passed on without a prefix, since the text from writeDefaults already names the path.
        problem = *failure;
        return false;
      }
    }
    if (auto failure = readChecked(path, count, exposures, brightnesses)) {
      problem = path + ": " + *failure;
      return false;
    }
    return true;
  } catch (const cv::Exception& exception) {
    // The short description, without OpenCV's source location.
    problem = path + ": cannot be parsed (" + exception.err + ")";
    return false;
  }
}

}  // namespace raysight
