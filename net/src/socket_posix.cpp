/*
 * Implements stream sockets with the POSIX calls, carrying a file descriptor widened to 64 bits in
 * each SocketHandle. sendAll and receiveAll loop over sendSome and receiveSome, which repeat a
 * call that a signal interrupted. Failures come back as plain return values while errno keeps the
 * reason, so lastErrorText has to be called before another system call overwrites it. No state is
 * kept here; the caller owns each handle until it passes it to closeSocket.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pavex/net/socket.h"

namespace pavex::net {
namespace {

// kInvalidSocket narrows to -1, which the system calls reject as a bad descriptor.
int fd(SocketHandle socket) { return static_cast<int>(socket); }

timeval toTimeval(int milliseconds) {
  timeval value{};
  value.tv_sec = milliseconds / 1000;
  // 1500 ms becomes 1 s and 500000 us. The split is needed because the system rejects a tv_usec of
  // one million or more.
  value.tv_usec = (milliseconds % 1000) * 1000;
  return value;
}

}  // namespace

bool startupSocketLibrary() { return true; }
void releaseSocketLibrary() {}

SocketHandle createTcpSocket() {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return descriptor < 0 ? kInvalidSocket : static_cast<SocketHandle>(descriptor);
}

bool connectIpv4(SocketHandle socket, const char* ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = ::inet_addr(ip == nullptr ? "" : ip);
  int result;
  do {
    result = ::connect(fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool setReceiveTimeout(SocketHandle socket, int receiveTimeoutMs) {
  const timeval receiveTimeout = toTimeval(receiveTimeoutMs);
  return ::setsockopt(fd(socket), SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout,
                      sizeof receiveTimeout) == 0;
}

bool setTimeouts(SocketHandle socket, int sendTimeoutMs, int receiveTimeoutMs) {
  const timeval sendTimeout = toTimeval(sendTimeoutMs);
  // Kept in a variable, so the receive time-out is set even when this call fails.
  const bool sendOk =
      ::setsockopt(fd(socket), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) == 0;
  const bool receiveOk = setReceiveTimeout(socket, receiveTimeoutMs);
  return sendOk && receiveOk;
}

long sendSome(SocketHandle socket, const void* data, std::size_t length) {
  ssize_t sent;
  do {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the process
    // by default.
    sent = ::send(fd(socket), data, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return static_cast<long>(sent);
}

long receiveSome(SocketHandle socket, void* data, std::size_t length) {
  ssize_t received;
  do {
    received = ::recv(fd(socket), data, length, 0);
  } while (received < 0 && errno == EINTR);
  return static_cast<long>(received);
}

bool sendAll(SocketHandle socket, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // If 600 of 1000 bytes go out, the next turn sends the remaining 400 from the advanced pointer.
  // A length of 0 succeeds without a system call.
  while (length > 0) {
    const long sent = sendSome(socket, bytes, length);
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool receiveAll(SocketHandle socket, void* data, std::size_t length) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (length > 0) {
    const long received = receiveSome(socket, bytes, length);
    // 0 means the peer closed, so the rest will never come. Bytes already received stay in data,
    // but their number is not reported.
    if (received <= 0) return false;
    bytes += received;
    length -= static_cast<std::size_t>(received);
  }
  return true;
}

void closeSocket(SocketHandle socket) {
  // The system may give the same number to a new descriptor, so the caller must drop its copies of
  // the handle.
  if (socket != kInvalidSocket) ::close(fd(socket));
}

void shutdownSend(SocketHandle socket) { ::shutdown(fd(socket), SHUT_WR); }

void shutdownBoth(SocketHandle socket) { ::shutdown(fd(socket), SHUT_RDWR); }

SocketHandle listenTcp(const char* ip, std::uint16_t port, std::string* errorText) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (descriptor < 0) {
    if (errorText) *errorText = lastErrorText();
    return kInvalidSocket;
  }
  const int enable = 1;
  ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
    // inet_pton does not set errno for malformed text, so lastErrorText would not describe this
    // failure.
    if (errorText) *errorText = std::string("not an IPv4 address: ") + ip;
    ::close(descriptor);
    return kInvalidSocket;
  }
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(descriptor, 64) != 0) {
    // Read before the close below, which may change errno.
    if (errorText) *errorText = lastErrorText();
    ::close(descriptor);
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(descriptor);
}

SocketHandle acceptWithTimeout(SocketHandle listener, int timeoutMs) {
  pollfd waiting{fd(listener), POLLIN, 0};
  // Waiting here bounds the accept, which takes no time-out itself; a negative timeoutMs waits
  // without limit.
  if (::poll(&waiting, 1, timeoutMs) <= 0) return kInvalidSocket;
  const int descriptor = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return descriptor < 0 ? kInvalidSocket : static_cast<SocketHandle>(descriptor);
}

std::string lastErrorText() { return std::strerror(errno); }

}  // namespace pavex::net
