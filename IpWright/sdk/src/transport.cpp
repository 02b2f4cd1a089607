#include "transport.h"

#include <easylogging++.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>

#include "ipwright/network.h"
#include "pavex/net/udp_socket.h"

namespace ipwright {

namespace platform = pavex::net::udp;

namespace {

// The socket set: one socket bound to 0.0.0.0:CLIENT_PORT shared by one channel per local
// interface address (or per interface without an address), so that broadcast replies (which
// a socket bound to the interface's address never sees) are received as well as unicast
// ones. Where the process may, replies are read at the link layer instead, where neither
// reverse-path filtering nor a missing route or address can drop them.
struct SocketSet {
  platform::UdpSocket socket;
  platform::LinkLayerReceiver linkLayer;
  std::vector<platform::LocalInterface> channels;
  int timeoutMs = 0;
  bool bound = false;   // BIND_FLAG_
  std::string failure;  // why the last opening failed
};

SocketSet& socketSet() {
  static SocketSet set;
  return set;
}

std::atomic<bool>& cancelFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// The channel a datagram belongs to: the one of the interface it arrived on with the address
// it was sent to, else the first channel of that interface (broadcast replies, interfaces
// without an address), else the channel whose address it was sent to.
std::optional<std::size_t> channelOf(const SocketSet& set,
                                     const platform::UdpSocket::Datagram& datagram) {
  for (std::size_t i = 0; i < set.channels.size(); ++i) {
    if (set.channels[i].index == datagram.interfaceIndex &&
        set.channels[i].addressNet == datagram.destinationNet) {
      return i;
    }
  }
  for (std::size_t i = 0; i < set.channels.size(); ++i) {
    if (set.channels[i].index == datagram.interfaceIndex) return i;
  }
  for (std::size_t i = 0; i < set.channels.size(); ++i) {
    if (set.channels[i].hasAddress() && set.channels[i].addressNet == datagram.destinationNet) {
      return i;
    }
  }
  return std::nullopt;
}

// Throws away everything already received: a reply that came after its operation gave up
// must not answer the next one.
void drainReceivers(SocketSet& set) {
  char buffer[kMaxReplyBytes + 1];
  platform::UdpSocket::Datagram datagram;
  using Status = platform::UdpSocket::ReceiveStatus;
  const auto pending = [](Status status) {
    return status == Status::Received || status == Status::Truncated;
  };
  if (set.socket.isOpen()) {
    while (pending(set.socket.receive(buffer, kMaxReplyBytes, 0, datagram))) {
    }
  }
  if (set.linkLayer.isOpen()) {
    while (pending(set.linkLayer.receive(buffer, kMaxReplyBytes, 0, datagram))) {
    }
  }
}

enum class Receipt { Reply, Nothing, Failed };

// Waits up to waitMs for one datagram of at most kMaxReplyBytes on any channel.
Receipt receiveAny(SocketSet& set, int waitMs, std::string& text, std::size_t& channel) {
  using Status = platform::UdpSocket::ReceiveStatus;
  char buffer[kMaxReplyBytes + 1] = {};
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    const int leftMs = static_cast<int>(std::max<long long>(waitMs - spent, 0));
    platform::UdpSocket::Datagram datagram;
    Status status;
    if (set.linkLayer.isOpen()) {
      // The link layer sees every datagram the socket would; the socket's copies are dropped.
      platform::UdpSocket::Datagram ignored;
      Status dropped = Status::TimedOut;
      do {
        dropped = set.socket.isOpen() ? set.socket.receive(buffer, kMaxReplyBytes, 0, ignored)
                                      : Status::TimedOut;
      } while (dropped == Status::Received || dropped == Status::Truncated);
      status = set.linkLayer.receive(buffer, kMaxReplyBytes, leftMs, datagram);
    } else {
      status = set.socket.receive(buffer, kMaxReplyBytes, leftMs, datagram);
    }
    if (status == Status::TimedOut) return Receipt::Nothing;
    if (status == Status::Failed) return Receipt::Failed;
    const std::optional<std::size_t> owner = channelOf(set, datagram);
    // A datagram too long for the buffer, or from an interface outside the set, is skipped.
    if (status == Status::Received && owner) {
      text.assign(buffer, datagram.length);
      channel = *owner;
      return Receipt::Reply;
    }
    if (leftMs == 0) return Receipt::Nothing;
  }
}

// Strict reverse-path filtering drops a reply from another subnet unless a route back to its
// sender leaves through the interface it came in on; a default route through it is one.
bool dropsOtherSubnets(const std::string& name, const std::vector<std::string>& defaultRoutes) {
  return platform::reversePathFilter(name) == 1 &&
         std::find(defaultRoutes.begin(), defaultRoutes.end(), name) == defaultRoutes.end();
}

// Interfaces on which a camera's replies may be dropped before any socket sees them, said
// once per process and interface.
void warnAboutHiddenReplies(const std::vector<platform::LocalInterface>& channels) {
  static std::set<std::string> warned;
  const std::vector<std::string> defaultRoutes = platform::defaultRouteInterfaces();
  for (const platform::LocalInterface& channel : channels) {
    if (warned.count(channel.name) != 0) continue;
    if (!channel.hasAddress()) {
      warned.insert(channel.name);
      LOG(INFO) << "interface " << channel.name
                << " has no IPv4 address: cameras cabled to it may stay hidden without root or "
                   "CAP_NET_RAW";
    } else if (dropsOtherSubnets(channel.name, defaultRoutes)) {
      warned.insert(channel.name);
      LOG(INFO) << "interface " << channel.name
                << " drops replies from cameras in other subnets (strict reverse-path "
                   "filtering, no default route through it); run as root or with CAP_NET_RAW, or: "
                   "sysctl -w "
                   "net.ipv4.conf.all.rp_filter=0 net.ipv4.conf."
                << channel.name << ".rp_filter=0";
    }
  }
}

bool startSocketLibrary(bool logFailure) {
  int errorCode = 0;
  unsigned version = 0;
  if (!platform::startupSocketLibrary(errorCode, version)) {
    if (logFailure) LOG(INFO) << "WSAStartup: error code is " << errorCode;
    return false;
  }
  if (version != platform::kSocketLibraryVersion) {
    platform::releaseSocketLibrary();
    if (logFailure) LOG(INFO) << "wsaData.wVersion error: " << version;
    return false;
  }
  return true;
}

std::string systemErrorText(int code) { return std::string(std::strerror(code)); }

// Replies are C texts: they end at the first NUL, as the stored buffer would.
void cutAtNul(std::string& text) { text.resize(std::strlen(text.c_str())); }

}  // namespace

