// The emulated line-laser camera's TCP front end: serves the line-laser wire protocol for
// one LineLaserDevice, with the faults tests inject per operation and a record of the
// operations served.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pavex/emulator/line_laser/line_laser_device.h"
#include "pavex/emulator/server/connection_server.h"
#include "pavex/emulator/server/fault_table.h"
#include "pavex/emulator/server/request_log.h"
#include "pavex/net/socket.h"

namespace pavex::emulator::line_laser {

// A misbehaviour for one operation.
struct LineLaserFault {
  bool refuse = false;          // answer "rejected" without acting
  bool drop = false;            // no reply: the link drops
  bool malformedReply = false;  // act, then reply with an extra part that breaks the protocol
  int remainingUses = -1;       // how many requests it applies to; negative: every one
};

// Fault knobs by kind, expanded to per-operation faults by LineLaserServer::setFaults.
struct LineLaserFaults {
  bool refuseCaptures = false;  // frame and raw requests answer "rejected"
  bool dropCaptures = false;    // frame and raw requests get no reply: the link drops
  // These operations answer "rejected" without acting.
  std::vector<raysight::wire::Operation> refused;
  // These operations act, then reply with an extra part that breaks the protocol.
  std::vector<raysight::wire::Operation> malformedReplies;
};

class LineLaserServer {
 public:
  explicit LineLaserServer(LineLaserConfig config = {});
  ~LineLaserServer();
  LineLaserServer(const LineLaserServer&) = delete;
  LineLaserServer& operator=(const LineLaserServer&) = delete;

  // Binds ip:port and starts serving. False (with a reason) when the address is taken.
  bool start(const std::string& ip, std::uint16_t port, std::string* errorText);
  // Stops serving and waits for the connections; safe to call twice.
  void stop();

  LineLaserDevice& device() { return device_; }

  void injectFault(raysight::wire::Operation operation, LineLaserFault fault);
  // Replaces every injected fault by these.
  void setFaults(const LineLaserFaults& faults);

  // The operations served so far, in order (the most recent 10000), and the arguments of
  // the last of one kind (empty when there was none).
  std::vector<raysight::wire::Operation> operations() const;
  int countOf(raysight::wire::Operation operation) const;
  std::vector<std::uint8_t> lastArguments(raysight::wire::Operation operation) const;

 private:
  void handleConnection(pavex::net::SocketHandle connection);

  LineLaserDevice device_;
  server::FaultTable<raysight::wire::Operation, LineLaserFault> faults_;
  server::RequestLog<raysight::wire::Request> requests_;
  // Last, so that its connection threads are gone before anything they use.
  server::ConnectionServer connections_;
};

}  // namespace pavex::emulator::line_laser
