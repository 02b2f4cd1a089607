#include "calibration_file.h"

#include <cstring>

namespace raysight {

static_assert(sizeof(CameraCalibParam) == kCalibrationValues * sizeof(float),
              "the record is exactly its 40 floats");

int readCalibrationValues(std::istream& in, CameraCalibParam& param, std::ostream& echo) {
  // Through an array of the record's own size: the fields are separate arrays.
  float values[kCalibrationValues];
  std::memcpy(values, &param, sizeof values);
  int read = 0;
  float value = 0.0f;
  while (read < kCalibrationValues && in >> value) {
    values[read] = value;
    echo << value << std::endl;
    ++read;
  }
  std::memcpy(&param, values, sizeof values);
  return read;
}

}  // namespace raysight
