// The emulated camera's device model: what a camera knows and remembers, with no
// networking. The network front end (CommandServer) asks it questions; tests inspect it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>

#include "pavex/protocol/command_codes.h"

namespace pavex::emulator {

using Token = std::array<unsigned char, protocol::kTokenSize>;

class CameraDevice {
 public:
  explicit CameraDevice(std::uint64_t seed = 0x5eed);

  // A fresh token for a connection request; never all zero.
  Token issueToken();
  bool knowsToken(const Token& token) const;
  // The disconnection request ends the token's life.
  void revokeToken(const Token& token);
  // A restart forgets every token, so requests with an old one are rejected.
  void restart();

 private:
  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  std::set<Token> tokens_;
};

}  // namespace pavex::emulator
