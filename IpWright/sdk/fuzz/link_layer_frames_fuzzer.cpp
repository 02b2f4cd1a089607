// IPv4 UDP frames as the link-layer receiver reads them: whatever a frame announces, an
// accepted one places its payload inside the frame, after both headers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pavex/net/udp_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  // A copy of exactly the frame's size, so any read past it is reported.
  const std::vector<unsigned char> frame(data + 2, data + size);
  pavex::net::udp::UdpPayload payload;
  if (pavex::net::udp::parseIpv4UdpFrame(frame.data(), frame.size(), port, payload)) {
    constexpr std::size_t kHeaders = 20 + 8;
    if (payload.offset < kHeaders || payload.offset > frame.size() ||
        payload.length > frame.size() - payload.offset) {
      __builtin_trap();
    }
  }
  return 0;
}
