// Starting an emulated line-laser camera on the first free loopback address of a range, so
// that tests running in parallel each get their own camera on port 8080.
#pragma once

#include <string>

#include "pavex/emulator/line_laser/line_laser_server.h"
#include "pavex/emulator/server/connection_server.h"

namespace pavex::emulator::line_laser {

// Tries 127.0.3.1 to 127.0.3.254 (the range our tests use). Returns the address, or "" when
// all are taken.
inline std::string startOnFreeLoopbackAddress(LineLaserServer& server,
                                              std::uint16_t port = raysight::wire::kCameraPort) {
  return pavex::emulator::server::startOnFreeLoopback(3, 1, [&](const std::string& ip) {
    std::string error;
    return server.start(ip, port, &error);
  });
}

}  // namespace pavex::emulator::line_laser
