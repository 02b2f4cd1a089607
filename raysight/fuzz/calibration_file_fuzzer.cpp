// The calibration text file --set-calib-param sends, on any contents: at most 40 numbers are
// taken, each echoed on a line of its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "calibration_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream echo;
  CameraCalibParam param{};
  const int read = raysight::readCalibrationValues(in, param, echo);
  const std::string echoed = echo.str();
  if (read < 0 || read > raysight::kCalibrationValues ||
      std::count(echoed.begin(), echoed.end(), '\n') != read) {
    __builtin_trap();
  }
  return 0;
}
