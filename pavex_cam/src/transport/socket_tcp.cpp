/*
 * Carries length-prefixed blocks over TCP for the camera's command exchanges. An exchange opens a
 * socket with setup_socket, sends and receives blocks through a BlockChannel, and ends with
 * closeCommandSocket. The socket handle doubles as state: kInvalidSocket means that nothing is
 * open and no socket library reference is held for it.
 */
#include "transport/socket_tcp.h"

#include <easylogging++.h>

#include "pavex/protocol/block_channel.h"
#include "pavex/protocol/command_codes.h"

namespace PAVEX {

namespace net = pavex::net;
using pavex::protocol::BlockChannel;
using pavex::protocol::ReadEnd;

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
    // Released directly, because closeCommandSocket returns at once for an invalid socket and
    // would leave the startup call unbalanced.
    net::releaseSocketLibrary();
    return -1;
  }
  if (!net::connectIpv4(socket, ip, pavex::protocol::kCameraPort)) {
    LOG(ERROR) << "Connect error !";
    // The handle is valid here, so this closes it, balances the startup and lets the caller try
    // setup_socket again.
    closeCommandSocket(socket);
    return -1;
  }
  LOG(TRACE) << "socket setup ok";
  net::setTimeouts(socket, kSocketTimeoutMs, kSocketTimeoutMs);
  return 0;
}

bool send_block(SocketHandle socket, std::int32_t length, const void* bytes) {
  if (length < 0) return false;
  return BlockChannel(socket).sendBlock(bytes, static_cast<std::size_t>(length));
}

int recv_buffer(void* buffer, std::int32_t size, SocketHandle& socket) {
  return recv_buffer_within(buffer, size, socket, std::chrono::milliseconds(kSocketTimeoutMs));
}

int recv_buffer_within(void* buffer, std::int32_t size, SocketHandle& socket,
                       std::chrono::milliseconds budget) {
  // Converting a negative size straight to size_t would give a huge length; it becomes 0 instead.
  const std::size_t wanted = size > 0 ? static_cast<std::size_t>(size) : 0;
  const pavex::protocol::BlockReceipt block =
      BlockChannel(socket).receiveBlock(buffer, wanted, budget);
  if (!block.lengthArrived) {
    LOG(ERROR) << "recieve buffer size failed" << block.announced;
    return -1;
  }
  LOG(INFO) << "size: " << block.announced;
  // This only logs. With size 4 and 6 announced, the refusal comes from the final check below.
  if (size < block.announced) {
    LOG(ERROR) << "recv err buffer_size < size: ";
    LOG(INFO) << "buffer_size: " << size;
    LOG(INFO) << "size: " << block.announced;
  }
  switch (block.payloadEnd) {
    case ReadEnd::kComplete:
      break;
    case ReadEnd::kPeerClosed:
      LOG(INFO) << "recv_buffer failed!";
      return -1;
    case ReadEnd::kFailed:
      return -1;
  }
  // Accepted only when the peer announced exactly what the caller expects.
  if (!block.complete() || block.received != wanted) {
    LOG(ERROR) << "recv err: n_recv != size ";
    LOG(ERROR) << "n_recv = " << block.received;
    return -1;
  }
  return 0;
}

// The reply travels as an ordinary block, so its announced length must be exactly 4 bytes.
int recv_command(std::int32_t* code, SocketHandle& socket) {
  const int result = recv_buffer(code, sizeof(std::int32_t), socket);
  LOG(INFO) << "command: " << *code;
  return result;
}

void closeCommandSocket(SocketHandle& socket) {
  if (socket == kInvalidSocket) return;
  net::closeSocket(socket);
  // Marking the handle invalid makes a repeated close return early, so the library is released
  // once per opened socket.
  socket = kInvalidSocket;
  net::releaseSocketLibrary();
}

}  // namespace PAVEX
