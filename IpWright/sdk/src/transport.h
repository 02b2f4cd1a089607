// The two waits of the socket set, used by the operations.
#pragma once

#include <string>
#include <vector>

namespace ipwright {

// Discovery receives this many times per channel and pass, each with the 20 ms time-out.
inline constexpr int kDiscoveryReceivesPerChannel = 20;
inline constexpr int kDiscoveryTimeoutMs = 20;
// Every wait looks at the cancellation flag at least this often.
inline constexpr int kWaitStepMs = 20;

// Waits on all channels at once for the first reply from any of them, for at most the
// receive time-out (the limit each channel had when they were tried in turn). False when none
// answered, the wait was cancelled, or the set has no channel.
bool receive_one_reply(std::string& reply);

// Receives on all channels at once until each has had kDiscoveryReceivesPerChannel receive
// calls (a datagram, or a 20 ms step without one); appends every non-empty datagram, the
// local address of the channel it arrived on (empty for an interface without an address)
// and that interface's name.
void collect_replies(std::vector<std::string>& replies, std::vector<std::string>& localAddresses,
                     std::vector<std::string>& interfaceNames);

}  // namespace ipwright
