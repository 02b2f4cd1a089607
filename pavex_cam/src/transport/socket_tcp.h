// TCP transport of the camera client: one short-lived connection per exchange, blocks in
// both directions through the protocol's block channel.
#pragma once

#include <chrono>
#include <cstdint>

#include "pavex/net/socket.h"

namespace PAVEX {

using pavex::net::kInvalidSocket;
using pavex::net::SocketHandle;

inline constexpr int kSocketTimeoutMs = 60000;

// Opens a connection to ip:8080 into `socket`, which must be invalid. 0 or -1.
int setup_socket(const char* ip, SocketHandle& socket);

// Writes the int32 length, then (if that send worked) the payload. True when both went out;
// a negative length sends nothing.
bool send_block(SocketHandle socket, std::int32_t length, const void* bytes);

// Reads one framed block into `buffer`, which holds `size` bytes; accepted only when the
// peer announced exactly `size`. Never writes past `size` bytes; a negative `size` reads
// nothing. The whole block, length
// included, must arrive within kSocketTimeoutMs. 0 or -1.
int recv_buffer(void* buffer, std::int32_t size, SocketHandle& socket);
// recv_buffer with a block deadline of `budget` from now.
int recv_buffer_within(void* buffer, std::int32_t size, SocketHandle& socket,
                       std::chrono::milliseconds budget);

// Reads one framed int32 reply code. 0 or -1.
int recv_command(std::int32_t* code, SocketHandle& socket);

// Closes the socket if it is open and marks it invalid.
void closeCommandSocket(SocketHandle& socket);

// Closes an exchange's socket on every path out of the exchange.
class SocketCloser {
 public:
  explicit SocketCloser(SocketHandle& socket) : socket_(socket) {}
  ~SocketCloser() { closeCommandSocket(socket_); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  SocketHandle& socket_;
};

}  // namespace PAVEX
