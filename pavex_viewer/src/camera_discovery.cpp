/*
 * Runs the viewer's camera search and address change through the network library, copying each
 * result into the viewer's own type and rethrowing pavex::Error as std::runtime_error, the type
 * that the CameraDiscovery interface promises its callers.
 */
#include "camera_discovery.h"

#include <stdexcept>

#include "pavex/network.hpp"

namespace pavex::viewer {

std::vector<DiscoveredCamera> NetworkDiscovery::discover() {
  std::vector<DiscoveredCamera> cameras;
  try {
    for (const pavex::DiscoveredCamera& found : pavex::discover()) {
      cameras.push_back(
          {found.mac, found.ip, found.type, found.interfaceName, found.outsideSubnet});
    }
  } catch (const pavex::Error& error) {
    throw std::runtime_error(error.what());
  }
  return cameras;
}

std::string NetworkDiscovery::setAddress(const std::string& mac, const std::string& ip) {
  try {
    return pavex::setAddress(mac, {ip, "", ""}).ip;
  } catch (const pavex::Error& error) {
    throw std::runtime_error(error.what());
  }
}

// The library call takes no handle, so the cancellation is not tied to this object.
void NetworkDiscovery::cancel() { pavex::cancelNetworkOperation(); }

}  // namespace pavex::viewer
