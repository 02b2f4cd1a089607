#include <easylogging++.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "ipwright/network.h"
#include "transport.h"

namespace ipwright {
namespace {

int toTimeout(long timeoutMs) {
  if (timeoutMs > INT_MAX) return INT_MAX;
  if (timeoutMs < INT_MIN) return INT_MIN;
  return static_cast<int>(timeoutMs);
}

// The start of every get, set and firmware operation: fresh tables, then the entry's ports.
// False when the index names no entry; the operation then does nothing.
bool selectDeviceEntry(int index) {
  read_config_file(kConfigFilePath);
  if (index < 0 || index >= ipcfg::DEVICE_COUNT) return false;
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
  const std::size_t entries = std::min({static_cast<std::size_t>(std::max(ipcfg::DEVICE_COUNT, 0)),
                                        ipcfg::CLIENT_PORTS.size(), ipcfg::DEVICE_NAMES.size()});
  for (std::size_t i = 0; i < entries; ++i) {
    if (ipcfg::CLIENT_PORTS[i] == ipcfg::CLIENT_PORT) return ipcfg::DEVICE_NAMES[i];
  }
  return std::string();
}

// Printed before the reply text of each get command.
const char* getReplyLabel(long command) {
  switch (command) {
    case CMD_GET_ADDRESS:
      return "Camera Address: ";
    case CMD_GET_IP:
      return "Camera Ip: ";
    case CMD_GET_NETMASK:
      return "Camera Netmask: ";
    case CMD_GET_GATEWAY:
      return "Camera Gateway: ";
    case CMD_GET_TYPE:
      return "Camera TYPE: ";
    default:
      return nullptr;
  }
}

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

}  // namespace

int GetCameraList(std::vector<std::string>& macs, std::vector<std::string>& ips,
                  std::vector<std::string>& types, std::vector<std::string>& localIps) {
  configureLogging();
  std::printf("ipcfg::CLIENT_PORT: %d\n", ipcfg::CLIENT_PORT);
  std::printf("ipcfg::SERVER_PORT: %d\n", ipcfg::SERVER_PORT);
  macs.clear();
  ips.clear();
  types.clear();
  localIps.clear();
  if (bind_server_port(kDiscoveryTimeoutMs) != 0) {
    LOG(INFO) << "bind error";
    return -1;
  }
  send_broadcast(formatDiscoveryRequest());
  std::vector<std::string> replies;
  std::vector<std::string> replyAddresses;
  collect_replies(replies, replyAddresses);

  for (std::size_t i = 0; i < replies.size(); ++i) {
    const std::optional<DiscoveryReply> reply = parseDiscoveryReply(replies[i]);
    if (!reply) continue;
    if (std::find(macs.begin(), macs.end(), reply->mac) != macs.end()) continue;
    macs.push_back(reply->mac);
    ips.push_back(reply->ip);
    types.push_back(reply->type ? *reply->type : typeOfPortInForce());
    localIps.push_back(replyAddresses[i]);
  }
  close_sockets();
  return 0;
}

int ListCameras(int index, std::vector<std::string>& macs, std::vector<std::string>& ips,
                std::vector<std::string>& types, std::vector<int>& entries,
                std::vector<std::string>& localIps) {
  configureLogging();
  read_config_file(kConfigFilePath);
  macs.clear();
  ips.clear();
  types.clear();
  entries.clear();
  localIps.clear();
  if (index == -1) {
    for (int entry = 0; entry < ipcfg::DEVICE_COUNT; ++entry) {
      select_device_ports(entry);
      std::vector<std::string> foundMacs, foundIps, foundTypes, foundLocal;
      GetCameraList(foundMacs, foundIps, foundTypes, foundLocal);
      entries.insert(entries.end(), foundMacs.size(), entry);
      macs.insert(macs.end(), foundMacs.begin(), foundMacs.end());
      ips.insert(ips.end(), foundIps.begin(), foundIps.end());
      types.insert(types.end(), foundTypes.begin(), foundTypes.end());
      localIps.insert(localIps.end(), foundLocal.begin(), foundLocal.end());
    }
  } else {
    if (index < 0 || index >= ipcfg::DEVICE_COUNT) return -1;
    select_device_ports(index);
    GetCameraList(macs, ips, types, localIps);
    entries.insert(entries.end(), macs.size(), index);
  }
  select_device_ports(ipcfg::DEVICE_INDEX);
  return 0;
}

int GetCameraNetwork(int index, long command, const std::string& mac, long timeout_ms) {
  configureLogging();
  if (!selectDeviceEntry(index)) return 0;
  std::printf("Get Camera Network Setting......\n");
  if (bind_server_port(toTimeout(timeout_ms)) != 0) LOG(INFO) << "bind error and continue";
  send_broadcast(formatGetRequest(command, mac));
  std::string reply;
  if (!receive_one_reply(reply)) {
    LOG(INFO) << "get network setting error";
    return -1;
  }
  if (const char* label = getReplyLabel(command)) std::printf("%s%s \n", label, reply.c_str());
  finishExchange();
  return 0;
}

int SetCameraNetwork(int index, long command, const std::string& mac, std::string& value,
                     long timeout_ms) {
  configureLogging();
  if (!selectDeviceEntry(index)) return 0;
  LOG(INFO) << "Set Camera Network Setting";
  if (bind_server_port(toTimeout(timeout_ms)) != 0) {
    LOG(INFO) << "bind error and continue";
    return -1;
  }
  if (command == CMD_SET_IP) {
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
  }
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

int GetFirmwareVersion(int index, long command, const std::string& mac, std::string& version,
                       long timeout_ms) {
  configureLogging();
  if (!selectDeviceEntry(index)) return 0;
  std::printf("Get Camera Firmware Version......\n");
  if (bind_server_port(toTimeout(timeout_ms)) != 0) LOG(INFO) << "bind error and continue";
  send_broadcast(formatGetRequest(command, mac));
  std::string reply;
  if (!receive_one_reply(reply)) {
    LOG(INFO) << "get firmware version error";
    return -1;
  }
  std::printf("Firmware Version: %s \n", reply.c_str());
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

}  // namespace ipwright
