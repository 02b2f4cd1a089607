// The camera protocol's block channel over one TCP connection: every transfer is an int32
// length (little-endian) followed by that many bytes. The client and the emulated camera
// both send and receive blocks only through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "pavex/net/socket.h"

namespace pavex::protocol {

// A peer that closed mid-block makes every receive return 0; give up after this many.
inline constexpr int kMaxEmptyReads = 100;

enum class ReadEnd { kComplete, kFailed, kPeerClosed };

// What one receiveBlock call got.
struct BlockReceipt {
  bool lengthArrived = false;
  // The length field as far as it arrived (unread bytes are 0).
  std::int32_t announced = 0;
  // How the payload read ended; kComplete also when nothing had to be read.
  ReadEnd payloadEnd = ReadEnd::kFailed;
  // Payload bytes written to the caller's buffer.
  std::size_t received = 0;

  // The whole announced block arrived and fitted the caller's buffer.
  bool complete() const {
    return lengthArrived && payloadEnd == ReadEnd::kComplete && announced >= 0 &&
           received == static_cast<std::size_t>(announced);
  }
};

class BlockChannel {
 public:
  explicit BlockChannel(net::SocketHandle socket) : socket_(socket) {}

  // The length field, then (when there is one) the payload. False as soon as a part does
  // not go out, and for a payload longer than a length field can announce.
  bool sendBlock(const void* payload, std::size_t length) const;

  // Bytes exactly as given, outside any block.
  bool sendRaw(const void* bytes, std::size_t length) const;

  // Reads one block into `buffer`, which holds `capacity` bytes. The length field may arrive
  // in pieces; then at most min(announced, capacity) bytes are read, so nothing a peer
  // announces can write past the buffer. A negative length reads nothing. The whole block,
  // length included, must arrive within `budget` from now: every receive waits only for what
  // is left of it, so a peer that trickles bytes cannot stretch the block.
  BlockReceipt receiveBlock(void* buffer, std::size_t capacity,
                            std::chrono::milliseconds budget) const;

  net::SocketHandle socket() const { return socket_; }

 private:
  net::SocketHandle socket_;
};

}  // namespace pavex::protocol
