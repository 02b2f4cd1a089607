// The network operations of the C++ layer over the network configuration library, whose
// process-wide state allows one operation at a time.
#include "pavex/network.hpp"

#include <mutex>

#include "ipwright/network.h"

namespace pavex {
namespace {

// Long enough for a camera that has just answered discovery to answer again.
constexpr long kReadAddressTimeoutMs = 1000;
// As long as the IP tools give an address change to be confirmed, and DHCP to be taken up.
constexpr long kSetAddressTimeoutMs = 10000;
constexpr long kSetDhcpTimeoutMs = 30000;

std::mutex& operationMutex() {
  static std::mutex mutex;
  return mutex;
}

const char* describe(int code) {
  switch (code) {
    case kTransferFailed:
      return "the camera did not answer";
    case kNetworkUnavailable:
      return "the network cannot be searched";
    case kAddressNotFourNumbers:
      return "the address is not four numbers";
    case kAddressOutOfRange:
      return "the address is not 192.168.x.2 to 192.168.x.254";
    case kAddressNetworkOrBroadcast:
      return "the address is the network or broadcast address of its subnet";
    case kGatewayOutsideSubnet:
      return "the gateway lies outside the new subnet";
    case kAddressInUse:
      return "another camera answers at that address";
    case kAddressNotConfirmed:
      return "the camera was not found at the new address";
    case kNotANetmask:
      return "the netmask is no netmask";
    default:
      return "unexpected result";
  }
}

// pavex::Error with the network's own description of its result codes.
class NetworkError : public Error {
 public:
  NetworkError(int code, const std::string& what)
      : Error(code, what),
        message_(what + ": " + describe(code) + " (result " + std::to_string(code) + ")") {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// One operation at a time; a cancellation of an earlier one does not end this one.
class Operation {
 public:
  Operation() : hold_(operationMutex()) {
    ipwright::configureLogging();
    ipwright::close_sockets();
    ipwright::resume_operations();
  }
  ~Operation() { ipwright::close_sockets(); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  std::lock_guard<std::mutex> hold_;
};

struct Found {
  DiscoveredCamera camera;
  int deviceEntry = 0;  // whose ports found it, and reach it again
};

// Discovery over every device entry.
std::vector<Found> discoverCameras() {
  ipwright::NetworkDiagnosis diagnosis;
  if (ipwright::DiagnoseNetwork(diagnosis) != 0) {
    const std::string reason = ipwright::socket_set_failure();
    throw NetworkError(
        kNetworkUnavailable,
        "discovery: " + (reason.empty() ? "the sockets could not be opened" : reason));
  }
  if (diagnosis.interfaces.empty()) {
    throw NetworkError(kNetworkUnavailable,
                       "discovery: no network interface is up and broadcast-capable");
  }
  std::vector<Found> cameras;
  for (const ipwright::InterfaceDiagnosis& local : diagnosis.interfaces) {
    for (const ipwright::InterfaceDiagnosis::Camera& camera : local.cameras) {
      Found found;
      found.camera.mac = camera.mac;
      found.camera.ip = camera.ip;
      found.camera.type = camera.type;
      found.camera.localIp = local.address;
      found.camera.interfaceName = local.name;
      found.camera.outsideSubnet = camera.outsideSubnet;
      found.deviceEntry = camera.deviceEntry;
      cameras.push_back(std::move(found));
    }
  }
  return cameras;
}

// Asks the camera for "IP;netmask;gateway" and keeps the netmask and gateway. False when it
// does not answer.
bool readNetmaskAndGateway(Found& found) {
  std::string reply;
  if (ipwright::GetCameraNetwork(found.deviceEntry, ipwright::CMD_GET_ADDRESS, found.camera.mac,
                                 reply, kReadAddressTimeoutMs) != 0) {
    return false;
  }
  const std::vector<std::string> fields = ipwright::split_string(reply, ipwright::kFieldDelimiter);
  if (fields.size() >= 2) found.camera.netmask = fields[1];
  if (fields.size() >= 3) found.camera.gateway = fields[2];
  return true;
}

// The camera with this MAC in any notation, as it answered discovery: requests name it the way
// it spells its MAC itself.
Found findCamera(const std::string& mac) {
  const std::string wanted = ipwright::canonicalMac(mac);
  for (Found& found : discoverCameras()) {
    if (ipwright::canonicalMac(found.camera.mac) == wanted) return found;
  }
  throw NetworkError(kTransferFailed, "no camera with MAC " + mac + " answered");
}

// A socket set that could not be opened is said as such, not as a camera that did not answer.
void throwIfUnavailable(const std::string& what) {
  const std::string reason = ipwright::socket_set_failure();
  if (!reason.empty()) throw NetworkError(kNetworkUnavailable, what + ": " + reason);
}

}  // namespace

std::vector<DiscoveredCamera> discover() {
  Operation operation;
  std::vector<DiscoveredCamera> cameras;
  for (Found& found : discoverCameras()) {
    readNetmaskAndGateway(found);
    cameras.push_back(std::move(found.camera));
  }
  return cameras;
}

DiscoveredCamera readAddress(const std::string& mac) {
  Operation operation;
  Found found = findCamera(mac);
  if (!readNetmaskAndGateway(found)) {
    throw NetworkError(kTransferFailed, "reading the address of " + mac);
  }
  return found.camera;
}

CameraAddress setAddress(const std::string& mac, const CameraAddress& wanted) {
  Operation operation;
  const Found camera = findCamera(mac);
  ipwright::CameraAddress confirmed;
  const int result = ipwright::ChangeCameraAddress(camera.deviceEntry, camera.camera.mac,
                                                   {wanted.ip, wanted.netmask, wanted.gateway},
                                                   confirmed, kSetAddressTimeoutMs);
  if (result != 0) {
    if (result == kTransferFailed) throwIfUnavailable("changing the address of " + mac);
    throw NetworkError(result, "changing the address of " + mac + " to " + wanted.ip);
  }
  return {confirmed.ip, confirmed.netmask, confirmed.gateway};
}

void setDhcp(const std::string& mac) {
  Operation operation;
  const Found camera = findCamera(mac);
  std::string value;
  const int result = ipwright::SetCameraNetwork(camera.deviceEntry, ipwright::CMD_SET_AUTO,
                                                camera.camera.mac, value, kSetDhcpTimeoutMs);
  if (result != 0) {
    throwIfUnavailable("switching " + mac + " to DHCP");
    throw NetworkError(result, "switching " + mac + " to DHCP");
  }
}

void cancelNetworkOperation() { ipwright::cancel_operations(); }

}  // namespace pavex
