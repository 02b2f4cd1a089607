// The baseline of the capture and stream benchmarks: the same bytes over plain loopback TCP.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "pavex/net/socket.h"

namespace pavex::test_support {

// Serves `bytes` to every client that connects to ip:port, as one block, then closes.
class RawSender {
 public:
  RawSender(const std::string& ip, std::size_t bytes, std::uint16_t port = kPort);
  ~RawSender();
  RawSender(const RawSender&) = delete;
  RawSender& operator=(const RawSender&) = delete;
  bool ok() const { return listener_ != net::kInvalidSocket; }

  static constexpr std::uint16_t kPort = 8081;

 private:
  std::vector<unsigned char> payload_;
  net::SocketHandle listener_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Receives buffer.size() bytes from a RawSender on a fresh connection.
bool receiveRaw(const std::string& ip, std::vector<unsigned char>& buffer,
                std::uint16_t port = RawSender::kPort);

}  // namespace pavex::test_support
