// The calibration text file of --get-calib-param and --set-calib-param: the 40 numbers of
// CameraCalibParam in field order, one per line.
#pragma once

#include <istream>
#include <ostream>

#include "raysight_records.h"

namespace raysight {

inline constexpr int kCalibrationValues = 40;

// Reads numbers from `in` into `param` in field order until 40 are read or one fails to
// parse, echoing each to `echo` on a line of its own. Returns how many were read; the fields
// after them keep their values.
int readCalibrationValues(std::istream& in, CameraCalibParam& param, std::ostream& echo);

}  // namespace raysight
