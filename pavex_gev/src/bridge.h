// The bridge: one camera served as a GigE Vision device. The control channel answers GVCP on
// each listening address; the stream thread captures frames and sends them on stream
// channel 0 while the controlling application acquires.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feature_table.h"
#include "pavex/camera.hpp"

namespace pavex::gev {

// An IPv4 address in dotted text as a number (127.0.0.1 is 0x7F000001); nothing when the text
// is not one.
std::optional<std::uint32_t> parseIpv4(const std::string& text);
std::string dottedIpv4(std::uint32_t address);

// The scalar settings of the camera's settings table (pavex/settings.hpp), as features.
std::vector<SettingDescription> cameraSettings();

// Where the bridge listens: an IPv4 address, or an interface whose first IPv4 address it takes
// ("lo" is 127.0.0.1). On an interface other than loopback the bridge also answers discovery
// broadcasts (255.255.255.255 and the subnet's broadcast address) that arrive through it.
struct ListenAddress {
  std::string given;
  std::uint32_t ip = 0, subnetMask = 0;  // host order
  unsigned interfaceIndex = 0;           // 0: loopback, or no interface holds the address
};
// Resolves each of `given`; on failure the reason in `error` and nothing.
std::optional<std::vector<ListenAddress>> resolveListenAddresses(
    const std::vector<std::string>& given, std::string& error);

class Bridge {
 public:
  // The camera stays open while the bridge runs; the bridge captures in the camera's current
  // capture mode.
  explicit Bridge(Camera& camera);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Reads the camera's facts and binds GVCP (port 3956) on every address. False, with the
  // reason in `error`, when the camera does not answer or a port cannot be bound.
  bool start(const std::vector<ListenAddress>& addresses, std::string& error);
  // Drops every n-th stream packet of a block's first sending (a lossy link for tests).
  void dropEveryStreamPacket(unsigned n);
  // Serves until `stop` is set; checks it at least every 100 ms.
  void run(const std::atomic<bool>& stop);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pavex::gev
