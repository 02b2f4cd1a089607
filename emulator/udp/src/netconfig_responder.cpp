#include "pavex/emulator/netconfig_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ipwright/netconfig_codec.h"

namespace pavex::emulator {
namespace {

constexpr int kStopCheckIntervalMs = 50;
constexpr std::size_t kMaxDatagramBytes = 2048;

std::string errorText(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

}  // namespace

struct NetconfigResponder::Endpoint {
  std::uint16_t serverPort = 0;
  std::string device;
  int descriptor = -1;
  std::vector<std::size_t> cameras;  // indices into cameras_, in the order given
};

NetconfigResponder::NetconfigResponder(std::vector<NetconfigCameraDescription> cameras) {
  for (NetconfigCameraDescription& description : cameras)
    cameras_.emplace_back(std::move(description));
}

NetconfigResponder::~NetconfigResponder() {
  for (Endpoint& endpoint : endpoints_) {
    if (endpoint.descriptor >= 0) ::close(endpoint.descriptor);
  }
}

bool NetconfigResponder::open(std::string& error) {
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    const NetconfigCameraDescription& description = cameras_[i].description();
    Endpoint* shared = nullptr;
    for (Endpoint& endpoint : endpoints_) {
      if (endpoint.serverPort == description.serverPort && endpoint.device == description.device) {
        shared = &endpoint;
      }
    }
    if (shared == nullptr) {
      endpoints_.push_back(Endpoint{description.serverPort, description.device, -1, {}});
      shared = &endpoints_.back();
    }
    shared->cameras.push_back(i);
  }
  for (Endpoint& endpoint : endpoints_) {
    endpoint.descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (endpoint.descriptor < 0) {
      error = errorText("socket");
      return false;
    }
    const int on = 1;
    ::setsockopt(endpoint.descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(endpoint.descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Bound to its interface, a broadcast answer leaves through it even without any route.
    if (!endpoint.device.empty() &&
        ::setsockopt(endpoint.descriptor, SOL_SOCKET, SO_BINDTODEVICE, endpoint.device.c_str(),
                     static_cast<socklen_t>(endpoint.device.size())) != 0) {
      error = errorText(("bind to device " + endpoint.device).c_str());
      return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.serverPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(endpoint.descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
      error = errorText(("bind to port " + std::to_string(endpoint.serverPort)).c_str());
      return false;
    }
  }
  return true;
}

void NetconfigResponder::serve(const std::atomic<bool>& stop, std::ostream* requestLog) {
  using Clock = std::chrono::steady_clock;
  struct LateAnswer {
    Clock::time_point due;
    int descriptor;
    sockaddr_in destination;
    std::string text;
  };
  std::vector<LateAnswer> late;
  const auto send = [requestLog](int descriptor, const sockaddr_in& destination,
                                 const std::string& text) {
    const bool sent =
        ::sendto(descriptor, text.data(), text.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination) >= 0;
    if (requestLog == nullptr) return;
    if (sent) {
      *requestLog << "answer [" << printableDatagram(text) << "]" << std::endl;
    } else {
      *requestLog << errorText("answer not sent") << std::endl;
    }
  };

  std::vector<pollfd> entries;
  for (const Endpoint& endpoint : endpoints_) entries.push_back({endpoint.descriptor, POLLIN, 0});
  std::vector<char> buffer(kMaxDatagramBytes);
  while (!stop) {
    int waitMs = kStopCheckIntervalMs;
    for (const LateAnswer& answer : late) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(answer.due - Clock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
    }
    const int ready = ::poll(entries.data(), entries.size(), waitMs);
    for (auto answer = late.begin(); answer != late.end();) {
      if (answer->due > Clock::now()) {
        ++answer;
        continue;
      }
      send(answer->descriptor, answer->destination, answer->text);
      answer = late.erase(answer);
    }
    if (ready <= 0) continue;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if ((entries[e].revents & POLLIN) == 0) continue;
      sockaddr_in sender{};
      socklen_t senderLength = sizeof sender;
      const ssize_t received = ::recvfrom(entries[e].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
      if (received < 0) continue;
      const std::string request(buffer.data(), static_cast<std::size_t>(received));
      if (requestLog != nullptr) {
        *requestLog << "request [" << printableDatagram(request) << "]" << std::endl;
      }
      const bool discovery = request == ipwright::formatDiscoveryRequest();
      for (const std::size_t index : endpoints_[e].cameras) {
        NetconfigCamera& camera = cameras_[index];
        const std::optional<std::string> answer = camera.answer(request);
        if (!answer) continue;
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(camera.description().clientPort);
        destination.sin_addr.s_addr = camera.description().route == ReplyRoute::Broadcast
                                          ? htonl(INADDR_BROADCAST)
                                          : sender.sin_addr.s_addr;
        const int delayMs = discovery ? 0 : camera.description().answerDelayMs;
        if (delayMs > 0) {
          late.push_back({Clock::now() + std::chrono::milliseconds(delayMs), entries[e].fd,
                          destination, *answer});
        } else {
          send(entries[e].fd, destination, *answer);
        }
      }
    }
  }
}

std::string printableDatagram(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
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
