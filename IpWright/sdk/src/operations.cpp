/*
 * Carries out camera operations as exchanges of broadcast text: choose a device entry's ports,
 * open the socket set, send a request, read replies, close the sockets and return to the
 * configured entry's ports. Discovery gathers many replies and keeps one per MAC, while get, set
 * and firmware requests take the first reply. The address change is built from these pieces: it
 * checks the wish, reads the camera's settings, looks for a conflict, sends the planned steps and
 * finds the camera again. Ports and sockets are process-wide state, so the order of these calls
 * matters.
 */
#include <easylogging++.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "ipwright/network.h"
#include "pavex/net/udp_socket.h"
#include "transport.h"

namespace ipwright {

namespace platform = pavex::net::udp;

namespace {

// Limits the value instead of letting the conversion wrap: where long has 64 bits, 3000000000
// becomes 2147483647 and not a negative time-out.
int toTimeout(long timeoutMs) {
  if (timeoutMs > INT_MAX) return INT_MAX;
  if (timeoutMs < INT_MIN) return INT_MIN;
  return static_cast<int>(timeoutMs);
}

// The start of every get, set and firmware operation: fresh tables, then the entry's ports.
// False when the index names no entry; the operation then does nothing.
bool selectDeviceEntry(int index) {
  // The result is not needed: without a usable file the tables keep their values, and the index is
  // checked against those.
  read_config_file(kConfigFilePath);
  if (index < 0 || index >= ipcfg::DEVICE_COUNT) {
    LOG(INFO) << "device index " << index << " names no device entry: nothing sent";
    return false;
  }
  select_device_ports(index);
  return true;
}

// The end of their successful path: sockets closed, the configured entry's ports again.
void finishExchange() {
  close_sockets();
  select_device_ports(ipcfg::DEVICE_INDEX);
}

// The type of a camera whose discovery reply names none: the first device entry listening on
// the client port in force.
std::string typeOfPortInForce() {
  // The loop is bounded by the smallest of the three because the tables are separate globals that
  // other code can change one by one.
  const std::size_t entries = std::min({static_cast<std::size_t>(std::max(ipcfg::DEVICE_COUNT, 0)),
                                        ipcfg::CLIENT_PORTS.size(), ipcfg::DEVICE_NAMES.size()});
  for (std::size_t i = 0; i < entries; ++i) {
    if (ipcfg::CLIENT_PORTS[i] == ipcfg::CLIENT_PORT) return ipcfg::DEVICE_NAMES[i];
  }
  return std::string();
}

// Gives nullptr for a command without a progress text; exchangeSetting then logs none.
const char* setProgressLine(long command) {
  switch (command) {
    case CMD_SET_IP:
      return "Set static ip complete, wait for network could be accessed.";
    case CMD_SET_NETMASK:
      return "Set netmask complete, wait for network could be accessed.";
    case CMD_SET_GATEWAY:
      return "Set gateway complete, wait for network could be accessed.";
    case CMD_SET_AUTO:
      return "Set DHCP complete, wait for DHCP discover";
    default:
      return nullptr;
  }
}

// One request and its first reply, printing nothing. The sockets stay open after a failed wait,
// as in every operation.
bool askCamera(int index, long command, const std::string& mac, long timeoutMs,
               std::string& reply) {
  if (!selectDeviceEntry(index)) return false;
  if (bind_server_port(toTimeout(timeoutMs)) != 0) return false;
  send_broadcast(formatGetRequest(command, mac));
  if (!receive_one_reply(reply)) return false;
  finishExchange();
  return true;
}

using Octets = std::array<unsigned char, 4>;

Octets octetsOf(std::uint32_t addressNet) {
  Octets octets{};
  std::memcpy(octets.data(), &addressNet, octets.size());
  return octets;
}

std::uint32_t addressOf(const Octets& octets) {
  std::uint32_t addressNet = 0;
  std::memcpy(&addressNet, octets.data(), octets.size());
  return addressNet;
}

std::string dottedText(std::uint32_t addressNet) {
  const Octets o = octetsOf(addressNet);
  return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." +
         std::to_string(o[3]);
}

bool isNetworkOrBroadcast(std::uint32_t addressNet, std::uint32_t netmaskNet) {
  const std::uint32_t host = addressNet & ~netmaskNet;
  return host == 0 || host == ~netmaskNet;
}

// The one command that makes a camera outside an interface's subnet reachable: a free address
// of the interface's subnet given to the camera when our tool may set it, else an address in
// the camera's /24 given to the interface.
std::string reachabilityCommand(const InterfaceDiagnosis& local, const std::string& mac,
                                std::uint32_t cameraNet, const std::vector<std::uint32_t>& used) {
  const auto isUsed = [&](std::uint32_t candidate) {
    return std::find(used.begin(), used.end(), candidate) != used.end();
  };
  const std::optional<std::uint32_t> address = parseIpv4(local.address);
  const std::optional<std::uint32_t> netmask = parseIpv4(local.netmask);
  if (address && netmask) {
    Octets octets = octetsOf(*address);
    const unsigned first = octetsOf(cameraNet)[3];
    for (unsigned step = 0; step < 256; ++step) {
      octets[3] = static_cast<unsigned char>((first + step) % 256);
      const std::uint32_t candidate = addressOf(octets);
      if ((candidate & *netmask) != (*address & *netmask) || candidate == *address ||
          isNetworkOrBroadcast(candidate, *netmask) || isUsed(candidate) ||
          checkStaticIp(dottedText(candidate)).result != 0) {
        continue;
      }
      return "ipwright_cmd --set-ip " + dottedText(candidate) + " --mac " + mac;
    }
  }
  Octets octets = octetsOf(cameraNet);
  for (unsigned last = 254; last >= 1; --last) {
    octets[3] = static_cast<unsigned char>(last);
    const std::uint32_t candidate = addressOf(octets);
    if (candidate == cameraNet || isUsed(candidate)) continue;
    return "ip addr add " + dottedText(candidate) + "/24 dev " + local.name;
  }
  return std::string();
}

}  // namespace

namespace {

// Discovery on the ports in force.
int discoverOnPortsInForce(std::vector<std::string>& macs, std::vector<std::string>& ips,
                           std::vector<std::string>& types, std::vector<std::string>& localIps,
                           std::vector<std::string>* interfaceNames) {
  configureLogging();
  macs.clear();
  ips.clear();
  types.clear();
  localIps.clear();
  if (interfaceNames != nullptr) interfaceNames->clear();
  // The lists are cleared before this point, so a failed bind returns them empty and not with the
  // cameras of an earlier call.
  if (bind_server_port(kDiscoveryTimeoutMs) != 0) {
    LOG(INFO) << "bind error";
    return -1;
  }
  send_broadcast(formatDiscoveryRequest());
  std::vector<std::string> replies;
  std::vector<std::string> replyAddresses;
  std::vector<std::string> replyInterfaces;
  collect_replies(replies, replyAddresses, replyInterfaces);

  // The three reply lists run in parallel: index i is one datagram, its local address and its
  // interface. A camera heard on two interfaces answers twice; the first reply is kept and decides
  // the address and interface reported. MACs are compared as text here.
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const std::optional<DiscoveryReply> reply = parseDiscoveryReply(replies[i]);
    if (!reply) continue;
    if (std::find(macs.begin(), macs.end(), reply->mac) != macs.end()) continue;
    macs.push_back(reply->mac);
    ips.push_back(reply->ip);
    types.push_back(reply->type ? *reply->type : typeOfPortInForce());
    localIps.push_back(replyAddresses[i]);
    if (interfaceNames != nullptr) interfaceNames->push_back(replyInterfaces[i]);
  }
  // Only the sockets are released here. The ports stay as they are, so a caller that selected
  // another entry has to go back to the configured one itself.
  close_sockets();
  return 0;
}

struct FoundCamera {
  std::string mac;
  std::string ip;
};

// The cameras answering on device entry `index`, found without printing anything.
std::vector<FoundCamera> camerasOfEntry(int index) {
  std::vector<FoundCamera> found;
  // Reads the configuration file again and, through discovery, closes the socket set when done. A
  // caller that wants to send afterwards must select the entry and bind again.
  if (!selectDeviceEntry(index)) return found;
  std::vector<std::string> macs, ips, types, localIps;
  discoverOnPortsInForce(macs, ips, types, localIps, nullptr);
  select_device_ports(ipcfg::DEVICE_INDEX);
  for (std::size_t i = 0; i < macs.size(); ++i) found.push_back({macs[i], ips[i]});
  return found;
}

// The static-IP check of a set-IP request with its log lines. 0 when the address may be sent.
int checkStaticIpLogged(const std::string& value) {
  // A text without four parts returns before the next log line, which reads parts[0] to parts[3].
  const StaticIpCheck check = checkStaticIp(value);
  if (check.result == kStaticIpNotFourParts) {
    LOG(INFO) << "IP address invalid";
    return check.result;
  }
  LOG(INFO) << "IP Split:" << check.parts[0] << "." << check.parts[1] << "." << check.parts[2]
            << "." << check.parts[3];
  if (check.result != 0) {
    LOG(INFO) << "IP address invalid: :192.168.x.[2,254]";
    return check.result;
  }
  return 0;
}

// Sends a set request over the open socket set and reads the confirmed value from the reply.
int exchangeSetting(long command, const std::string& mac, std::string& value) {
  // Needs an open socket set and the ports of the wanted entry in force. Once a reply has come,
  // with or without the confirming field, finishExchange() closes the sockets, so each further
  // setting needs a new bind. `value` is overwritten only on success, with what the camera
  // confirmed, which may differ from what was sent.
  send_broadcast(formatSetRequest(command, mac, value));
  if (const char* progress = setProgressLine(command)) LOG(INFO) << progress;
  const std::size_t field = settingsReplyField(command);

  std::string reply;
  if (!receive_one_reply(reply)) {
    LOG(INFO) << "get new setting error";
    return -1;
  }
  const std::optional<std::string> confirmed = confirmedSetting(reply, field);
  if (!confirmed) {
    LOG(INFO) << "get new setting error: the reply has no field " << field << ": " << reply;
    finishExchange();
    return -1;
  }
  LOG(INFO) << "get new setting succeed:" << *confirmed;
  value = *confirmed;
  finishExchange();
  return 0;
}

}  // namespace

