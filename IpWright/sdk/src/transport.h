// The two waits of the socket set, used by the operations.
#pragma once

#include <string>
#include <vector>

namespace ipwright {

// Discovery receives this many times per channel and pass, each with the 20 ms time-out.
inline constexpr int kDiscoveryReceivesPerChannel = 20;
inline constexpr int kDiscoveryTimeoutMs = 20;

// Waits for the first reply, trying the channels in order, each for the receive time-out.
// False when none answered (also when the set has no channel).
bool receive_one_reply(std::string& reply);

// Makes kDiscoveryReceivesPerChannel receive calls per channel in order; appends every
// non-empty datagram and the local address of the channel it arrived on.
void collect_replies(std::vector<std::string>& replies, std::vector<std::string>& localAddresses);

}  // namespace ipwright
