// A thin layer over the platform's stream sockets. Everything above it (the camera
// transport, the emulated camera) calls only these functions, so a port to another
// socket API replaces this file's implementation and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pavex::net {

// 64-bit handle; all bits set means "no socket", as on the platforms we target.
using SocketHandle = std::uint64_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

// Start and release the platform's socket library (a no-op where none is needed).
bool startupSocketLibrary();
void releaseSocketLibrary();

// Creates an IPv4 TCP socket; kInvalidSocket on failure.
SocketHandle createTcpSocket();

// Connects to ip:port. The address is parsed with the classic dotted-quad parser, so an
// unparsable text becomes 255.255.255.255 and the connect fails. Returns true on success.
bool connectIpv4(SocketHandle socket, const char* ip, std::uint16_t port);

// Sets both the send and the receive time-out. Returns true on success.
bool setTimeouts(SocketHandle socket, int sendTimeoutMs, int receiveTimeoutMs);

// Sets only the receive time-out (0 means "wait for ever"). Returns true on success.
bool setReceiveTimeout(SocketHandle socket, int receiveTimeoutMs);

// One send call; returns bytes sent or -1 on failure. Never raises SIGPIPE.
long sendSome(SocketHandle socket, const void* data, std::size_t length);

// One receive call; returns bytes received, 0 when the peer has closed, -1 on failure
// (including a time-out).
long receiveSome(SocketHandle socket, void* data, std::size_t length);

// Sends all bytes, looping over partial sends; true when every byte went out.
bool sendAll(SocketHandle socket, const void* data, std::size_t length);

// Receives exactly `length` bytes; false on failure, time-out or a peer that closed first.
bool receiveAll(SocketHandle socket, void* data, std::size_t length);

void closeSocket(SocketHandle socket);

// Shuts the sending direction down, so the peer reads end-of-stream.
void shutdownSend(SocketHandle socket);

// Shuts both directions down: a thread blocked on the socket wakes up at once.
void shutdownBoth(SocketHandle socket);

// Server side: a listening socket bound to ip:port (SO_REUSEADDR, so a restart can rebind
// while old connections linger). kInvalidSocket on failure; errorText says why.
SocketHandle listenTcp(const char* ip, std::uint16_t port, std::string* errorText);

// Waits up to timeoutMs for a connection; kInvalidSocket on time-out or failure.
SocketHandle acceptWithTimeout(SocketHandle listener, int timeoutMs);

// Text of the last socket error of this thread, for log lines.
std::string lastErrorText();

}  // namespace pavex::net