int GetCameraList(std::vector<std::string>& macs, std::vector<std::string>& ips,
                  std::vector<std::string>& types, std::vector<std::string>& localIps,
                  std::vector<std::string>* interfaceNames) {
  return discoverOnPortsInForce(macs, ips, types, localIps, interfaceNames);
}

int ListCameras(int index, std::vector<std::string>& macs, std::vector<std::string>& ips,
                std::vector<std::string>& types, std::vector<int>& entries,
                std::vector<std::string>& localIps, std::vector<std::string>* interfaceNames) {
  configureLogging();
  // Read once before the loop: discovery does not read the file again, so the count and the tables
  // stay the same while the entries are visited.
  read_config_file(kConfigFilePath);
  macs.clear();
  ips.clear();
  types.clear();
  entries.clear();
  localIps.clear();
  if (interfaceNames != nullptr) interfaceNames->clear();
  if (index == -1) {
    for (int entry = 0; entry < ipcfg::DEVICE_COUNT; ++entry) {
      select_device_ports(entry);
      std::vector<std::string> foundMacs, foundIps, foundTypes, foundLocal, foundInterfaces;
      // An entry whose sockets cannot be opened leaves these lists empty, so it adds nothing and
      // the loop goes on with the next entry.
      GetCameraList(foundMacs, foundIps, foundTypes, foundLocal, &foundInterfaces);
      if (interfaceNames != nullptr) {
        interfaceNames->insert(interfaceNames->end(), foundInterfaces.begin(),
                               foundInterfaces.end());
      }
      // One entry number per camera found keeps `entries` as long as the other lists. Nothing is
      // merged between entries: a camera that answers on two of them is listed twice, with a
      // different entry each time.
      entries.insert(entries.end(), foundMacs.size(), entry);
      macs.insert(macs.end(), foundMacs.begin(), foundMacs.end());
      ips.insert(ips.end(), foundIps.begin(), foundIps.end());
      types.insert(types.end(), foundTypes.begin(), foundTypes.end());
      localIps.insert(localIps.end(), foundLocal.begin(), foundLocal.end());
    }
  } else {
    if (index < 0 || index >= ipcfg::DEVICE_COUNT) return -1;
    select_device_ports(index);
    GetCameraList(macs, ips, types, localIps, interfaceNames);
    entries.insert(entries.end(), macs.size(), index);
  }
  select_device_ports(ipcfg::DEVICE_INDEX);
  return 0;
}

