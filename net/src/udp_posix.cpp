/*
 * Provides datagram sockets, interface discovery and link-layer reception on Linux. A caller lists
 * the interfaces, creates a UdpSocket, sets its options, binds it, then sends and receives; packet
 * information names the interface in both directions. LinkLayerReceiver is a second way in: a
 * filtered packet socket whose frames pass through parseIpv4UdpFrame and end in the same Datagram
 * and status values. Both receive methods fix a deadline once, wait in waitReadable and read
 * without blocking, so a false wake-up leads back to waiting. Failures leave their reason in errno
 * for lastSocketError, so cleanup after a failed set-up restores it.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pavex/net/udp_socket.h"

namespace pavex::net::udp {

namespace {

using Clock = std::chrono::steady_clock;

std::string dottedText(std::uint32_t addressNet) {
  in_addr address{};
  address.s_addr = addressNet;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::uint32_t ipv4Of(const sockaddr* address) {
  // An absent address, such as a missing netmask, and any other family become 0.
  if (address == nullptr || address->sa_family != AF_INET) return 0;
  sockaddr_in ipv4{};
  // Copied rather than read through a cast pointer, which avoids alignment and aliasing trouble.
  std::memcpy(&ipv4, address, sizeof ipv4);
  return ipv4.sin_addr.s_addr;
}

bool isCandidate(unsigned flags) {
  return (flags & IFF_UP) != 0 && (flags & IFF_BROADCAST) != 0 && (flags & IFF_LOOPBACK) == 0;
}

bool isEnslaved(const std::string& name) {
  // The overload with an error code does not throw on a failed lookup; such a failure counts as
  // not enslaved.
  std::error_code ignored;
  return std::filesystem::exists("/sys/class/net/" + name + "/master", ignored);
}

int readSysctlNumber(const std::string& path) {
  std::ifstream in(path);
  int value = -1;
  if (!(in >> value)) return -1;
  return value;
}

// The time-out left until `deadline`, for poll: negative waits without limit.
int millisecondsLeft(Clock::time_point deadline, int timeoutMs) {
  // Must come first: with a negative time-out the callers' deadline lies in the past and means
  // nothing.
  if (timeoutMs < 0) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped because poll would take a negative value as no limit. Fractions are cut off, so 0.4 ms
  // left gives 0 and poll checks without waiting.
  return static_cast<int>(std::max<long long>(left, 0));
}

enum class Readiness { Readable, TimedOut, Failed };

// Waits until `descriptor` is readable or the deadline passes; a signal does not end the wait.
Readiness waitReadable(int descriptor, Clock::time_point deadline, int timeoutMs) {
  for (;;) {
    pollfd entry{descriptor, POLLIN, 0};
    const int ready = ::poll(&entry, 1, millisecondsLeft(deadline, timeoutMs));
    // Also true for a pending socket error, which the caller's receive call then reports.
    if (ready > 0) return Readiness::Readable;
    if (ready < 0 && errno != EINTR) return Readiness::Failed;
    // After a signal (ready is -1) the loop polls again with the time that remains, unless the
    // deadline has passed.
    if (ready == 0 || (timeoutMs >= 0 && Clock::now() >= deadline)) return Readiness::TimedOut;
  }
}

// The status of a receive whose wait did not find a datagram.
UdpSocket::ReceiveStatus statusOf(Readiness readiness) {
  return readiness == Readiness::TimedOut ? UdpSocket::ReceiveStatus::TimedOut
                                          : UdpSocket::ReceiveStatus::Failed;
}

// A one-buffer message to or from `address` with room for one packet-information header.
msghdr messageWith(sockaddr_in& address, iovec& payload, char* control, std::size_t controlSize) {
  // The message only points at address, payload and control, so they must outlive it. On a
  // receive, the kernel writes the sender and the control data through these pointers.
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = &payload;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = controlSize;
  return message;
}

// port is in host order and converted here; addressNet is already in network order and must not be
// swapped again.
sockaddr_in ipv4Address(std::uint32_t addressNet, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNet;
  return address;
}

}  // namespace

std::vector<LocalInterface> listBroadcastInterfaces() {
  std::vector<LocalInterface> interfaces;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return interfaces;
  // Every candidate interface, with or without an IPv4 address: a camera cabled to a port
  // that got no lease is still reached through it.
  std::map<std::string, unsigned> withoutAddress;
  // getifaddrs gives one entry for each address, including those of other families. An interface
  // with two IPv4 addresses yields two results; one with only an IPv6 or packet entry goes to
  // withoutAddress.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || !isCandidate(entry->ifa_flags)) continue;
    const unsigned index = ::if_nametoindex(entry->ifa_name);
    if (index == 0) continue;
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
      // emplace keeps the first entry, so several non-IPv4 entries of one interface count once.
      // Whether it also has an IPv4 address is known only after the whole list is read.
      withoutAddress.emplace(entry->ifa_name, entry->ifa_flags);
      continue;
    }
    LocalInterface local;
    local.name = entry->ifa_name;
    local.index = index;
    local.addressNet = ipv4Of(entry->ifa_addr);
    local.netmaskNet = ipv4Of(entry->ifa_netmask);
    local.address = dottedText(local.addressNet);
    local.hasCarrier = (entry->ifa_flags & IFF_RUNNING) != 0;
    interfaces.push_back(std::move(local));
  }
  ::freeifaddrs(list);
  for (const auto& [name, flags] : withoutAddress) {
    const bool addressed = std::any_of(interfaces.begin(), interfaces.end(),
                                       [&](const LocalInterface& i) { return i.name == name; });
    // A port of a bridge or bond carries its master's traffic; the master is listed itself.
    if (addressed || (flags & IFF_SLAVE) != 0 || isEnslaved(name)) continue;
    LocalInterface local;
    local.name = name;
    local.index = ::if_nametoindex(name.c_str());
    local.hasCarrier = (flags & IFF_RUNNING) != 0;
    if (local.index != 0) interfaces.push_back(std::move(local));
  }
  std::stable_sort(
      interfaces.begin(), interfaces.end(),
      [](const LocalInterface& a, const LocalInterface& b) { return a.index < b.index; });
  return interfaces;
}

int reversePathFilter(const std::string& interfaceName) {
  const std::string base = "/proc/sys/net/ipv4/conf/";
  const int all = readSysctlNumber(base + "all/rp_filter");
  const int own = readSysctlNumber(base + interfaceName + "/rp_filter");
  // One unreadable setting makes the answer unknown. Otherwise, with "all" at 0 and the interface
  // at 1, the result is 1.
  if (all < 0 || own < 0) return -1;
  return std::max(all, own);
}

std::vector<std::string> defaultRouteInterfaces() {
  std::vector<std::string> names;
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the heading
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) {
      continue;
    }
    if (destination == "00000000" && mask == "00000000") names.push_back(name);
  }
  return names;
}

bool UdpSocket::create() {
  // A second create() would otherwise leak the descriptor it overwrites.
  close();
  descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (descriptor_ < 0) return false;
  const int on = 1;
  // Without packet information a broadcast reply could not be told apart by interface.
  if (::setsockopt(descriptor_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::setsockopt(descriptor_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    // close() may change errno, and lastSocketError has to report the setsockopt failure.
    const int error = errno;
    close();
    errno = error;
    return false;
  }
  return true;
}

bool UdpSocket::allowAddressReuse() {
  const int on = 1;
  return ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool UdpSocket::bindToDevice(const std::string& interfaceName) {
  return ::setsockopt(descriptor_, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                      static_cast<socklen_t>(interfaceName.size())) == 0;
}

bool UdpSocket::bindAny(std::uint16_t port) {
  const sockaddr_in address = ipv4Address(htonl(INADDR_ANY), port);
  return ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool UdpSocket::bindAddress(std::uint32_t addressNet, std::uint16_t port) {
  const sockaddr_in address = ipv4Address(addressNet, port);
  return ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::uint16_t UdpSocket::localPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (descriptor_ < 0 ||
      ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

void UdpSocket::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  // Makes a repeated close do nothing, which the destructor and create() rely on when the socket
  // is already closed.
  descriptor_ = -1;
}

bool UdpSocket::sendBroadcast(const std::string& text, unsigned interfaceIndex,
                              std::uint32_t sourceNet, std::uint16_t port) {
  sockaddr_in destination = ipv4Address(htonl(INADDR_BROADCAST), port);

  // iovec is shared with the reading calls and has no const form; sendmsg does not write through
  // it.
  iovec payload{const_cast<char*>(text.data()), text.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message = messageWith(destination, payload, control, sizeof control);
  // The interface index picks the way out even where no route covers the limited broadcast.
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserves: on 64-bit Linux, 28 bytes
  // against 32 for the 12-byte in_pktinfo.
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(interfaceIndex);
  info.ipi_spec_dst.s_addr = sourceNet;
  std::memcpy(CMSG_DATA(header), &info, sizeof info);

  ssize_t sent;
  do {
    sent = ::sendmsg(descriptor_, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(text.size());
}

bool UdpSocket::sendTo(const std::string& text, std::uint32_t destinationNet, std::uint16_t port) {
  return sendTo(text.data(), text.size(), destinationNet, port);
}

bool UdpSocket::sendTo(const void* data, std::size_t size, std::uint32_t destinationNet,
                       std::uint16_t port) {
  const sockaddr_in destination = ipv4Address(destinationNet, port);
  ssize_t sent;
  do {
    sent = ::sendto(descriptor_, data, size, MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

bool UdpSocket::sendTo(const void* head, std::size_t headSize, const void* body,
                       std::size_t bodySize, std::uint32_t destinationNet, std::uint16_t port) {
  sockaddr_in destination = ipv4Address(destinationNet, port);
  // The kernel joins the parts in this order: an 8-byte head and a 100-byte body arrive as one
  // 108-byte datagram.
  iovec parts[2] = {{const_cast<void*>(head), headSize}, {const_cast<void*>(body), bodySize}};
  msghdr message{};
  message.msg_name = &destination;
  message.msg_namelen = sizeof destination;
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t sent;
  do {
    sent = ::sendmsg(descriptor_, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(headSize + bodySize);
}

std::vector<std::size_t> waitForDatagrams(const std::vector<const UdpSocket*>& sockets,
                                          int timeoutMs) {
  std::vector<pollfd> entries;
  // One entry per socket in the same order, so an index in entries is the position in sockets. A
  // closed socket has descriptor -1, which poll skips.
  for (const UdpSocket* socket : sockets) entries.push_back({socket->descriptor_, POLLIN, 0});
  std::vector<std::size_t> readable;
  if (::poll(entries.data(), entries.size(), timeoutMs) <= 0) return readable;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if ((entries[i].revents & POLLIN) != 0) readable.push_back(i);
  }
  return readable;
}

UdpSocket::ReceiveStatus UdpSocket::receive(char* buffer, std::size_t capacity, int timeoutMs,
                                            Datagram& datagram) {
  // Fixed before the loop, so retries do not restart the time-out.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const Readiness readiness = waitReadable(descriptor_, deadline, timeoutMs);
    if (readiness != Readiness::Readable) return statusOf(readiness);

    iovec payload{buffer, capacity};
    sockaddr_in sender{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message = messageWith(sender, payload, control, sizeof control);
    // MSG_DONTWAIT because the datagram that poll announced may be gone, for example dropped for a
    // bad checksum; a blocking call could then wait past the deadline.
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
    datagram.senderNet = sender.sin_addr.s_addr;
    datagram.senderPort = ntohs(sender.sin_port);
    // recvmsg returns the number of bytes copied: a 1400-byte datagram read into 576 bytes gives
    // length 576 and Truncated, and the rest is discarded.
    if ((message.msg_flags & MSG_TRUNC) != 0) return ReceiveStatus::Truncated;
    return ReceiveStatus::Received;
  }
}

namespace {

// One more than the largest IPv4 total length, 65535, so no datagram is cut off.
constexpr std::size_t kMaxFrameBytes = 65536;
// Not in every C library's headers: outgoing frames (our own requests) are not delivered.
constexpr int kPacketIgnoreOutgoing = 23;

}  // namespace

bool LinkLayerReceiver::open(std::uint16_t port) {
  close();
  // SOCK_DGRAM on a packet socket removes the link header, so a frame starts at its IPv4 header,
  // as the filter offsets and parseIpv4UdpFrame expect.
  descriptor_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (descriptor_ < 0) return false;
  port_ = port;
  frame_.resize(kMaxFrameBytes);
  // The kernel hands over only unfragmented UDP datagrams to the port, so a busy link costs
  // nothing; receive() checks every frame again with bounds checks.
  sock_filter code[] = {
      {BPF_LD | BPF_B | BPF_ABS, 0, 0, 9},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 6, kIpProtocolUdp},
      {BPF_LD | BPF_H | BPF_ABS, 0, 0, 6},
      {BPF_JMP | BPF_JSET | BPF_K, 4, 0, 0x3fff},
      {BPF_LDX | BPF_B | BPF_MSH, 0, 0, 0},
      {BPF_LD | BPF_H | BPF_IND, 0, 0, 2},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, port},
      {BPF_RET | BPF_K, 0, 0, 0x40000},
      {BPF_RET | BPF_K, 0, 0, 0},
  };
  // Jumps in the filter count from the next instruction, so every miss lands on the last one,
  // which returns 0 and drops the frame: another protocol skips 6, a fragment 4, another port 1.
  // The MSH load puts the IP header length into the index register, 20 for a first byte of 0x45,
  // so the port is read at 20 + 2 = 22. The accepting return allows 0x40000 bytes, more than
  // kMaxFrameBytes.
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  const int on = 1;
  // Frames can queue between creating the socket and attaching the filter; receive() sorts those
  // out by port_.
  if (::setsockopt(descriptor_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    const int error = errno;
    close();
    errno = error;
    return false;
  }
  // Older kernels lack the option; outgoing frames are then skipped by their packet type.
  ::setsockopt(descriptor_, SOL_PACKET, kPacketIgnoreOutgoing, &on, sizeof on);
  return true;
}

void LinkLayerReceiver::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

UdpSocket::ReceiveStatus LinkLayerReceiver::receive(char* buffer, std::size_t capacity,
                                                    int timeoutMs, UdpSocket::Datagram& datagram) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Reused between calls and overwritten by each frame, so two threads must not receive on the
  // same object at once.
  std::vector<unsigned char>& frame = frame_;
  for (;;) {
    const Readiness readiness = waitReadable(descriptor_, deadline, timeoutMs);
    if (readiness != Readiness::Readable) return statusOf(readiness);
    sockaddr_ll link{};
    socklen_t linkLength = sizeof link;
    const ssize_t received = ::recvfrom(descriptor_, frame.data(), frame.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&link), &linkLength);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return UdpSocket::ReceiveStatus::Failed;
    }
    // Our own requests and frames addressed to other hosts' MACs are no replies to us.
    if (link.sll_pkttype == PACKET_OUTGOING || link.sll_pkttype == PACKET_OTHERHOST) continue;
    UdpPayload payload;
    if (!parseIpv4UdpFrame(frame.data(), static_cast<std::size_t>(received), port_, payload)) {
      continue;
    }
    datagram = UdpSocket::Datagram{};
    datagram.interfaceIndex = static_cast<unsigned>(link.sll_ifindex);
    datagram.destinationNet = payload.destinationNet;
    // Nothing is copied in this case, and length reports the capacity rather than the payload's
    // size.
    if (payload.length > capacity) {
      datagram.length = capacity;
      return UdpSocket::ReceiveStatus::Truncated;
    }
    // The offset covers both headers: 28 for a 20-byte IP header and the 8-byte UDP header.
    std::memcpy(buffer, frame.data() + payload.offset, payload.length);
    datagram.length = payload.length;
    return UdpSocket::ReceiveStatus::Received;
  }
}

int lastSocketError() { return errno; }

}  // namespace pavex::net::udp
