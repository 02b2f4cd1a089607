#include "pavex/protocol/block_channel.h"

#include <algorithm>
#include <climits>
#include <limits>

namespace pavex::protocol {

namespace {

using Clock = std::chrono::steady_clock;

// Reads until `length` bytes are in, asking each receive for all that is missing and letting
// it wait only until the deadline. Empty reads are counted across the whole block.
ReadEnd receiveUntil(net::SocketHandle socket, unsigned char* bytes, std::size_t length,
                     Clock::time_point deadline, std::size_t& received, int& emptyReads) {
  while (received < length) {
    const auto remainingMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A receive time-out of 0 would mean "wait for ever".
    if (remainingMs <= 0) return ReadEnd::kFailed;
    net::setReceiveTimeout(socket, static_cast<int>(std::min<long long>(remainingMs, INT_MAX)));
    const long got = net::receiveSome(socket, bytes + received, length - received);
    if (got < 0) return ReadEnd::kFailed;
    if (got == 0) {
      if (++emptyReads > kMaxEmptyReads) return ReadEnd::kPeerClosed;
      continue;
    }
    received += static_cast<std::size_t>(got);
  }
  return ReadEnd::kComplete;
}

}  // namespace

bool BlockChannel::sendBlock(const void* payload, std::size_t length) const {
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  const std::int32_t announced = static_cast<std::int32_t>(length);
  if (!net::sendAll(socket_, &announced, sizeof announced)) return false;
  return length == 0 || net::sendAll(socket_, payload, length);
}

bool BlockChannel::sendRaw(const void* bytes, std::size_t length) const {
  return net::sendAll(socket_, bytes, length);
}

BlockReceipt BlockChannel::receiveBlock(void* buffer, std::size_t capacity,
                                        std::chrono::milliseconds budget) const {
  const Clock::time_point deadline = Clock::now() + budget;
  int emptyReads = 0;
  BlockReceipt receipt;

  // A length that does not arrive ends the block: nothing after it could be framed.
  std::size_t lengthBytes = 0;
  receipt.lengthArrived =
      receiveUntil(socket_, reinterpret_cast<unsigned char*>(&receipt.announced),
                   sizeof receipt.announced, deadline, lengthBytes,
                   emptyReads) == ReadEnd::kComplete;
  if (!receipt.lengthArrived) return receipt;

  const std::size_t wanted =
      receipt.announced < 0 ? 0 : std::min(static_cast<std::size_t>(receipt.announced), capacity);
  receipt.payloadEnd = receiveUntil(socket_, static_cast<unsigned char*>(buffer), wanted, deadline,
                                    receipt.received, emptyReads);
  return receipt;
}

}  // namespace pavex::protocol