int GetCameraNetwork(int index, long command, const std::string& mac, std::string& reply,
                     long timeout_ms) {
  configureLogging();
  // Cleared before the index is checked, so an index that names no entry also leaves the reply
  // empty.
  reply.clear();
  if (!selectDeviceEntry(index)) return -1;
  if (bind_server_port(toTimeout(timeout_ms)) != 0) LOG(INFO) << "bind error and continue";
  send_broadcast(formatGetRequest(command, mac));
  if (!receive_one_reply(reply)) {
    LOG(INFO) << "get network setting error";
    return -1;
  }
  finishExchange();
  return 0;
}

int SetCameraNetwork(int index, long command, const std::string& mac, std::string& value,
                     long timeout_ms) {
  configureLogging();
  if (!selectDeviceEntry(index)) return -1;
  LOG(INFO) << "Set Camera Network Setting";
  if (bind_server_port(toTimeout(timeout_ms)) != 0) {
    LOG(INFO) << "bind error and continue";
    return -1;
  }
  // Only an address goes through the static-IP check; the values of other commands are sent as
  // given. A refusal returns the check's own code, so callers can tell it from the -1 of a failed
  // exchange.
  if (command == CMD_SET_IP) {
    const int check = checkStaticIpLogged(value);
    if (check != 0) return check;
  }
  return exchangeSetting(command, mac, value);
}

