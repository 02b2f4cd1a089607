// The emulated line-laser camera's TCP front end: serves the line-laser wire protocol for
// one LineLaserDevice on its own thread, one connection at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "pavex/emulator/line_laser/line_laser_device.h"
#include "pavex/net/socket.h"

namespace pavex::emulator::line_laser {

class LineLaserServer {
 public:
  explicit LineLaserServer(LineLaserConfig config = {});
  ~LineLaserServer();
  LineLaserServer(const LineLaserServer&) = delete;
  LineLaserServer& operator=(const LineLaserServer&) = delete;

  // Binds ip:port and starts serving. False (with a reason) when the address is taken.
  bool start(const std::string& ip, std::uint16_t port, std::string* errorText);
  // Stops serving and joins the thread; safe to call twice.
  void stop();

  LineLaserDevice& device() { return device_; }

 private:
  void serve();
  void handleConnection(pavex::net::SocketHandle connection);

  LineLaserDevice device_;
  pavex::net::SocketHandle listener_ = pavex::net::kInvalidSocket;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The program entry of `pavex_emulator line-laser`: serves until SIGINT or SIGTERM.
//   --ip A.B.C.D (default 127.0.0.1) --port N (default 8080)
//   --width W --height H (gray camera) --rgb-width W --rgb-height H
int runLineLaserEmulator(int argc, char** argv);

}  // namespace pavex::emulator::line_laser
