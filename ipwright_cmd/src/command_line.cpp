/*
 * Turns the program's arguments into a CommandLine and then carries out the one operation it names
 * through the ipwright library. parseCommandLine keeps the value of each option and the operation
 * chosen last; runCommandLine turns away a wrong camera type or a missing MAC before it calls the
 * library, then hands the operation to a helper that sets, gets, lists or diagnoses. The two
 * halves share nothing but the CommandLine passed between them. The helpers print replies
 * themselves, while the outcome of a set command is left to the library's log and the exit status
 * stays 0.
 */
#include "command_line.h"

#include <getopt.h>

#include <cstdio>
#include <optional>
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

// Matched letter by letter, so these spellings are the whole set: "ZUNo" or "zuno " with a
// trailing blank is refused.
const char* const kAcceptedTypes[] = {"zuno", "Zuno", "ZUNO", "pavex", "Pavex", "PAVEX"};

struct UsageEntry {
  const char* heading;
  const char* example;
};

// Printed in this order by printUsage. The unit test compares the complete text, trailing blanks
// included, so an edit here has to be made there as well.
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

// Tells whether an operation addresses a single camera. Listing, diagnosing, help and the values
// of -i and -h fall to the default; a new operation on one camera must be added here, or
// runCommandLine would let it through with an empty MAC.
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

// Returns 0 whatever the library call comes to, so a script that needs the outcome has to read the
// log.
int setSetting(long command, const std::string& mac, std::string value, long timeoutMs) {
  ipwright::SetCameraNetwork(kDeviceIndex, command, mac, value, timeoutMs);
  return 0;
}

// A new static IP, with the netmask and gateway given in the same invocation, goes through the
// checks that keep the camera reachable and is confirmed by finding the camera at it again;
// the library logs each refusal, a gateway it clears and the confirmation.
int changeAddress(const std::string& mac, const CommandLine& commandLine) {
  // setIp must hold a value here: kSetIp is selected only together with it, and the netmask and
  // gateway cases test it before calling. Options that were not given go in as empty strings.
  const ipwright::CameraAddress wanted{*commandLine.setIp, commandLine.setNetmask.value_or(""),
                                       commandLine.setGateway.value_or("")};
  ipwright::CameraAddress confirmed;
  ipwright::ChangeCameraAddress(kDeviceIndex, mac, wanted, confirmed, kSetTimeoutMs);
  return 0;
}

// Printed before the reply text of each get command.
const char* getReplyLabel(long command) {
  // A command without a label yields nullptr, on which getSetting prints no reply at all.
  switch (command) {
    case ipwright::CMD_GET_ADDRESS:
      return "Camera Address: ";
    case ipwright::CMD_GET_IP:
      return "Camera Ip: ";
    case ipwright::CMD_GET_NETMASK:
      return "Camera Netmask: ";
    case ipwright::CMD_GET_GATEWAY:
      return "Camera Gateway: ";
    case ipwright::CMD_GET_TYPE:
      return "Camera TYPE: ";
    default:
      return nullptr;
  }
}

int getSetting(long command, const std::string& mac, long timeoutMs) {
  std::printf("Get Camera Network Setting......\n");
  std::string reply;
  // The reply is shown on status 0 only. For a camera that does not answer, the user sees the
  // heading and what the library logs, and the exit status is still 0.
  if (ipwright::GetCameraNetwork(kDeviceIndex, command, mac, reply, timeoutMs) == 0) {
    if (const char* label = getReplyLabel(command)) std::printf("%s%s \n", label, reply.c_str());
  }
  return 0;
}

int getFirmwareVersion(const std::string& mac) {
  std::printf("Get Camera Firmware Version......\n");
  std::string version;
  // The optional tells "no reply" from a reply with nothing in it, which a plain string could not.
  // The text is printed as received, so a reply of "00:1a:2b:3c:4d:01;4.2.0" appears with its MAC.
  std::optional<std::string> reply;
  ipwright::GetFirmwareVersion(kDeviceIndex, ipwright::CMD_GET_FIRMWARE_VERSION, mac, version,
                               kFirmwareTimeoutMs, &reply);
  // Whatever arrived is shown, also a reply that holds no version.
  if (reply) std::printf("Firmware Version: %s \n", reply->c_str());
  return 0;
}