int GetFirmwareVersion(int index, long command, const std::string& mac, std::string& version,
                       long timeout_ms, std::optional<std::string>* wholeReply) {
  configureLogging();
  if (wholeReply != nullptr) wholeReply->reset();
  if (!selectDeviceEntry(index)) return -1;
  if (bind_server_port(toTimeout(timeout_ms)) != 0) LOG(INFO) << "bind error and continue";
  send_broadcast(formatGetRequest(command, mac));
  std::string reply;
  if (!receive_one_reply(reply)) {
    LOG(INFO) << "get firmware version error";
    return -1;
  }
  // Stored before the version is looked for, so the caller can show a reply that holds none.
  // `version` itself is written only on success.
  if (wholeReply != nullptr) *wholeReply = reply;
  const std::optional<std::string> found = firmwareVersionFromReply(reply, mac);
  if (!found) {
    LOG(INFO) << "get firmware version error: the reply holds no version: " << reply;
    finishExchange();
    return -1;
  }
  version = *found;
  finishExchange();
  return 0;
}

namespace {

// In host order, so that a netmask's ones can be counted from the left.
std::uint32_t hostOrder(std::uint32_t addressNet) {
  const Octets o = octetsOf(addressNet);
  return (std::uint32_t{o[0]} << 24) | (std::uint32_t{o[1]} << 16) | (std::uint32_t{o[2]} << 8) |
         std::uint32_t{o[3]};
}

// Ones from the left, then zeros, with at least one of each.
bool isNetmask(std::uint32_t netmaskNet) {
  const std::uint32_t hosts = ~hostOrder(netmaskNet);
  return hosts != 0 && hosts != ~std::uint32_t{0} && (hosts & (hosts + 1)) == 0;
}

// A gateway that does not parse counts as none, just like 0.0.0.0.
bool isSet(const std::optional<std::uint32_t>& gateway) { return gateway && *gateway != 0; }

bool sameSubnet(std::uint32_t a, std::uint32_t b, std::uint32_t netmask) {
  return (a & netmask) == (b & netmask);
}

// The address `ip` keeps under `netmask`: the gateway, when set, in its subnet, and the
// address neither the network nor the broadcast address.
bool consistent(const std::string& ip, const std::string& netmask, const std::string& gateway) {
  // An address or netmask that does not parse is never consistent, whereas an unreadable gateway
  // merely drops the gateway condition.
  const std::optional<std::uint32_t> address = parseIpv4(ip);
  const std::optional<std::uint32_t> mask = parseIpv4(netmask);
  if (!address || !mask) return false;
  if (isNetworkOrBroadcast(*address, *mask)) return false;
  const std::optional<std::uint32_t> route = parseIpv4(gateway);
  return !isSet(route) || sameSubnet(*route, *address, *mask);
}

}  // namespace

