// The example's input file (eye_hand_info.txt): the camera's IP address on line 1, the four
// rows of a 4x4 hand-eye pose on lines 2 to 5, and "gray_to_rgb: true|false" on line 6.
#pragma once

#include <istream>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>

namespace pavex::example {

struct EyeHandInfo {
  std::string ip;          // as read, not trimmed
  cv::Mat pose;            // 4 rows x n columns, CV_32F
  bool grayToRgb = false;  // true: the pose is given for the gray camera
};

// The pose needs a rotation and a translation column.
inline constexpr int kMinPoseColumns = 4;

// Reads the file at `path`. Echoes the IP and each line it reads to `out`; on a rejection
// writes one message line to `err` and returns false, leaving `info` partly filled.
bool readEyeHandInfo(const std::string& path, EyeHandInfo& info, std::ostream& out,
                     std::ostream& err);

// The same, reading the file's contents from `in`.
bool readEyeHandInfo(std::istream& in, EyeHandInfo& info, std::ostream& out, std::ostream& err);

}  // namespace pavex::example
