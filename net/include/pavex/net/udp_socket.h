// Our layer over the platform's datagram sockets and interface list: the configuration
// library's transport and the emulated cameras' responder call nothing else of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pavex::net::udp {

// The socket library start-up of platforms that need one; a no-op elsewhere. Reports the
// version the library grants, as a (major << 8 | minor) word.
inline constexpr unsigned kSocketLibraryVersion = 0x0202;
bool startupSocketLibrary(int& errorCode, unsigned& grantedVersion);
void releaseSocketLibrary();

// A local IPv4 address of an interface that is up, broadcast-capable and not loopback, or
// such an interface without any IPv4 address (address empty, addressNet and netmaskNet 0).
struct LocalInterface {
  std::string name;
  unsigned index = 0;
  std::string address;           // dotted text
  std::uint32_t addressNet = 0;  // network byte order
  std::uint32_t netmaskNet = 0;  // network byte order
  bool hasCarrier = false;       // the link is running (a cable, a peer)
  bool hasAddress() const { return !address.empty(); }
};
// In interface-index order, and in the system's order among the addresses of one interface.
std::vector<LocalInterface> listBroadcastInterfaces();

// The reverse-path filtering the kernel applies on an interface (the larger of the
// interface's and the "all" setting): 0 off, 1 strict, 2 loose; -1 when unknown.
int reversePathFilter(const std::string& interfaceName);
// The interfaces the routing table's default routes leave through.
std::vector<std::string> defaultRouteInterfaces();

// One datagram socket bound to 0.0.0.0:port. It sends through a chosen interface from a
// chosen source address and reports, for each datagram received, the interface it arrived on
// and its destination address, so unicast and broadcast replies share one socket.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;

  // Creates the socket with broadcast and packet information enabled. False on failure.
  bool create();
  // Lets a second socket bind the same port (several emulated cameras on one host).
  bool allowAddressReuse();
  // Sends and receives through the named interface only, so a broadcast leaves through it even
  // without any route. Needs CAP_NET_RAW. False on failure.
  bool bindToDevice(const std::string& interfaceName);
  // Binds to 0.0.0.0:port. False on failure.
  bool bindAny(std::uint16_t port);
  // Binds to addressNet:port (network byte order; port 0: the system picks one), so several
  // servers of the same port share a host on their own addresses. False on failure.
  bool bindAddress(std::uint32_t addressNet, std::uint16_t port);
  // The port the socket is bound to; 0 when unbound or unknown.
  std::uint16_t localPort() const;
  bool isOpen() const { return descriptor_ >= 0; }
  void close();

  // Sends to 255.255.255.255:port out of interface `interfaceIndex` with source address
  // `sourceNet` (0: the system picks one, for an interface without an address). False on
  // failure.
  bool sendBroadcast(const std::string& text, unsigned interfaceIndex, std::uint32_t sourceNet,
                     std::uint16_t port);

  // Sends to destinationNet:port (network byte order; INADDR_BROADCAST for the limited
  // broadcast) by the routing table. False on failure.
  bool sendTo(const std::string& text, std::uint32_t destinationNet, std::uint16_t port);
  bool sendTo(const void* data, std::size_t size, std::uint32_t destinationNet, std::uint16_t port);
  // Sends `head` followed by `body` as one datagram, without joining them in memory first.
  bool sendTo(const void* head, std::size_t headSize, const void* body, std::size_t bodySize,
              std::uint32_t destinationNet, std::uint16_t port);

  enum class ReceiveStatus { Received, TimedOut, Truncated, Failed };
  struct Datagram {
    std::size_t length = 0;
    unsigned interfaceIndex = 0;
    std::uint32_t destinationNet = 0;
    std::uint32_t senderNet = 0;   // network byte order; 0 when the layer does not know it
    std::uint16_t senderPort = 0;  // 0 when the layer does not know it
  };
  // Waits up to timeoutMs (a negative time-out waits without limit) for one datagram of at
  // most `capacity` bytes. A longer datagram is consumed and reported as Truncated.
  ReceiveStatus receive(char* buffer, std::size_t capacity, int timeoutMs, Datagram& datagram);

 private:
  friend std::vector<std::size_t> waitForDatagrams(const std::vector<const UdpSocket*>& sockets,
                                                   int timeoutMs);
  int descriptor_ = -1;
};

// Waits up to timeoutMs (negative: without limit) until one of `sockets` holds a datagram.
// The positions in `sockets` of those that do; empty on time-out or failure.
std::vector<std::size_t> waitForDatagrams(const std::vector<const UdpSocket*>& sockets,
                                          int timeoutMs);

// Receives the IPv4 UDP datagrams for one local port at the link layer, on every interface,
// before reverse-path filtering or routing can drop them. Opening needs CAP_NET_RAW.
class LinkLayerReceiver {
 public:
  LinkLayerReceiver() = default;
  ~LinkLayerReceiver();
  LinkLayerReceiver(const LinkLayerReceiver&) = delete;
  LinkLayerReceiver& operator=(const LinkLayerReceiver&) = delete;

  // False (with the system's error kept for lastSocketError) when the process may not open
  // a packet socket.
  bool open(std::uint16_t port);
  bool isOpen() const { return descriptor_ >= 0; }
  void close();

  // As UdpSocket::receive, for the payload of the next datagram to the port. Frames that are
  // no complete, unfragmented IPv4 UDP datagram to the port are skipped.
  UdpSocket::ReceiveStatus receive(char* buffer, std::size_t capacity, int timeoutMs,
                                   UdpSocket::Datagram& datagram);

 private:
  int descriptor_ = -1;
  std::uint16_t port_ = 0;
  std::vector<unsigned char> frame_;
};

// The IPv4 protocol number of UDP.
inline constexpr std::uint8_t kIpProtocolUdp = 17;

// Reads the IPv4 UDP datagram in `frame` (starting at its IPv4 header): its payload's offset
// and length and its destination address. False unless the frame holds one whole,
// unfragmented datagram to `port` whose lengths agree with the frame.
struct UdpPayload {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uint32_t destinationNet = 0;
};
bool parseIpv4UdpFrame(const unsigned char* frame, std::size_t frameLength, std::uint16_t port,
                       UdpPayload& payload);

// The system's numeric code of the last socket error of this thread.
int lastSocketError();

}  // namespace pavex::net::udp
