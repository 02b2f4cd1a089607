// The IPv4 UDP frame reader of the link-layer receiver: pure byte work, shared by every
// platform layer (the fuzz build's included).
#include <cstring>

#include "pavex/net/udp_socket.h"

namespace pavex::net::udp {
namespace {

std::uint16_t readBigEndian16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

bool parseIpv4UdpFrame(const unsigned char* frame, std::size_t frameLength, std::uint16_t port,
                       UdpPayload& payload) {
  constexpr std::size_t kMinIpHeader = 20;
  constexpr std::size_t kUdpHeader = 8;
  if (frame == nullptr || frameLength < kMinIpHeader) return false;
  if ((frame[0] >> 4) != 4) return false;
  const std::size_t headerLength = static_cast<std::size_t>(frame[0] & 0x0f) * 4;
  const std::size_t totalLength = readBigEndian16(frame + 2);
  if (headerLength < kMinIpHeader || totalLength < headerLength + kUdpHeader ||
      totalLength > frameLength) {
    return false;
  }
  // A fragment (more to come, or an offset) is never a whole reply.
  if ((readBigEndian16(frame + 6) & 0x3fff) != 0 || frame[9] != kIpProtocolUdp) return false;
  const unsigned char* udp = frame + headerLength;
  const std::size_t udpLength = readBigEndian16(udp + 4);
  if (readBigEndian16(udp + 2) != port || udpLength < kUdpHeader ||
      udpLength > totalLength - headerLength) {
    return false;
  }
  payload.offset = headerLength + kUdpHeader;
  payload.length = udpLength - kUdpHeader;
  std::memcpy(&payload.destinationNet, frame + 16, sizeof payload.destinationNet);
  return true;
}

}  // namespace pavex::net::udp
