#include "transport/socket_tcp.h"

#include <easylogging++.h>

#include <algorithm>
#include <chrono>

#include "pavex/protocol/command_codes.h"

namespace PAVEX {

namespace net = pavex::net;

int setup_socket(const char* ip, SocketHandle& socket) {
  if (socket != kInvalidSocket) {
    LOG(WARNING) << "Socket alrealy setup!";
    return -1;
  }
  if (!net::startupSocketLibrary()) {
    LOG(ERROR) << "WSAStartup error!";
    return -1;
  }
  socket = net::createTcpSocket();
  if (socket == kInvalidSocket) {
    LOG(ERROR) << "Invalid socket!";
    net::releaseSocketLibrary();
    return -1;
  }
  if (!net::connectIpv4(socket, ip, pavex::protocol::kCameraPort)) {
    LOG(ERROR) << "Connect error !";
    closeCommandSocket(socket);
    return -1;
  }
  LOG(TRACE) << "socket setup ok";
  net::setTimeouts(socket, kSocketTimeoutMs, kSocketTimeoutMs);
  return 0;
}

bool send_block(SocketHandle socket, std::int32_t length, const void* bytes) {
  if (net::sendSome(socket, &length, sizeof length) < 0) return false;
  if (length <= 0) return true;
  return net::sendSome(socket, bytes, static_cast<std::size_t>(length)) >= 0;
}

namespace {

using Clock = std::chrono::steady_clock;

enum class ReadEnd { kComplete, kFailed, kPeerClosed };

// Reads until `length` bytes are in, asking each receive for all that is missing. Every
// receive may wait only for what is left of the block's time, so a camera that trickles
// bytes cannot stretch one block past its deadline. Empty reads (a peer that closed) are
// counted across the whole block.
ReadEnd receiveUntil(SocketHandle socket, unsigned char* bytes, std::size_t length,
                     Clock::time_point deadline, std::size_t& received, int& emptyReads) {
  while (received < length) {
    const auto remainingMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A receive time-out of 0 would mean "wait for ever".
    if (remainingMs <= 0) return ReadEnd::kFailed;
    net::setTimeouts(socket, kSocketTimeoutMs,
                     static_cast<int>(std::min<long long>(remainingMs, kSocketTimeoutMs)));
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

int recv_buffer(void* buffer, std::int32_t size, SocketHandle& socket) {
  return recv_buffer_within(buffer, size, socket, std::chrono::milliseconds(kSocketTimeoutMs));
}

int recv_buffer_within(void* buffer, std::int32_t size, SocketHandle& socket,
                       std::chrono::milliseconds budget) {
  const Clock::time_point deadline = Clock::now() + budget;
  int emptyReads = 0;

  // The length may arrive in pieces like any other bytes; a length that does not arrive
  // ends the block, since nothing after it could be framed.
  std::int32_t announced = 0;
  std::size_t lengthBytes = 0;
  if (receiveUntil(socket, reinterpret_cast<unsigned char*>(&announced), sizeof announced, deadline,
                   lengthBytes, emptyReads) != ReadEnd::kComplete) {
    LOG(ERROR) << "recieve buffer size failed" << announced;
    return -1;
  }
  LOG(INFO) << "size: " << announced;
  if (size < announced) {
    LOG(ERROR) << "recv err buffer_size < size: ";
    LOG(INFO) << "buffer_size: " << size;
    LOG(INFO) << "size: " << announced;
  }

  // Only `size` bytes are ever read, whatever the peer announced.
  std::size_t received = 0;
  const std::size_t wanted = size > 0 ? static_cast<std::size_t>(size) : 0;
  switch (receiveUntil(socket, static_cast<unsigned char*>(buffer), wanted, deadline, received,
                       emptyReads)) {
    case ReadEnd::kComplete:
      break;
    case ReadEnd::kPeerClosed:
      LOG(INFO) << "recv_buffer failed!";
      return -1;
    case ReadEnd::kFailed:
      return -1;
  }
  if (static_cast<std::int64_t>(received) != announced) {
    LOG(ERROR) << "recv err: n_recv != size ";
    LOG(ERROR) << "n_recv = " << received;
    return -1;
  }
  return 0;
}

int recv_command(std::int32_t* code, SocketHandle& socket) {
  const int result = recv_buffer(code, sizeof(std::int32_t), socket);
  LOG(INFO) << "command: " << *code;
  return result;
}

void closeCommandSocket(SocketHandle& socket) {
  if (socket == kInvalidSocket) return;
  net::closeSocket(socket);
  socket = kInvalidSocket;
  net::releaseSocketLibrary();
}

}  // namespace PAVEX