const char* reversePathFilterText(int mode) {
  switch (mode) {
    case 0:
      return "0 (off)";
    case 1:
      return "1 (strict)";
    case 2:
      return "2 (loose)";
    default:
      return "unknown";
  }
}

int diagnose() {
  ipwright::NetworkDiagnosis diagnosis;
  // The one failure diagnose reports through its status; a shell sees the -1 as 255. Interfaces
  // with problems are findings, not failures, and still end with 0.
  if (ipwright::DiagnoseNetwork(diagnosis) != 0) {
    std::printf("diagnose: the client port could not be opened\n");
    return -1;
  }
  std::printf("link-layer receive (root or CAP_NET_RAW): %s\n", diagnosis.linkLayer ? "yes" : "no");
  if (diagnosis.interfaces.empty()) std::printf("no interface is up and broadcast-capable\n");
  for (const ipwright::InterfaceDiagnosis& local : diagnosis.interfaces) {
    std::printf("interface %s\n", local.name.c_str());
    if (local.address.empty()) {
      std::printf("  address: none\n");
    } else {
      std::printf("  address: %s netmask %s\n", local.address.c_str(), local.netmask.c_str());
    }
    std::printf("  link: %s\n", local.hasCarrier ? "up" : "down (no carrier)");
    std::printf("  default route: %s\n", local.defaultRoute ? "through it" : "no");
    std::printf("  reverse-path filtering: %s\n", reversePathFilterText(local.reversePathFilter));
    // What the kernel drops before any socket sees it, when we cannot read below it.
    if (!diagnosis.linkLayer && !local.defaultRoute && local.reversePathFilter == 1) {
      // Both keys are named because the kernel applies the higher of the "all" value and the
      // interface's own: with all=1, setting the interface to 0 would leave it strict.
      std::printf(
          "  replies from other subnets are dropped here; to let them through: sysctl -w "
          "net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.%s.rp_filter=0\n",
          local.name.c_str());
    }
    // Independent of the check above, so a strict interface with neither an address nor a default
    // route gets both notes.
    if (!diagnosis.linkLayer && local.address.empty()) {
      std::printf("  replies on an interface without an address need root or CAP_NET_RAW\n");
    }
    std::printf("  cameras answering: %zu\n", local.cameras.size());
    for (const ipwright::InterfaceDiagnosis::Camera& camera : local.cameras) {
      // Cameras inside the subnet are already reachable; they appear in the count above and need
      // no remedy line.
      if (!camera.outsideSubnet) continue;
      std::printf("  outside the subnet: %s at %s; to reach it: %s\n", camera.mac.c_str(),
                  camera.ip.c_str(), camera.remedy.c_str());
    }
  }
  return 0;
}

