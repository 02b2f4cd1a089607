#include "camera_discovery.h"

#include <stdexcept>

#include "ipwright/network.h"
#include "pavex/camera.hpp"

namespace pavex::viewer {
namespace {

// As long as the IP tool gives a static address change to be confirmed.
constexpr long kSetAddressTimeoutMs = 10000;

}  // namespace

std::vector<DiscoveredCamera> NetworkDiscovery::discover() {
  ipwright::resume_operations();
  ipwright::NetworkDiagnosis diagnosis;
  if (ipwright::DiagnoseNetwork(diagnosis) != 0) {
    throw std::runtime_error("no network interface could be opened for the search");
  }
  std::vector<DiscoveredCamera> cameras;
  for (const ipwright::InterfaceDiagnosis& local : diagnosis.interfaces) {
    for (const ipwright::InterfaceDiagnosis::Camera& found : local.cameras) {
      cameras.push_back({found.mac, found.ip, found.type, local.name, found.outsideSubnet});
    }
  }
  return cameras;
}

std::string NetworkDiscovery::setAddress(const std::string& mac, const std::string& ip) {
  ipwright::resume_operations();
  ipwright::read_config_file(ipwright::kConfigFilePath);
  std::string value = ip;
  const int result =
      ipwright::ChangeCameraIp(ipcfg::DEVICE_INDEX, mac, value, kSetAddressTimeoutMs);
  if (result != 0) {
    // The C++ layer describes the network library's refusals too.
    throw std::runtime_error(pavex::Error(result, "changing the address of " + mac).what());
  }
  return value;
}

void NetworkDiscovery::cancel() { ipwright::cancel_operations(); }

}  // namespace pavex::viewer
