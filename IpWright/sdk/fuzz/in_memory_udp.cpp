// platform/udp_socket.h over a scripted queue of datagrams, for fuzzing: no socket is opened.
#include "in_memory_udp.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/udp_socket.h"

namespace ipwright::platform {
namespace {

// Guards `queue`, the one script for the whole process: every open UdpSocket takes from the same
// front, so a datagram goes to whichever socket asks first.
std::mutex queueLock;
std::deque<in_memory::ScriptedDatagram> queue;

}  // namespace

namespace in_memory {

// Replaces what is left instead of appending, so datagrams that one run did not read cannot reach
// the next one.
void setDatagrams(std::deque<ScriptedDatagram> datagrams) {
  std::lock_guard<std::mutex> hold(queueLock);
  queue = std::move(datagrams);
}

}  // namespace in_memory

bool startupSocketLibrary(int& errorCode, unsigned& grantedVersion) {
  errorCode = 0;
  grantedVersion = kSocketLibraryVersion;
  return true;
}

void releaseSocketLibrary() {}

// Both interfaces are /24 and have a carrier. Their addresses are also the destinations the
// operations fuzzer gives its datagrams, so change them together.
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

UdpSocket::~UdpSocket() { close(); }

// The source gives up its descriptor, so only one object holds it after a move.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : descriptor_(other.descriptor_) {
  other.descriptor_ = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

// There is no system descriptor behind the 1; it only has to differ from the -1 that close()
// stores.
bool UdpSocket::create() {
  descriptor_ = 1;
  return true;
}

bool UdpSocket::bindAny(std::uint16_t /*port*/) { return isOpen(); }

void UdpSocket::close() { descriptor_ = -1; }

bool UdpSocket::sendBroadcast(const std::string& /*text*/, unsigned /*interfaceIndex*/,
                              std::uint32_t /*sourceNet*/, std::uint16_t /*port*/) {
  return isOpen();
}

// Does not wait: an empty queue gives TimedOut at once, whatever the time-out. The datagram leaves
// the queue before its size is checked, so an oversized one is reported once and does not hold up
// those behind it. With a capacity of 4, a datagram of 5 bytes gives Truncated with the interface
// and destination filled in but buffer and length untouched; one of 4 bytes is copied and
// Received.
UdpSocket::ReceiveStatus UdpSocket::receive(char* buffer, std::size_t capacity, int /*timeoutMs*/,
                                            Datagram& datagram) {
  if (!isOpen()) return ReceiveStatus::Failed;
  std::lock_guard<std::mutex> hold(queueLock);
  if (queue.empty()) return ReceiveStatus::TimedOut;
  const in_memory::ScriptedDatagram next = std::move(queue.front());
  queue.pop_front();
  datagram.interfaceIndex = next.interfaceIndex;
  datagram.destinationNet = next.destinationNet;
  if (next.bytes.size() > capacity) return ReceiveStatus::Truncated;
  std::memcpy(buffer, next.bytes.data(), next.bytes.size());
  datagram.length = next.bytes.size();
  return ReceiveStatus::Received;
}

// No packet socket in memory: the library goes on with its datagram socket alone.
LinkLayerReceiver::~LinkLayerReceiver() { close(); }

bool LinkLayerReceiver::open(std::uint16_t port) {
  port_ = port;
  return false;
}

void LinkLayerReceiver::close() { descriptor_ = -1; }

UdpSocket::ReceiveStatus LinkLayerReceiver::receive(char* /*buffer*/, std::size_t /*capacity*/,
                                                    int /*timeoutMs*/,
                                                    UdpSocket::Datagram& /*datagram*/) {
  return UdpSocket::ReceiveStatus::Failed;
}

int lastSocketError() { return 0; }

}  // namespace ipwright::platform
