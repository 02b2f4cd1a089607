// The parts of pavex/net/udp_socket.h that do not touch the network: shared by the socket
// layer and the fuzz build's in-memory one.
#include "pavex/net/udp_socket.h"

namespace pavex::net::udp {

bool startupSocketLibrary(int& errorCode, unsigned& grantedVersion) {
  errorCode = 0;
  grantedVersion = kSocketLibraryVersion;
  return true;
}

void releaseSocketLibrary() {}

UdpSocket::~UdpSocket() { close(); }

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

LinkLayerReceiver::~LinkLayerReceiver() { close(); }

}  // namespace pavex::net::udp
