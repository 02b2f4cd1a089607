/*
 * Sends a fixed block of bytes over plain TCP to each client that connects, and receives such a
 * block into a buffer sized by the caller.
 */
#include "pavex/test_support/raw_loopback.h"

namespace pavex::test_support {

RawSender::RawSender(const std::string& ip, std::size_t bytes, std::uint16_t port)
    : payload_(bytes, 0x5A) {
  listener_ = net::listenTcp(ip.c_str(), port, nullptr);
  thread_ = std::thread([this] {
    while (running_) {
      // The bounded wait lets the loop see running_ cleared; otherwise the destructor's join would
      // block until another client came.
      const auto client = net::acceptWithTimeout(listener_, 50);
      if (client == net::kInvalidSocket) continue;
      net::sendAll(client, payload_.data(), payload_.size());
      net::shutdownSend(client);
      net::closeSocket(client);
    }
  });
}

RawSender::~RawSender() {
  running_ = false;
  // Joined before the close, so the thread cannot accept on a closed listener.
  thread_.join();
  net::closeSocket(listener_);
}

bool receiveRaw(const std::string& ip, std::vector<unsigned char>& buffer, std::uint16_t port) {
  const auto socket = net::createTcpSocket();
  const bool ok = net::connectIpv4(socket, ip.c_str(), port) &&
                  net::receiveAll(socket, buffer.data(), buffer.size());
  net::closeSocket(socket);
  return ok;
}

}  // namespace pavex::test_support
