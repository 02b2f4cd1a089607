// pavex/net/udp_socket.h over a scripted queue of datagrams, for fuzzing: no socket is opened.
#include "in_memory_udp.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "pavex/net/udp_socket.h"

namespace pavex::net::udp {
namespace {

// Guards queue, which setDatagrams may replace while other threads receive from it.
std::mutex queueLock;
std::deque<in_memory::ScriptedDatagram> queue;

}  // namespace

namespace in_memory {

void setDatagrams(std::deque<ScriptedDatagram> datagrams) {
  std::lock_guard<std::mutex> hold(queueLock);
  queue = std::move(datagrams);
}

}  // namespace in_memory

std::vector<LocalInterface> listBroadcastInterfaces() {
  LocalInterface first{"fuzz0", in_memory::kFirstInterface, "192.168.1.10",
                       inet_addr("192.168.1.10")};
  LocalInterface second{"fuzz1", in_memory::kSecondInterface, "10.0.0.10", inet_addr("10.0.0.10")};
  for (LocalInterface* local : {&first, &second}) {
    local->netmaskNet = inet_addr("255.255.255.0");
    local->hasCarrier = true;
  }
  return {first, second};
}

int reversePathFilter(const std::string& /*interfaceName*/) { return 0; }

std::vector<std::string> defaultRouteInterfaces() { return {"fuzz0"}; }

bool UdpSocket::create() {
  // Only marks the socket as open for isOpen(); no system call in this layer uses the number, and
  // close() just sets it back to -1.
  descriptor_ = 1;
  return true;
}

bool UdpSocket::allowAddressReuse() { return isOpen(); }

bool UdpSocket::bindToDevice(const std::string& /*interfaceName*/) { return isOpen(); }

bool UdpSocket::bindAny(std::uint16_t /*port*/) { return isOpen(); }

bool UdpSocket::bindAddress(std::uint32_t /*addressNet*/, std::uint16_t /*port*/) {
  return isOpen();
}

// The same port for every open socket, whatever port it was bound to and whether or not it was
// bound.
std::uint16_t UdpSocket::localPort() const { return isOpen() ? 49152 : 0; }

void UdpSocket::close() { descriptor_ = -1; }

bool UdpSocket::sendBroadcast(const std::string& /*text*/, unsigned /*interfaceIndex*/,
                              std::uint32_t /*sourceNet*/, std::uint16_t /*port*/) {
  return isOpen();
}

bool UdpSocket::sendTo(const std::string& /*text*/, std::uint32_t /*destinationNet*/,
                       std::uint16_t /*port*/) {
  return isOpen();
}

bool UdpSocket::sendTo(const void* /*data*/, std::size_t /*size*/, std::uint32_t /*destinationNet*/,
                       std::uint16_t /*port*/) {
  return isOpen();
}

bool UdpSocket::sendTo(const void* /*head*/, std::size_t /*headSize*/, const void* /*body*/,
                       std::size_t /*bodySize*/, std::uint32_t /*destinationNet*/,
                       std::uint16_t /*port*/) {
  return isOpen();
}

// Every open socket shares the one scripted queue.
std::vector<std::size_t> waitForDatagrams(const std::vector<const UdpSocket*>& sockets,
                                          int /*timeoutMs*/) {
  std::vector<std::size_t> readable;
  std::lock_guard<std::mutex> hold(queueLock);
  // Never waits. One queued datagram makes every open socket readable: with two open sockets the
  // result is {0, 1}, but the first receive takes the datagram and the second gets TimedOut unless
  // more are queued.
  for (std::size_t i = 0; i < sockets.size() && !queue.empty(); ++i) {
    if (sockets[i]->isOpen()) readable.push_back(i);
  }
  return readable;
}

UdpSocket::ReceiveStatus UdpSocket::receive(char* buffer, std::size_t capacity, int /*timeoutMs*/,
                                            Datagram& datagram) {
  if (!isOpen()) return ReceiveStatus::Failed;
  std::lock_guard<std::mutex> hold(queueLock);
  if (queue.empty()) return ReceiveStatus::TimedOut;
  // Moved out before pop_front destroys the element, so its fields stay usable below.
  const in_memory::ScriptedDatagram next = std::move(queue.front());
  queue.pop_front();
  // Clears what an earlier call left; the sender's address and port stay 0, which the interface
  // defines as unknown.
  datagram = Datagram{};
  datagram.interfaceIndex = next.interfaceIndex;
  datagram.destinationNet = next.destinationNet;
  // The datagram is already off the queue, so later calls do not see it; length stays 0 and the
  // buffer is not written. With capacity 576, a datagram of 600 bytes ends here and one of exactly
  // 576 is received.
  if (next.bytes.size() > capacity) return ReceiveStatus::Truncated;
  std::memcpy(buffer, next.bytes.data(), next.bytes.size());
  datagram.length = next.bytes.size();
  return ReceiveStatus::Received;
}

// No packet socket in memory: the library goes on with its datagram socket alone.
bool LinkLayerReceiver::open(std::uint16_t port) {
  port_ = port;
  // descriptor_ stays at -1, so isOpen() remains false and receive below has nothing to read.
  return false;
}

void LinkLayerReceiver::close() { descriptor_ = -1; }

UdpSocket::ReceiveStatus LinkLayerReceiver::receive(char* /*buffer*/, std::size_t /*capacity*/,
                                                    int /*timeoutMs*/,
                                                    UdpSocket::Datagram& /*datagram*/) {
  return UdpSocket::ReceiveStatus::Failed;
}

int lastSocketError() { return 0; }

}  // namespace pavex::net::udp
