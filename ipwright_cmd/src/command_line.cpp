#include "command_line.h"

#include <getopt.h>

#include <cstdio>
#include <vector>

#include "ipwright/network.h"

namespace ipwright_cmd {
namespace {

// Time-outs of each operation, in milliseconds.
constexpr long kGetTimeoutMs = 3000;
constexpr long kGetTypeTimeoutMs = 1000;
constexpr long kSetTimeoutMs = 10000;
constexpr long kSetAutoTimeoutMs = 30000;
constexpr long kSetTypeTimeoutMs = 1000;
constexpr long kFirmwareTimeoutMs = 3000;

// ipwright_cmd always works through the first device entry.
constexpr int kDeviceIndex = 0;

// -i and -h select values that match no operation: the program ends without output.
constexpr char kShortOptions[] = "i:h";

const char* const kAcceptedTypes[] = {"zuno", "Zuno", "ZUNO", "pavex", "Pavex", "PAVEX"};

struct UsageEntry {
  const char* heading;
  const char* example;
};

const UsageEntry kUsage[] = {
    {"1.Get camera list:", "ipwright.exe --get-list "},
    {"2.Get address:", "ipwright.exe --get-address --mac xx:xx:xx:xx:xx:xx "},
    {"3.Get ip:", "ipwright.exe --get-ip --mac xx:xx:xx:xx:xx:xx "},
    {"4.Get netmask:", "ipwright.exe --get-netmask --mac xx:xx:xx:xx:xx:xx "},
    {"5.Get gateway:", "ipwright.exe --get-gateway --mac xx:xx:xx:xx:xx:xx "},
    {"6.Set ip:", "ipwright.exe --set-ip 192.168.1.100 --mac xx:xx:xx:xx:xx:xx "},
    {"7.Set netmask:", "ipwright.exe --set-netmask 255.255.255.0 --mac xx:xx:xx:xx:xx:xx "},
    {"8.Set gateway:", "ipwright.exe --set-gateway 192.168.1.1 --mac xx:xx:xx:xx:xx:xx "},
    {"9.Set auto:", "ipwright.exe --set-auto --mac xx:xx:xx:xx:xx:xx "},
    {"10.Get firmware version:", "ipwright.exe --get-firmware-version --mac xx:xx:xx:xx:xx:xx "},
    {"11.Get Camera Type:", "ipwright.exe --get-type --mac xx:xx:xx:xx:xx:xx "},
    {"12.Set Camera Type:", "ipwright.exe --set-type ZUNO --mac xx:xx:xx:xx:xx:xx "},
};

bool needsMac(int operation) {
  switch (operation) {
    case kSetAuto:
    case kSetIp:
    case kSetNetmask:
    case kSetGateway:
    case kGetAddress:
    case kGetIp:
    case kGetNetmask:
    case kGetGateway:
    case kGetFirmwareVersion:
    case kGetType:
    case kSetType:
      return true;
    default:
      return false;
  }
}

int setSetting(long command, const std::string& mac, std::string value, long timeoutMs) {
  ipwright::SetCameraNetwork(kDeviceIndex, command, mac, value, timeoutMs);
  return 0;
}

void listCameras() {
  std::vector<std::string> macs, ips, types, localIps;
  std::vector<int> entries;
  ipwright::ListCameras(-1, macs, ips, types, entries, localIps);
  for (std::size_t i = 0; i < macs.size(); ++i) {
    std::printf("mac: %s  ip: %s  type: %s\n", macs[i].c_str(), ips[i].c_str(), types[i].c_str());
  }
}

}  // namespace

bool isAcceptedCameraType(const std::string& keyword) {
  for (const char* accepted : kAcceptedTypes) {
    if (keyword == accepted) return true;
  }
  return false;
}

void printUsage() {
  std::printf("Examples:\n\n");
  for (const UsageEntry& entry : kUsage) std::printf("%s\n%s\n\n", entry.heading, entry.example);
}

CommandLine parseCommandLine(int argc, char** argv) {
  const option longOptions[] = {
      {"mac", required_argument, nullptr, kMacOption},
      {"set-ip", required_argument, nullptr, kSetIp},
      {"set-netmask", required_argument, nullptr, kSetNetmask},
      {"set-gateway", required_argument, nullptr, kSetGateway},
      {"set-auto", no_argument, nullptr, kSetAuto},
      {"get-address", no_argument, nullptr, kGetAddress},
      {"get-ip", no_argument, nullptr, kGetIp},
      {"get-netmask", no_argument, nullptr, kGetNetmask},
      {"get-gateway", no_argument, nullptr, kGetGateway},
      {"get-list", no_argument, nullptr, kGetList},
      {"help", no_argument, nullptr, kHelp},
      {"get-firmware-version", no_argument, nullptr, kGetFirmwareVersion},
      {"get-type", no_argument, nullptr, kGetType},
      {"set-type", required_argument, nullptr, kSetType},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine commandLine;
  optind = 0;  // a full restart of the parser, so the function may run more than once
  int choice;
  while ((choice = getopt_long(argc, argv, kShortOptions, longOptions, nullptr)) != -1) {
    switch (choice) {
      case kSetIp:
        commandLine.setIp = optarg;
        commandLine.operation = choice;
        break;
      case kSetNetmask:
        commandLine.setNetmask = optarg;
        commandLine.operation = choice;
        break;
      case kSetGateway:
        commandLine.setGateway = optarg;
        commandLine.operation = choice;
        break;
      case kSetType:
        commandLine.setType = optarg;
        commandLine.operation = choice;
        break;
      case kMacOption:
        commandLine.mac = optarg;
        break;
      case '?':
      case ':':
        std::printf("unknow option:%c\n", optopt);
        break;
      default:
        commandLine.operation = choice;
        break;
    }
  }
  return commandLine;
}

int runCommandLine(const CommandLine& commandLine) {
  const int operation = commandLine.operation;
  if (operation == kHelp) {
    printUsage();
    return 0;
  }
  if (operation == kSetType && !isAcceptedCameraType(commandLine.setType.value_or(""))) {
    std::printf("wrong type!\n");
    return -1;
  }
  if (needsMac(operation) && commandLine.mac.value_or("").empty()) {
    std::printf("this operation needs the camera's MAC: --mac xx:xx:xx:xx:xx:xx\n");
    return -1;
  }
  const std::string mac = commandLine.mac.value_or("");
  switch (operation) {
    case kSetAuto:
      return setSetting(ipwright::CMD_SET_AUTO, mac, std::string(), kSetAutoTimeoutMs);
    case kSetIp:
      return setSetting(ipwright::CMD_SET_IP, mac, *commandLine.setIp, kSetTimeoutMs);
    case kSetNetmask:
      return setSetting(ipwright::CMD_SET_NETMASK, mac, *commandLine.setNetmask, kSetTimeoutMs);
    case kSetGateway:
      return setSetting(ipwright::CMD_SET_GATEWAY, mac, *commandLine.setGateway, kSetTimeoutMs);
    case kSetType:
      return setSetting(ipwright::CMD_SET_TYPE, mac, *commandLine.setType, kSetTypeTimeoutMs);
    case kGetAddress:
      ipwright::GetCameraNetwork(kDeviceIndex, ipwright::CMD_GET_ADDRESS, mac, kGetTimeoutMs);
      return 0;
    case kGetIp:
      ipwright::GetCameraNetwork(kDeviceIndex, ipwright::CMD_GET_IP, mac, kGetTimeoutMs);
      return 0;
    case kGetNetmask:
      ipwright::GetCameraNetwork(kDeviceIndex, ipwright::CMD_GET_NETMASK, mac, kGetTimeoutMs);
      return 0;
    case kGetGateway:
      ipwright::GetCameraNetwork(kDeviceIndex, ipwright::CMD_GET_GATEWAY, mac, kGetTimeoutMs);
      return 0;
    case kGetType:
      ipwright::GetCameraNetwork(kDeviceIndex, ipwright::CMD_GET_TYPE, mac, kGetTypeTimeoutMs);
      return 0;
    case kGetFirmwareVersion: {
      std::string version;
      ipwright::GetFirmwareVersion(kDeviceIndex, ipwright::CMD_GET_FIRMWARE_VERSION, mac, version,
                                   kFirmwareTimeoutMs);
      return 0;
    }
    case kGetList:
      listCameras();
      return 0;
    default:
      return 0;
  }
}

}  // namespace ipwright_cmd