std::vector<AddressStep> planAddressChange(const CameraAddress& current,
                                           const CameraAddress& wanted) {
  constexpr char kNoGateway[] = "0.0.0.0";
  std::vector<AddressStep> steps;
  // Follows the gateway the camera will hold as the steps are carried out, so the checks below
  // judge each order against that gateway and not the original one.
  std::string gateway = current.gateway;
  // A gateway that will not stay goes first, so neither the address nor the netmask can be
  // refused for it, nor leave the camera with a gateway it cannot reach.
  if (gateway != wanted.gateway && isSet(parseIpv4(gateway))) {
    steps.push_back({CMD_SET_GATEWAY, kNoGateway});
    gateway = kNoGateway;
  }
  const bool maskChanges = wanted.netmask != current.netmask;
  // The address first when it is usable under the old netmask, else the netmask first.
  const bool ipFirst = !maskChanges || consistent(wanted.ip, current.netmask, gateway) ||
                       !consistent(current.ip, wanted.netmask, gateway);
  if (ipFirst) steps.push_back({CMD_SET_IP, wanted.ip});
  if (maskChanges) steps.push_back({CMD_SET_NETMASK, wanted.netmask});
  if (!ipFirst) steps.push_back({CMD_SET_IP, wanted.ip});
  if (wanted.gateway != gateway) steps.push_back({CMD_SET_GATEWAY, wanted.gateway});
  return steps;
}