// Discovery over every device entry, as ListCameras(-1) runs it, with each entry's port pair
// announced before its discovery.
void listCameras() {
  ipwright::configureLogging();
  ipwright::read_config_file(ipwright::kConfigFilePath);
  std::vector<std::string> macs, ips, types;
  for (int entry = 0; entry < ipcfg::DEVICE_COUNT; ++entry) {
    // Has to come before the two prints and the discovery, since the ports announced below are
    // those of the entry selected here.
    ipwright::select_device_ports(entry);
    std::printf("ipcfg::CLIENT_PORT: %d\n", ipcfg::CLIENT_PORT);
    std::printf("ipcfg::SERVER_PORT: %d\n", ipcfg::SERVER_PORT);
    std::vector<std::string> foundMacs, foundIps, foundTypes, foundLocal;
    ipwright::GetCameraList(foundMacs, foundIps, foundTypes, foundLocal);
    macs.insert(macs.end(), foundMacs.begin(), foundMacs.end());
    ips.insert(ips.end(), foundIps.begin(), foundIps.end());
    types.insert(types.end(), foundTypes.begin(), foundTypes.end());
  }
  // The loop leaves the last entry selected, so the selection is put back to the configured one.
  ipwright::select_device_ports(ipcfg::DEVICE_INDEX);
  // The three lists are read with one index, which relies on each discovery returning as many IPs
  // and types as MACs.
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
  // With a null flag pointer, getopt_long returns the fourth field, so the Operation values double
  // as parser results. The all-zero entry ends the table and must stay last.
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
      {"diagnose", no_argument, nullptr, kDiagnose},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine commandLine;
  optind = 0;  // a full restart of the parser, so the function may run more than once
  int choice;
  // The end is tested against -1 and not against 0, because 0 is a real result: kSetAuto.
  while ((choice = getopt_long(argc, argv, kShortOptions, longOptions, nullptr)) != -1) {
    switch (choice) {
      // The set options store their argument and also select themselves. The argument stays stored
      // when a later option takes over the operation, which is how "--set-ip A --set-netmask B"
      // still carries A while the operation is kSetNetmask.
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
      // Leaves the operation alone, so --mac may stand before or after the operation option.
      case kMacOption:
        commandLine.mac = optarg;
        break;
      // The option string does not begin with a colon, so a missing argument also arrives as '?'.
      // For an unknown long option optopt is 0, and a NUL character is printed after the colon.
      case '?':
      case ':':
        std::printf("unknow option:%c\n", optopt);
        break;
      // Options without a value of their own to keep: the gets, --set-auto, --get-list, --diagnose
      // and --help, as well as 'i' and 'h', whose codes 105 and 104 lie outside the Operation
      // values.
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
  // Comes before the MAC check, so a wrong type without a MAC is reported as a wrong type. An
  // absent value becomes "", which is not in the list either.
  if (operation == kSetType && !isAcceptedCameraType(commandLine.setType.value_or(""))) {
    std::printf("wrong type!\n");
    return -1;
  }
  // An empty argument, as in --mac "", counts as no MAC.
  if (needsMac(operation) && commandLine.mac.value_or("").empty()) {
    std::printf("this operation needs the camera's MAC: --mac xx:xx:xx:xx:xx:xx\n");
    return -1;
  }
  const std::string mac = commandLine.mac.value_or("");
  switch (operation) {
    case kSetAuto:
      return setSetting(ipwright::CMD_SET_AUTO, mac, std::string(), kSetAutoTimeoutMs);
    case kSetIp:
      return changeAddress(mac, commandLine);
    case kSetNetmask:
      // A --set-ip earlier in the same invocation turns this into an address change that takes the
      // netmask and gateway along. Without it, just this one setting is sent; the gateway case
      // below works the same way.
      if (commandLine.setIp) return changeAddress(mac, commandLine);
      return setSetting(ipwright::CMD_SET_NETMASK, mac, *commandLine.setNetmask, kSetTimeoutMs);
    case kSetGateway:
      if (commandLine.setIp) return changeAddress(mac, commandLine);
      return setSetting(ipwright::CMD_SET_GATEWAY, mac, *commandLine.setGateway, kSetTimeoutMs);
    case kSetType:
      return setSetting(ipwright::CMD_SET_TYPE, mac, *commandLine.setType, kSetTypeTimeoutMs);
    case kGetAddress:
      return getSetting(ipwright::CMD_GET_ADDRESS, mac, kGetTimeoutMs);
    case kGetIp:
      return getSetting(ipwright::CMD_GET_IP, mac, kGetTimeoutMs);
    case kGetNetmask:
      return getSetting(ipwright::CMD_GET_NETMASK, mac, kGetTimeoutMs);
    case kGetGateway:
      return getSetting(ipwright::CMD_GET_GATEWAY, mac, kGetTimeoutMs);
    case kGetType:
      return getSetting(ipwright::CMD_GET_TYPE, mac, kGetTypeTimeoutMs);
    case kGetFirmwareVersion:
      return getFirmwareVersion(mac);
    case kGetList:
      listCameras();
      return 0;
    case kDiagnose:
      return diagnose();
    // Reached by the character codes of -i and -h.
    default:
      return 0;
  }
}

}  // namespace ipwright_cmd
