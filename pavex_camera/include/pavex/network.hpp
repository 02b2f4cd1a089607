// pavex network: finding cameras on the local networks and giving them an address, over the
// network configuration protocol (UDP broadcast on every interface that is up and
// broadcast-capable).
//
// Failures throw pavex::Error with a result code. A socket that cannot be opened or bound, or
// no interface to ask on, is kNetworkUnavailable: never an empty list, so "no camera
// answered" always means the question was asked. Operations are serialised process-wide (the
// protocol's client port is one per process); each blocks its caller for its wait. Nothing is
// written to the console: the network log goes to "ipwright.log" in the working directory.
#pragma once

#include <string>
#include <vector>

#include "pavex/camera.hpp"

namespace pavex {

// Result codes of the network operations, beside those of camera.hpp.
enum NetworkResultCode : int {
  // No socket could be opened or bound on the client port, or no interface is up and
  // broadcast-capable: nothing was asked.
  kNetworkUnavailable = -8,
  // A refused address change: not four numbers (-1000), not 192.168.x.2 to 254 (-1001), the
  // network or broadcast address of the new subnet (-1002), a gateway outside it (-1003),
  // another camera's address (-1004), set but not found there afterwards (-1005), no netmask
  // (-1006).
  kAddressNotFourNumbers = -1000,
  kAddressOutOfRange = -1001,
  kAddressNetworkOrBroadcast = -1002,
  kGatewayOutsideSubnet = -1003,
  kAddressInUse = -1004,
  kAddressNotConfirmed = -1005,
  kNotANetmask = -1006,
};

// A camera that answered, and the local interface that saw it.
struct DiscoveredCamera {
  std::string mac;
  std::string ip;
  std::string netmask;  // empty when the camera did not say
  std::string gateway;  // "0.0.0.0": none; empty when the camera did not say
  std::string type;
  std::string localIp;         // the address of the interface that saw it; empty: it has none
  std::string interfaceName;   // that interface's name
  bool outsideSubnet = false;  // not in that interface's subnet: unreachable by IP as configured
};

// Every camera that answers discovery, once each, over every device entry of
// ./ipwright_info.cfg (or the built-in one), with its netmask and gateway.
std::vector<DiscoveredCamera> discover();

// The camera with this MAC (any notation: "00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E"), with its
// whole address; throws kTransferFailed when no such camera answers.
DiscoveredCamera readAddress(const std::string& mac);

// A camera's static address.
struct CameraAddress {
  std::string ip;
  std::string netmask;
  std::string gateway;
};

// Gives the camera with this MAC the static address `wanted.ip`, with the netmask and gateway
// when given (empty: the camera's own, except a gateway that would fall outside the new
// subnet, which is cleared to 0.0.0.0). Sent in an order that never leaves the camera
// unreachable, then confirmed by finding the camera at its new address. Returns the address
// the camera confirmed.
CameraAddress setAddress(const std::string& mac, const CameraAddress& wanted);

// Switches the camera with this MAC to an automatic (DHCP) address.
void setDhcp(const std::string& mac);

// Makes a running network operation end soon with kTransferFailed (a closing window); any
// thread. The next operation runs normally.
void cancelNetworkOperation();

}  // namespace pavex
