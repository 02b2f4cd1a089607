#include "hdr_params.h"

#include <cstring>
#include <opencv2/core.hpp>

namespace raysight {
namespace {

constexpr int kDefaultCount = 1;
constexpr int kDefaultExposures[kHdrListEntries] = {12000, 12000, 12000, 12000, 12000};
constexpr int kDefaultBrightnesses[kHdrListEntries] = {100, 200, 400, 800, 1023};

void writeDefaults(const std::string& path) {
  cv::FileStorage file(path, cv::FileStorage::WRITE);
  if (!file.isOpened()) return;
  file << "hdr_count" << kDefaultCount;
  file << "hdr_exposure_list"
       << cv::Mat(kHdrListEntries, 1, CV_32SC1, const_cast<int*>(kDefaultExposures));
  file << "hdr_brightness_list"
       << cv::Mat(kHdrListEntries, 1, CV_32SC1, const_cast<int*>(kDefaultBrightnesses));
  file.release();
}

void readList(const cv::FileStorage& file, const char* key, int values[kHdrListEntries]) {
  const cv::FileNode node = file[key];
  if (node.empty()) return;
  cv::Mat list;
  node >> list;
  if (list.rows == kHdrListEntries && list.cols == 1 && list.type() == CV_32SC1) {
    for (int i = 0; i < kHdrListEntries; ++i) values[i] = list.at<int>(i, 0);
  }
}

bool openForReading(cv::FileStorage& file, const std::string& path) {
  return file.open(path, cv::FileStorage::READ) && file.isOpened();
}

}  // namespace

bool readHdrParams(const std::string& path, int& count, int exposures[kHdrListEntries],
                   int brightnesses[kHdrListEntries], std::string& error) {
  count = 0;
  try {
    cv::FileStorage file;
    if (!openForReading(file, path)) {
      writeDefaults(path);
      if (!openForReading(file, path)) return true;  // read as absent: count 0
    }
    const cv::FileNode countNode = file["hdr_count"];
    if (!countNode.empty()) count = static_cast<int>(countNode);
    readList(file, "hdr_exposure_list", exposures);
    readList(file, "hdr_brightness_list", brightnesses);
    return true;
  } catch (const cv::Exception& exception) {
    error = exception.what();
    return false;
  }
}

}  // namespace raysight
