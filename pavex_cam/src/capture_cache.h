// Helpers of the capture cache that tests reach directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "pavex/camera_records.h"

namespace PAVEX {

// Bytes of the images a RawImagesParam describes, or -1 when the record is malformed (a
// negative size) or announces more than the library accepts from a peer.
std::int64_t rawImagesTotal(const RawImagesParam& param);

// "YYYY-MM-DD hh:mm:ss,mmm" in UTC+8 whatever the host's zone (22 characters when the
// milliseconds have two digits).
std::string makeTimestamp(std::chrono::system_clock::time_point now);

}  // namespace PAVEX
