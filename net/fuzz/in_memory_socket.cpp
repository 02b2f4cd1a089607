// pavex/net/socket.h over in-memory connections, for fuzzing: no system socket is opened.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "in_memory_peer.h"
#include "pavex/net/socket.h"

namespace pavex::net {
namespace {

// The state of one scripted connection. The client reads from reply at replyPosition, which never
// passes reply.size(), so the subtraction in receiveSome cannot wrap.
struct Connection {
  bool connected = false;
  bool sendShut = false;
  bool receiveShut = false;
  bool replied = false;  // the peer's bytes have been asked for
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> reply;
  std::size_t replyPosition = 0;
};

// Guards the three variables below. It is not recursive, so a function holding it may call find
// but none of the public functions that lock it again.
std::mutex layerLock;
in_memory::Peer currentPeer;
std::map<SocketHandle, Connection> connections;
// Handles count upwards and are not reused, so a closed handle stays unknown instead of reaching a
// later connection.
SocketHandle nextHandle = 3;

// The caller must hold layerLock for as long as it uses the pointer: another thread could
// otherwise erase the entry.
Connection* find(SocketHandle socket) {
  const auto found = connections.find(socket);
  return found == connections.end() ? nullptr : &found->second;
}

}  // namespace

namespace in_memory {

void setPeer(Peer peer) {
  std::lock_guard<std::mutex> hold(layerLock);
  currentPeer = std::move(peer);
}

std::vector<std::uint8_t> sentBytes(std::uint64_t socket) {
  std::lock_guard<std::mutex> hold(layerLock);
  const Connection* connection = find(socket);
  return connection ? connection->sent : std::vector<std::uint8_t>{};
}

std::size_t openConnections() {
  std::lock_guard<std::mutex> hold(layerLock);
  return connections.size();
}

}  // namespace in_memory

bool startupSocketLibrary() { return true; }
void releaseSocketLibrary() {}

SocketHandle createTcpSocket() {
  std::lock_guard<std::mutex> hold(layerLock);
  const SocketHandle handle = nextHandle++;
  connections.emplace(handle, Connection{});
  return handle;
}

bool connectIpv4(SocketHandle socket, const char* ip, std::uint16_t /*port*/) {
  std::lock_guard<std::mutex> hold(layerLock);
  Connection* connection = find(socket);
  if (connection == nullptr || connection->connected || ip == nullptr) return false;
  // A refusal leaves the connection unconnected, so the same handle may try again; a second
  // connect after a success fails above.
  if (currentPeer.acceptConnection && !currentPeer.acceptConnection()) return false;
  connection->connected = true;
  return true;
}

bool setTimeouts(SocketHandle socket, int /*sendTimeoutMs*/, int /*receiveTimeoutMs*/) {
  std::lock_guard<std::mutex> hold(layerLock);
  return find(socket) != nullptr;
}

bool setReceiveTimeout(SocketHandle socket, int /*receiveTimeoutMs*/) {
  std::lock_guard<std::mutex> hold(layerLock);
  return find(socket) != nullptr;
}

long sendSome(SocketHandle socket, const void* data, std::size_t length) {
  std::lock_guard<std::mutex> hold(layerLock);
  Connection* connection = find(socket);
  if (connection == nullptr || !connection->connected || connection->sendShut) return -1;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Everything is taken at once. Bytes sent after the first receive are still recorded here, but
  // they no longer change the reply.
  connection->sent.insert(connection->sent.end(), bytes, bytes + length);
  return static_cast<long>(length);
}

long receiveSome(SocketHandle socket, void* data, std::size_t length) {
  std::lock_guard<std::mutex> hold(layerLock);
  Connection* connection = find(socket);
  if (connection == nullptr || !connection->connected) return -1;
  if (connection->receiveShut) return 0;
  if (!connection->replied) {
    // Set even when the peer has no reply function, so a peer installed later cannot answer a
    // connection that has already read.
    connection->replied = true;
    if (currentPeer.reply) connection->reply = currentPeer.reply(connection->sent);
  }
  // With a 10-byte reply, position 8 and length 4, count is 2; the next call gets 0, which callers
  // read as a closed peer.
  std::size_t count = std::min(length, connection->reply.size() - connection->replyPosition);
  if (currentPeer.maxBytesPerReceive > 0) count = std::min(count, currentPeer.maxBytesPerReceive);
  if (count > 0) {
    std::memcpy(data, connection->reply.data() + connection->replyPosition, count);
    connection->replyPosition += count;
  }
  return static_cast<long>(count);
}

bool sendAll(SocketHandle socket, const void* data, std::size_t length) {
  // sendSome accepts all the bytes or none, so no loop is needed. It also takes layerLock itself;
  // holding the lock here as well would deadlock.
  return sendSome(socket, data, length) == static_cast<long>(length);
}

bool receiveAll(SocketHandle socket, void* data, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::size_t received = 0;
  // The lock is held for each piece, not for the whole loop. With maxBytesPerReceive at 3, a
  // request for 8 bytes is met by 3, 3 and 2.
  while (received < length) {
    const long got = receiveSome(socket, bytes + received, length - received);
    if (got <= 0) return false;
    received += static_cast<std::size_t>(got);
  }
  return true;
}

void closeSocket(SocketHandle socket) {
  std::lock_guard<std::mutex> hold(layerLock);
  // Also discards the recorded bytes, so a harness has to call sentBytes before this.
  connections.erase(socket);
}

void shutdownSend(SocketHandle socket) {
  std::lock_guard<std::mutex> hold(layerLock);
  if (Connection* connection = find(socket)) connection->sendShut = true;
}

void shutdownBoth(SocketHandle socket) {
  std::lock_guard<std::mutex> hold(layerLock);
  if (Connection* connection = find(socket)) {
    connection->sendShut = true;
    // Receives now return 0 even while reply bytes remain unread.
    connection->receiveShut = true;
  }
}

SocketHandle listenTcp(const char* /*ip*/, std::uint16_t /*port*/, std::string* errorText) {
  if (errorText) *errorText = "the in-memory socket layer does not listen";
  return kInvalidSocket;
}

SocketHandle acceptWithTimeout(SocketHandle /*listener*/, int /*timeoutMs*/) {
  return kInvalidSocket;
}

std::string lastErrorText() { return "in-memory peer"; }

}  // namespace pavex::net