// Runs from cheap to costly: checks of the texts alone, then the camera's own settings, then a
// discovery for conflicts, and only then the first set request. Every refusal with a code of its
// own, except kStaticIpNotConfirmed, therefore comes before anything on the camera has changed.
// `confirmed` is written at one place, just before the successful return.
int ChangeCameraAddress(int index, const std::string& mac, const CameraAddress& wanted,
                        CameraAddress& confirmed, long timeout_ms) {
  configureLogging();
  if (!selectDeviceEntry(index)) return -1;
  LOG(INFO) << "Set Camera Network Setting";
  const int check = checkStaticIpLogged(wanted.ip);
  if (check != 0) return check;
  // The static-IP check leaves the third number open; an address needs it from 0 to 255.
  const std::optional<std::uint32_t> address = parseIpv4(wanted.ip);
  if (!address) {
    LOG(INFO) << "IP address invalid: " << wanted.ip;
    return kStaticIpOutOfRange;
  }
  if (!wanted.netmask.empty()) {
    const std::optional<std::uint32_t> netmask = parseIpv4(wanted.netmask);
    if (!netmask || !isNetmask(*netmask)) {
      LOG(INFO) << "address change refused: " << wanted.netmask << " is no netmask";
      return kStaticIpBadNetmask;
    }
  }
  std::optional<std::uint32_t> wantedGateway;
  if (!wanted.gateway.empty()) {
    wantedGateway = parseIpv4(wanted.gateway);
    if (!wantedGateway) {
      LOG(INFO) << "address change refused: gateway " << wanted.gateway << " is no IPv4 address";
      return kStaticIpNotFourParts;
    }
  }

  std::string settings;
  if (!askCamera(index, CMD_GET_ADDRESS, mac, timeout_ms, settings)) {
    LOG(INFO) << "address change: camera " << mac << " does not answer";
    return -1;
  }
  // The reply reads "IP;netmask;gateway". The netmask is required, since every later check depends
  // on it; a missing gateway is taken as none.
  const std::vector<std::string> fields = split_string(settings, kFieldDelimiter);
  if (fields.size() < 2 || !parseIpv4(fields[1])) {
    LOG(INFO) << "address change: camera " << mac << " reports no netmask: " << settings;
    return -1;
  }
  const CameraAddress current{fields[0], fields[1], fields.size() >= 3 ? fields[2] : "0.0.0.0"};
  CameraAddress target{wanted.ip, wanted.netmask.empty() ? current.netmask : wanted.netmask,
                       wanted.gateway};
  // Dereferenced without a test because both sources have been parsed already: the wanted netmask
  // near the top, the camera's own just above.
  const std::uint32_t netmask = *parseIpv4(target.netmask);
  if (isNetworkOrBroadcast(*address, netmask)) {
    LOG(INFO) << "address change refused: " << wanted.ip
              << " is the network or broadcast address of " << target.netmask;
    return kStaticIpNetworkOrBroadcast;
  }
  bool gatewayCleared = false;
  if (wantedGateway) {
    if (*wantedGateway != 0 && !sameSubnet(*wantedGateway, *address, netmask)) {
      LOG(INFO) << "address change refused: gateway " << wanted.gateway << " is outside "
                << wanted.ip << "/" << target.netmask;
      return kStaticIpGatewayOutside;
    }
  } else {
    const std::optional<std::uint32_t> gateway = parseIpv4(current.gateway);
    gatewayCleared = isSet(gateway) && !sameSubnet(*gateway, *address, netmask);
    target.gateway = gatewayCleared ? "0.0.0.0" : current.gateway;
  }
  // The camera being changed is left out by its MAC, so asking for the address it already has is
  // no conflict.
  for (const FoundCamera& camera : camerasOfEntry(index)) {
    if (camera.ip == wanted.ip && canonicalMac(camera.mac) != canonicalMac(mac)) {
      LOG(INFO) << "address change refused: camera " << camera.mac << " already answers at "
                << wanted.ip;
      return kStaticIpInUse;
    }
  }
  // Logged only after the last refusal, so the message does not appear for a change that is turned
  // down.
  if (gatewayCleared) {
    LOG(INFO) << "gateway " << current.gateway << " is outside " << wanted.ip << "/"
              << target.netmask << ": it is cleared (0.0.0.0)";
  }

  // Starts from the camera's old settings and takes over each value the camera confirms, so it
  // describes the camera's state and not the wish.
  CameraAddress reached = current;
  for (const AddressStep& step : planAddressChange(current, target)) {
    // Needed for each step, because the discovery above and every completed exchange close the
    // sockets and put the configured entry's ports back in force. When a step fails, the function
    // returns at once and the steps already confirmed stay in effect on the camera.
    if (!selectDeviceEntry(index) || bind_server_port(toTimeout(timeout_ms)) != 0) return -1;
    std::string value = step.value;
    const int result = exchangeSetting(step.command, mac, value);
    if (result != 0) return result;
    if (step.command == CMD_SET_IP) reached.ip = value;
    if (step.command == CMD_SET_NETMASK) reached.netmask = value;
    if (step.command == CMD_SET_GATEWAY) reached.gateway = value;
  }
  // A camera may take a moment to move; a few discovery passes give it that.
  constexpr int kConfirmationPasses = 3;
  // Looks for the address the camera confirmed, under the same MAC. Cancelling ends the passes
  // early, and the result is then kStaticIpNotConfirmed although the settings were sent.
  for (int pass = 0; pass < kConfirmationPasses && !operations_cancelled(); ++pass) {
    for (const FoundCamera& camera : camerasOfEntry(index)) {
      if (canonicalMac(camera.mac) == canonicalMac(mac) && camera.ip == reached.ip) {
        LOG(INFO) << "camera " << mac << " answers at its new address " << reached.ip;
        confirmed = reached;
        return 0;
      }
    }
  }
  LOG(INFO) << "camera " << mac << " was not found at its new address " << reached.ip;
  return kStaticIpNotConfirmed;
}

int ChangeCameraIp(int index, const std::string& mac, std::string& value, long timeout_ms) {
  CameraAddress confirmed;
  const int result =
      ChangeCameraAddress(index, mac, CameraAddress{value, "", ""}, confirmed, timeout_ms);
  // Only the address is handed back; that the gateway had to be cleared on the way shows in the
  // log alone.
  if (result == 0) value = confirmed.ip;
  return result;
}

