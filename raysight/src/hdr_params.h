// The laser's HDR settings file (an OpenCV persistence file, XML for ".xml"): "hdr_count",
// "hdr_exposure_list" and "hdr_brightness_list" (5 x 1 int32 matrices).
#pragma once

#include <string>

namespace raysight {

inline constexpr int kHdrListEntries = 5;
inline constexpr int kMaxHdrCount = 5;
inline constexpr int kMaxHdrBrightness = 1023;

// Reads the file into count, exposures and brightnesses. When the file does not exist or
// is empty, a file of defaults is written there first and read back. False, with `problem`
// naming the file and what is wrong, when the defaults cannot be written, the file cannot
// be read or parsed, or what it holds cannot be sent: a count outside 1 to 5, a list that
// is absent or not a 5 x 1 integer matrix, a brightness outside 0 to 1023, or brightnesses
// that do not increase over the groups in use. Nothing is filled in then.
bool readHdrParams(const std::string& path, int& count, int exposures[kHdrListEntries],
                   int brightnesses[kHdrListEntries], std::string& problem);

}  // namespace raysight
