// The laser's HDR settings file (an OpenCV persistence file, XML for ".xml"): "hdr_count",
// "hdr_exposure_list" and "hdr_brightness_list" (5 x 1 int32 matrices).
#pragma once

#include <string>

namespace raysight {

inline constexpr int kHdrListEntries = 5;

// Fills count (0 when absent) and each list that is stored as a 5 x 1 int32 matrix; other
// lists leave their array as it was. When the file cannot be opened, a file of defaults
// is written there first and read back. False, with `error` set, when the file exists but
// cannot be parsed.
bool readHdrParams(const std::string& path, int& count, int exposures[kHdrListEntries],
                   int brightnesses[kHdrListEntries], std::string& error);

}  // namespace raysight
