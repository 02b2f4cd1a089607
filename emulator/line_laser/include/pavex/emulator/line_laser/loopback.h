// Starting an emulated line-laser camera on the first free loopback address of a range, so
// that tests running in parallel each get their own camera on port 8080.
#pragma once

#include <string>

#include "pavex/emulator/line_laser/line_laser_server.h"

namespace pavex::emulator::line_laser {

// Tries 127.0.3.1 to 127.0.3.254 (the range our tests use); binding is atomic, so two
// tests never take the same address. Returns the address, or "" when all are taken.
inline std::string startOnFreeLoopbackAddress(LineLaserServer& server,
                                              std::uint16_t port = raysight::wire::kCameraPort) {
  for (int host = 1; host <= 254; ++host) {
    const std::string ip = "127.0.3." + std::to_string(host);
    std::string error;
    if (server.start(ip, port, &error)) return ip;
  }
  return "";
}

}  // namespace pavex::emulator::line_laser
