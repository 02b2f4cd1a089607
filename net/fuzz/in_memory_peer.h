// The fuzz build's socket layer: every connection talks to an in-memory peer scripted by the
// fuzz harness, so replies come from the fuzz input instead of a network. It implements the
// whole of pavex/net/socket.h; this header adds only the scripting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pavex::net::in_memory {

struct Peer {
  // Whether a connection attempt succeeds. Unset: every attempt succeeds.
  std::function<bool()> acceptConnection;
  // Called on a connection's first receive with every byte the client has sent on it so far;
  // returns every byte the peer will send on that connection, after which it reads as closed.
  // Runs under the layer's lock: it must not call the socket layer.
  std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& sent)> reply;
  // At most this many bytes per receive call (0: no limit), so lengths arrive in pieces.
  std::size_t maxBytesPerReceive = 0;
};

// Replaces the peer; connections already open keep the reply they already have.
void setPeer(Peer peer);

// Every byte sent on a connection that is still open (empty for an unknown handle).
std::vector<std::uint8_t> sentBytes(std::uint64_t socket);

// Connections created and not yet closed: a harness checks that none leak.
std::size_t openConnections();

}  // namespace pavex::net::in_memory
