// The example's eye_hand_info.txt reader on any file contents. An accepted file gives a 4-row
// float pose of at least 4 columns and no message; a rejected one gives a message.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "eye_hand_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out, err;
  pavex::example::EyeHandInfo info;
  const bool accepted = pavex::example::readEyeHandInfo(in, info, out, err);
  if (accepted) {
    if (info.pose.rows != 4 || info.pose.cols < pavex::example::kMinPoseColumns ||
        info.pose.type() != CV_32F || !err.str().empty()) {
      __builtin_trap();
    }
  } else if (err.str().empty()) {
    __builtin_trap();
  }
  return 0;
}