int bind_server_port(int timeout_ms) {
  configureLogging();
  SocketSet& set = socketSet();
  if (set.bound) {
    set.timeoutMs = timeout_ms;
    LOG(INFO) << "BIND_FLAG_: already true.";
    return 0;
  }
  // Whatever a failed opening left behind is closed before opening again.
  set.socket.close();
  set.linkLayer.close();
  set.channels.clear();
  set.timeoutMs = timeout_ms;
  set.failure.clear();

  if (!startSocketLibrary(true)) {
    set.failure = "the socket library could not be started";
    return -1;
  }

  std::vector<platform::LocalInterface> interfaces = platform::listBroadcastInterfaces();
  if (interfaces.empty()) {
    set.bound = true;  // nothing to open: an empty set
    return 0;
  }
  if (!set.socket.create()) {
    const int code = platform::lastSocketError();
    LOG(INFO) << "socket error: error code is " << code;
    set.failure = "cannot open a UDP socket: " + systemErrorText(code);
    return -1;
  }
  if (!set.socket.bindAny(static_cast<std::uint16_t>(ipcfg::CLIENT_PORT))) {
    const int code = platform::lastSocketError();
    LOG(INFO) << "bind error: error code is " << code;
    LOG(INFO) << "bind error: bind error ip is 0.0.0.0";
    set.failure = "cannot bind a UDP socket to 0.0.0.0:" + std::to_string(ipcfg::CLIENT_PORT) +
                  ": " + systemErrorText(code);
    set.socket.close();
    return -1;
  }
  if (!set.linkLayer.open(static_cast<std::uint16_t>(ipcfg::CLIENT_PORT))) {
    warnAboutHiddenReplies(interfaces);
  }
  set.channels = std::move(interfaces);
  set.bound = true;
  return 0;
}

