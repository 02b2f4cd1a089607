// Where the cameras list comes from: the network library's discovery, or whatever a test or
// another program injects.
#pragma once

#include <string>
#include <vector>

namespace pavex::viewer {

struct DiscoveredCamera {
  std::string mac;
  std::string ip;
  std::string type;
  std::string interfaceName;   // the local interface it answered on
  bool outsideSubnet = false;  // not reachable by IP from that interface as configured
};

class CameraDiscovery {
 public:
  virtual ~CameraDiscovery() = default;
  // Blocks for the discovery's wait; runs off the GUI thread. Throws std::runtime_error when
  // no search could be made.
  virtual std::vector<DiscoveredCamera> discover() = 0;
  // Gives the camera with this MAC the static address `ip`; returns the confirmed address.
  // Throws std::runtime_error with the reason when it could not be changed.
  virtual std::string setAddress(const std::string& mac, const std::string& ip) = 0;
  // Makes a running discover() or setAddress() end soon (closing window); any thread.
  virtual void cancel() {}
};

// Over the C++ layer's network operations (pavex/network.hpp: UDP broadcast on every up,
// non-loopback interface).
class NetworkDiscovery : public CameraDiscovery {
 public:
  std::vector<DiscoveredCamera> discover() override;
  std::string setAddress(const std::string& mac, const std::string& ip) override;
  void cancel() override;
};

}  // namespace pavex::viewer
