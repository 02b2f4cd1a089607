/*
 * Sends and receives IPv4 UDP broadcasts over POSIX sockets, and lists the interfaces that can
 * carry them. A socket is created first, then bound to a port, and after that it sends and
 * receives through the one descriptor that the object owns. Interface indexes tie the parts
 * together: the listing supplies them, sending uses one to choose the way out, and receiving
 * reports the one a datagram came in on. Failures are signalled by return value, with the cause
 * left in errno.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/udp_socket.h"

namespace ipwright::platform {

// There is nothing to start here, so the version constant is handed back as granted and a caller
// that compares the two sees a match.
bool startupSocketLibrary(int& errorCode, unsigned& grantedVersion) {
  errorCode = 0;
  grantedVersion = kSocketLibraryVersion;
  return true;
}

void releaseSocketLibrary() {}

std::vector<LocalInterface> listBroadcastInterfaces() {
  std::vector<LocalInterface> interfaces;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return interfaces;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface with a null address, so the pointer is tested before its
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_BROADCAST) == 0 || (flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    LocalInterface local;
    local.name = entry->ifa_name;
    local.index = ::if_nametoindex(entry->ifa_name);
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    local.addressNet = address.sin_addr.s_addr;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    local.address = text;
    // Index 0 means the name no longer resolves, for example because the interface vanished after
    // the listing was taken.
    if (local.index != 0) interfaces.push_back(std::move(local));
  }
  ::freeifaddrs(list);
  // An interface with several addresses has one entry for each. A stable sort keeps those in
  // system order: indexes 3, 2, 3 become 2, 3, 3 with the two 3s unswapped.
  std::stable_sort(
      interfaces.begin(), interfaces.end(),
      [](const LocalInterface& a, const LocalInterface& b) { return a.index < b.index; });
  return interfaces;
}

UdpSocket::~UdpSocket() { close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : descriptor_(other.descriptor_) {
  // The source gives up the descriptor; otherwise both destructors would close the same number.
  other.descriptor_ = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

bool UdpSocket::create() {
  close();
  descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (descriptor_ < 0) return false;
  const int on = 1;
  // Without packet information a broadcast reply could not be told apart by interface.
  if (::setsockopt(descriptor_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::setsockopt(descriptor_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    // Closing may overwrite errno, so the cause of the failed option is saved and put back for
    // lastSocketError.
    const int error = errno;
    close();
    errno = error;
    return false;
  }
  return true;
}

bool UdpSocket::bindAny(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void UdpSocket::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  // Resetting to -1 makes a repeated close harmless, which create, move assignment and the
  // destructor rely on.
  descriptor_ = -1;
}

bool UdpSocket::sendBroadcast(const std::string& text, unsigned interfaceIndex,
                              std::uint32_t sourceNet, std::uint16_t port) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(port);
  destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);

  iovec payload{const_cast<char*>(text.data()), text.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &destination;
  message.msg_namelen = sizeof destination;
  message.msg_iov = &payload;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // The interface index picks the way out even where no route covers the limited broadcast.
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(interfaceIndex);
  // sourceNet is already in network byte order and is copied unswapped, whereas port arrives in
  // host order and needs htons.
  info.ipi_spec_dst.s_addr = sourceNet;
  std::memcpy(CMSG_DATA(header), &info, sizeof info);

  ssize_t sent;
  do {
    sent = ::sendmsg(descriptor_, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(text.size());
}

UdpSocket::ReceiveStatus UdpSocket::receive(char* buffer, std::size_t capacity, int timeoutMs,
                                            Datagram& datagram) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once so that retries don't extend the wait: with 500 ms asked and a
  // signal after 200, the next poll gets at most 300. A negative timeout waits without limit, and
  // 0 still picks up a datagram that is already queued.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int waitMs = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<int>(std::max<long long>(left, 0));
    }
    pollfd entry{descriptor_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, waitMs);
    if (ready < 0 && errno != EINTR) return ReceiveStatus::Failed;
    if (ready <= 0) {
      if (ready == 0 || (timeoutMs >= 0 && Clock::now() >= deadline)) {
        return ReceiveStatus::TimedOut;
      }
      continue;
    }

    iovec payload{buffer, capacity};
    sockaddr_in sender{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Readiness from poll is no guarantee that a datagram is still there, so the read must not
    // block; finding none goes back to waiting for the time left.
    const ssize_t received = ::recvmsg(descriptor_, &message, MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return ReceiveStatus::Failed;
    }
    datagram = Datagram{};
    datagram.length = static_cast<std::size_t>(received);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        datagram.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
        datagram.destinationNet = info.ipi_addr.s_addr;
      }
    }
    // The excess bytes are lost, but length and the interface fields are already filled in; length
    // counts only what fitted into the buffer.
    if ((message.msg_flags & MSG_TRUNC) != 0) return ReceiveStatus::Truncated;
    return ReceiveStatus::Received;
  }
}

// Read this straight after the failing call, since later library calls may change errno.
int lastSocketError() { return errno; }

}  // namespace ipwright::platform
