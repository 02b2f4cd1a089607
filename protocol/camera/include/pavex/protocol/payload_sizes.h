// Fixed payload sizes of the camera protocol.
#pragma once

#include <cstddef>

namespace pavex::protocol {

inline constexpr std::size_t kFirmwareTextSize = 500;
inline constexpr std::size_t kMacTextSize = 500;
inline constexpr std::size_t kProductInfoTextSize = 10240;
inline constexpr std::size_t kSpeedTestBlockSize = 125000000;  // 1000 megabits

}  // namespace pavex::protocol
