#include "transport.h"

#include <easylogging++.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

#include "ipwright/network.h"
#include "platform/udp_socket.h"

namespace ipwright {
namespace {

// Datagrams read while waiting for another channel wait here, as they would in the
// receive buffer of a socket of their own; beyond this many the oldest are dropped.
constexpr std::size_t kMaxPendingPerChannel = 64;

struct Channel {
  platform::LocalInterface local;
  std::deque<std::string> pending;
};

// The socket set: one socket bound to 0.0.0.0:CLIENT_PORT shared by one channel per local
// interface address, so that broadcast replies (which a socket bound to the interface's
// address never sees) are received as well as unicast ones.
struct SocketSet {
  platform::UdpSocket socket;
  std::vector<Channel> channels;
  int timeoutMs = 0;
  bool bound = false;  // BIND_FLAG_
};

SocketSet& socketSet() {
  static SocketSet set;
  return set;
}

// Windows semantics of the receive time-out option: 0 waits without limit.
int pollTimeout(int timeoutMs) { return timeoutMs > 0 ? timeoutMs : -1; }

// The channel a datagram belongs to: the one whose address it was sent to, else the first
// channel of the interface it arrived on (broadcast replies).
std::optional<std::size_t> channelOf(const SocketSet& set,
                                     const platform::UdpSocket::Datagram& datagram) {
  for (std::size_t i = 0; i < set.channels.size(); ++i) {
    if (set.channels[i].local.addressNet == datagram.destinationNet) return i;
  }
  for (std::size_t i = 0; i < set.channels.size(); ++i) {
    if (set.channels[i].local.index == datagram.interfaceIndex) return i;
  }
  return std::nullopt;
}

// One receive call on channel `index`: true with a datagram of at most kMaxReplyBytes.
bool receiveOnChannel(SocketSet& set, std::size_t index, std::string& text) {
  Channel& channel = set.channels[index];
  if (!channel.pending.empty()) {
    text = std::move(channel.pending.front());
    channel.pending.pop_front();
    return true;
  }
  char buffer[kMaxReplyBytes + 1] = {};
  // Datagrams for other channels do not end this call's wait; it keeps its own deadline.
  const auto start = std::chrono::steady_clock::now();
  const int timeoutMs = pollTimeout(set.timeoutMs);
  for (;;) {
    int leftMs = timeoutMs;
    if (timeoutMs >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      leftMs = static_cast<int>(std::max<long long>(timeoutMs - spent, 0));
    }
    platform::UdpSocket::Datagram datagram;
    const auto status = set.socket.receive(buffer, kMaxReplyBytes, leftMs, datagram);
    if (status == platform::UdpSocket::ReceiveStatus::TimedOut ||
        status == platform::UdpSocket::ReceiveStatus::Failed) {
      return false;
    }
    const std::optional<std::size_t> owner = channelOf(set, datagram);
    if (!owner) continue;
    const bool received = status == platform::UdpSocket::ReceiveStatus::Received;
    if (*owner == index) {
      if (received) text.assign(buffer, datagram.length);
      return received;  // a datagram too long for the buffer is a failed receive
    }
    if (received) {
      std::deque<std::string>& queue = set.channels[*owner].pending;
      if (queue.size() == kMaxPendingPerChannel) queue.pop_front();
      queue.emplace_back(buffer, datagram.length);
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
  set.channels.clear();
  set.timeoutMs = timeout_ms;

  if (!startSocketLibrary(true)) return -1;

  std::vector<platform::LocalInterface> interfaces = platform::listBroadcastInterfaces();
  if (interfaces.empty()) {
    set.bound = true;  // nothing to open: an empty set
    return 0;
  }
  if (!set.socket.create()) {
    LOG(INFO) << "socket error: error code is " << platform::lastSocketError();
    return -1;
  }
  if (!set.socket.bindAny(static_cast<std::uint16_t>(ipcfg::CLIENT_PORT))) {
    LOG(INFO) << "bind error: error code is " << platform::lastSocketError();
    LOG(INFO) << "bind error: bind error ip is 0.0.0.0";
    set.socket.close();
    return -1;
  }
  for (platform::LocalInterface& local : interfaces) {
    set.channels.push_back(Channel{std::move(local), {}});
  }
  set.bound = true;
  return 0;
}

int send_broadcast(const std::string& text) {
  if (!startSocketLibrary(false)) return -1;
  SocketSet& set = socketSet();
  if (!set.channels.empty() && !set.socket.isOpen()) {
    std::printf("socket error 01: error code is %d", platform::lastSocketError());
    std::fflush(stdout);
    return -1;
  }
  for (const Channel& channel : set.channels) {
    if (!set.socket.sendBroadcast(text, channel.local.index, channel.local.addressNet,
                                  static_cast<std::uint16_t>(ipcfg::SERVER_PORT))) {
      std::printf("socket error 02: error code is %d", platform::lastSocketError());
      std::fflush(stdout);
      return -1;
    }
  }
  return 0;
}

void close_sockets() {
  SocketSet& set = socketSet();
  set.socket.close();
  set.channels.clear();
  set.bound = false;
}

std::vector<std::string> local_ips() {
  std::vector<std::string> addresses;
  for (const Channel& channel : socketSet().channels) addresses.push_back(channel.local.address);
  return addresses;
}

bool receive_one_reply(std::string& reply) {
  SocketSet& set = socketSet();
  reply.clear();
  for (std::size_t i = 0; i < set.channels.size(); ++i) {
    if (receiveOnChannel(set, i, reply)) {
      cutAtNul(reply);
      return true;
    }
  }
  return false;
}

void collect_replies(std::vector<std::string>& replies, std::vector<std::string>& localAddresses) {
  SocketSet& set = socketSet();
  for (std::size_t i = 0; i < set.channels.size(); ++i) {
    for (int call = 0; call < kDiscoveryReceivesPerChannel; ++call) {
      std::string text;
      if (receiveOnChannel(set, i, text) && !text.empty()) {
        cutAtNul(text);
        replies.push_back(std::move(text));
        localAddresses.push_back(set.channels[i].local.address);
      }
    }
  }
}

}  // namespace ipwright
