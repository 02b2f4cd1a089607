#include "pavex/emulator/server/connection_server.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <utility>

namespace pavex::emulator::server {
namespace {

// How often the accept loop looks whether it should stop.
constexpr int kAcceptPollMs = 50;

}  // namespace

ConnectionServer::ConnectionServer(Handler handler) : handler_(std::move(handler)) {}

ConnectionServer::~ConnectionServer() { stop(); }

bool ConnectionServer::start(const std::string& ip, std::uint16_t port, std::string* errorText) {
  if (running_ || acceptThread_.joinable()) {
    if (errorText != nullptr) *errorText = "already serving";
    return false;
  }
  listener_ = net::listenTcp(ip.c_str(), port, errorText);
  if (listener_ == net::kInvalidSocket) return false;
  running_ = true;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void ConnectionServer::stop() {
  {
    // Under the lock, so a sleeper cannot miss the change between its check and its wait.
    std::lock_guard<std::mutex> hold(mutex_);
    if (!running_.exchange(false)) return;
  }
  stopped_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  net::closeSocket(listener_);
  listener_ = net::kInvalidSocket;
  std::vector<Connection> connections;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    connections.swap(connections_);
    // Wake handlers blocked on a slow or silent client.
    for (auto& connection : connections) {
      if (!*connection.finished) net::shutdownBoth(connection.socket);
    }
  }
  for (auto& connection : connections) connection.thread.join();
}

bool ConnectionServer::sleepUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> hold(mutex_);
  return !stopped_.wait_for(hold, duration, [this] { return !running_; });
}

void ConnectionServer::acceptLoop() {
  while (running_) {
    const net::SocketHandle client = net::acceptWithTimeout(listener_, kAcceptPollMs);
    reapFinishedConnections();
    if (client == net::kInvalidSocket) continue;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> hold(mutex_);
    connections_.push_back(Connection{std::thread([this, client, finished] {
                                        handler_(client);
                                        // Closed under the lock, so stop() never shuts
                                        // down a descriptor number already reused.
                                        std::lock_guard<std::mutex> closing(mutex_);
                                        net::closeSocket(client);
                                        *finished = true;
                                      }),
                                      finished, client});
  }
}

void ConnectionServer::reapFinishedConnections() {
  std::vector<Connection> done;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto firstDone =
        std::stable_partition(connections_.begin(), connections_.end(),
                              [](const Connection& connection) { return !*connection.finished; });
    std::move(firstDone, connections_.end(), std::back_inserter(done));
    connections_.erase(firstDone, connections_.end());
  }
  for (auto& connection : done) connection.thread.join();
}

std::string startOnFreeLoopback(int thirdOctet, int firstHost,
                                const std::function<bool(const std::string& ip)>& start) {
  // Tried from a random host on, wrapping round: an address another process freed a moment
  // ago, whose client may still be knocking, is rarely the one taken next.
  const int hosts = 254 - firstHost + 1;
  if (hosts <= 0) return "";
  const int offset = static_cast<int>(std::random_device{}() % static_cast<unsigned>(hosts));
  for (int i = 0; i < hosts; ++i) {
    const int host = firstHost + (offset + i) % hosts;
    const std::string ip = "127.0." + std::to_string(thirdOctet) + "." + std::to_string(host);
    if (start(ip)) return ip;
  }
  return "";
}

}  // namespace pavex::emulator::server