int send_broadcast(const std::string& text) {
  if (!startSocketLibrary(false)) return -1;
  SocketSet& set = socketSet();
  if (!set.channels.empty() && !set.socket.isOpen()) {
    LOG(INFO) << "socket error 01: error code is " << platform::lastSocketError();
    return -1;
  }
  drainReceivers(set);
  for (const platform::LocalInterface& channel : set.channels) {
    if (!set.socket.sendBroadcast(text, channel.index, channel.addressNet,
                                  static_cast<std::uint16_t>(ipcfg::SERVER_PORT))) {
      // A spare card without an address (no cable, no carrier) must not cost the others
      // their request.
      if (!channel.hasAddress()) {
        LOG(INFO) << "request not sent through " << channel.name << ": error code is "
                  << platform::lastSocketError();
        continue;
      }
      LOG(INFO) << "socket error 02: error code is " << platform::lastSocketError();
      return -1;
    }
  }
  return 0;
}

void close_sockets() {
  SocketSet& set = socketSet();
  set.socket.close();
  set.linkLayer.close();
  set.channels.clear();
  set.bound = false;
}

std::string socket_set_failure() { return socketSet().failure; }

std::vector<std::string> local_ips() {
  std::vector<std::string> addresses;
  for (const platform::LocalInterface& channel : socketSet().channels) {
    addresses.push_back(channel.address);
  }
  return addresses;
}

bool receives_at_link_layer() { return socketSet().linkLayer.isOpen(); }

void cancel_operations() { cancelFlag() = true; }
void resume_operations() { cancelFlag() = false; }
bool operations_cancelled() { return cancelFlag(); }

bool receive_one_reply(std::string& reply) {
  SocketSet& set = socketSet();
  reply.clear();
  if (set.channels.empty()) return false;
  using Clock = std::chrono::steady_clock;
  // Windows semantics of the receive time-out option: 0 waits without limit.
  const bool unlimited = set.timeoutMs <= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(set.timeoutMs);
  for (;;) {
    if (operations_cancelled()) {
      // An abandoned exchange leaves nothing open: the next operation starts afresh.
      LOG(INFO) << "operation cancelled";
      close_sockets();
      return false;
    }
    int stepMs = kWaitStepMs;
    if (!unlimited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      stepMs = static_cast<int>(std::min<long long>(stepMs, left));
    }
    std::size_t channel = 0;
    const Receipt receipt = receiveAny(set, stepMs, reply, channel);
    if (receipt == Receipt::Failed) return false;
    if (receipt == Receipt::Reply) {
      cutAtNul(reply);
      return true;
    }
  }
}

void collect_replies(std::vector<std::string>& replies, std::vector<std::string>& localAddresses,
                     std::vector<std::string>& interfaceNames) {
  SocketSet& set = socketSet();
  std::vector<int> calls(set.channels.size(), 0);
  std::vector<std::pair<std::size_t, std::string>> received;
  const auto unfinished = [&] {
    return std::any_of(calls.begin(), calls.end(),
                       [](int made) { return made < kDiscoveryReceivesPerChannel; });
  };
  while (unfinished() && !operations_cancelled()) {
    std::vector<bool> answered(set.channels.size(), false);
    const auto stepEnd =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDiscoveryTimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            stepEnd - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      std::string text;
      std::size_t channel = 0;
      const Receipt receipt = receiveAny(set, static_cast<int>(left), text, channel);
      if (receipt == Receipt::Failed) break;
      if (receipt == Receipt::Nothing) break;
      if (calls[channel] >= kDiscoveryReceivesPerChannel) continue;
      ++calls[channel];
      answered[channel] = true;
      if (text.empty()) continue;
      cutAtNul(text);
      received.emplace_back(channel, std::move(text));
    }
    // A channel that got nothing in this step made one receive call that timed out.
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (!answered[i]) ++calls[i];
    }
  }
  // Listed channel by channel, as when the channels were read in turn.
  std::stable_sort(received.begin(), received.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [channel, text] : received) {
    replies.push_back(std::move(text));
    localAddresses.push_back(set.channels[channel].address);
    interfaceNames.push_back(set.channels[channel].name);
  }
}

}  // namespace ipwright