int DiagnoseNetwork(NetworkDiagnosis& diagnosis) {
  configureLogging();
  diagnosis = NetworkDiagnosis{};
  const std::vector<std::string> defaultRoutes = platform::defaultRouteInterfaces();
  for (const platform::LocalInterface& local : platform::listBroadcastInterfaces()) {
    InterfaceDiagnosis entry;
    entry.name = local.name;
    entry.address = local.address;
    if (local.hasAddress()) entry.netmask = dottedText(local.netmaskNet);
    entry.hasCarrier = local.hasCarrier;
    entry.reversePathFilter = platform::reversePathFilter(local.name);
    entry.defaultRoute =
        std::find(defaultRoutes.begin(), defaultRoutes.end(), local.name) != defaultRoutes.end();
    diagnosis.interfaces.push_back(std::move(entry));
  }
  // Opened only to learn whether replies are read at the link layer, then closed, since discovery
  // binds again for each entry. On failure the interfaces listed so far stay in `diagnosis`.
  if (bind_server_port(kDiscoveryTimeoutMs) != 0) return -1;
  diagnosis.linkLayer = receives_at_link_layer();
  close_sockets();

  // Every device entry; each binds its own client port, which may fail on its own.
  std::vector<std::string> macs, ips, types, localIps, interfaceNames;
  std::vector<int> entries;
  read_config_file(kConfigFilePath);
  for (int entry = 0; entry < ipcfg::DEVICE_COUNT; ++entry) {
    select_device_ports(entry);
    std::vector<std::string> foundMacs, foundIps, foundTypes, foundLocal, foundInterfaces;
    if (discoverOnPortsInForce(foundMacs, foundIps, foundTypes, foundLocal, &foundInterfaces) !=
        0) {
      select_device_ports(ipcfg::DEVICE_INDEX);
      return -1;
    }
    for (std::size_t i = 0; i < foundMacs.size(); ++i) {
      // A camera that answers on several entries is kept for the first one, and that entry's
      // number goes into its result.
      if (std::find(macs.begin(), macs.end(), foundMacs[i]) != macs.end()) continue;
      macs.push_back(foundMacs[i]);
      ips.push_back(foundIps[i]);
      types.push_back(foundTypes[i]);
      localIps.push_back(foundLocal[i]);
      interfaceNames.push_back(foundInterfaces[i]);
      entries.push_back(entry);
    }
  }
  select_device_ports(ipcfg::DEVICE_INDEX);
  // Collects the cameras' and this machine's own addresses before any remedy is worked out, so
  // that no suggested address is one already seen in use.
  std::vector<std::uint32_t> used;
  for (const std::string& ip : ips) {
    if (const std::optional<std::uint32_t> address = parseIpv4(ip)) used.push_back(*address);
  }
  for (const InterfaceDiagnosis& local : diagnosis.interfaces) {
    if (const std::optional<std::uint32_t> address = parseIpv4(local.address)) {
      used.push_back(*address);
    }
  }
  for (std::size_t i = 0; i < macs.size(); ++i) {
    for (InterfaceDiagnosis& local : diagnosis.interfaces) {
      // Both name and address have to match, because an interface with several addresses is listed
      // once for each of them.
      if (local.name != interfaceNames[i] || local.address != localIps[i]) continue;
      InterfaceDiagnosis::Camera camera{macs[i], ips[i],        types[i],
                                        false,   std::string(), entries[i]};
      const std::optional<std::uint32_t> cameraNet = parseIpv4(ips[i]);
      const std::optional<std::uint32_t> address = parseIpv4(local.address);
      const std::optional<std::uint32_t> netmask = parseIpv4(local.netmask);
      // Without an address on the interface, or with a camera address that does not parse, the
      // camera counts as outside. In the second case the remedy stays empty, as there is no
      // address to work from.
      camera.outsideSubnet =
          !address || !netmask || !cameraNet || (*cameraNet & *netmask) != (*address & *netmask);
      if (camera.outsideSubnet && cameraNet) {
        camera.remedy = reachabilityCommand(local, macs[i], *cameraNet, used);
      }
      local.cameras.push_back(std::move(camera));
      break;
    }
  }
  return 0;
}

}  // namespace ipwright
