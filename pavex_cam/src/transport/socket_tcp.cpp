#include "transport/socket_tcp.h"

#include <easylogging++.h>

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

int recv_buffer(void* buffer, std::int32_t size, SocketHandle& socket) {
  std::int32_t announced = 0;
  if (net::receiveSome(socket, &announced, sizeof announced) < 0) {
    LOG(ERROR) << "recieve buffer size failed" << announced;
  }
  LOG(INFO) << "size: " << announced;
  if (size < announced) {
    LOG(ERROR) << "recv err buffer_size < size: ";
    LOG(INFO) << "buffer_size: " << size;
    LOG(INFO) << "size: " << announced;
  }

  // Only `size` bytes are ever read, whatever the peer announced.
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::int32_t received = 0;
  int emptyReads = 0;
  while (received < size) {
    const long got =
        net::receiveSome(socket, bytes + received, static_cast<std::size_t>(size - received));
    if (got < 0) return -1;
    if (got == 0 && ++emptyReads > kMaxEmptyReads) {
      LOG(INFO) << "recv_buffer failed!";
      return -1;
    }
    received += static_cast<std::int32_t>(got);
  }
  if (received != announced) {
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
