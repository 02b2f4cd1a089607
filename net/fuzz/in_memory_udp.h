// The fuzz build's datagram layer: two local interfaces and a queue of datagrams scripted by
// the fuzz harness instead of the network. It implements the whole of
// pavex/net/udp_socket.h; this header adds only the scripting.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace pavex::net::udp::in_memory {

// The local interfaces every socket set finds: index 2 at 192.168.1.10, index 3 at 10.0.0.10.
inline constexpr unsigned kFirstInterface = 2;
inline constexpr unsigned kSecondInterface = 3;

struct ScriptedDatagram {
  std::string bytes;
  unsigned interfaceIndex = kFirstInterface;  // the interface it arrives on
  std::uint32_t destinationNet = 0;           // network byte order
};

// Replaces what receive calls will return, in order; an empty queue times out at once.
void setDatagrams(std::deque<ScriptedDatagram> datagrams);

}  // namespace pavex::net::udp::in_memory
