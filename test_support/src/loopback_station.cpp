/*
 * Starts a group of emulated cameras, each with its own command server on loopback and, if asked,
 * a raw sender on the same address.
 */
#include "pavex/test_support/loopback_station.h"

namespace pavex::test_support {

std::size_t stationFrameBytes(int mode) {
  const std::size_t pixels = std::size_t(kStationWidth) * kStationHeight;
  // A float and one byte take 5 bytes per pixel; mode 1 adds three more, so 8.
  return pixels * (sizeof(float) + 1) + (mode == 1 ? pixels * 3 : 0);
}

std::vector<LoopbackStation> startLoopbackStations(int count, std::size_t rawBytes) {
  std::vector<LoopbackStation> stations(static_cast<std::size_t>(count));
  for (LoopbackStation& station : stations) {
    emulator::CameraConfig config;
    config.gray = {kStationWidth, kStationHeight};
    config.rgb = {kStationWidth, kStationHeight};
    station.device = std::make_unique<emulator::CameraDevice>(config);
    station.device->frame();
    station.server = emulator::CommandServer::startOnFreeLoopback(*station.device, 1);
    // One failure drops the stations started so far: the caller gets all of them or an empty
    // vector.
    if (!station.server) return {};
    if (rawBytes > 0) {
      station.raw = std::make_unique<RawSender>(station.server->ip(), rawBytes);
      if (!station.raw->ok()) return {};
      station.rawBuffer.resize(rawBytes);
    }
  }
  return stations;
}

}  // namespace pavex::test_support
