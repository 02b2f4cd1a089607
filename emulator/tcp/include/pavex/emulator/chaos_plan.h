// The chaos camera's choices: for each request, drawn from a seed, either nothing (the
// request is served as it should be) or one misbehaviour expressed as a Fault. The draw for
// the n-th request of a command code depends only on the seed, the code and n, so a session
// replays the same way whatever the heartbeat interleaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "pavex/emulator/command_server.h"

namespace pavex::emulator {

struct ChaosChoice {
  Fault fault;
  std::string mutation;  // what is done, for logs and failure messages
  // The choice breaks the reply whatever blocks follow (a closed connection, or a reply code
  // that makes the operation fail). Block mutations are judged when the block goes out.
  bool breaksReply = false;
};

class ChaosPlan {
 public:
  // Longest delay a chaos reply waits: far below the client's time-out, so a session of
  // some sixty calls stays around a second.
  static constexpr std::chrono::milliseconds kMaxDelay{250};

  explicit ChaosPlan(std::uint64_t seed);

  std::uint64_t seed() const { return seed_; }
  // Share of requests this seed misbehaves on (between 0.15 and 0.45).
  double mutationRate() const { return mutationRate_; }

  // The misbehaviour for the request number `occurrence` (from 0) with this command code;
  // nullopt when it is served unchanged.
  std::optional<ChaosChoice> choose(std::int32_t code, std::uint64_t occurrence) const;

 private:
  std::uint64_t seed_;
  double mutationRate_;
};

// Whether an operation ends in failure when the camera answers this reply code to this
// command: 20000002 (except for the disconnection request, which accepts any code),
// 20000003 where the operation tests it, and anything but 20000001 to a connection request.
bool replyCodeFailsCommand(std::int32_t command, std::int32_t replyCode);

}  // namespace pavex::emulator
