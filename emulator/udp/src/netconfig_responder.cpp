/*
 * Plays a set of emulated cameras on the network by answering netconfig requests over UDP. open
 * groups the cameras by server port and device, so that cameras with the same pair share one
 * socket. serve then loops over those sockets until its stop flag is set, offering each received
 * datagram to the cameras behind its socket. An answer goes out at once or waits in a queue that
 * the same loop empties. open has to succeed before serve is called, because serve uses the
 * sockets as it finds them.
 */
#include "pavex/emulator/netconfig_responder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "pavex/net/udp_socket.h"
#include "pavex/protocol/netconfig_codec.h"

namespace pavex::emulator {
namespace {

// Upper bound on one wait in serve, and so roughly how long a set stop flag can go unnoticed.
constexpr int kStopCheckIntervalMs = 50;
constexpr std::size_t kMaxDatagramBytes = 2048;

// The limited broadcast address, 255.255.255.255, in either byte order.
constexpr std::uint32_t kBroadcastNet = 0xffffffffu;

// Reads the last socket error when called, so call it straight after the step that failed, before
// another socket call can replace the error.
std::string errorText(const std::string& step) {
  return step + ": " + std::strerror(net::udp::lastSocketError());
}

}  // namespace

struct NetconfigResponder::Endpoint {
  std::uint16_t serverPort = 0;
  std::string device;
  net::udp::UdpSocket socket;
  std::vector<std::size_t> cameras;  // indices into cameras_, in the order given
};

NetconfigResponder::NetconfigResponder(std::vector<NetconfigCameraDescription> cameras) {
  for (NetconfigCameraDescription& description : cameras)
    cameras_.emplace_back(std::move(description));
}

// Defaulted here because destroying the endpoints needs the complete Endpoint type, which only
// this file defines.
NetconfigResponder::~NetconfigResponder() = default;

bool NetconfigResponder::open(std::string& error) {
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    const NetconfigCameraDescription& description = cameras_[i].description();
    Endpoint* shared = nullptr;
    for (Endpoint& endpoint : endpoints_) {
      if (endpoint.serverPort == description.serverPort && endpoint.device == description.device) {
        // At most one endpoint can match, since a new one is added only when none has the same
        // port and device.
        shared = &endpoint;
      }
    }
    if (shared == nullptr) {
      // The pointer is taken after the insertion and used only in this pass, so a later push_back
      // may move the endpoints.
      endpoints_.push_back(Endpoint{description.serverPort, description.device, {}, {}});
      shared = &endpoints_.back();
    }
    shared->cameras.push_back(i);
  }
  for (Endpoint& endpoint : endpoints_) {
    if (!endpoint.socket.create()) {
      error = errorText("socket");
      return false;
    }
    // Requested before the bind below, as endpoints on different devices may use the same port.
    endpoint.socket.allowAddressReuse();
    // Bound to its interface, a broadcast answer leaves through it even without any route.
    if (!endpoint.device.empty() && !endpoint.socket.bindToDevice(endpoint.device)) {
      error = errorText("bind to device " + endpoint.device);
      return false;
    }
    if (!endpoint.socket.bindAny(endpoint.serverPort)) {
      error = errorText("bind to port " + std::to_string(endpoint.serverPort));
      return false;
    }
  }
  return true;
}

void NetconfigResponder::serve(const std::atomic<bool>& stop, std::ostream* requestLog) {
  using Clock = std::chrono::steady_clock;
  struct LateAnswer {
    Clock::time_point due;
    net::udp::UdpSocket* socket;
    std::uint32_t destinationNet;
    std::uint16_t port;
    std::string text;
  };
  std::vector<LateAnswer> late;
  const auto send = [requestLog](net::udp::UdpSocket& socket, std::uint32_t destinationNet,
                                 std::uint16_t port, const std::string& text) {
    const bool sent = socket.sendTo(text, destinationNet, port);
    if (requestLog == nullptr) return;
    if (sent) {
      *requestLog << "answer [" << printableDatagram(text) << "]" << std::endl;
    } else {
      *requestLog << errorText("answer not sent") << std::endl;
    }
  };

  std::vector<const net::udp::UdpSocket*> sockets;
  for (const Endpoint& endpoint : endpoints_) sockets.push_back(&endpoint.socket);
  std::vector<char> buffer(kMaxDatagramBytes);
  while (!stop) {
    int waitMs = kStopCheckIntervalMs;
    for (const LateAnswer& answer : late) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(answer.due - Clock::now()).count();
      // Shortens the wait to the nearest due time and never below zero: with answers due in 120 ms
      // and 20 ms, waitMs goes 50, 50, 20; an overdue one makes it 0.
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
    }
    // The result holds positions in sockets, which was filled in the order of endpoints_, so the
    // same number selects the endpoint below.
    const std::vector<std::size_t> readable = net::udp::waitForDatagrams(sockets, waitMs);
    for (auto answer = late.begin(); answer != late.end();) {
      if (answer->due > Clock::now()) {
        ++answer;
        continue;
      }
      // Due answers leave in the order they were queued, not by due time. Those still waiting when
      // stop is set are not sent.
      send(*answer->socket, answer->destinationNet, answer->port, answer->text);
      answer = late.erase(answer);
    }
    for (const std::size_t e : readable) {
      Endpoint& endpoint = endpoints_[e];
      net::udp::UdpSocket::Datagram datagram;
      // A datagram longer than the buffer is read as its first kMaxDatagramBytes bytes.
      const auto status = endpoint.socket.receive(buffer.data(), buffer.size(), 0, datagram);
      if (status != net::udp::UdpSocket::ReceiveStatus::Received &&
          status != net::udp::UdpSocket::ReceiveStatus::Truncated) {
        continue;
      }
      const std::string request(buffer.data(), datagram.length);
      if (requestLog != nullptr) {
        *requestLog << "request [" << printableDatagram(request) << "]" << std::endl;
      }
      // Only a datagram equal to the whole discovery request counts, and its answers skip the
      // camera's delay.
      const bool discovery = request == ipwright::formatDiscoveryRequest();
      for (const std::size_t index : endpoint.cameras) {
        NetconfigCamera& camera = cameras_[index];
        const std::optional<std::string> answer = camera.answer(request);
        if (!answer) continue;
        const std::uint32_t destinationNet = camera.description().route == ReplyRoute::Broadcast
                                                 ? kBroadcastNet
                                                 : datagram.senderNet;
        // Answers go to the camera's configured client port, not to the port the request came
        // from.
        const std::uint16_t port = camera.description().clientPort;
        const int delayMs = discovery ? 0 : camera.description().answerDelayMs;
        if (delayMs > 0) {
          // The socket pointer stays valid while queued because serve never adds or removes
          // endpoints.
          late.push_back({Clock::now() + std::chrono::milliseconds(delayMs), &endpoint.socket,
                          destinationNet, port, *answer});
        } else {
          send(endpoint.socket, destinationNet, port, *answer);
        }
      }
    }
  }
}

std::string printableDatagram(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so that a literal one in the data cannot be mistaken for the
    // start of an escape.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text;
}

}  // namespace pavex::emulator
