// The stations of the capture and stream benchmarks: emulated cameras at full size, each on a
// loopback address of its own, with the raw TCP baseline served from the same address.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/test_support/raw_loopback.h"

namespace pavex::test_support {

inline constexpr int kStationWidth = 1920, kStationHeight = 1200;

// The bytes one frame of a station moves: depth and brightness, in mode 1 also the colour image.
std::size_t stationFrameBytes(int mode);

struct LoopbackStation {
  std::unique_ptr<emulator::CameraDevice> device;
  std::unique_ptr<emulator::CommandServer> server;
  std::unique_ptr<RawSender> raw;        // none when no raw bytes were asked for
  std::vector<unsigned char> rawBuffer;  // where receiveRaw puts them
};

// `count` stations, each camera's frame rendered once outside any measurement, each with a raw
// sender of `rawBytes` (0: none). Empty when a free loopback address or the raw sender's port
// cannot be had.
std::vector<LoopbackStation> startLoopbackStations(int count, std::size_t rawBytes);

}  // namespace pavex::test_support
