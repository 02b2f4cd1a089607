// The accept loop every emulated camera serves through: it listens on ip:port, serves each
// connection on a thread of its own with the front end's handler, and on stop wakes every
// handler still blocked on its client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pavex/net/socket.h"

namespace pavex::emulator::server {

class ConnectionServer {
 public:
  // Serves one accepted connection; the server closes it once the handler returns.
  using Handler = std::function<void(net::SocketHandle connection)>;

  explicit ConnectionServer(Handler handler);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Binds ip:port and starts accepting. False (with errorText) when the address cannot be
  // bound or the server is already running.
  bool start(const std::string& ip, std::uint16_t port, std::string* errorText = nullptr);
  // Stops accepting, wakes the handlers and waits for them; safe to call twice.
  void stop();
  bool running() const { return running_; }
  // Waits `duration` unless stop() comes first; false when the server stopped.
  bool sleepUnlessStopped(std::chrono::milliseconds duration);

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
    net::SocketHandle socket;
  };
  void acceptLoop();
  void reapFinishedConnections();

  Handler handler_;
  net::SocketHandle listener_ = net::kInvalidSocket;
  std::atomic<bool> running_{false};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<Connection> connections_;
};

// Calls `start` with 127.0.<thirdOctet>.<host> for the hosts firstHost .. 254, from a random
// one on, until it succeeds, so that tests running in parallel each get their own camera on one port; binding
// is atomic, so two tests never take the same address. The address taken, or "" when every
// one is in use.
std::string startOnFreeLoopback(int thirdOctet, int firstHost,
                                const std::function<bool(const std::string& ip)>& start);

}  // namespace pavex::emulator::server
