// The network configuration operations on datagrams nobody vetted: discovery, a setting
// change, the firmware query and a setting query read replies from a scripted queue that
// stands in for the network (in_memory_udp.cpp), arriving on either local interface, for
// either local address or as broadcasts, too long for the buffer or with any bytes.
//
// Input layout: byte 0 picks the operation, byte 1 its command; then per datagram: a routing
// byte (modulo 3: arrives on interface 2, 3 or an unknown one; divided by 3, modulo 3: sent to
// 192.168.1.10, 10.0.0.10 or 255.255.255.255), a length byte and that many bytes.
#include <arpa/inet.h>
#include <easylogging++.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "in_memory_udp.h"
#include "ipwright/network.h"

namespace {

namespace in_memory = pavex::net::udp::in_memory;

constexpr long kSetCommands[] = {ipwright::CMD_SET_IP, ipwright::CMD_SET_NETMASK,
                                 ipwright::CMD_SET_GATEWAY};
constexpr long kGetCommands[] = {ipwright::CMD_GET_IP, ipwright::CMD_GET_NETMASK,
                                 ipwright::CMD_GET_GATEWAY, ipwright::CMD_GET_TYPE};
const char kMac[] = "AA:BB:CC:DD:EE:FF";
constexpr long kTimeoutMs = 20;

std::deque<in_memory::ScriptedDatagram> datagramsOf(const std::uint8_t* data, std::size_t size) {
  const unsigned interfaces[] = {in_memory::kFirstInterface, in_memory::kSecondInterface, 9};
  const std::uint32_t destinations[] = {inet_addr("192.168.1.10"), inet_addr("10.0.0.10"),
                                        inet_addr("255.255.255.255")};
  std::deque<in_memory::ScriptedDatagram> datagrams;
  std::size_t position = 0;
  while (size - position >= 2) {
    const std::uint8_t routing = data[position];
    const std::size_t length = std::min<std::size_t>(data[position + 1], size - position - 2);
    position += 2;
    in_memory::ScriptedDatagram datagram;
    datagram.bytes.assign(reinterpret_cast<const char*>(data + position), length);
    datagram.interfaceIndex = interfaces[routing % 3];
    datagram.destinationNet = destinations[(routing / 3) % 3];
    datagrams.push_back(std::move(datagram));
    position += length;
  }
  return datagrams;
}

bool unique(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return std::adjacent_find(texts.begin(), texts.end()) == texts.end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every operation logs; configured once, then silenced for speed.
  ipwright::configureLogging();
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  in_memory::setDatagrams(datagramsOf(data + 2, size - 2));
  const std::uint8_t argument = data[1];
  switch (data[0] % 5) {
    case 0: {
      std::vector<std::string> macs, ips, types, localIps;
      ipwright::GetCameraList(macs, ips, types, localIps);
      // One camera per MAC, each with its IP, type and the local address that heard it.
      if (ips.size() != macs.size() || types.size() != macs.size() ||
          localIps.size() != macs.size() || !unique(macs)) {
        __builtin_trap();
      }
      break;
    }
    case 1: {
      std::vector<std::string> macs, ips, types, localIps;
      std::vector<int> entries;
      ipwright::ListCameras(-1, macs, ips, types, entries, localIps);
      if (ips.size() != macs.size() || types.size() != macs.size() ||
          entries.size() != macs.size() || localIps.size() != macs.size()) {
        __builtin_trap();
      }
      break;
    }
    case 2: {
      std::string value = argument % 2 ? "192.168.1.30" : "255.255.255.0";
      ipwright::SetCameraNetwork(0, kSetCommands[argument % 3], kMac, value, kTimeoutMs);
      break;
    }
    case 3: {
      std::string version;
      if (ipwright::GetFirmwareVersion(0, ipwright::CMD_GET_FIRMWARE_VERSION, kMac, version,
                                       kTimeoutMs) == 0 &&
          version.empty()) {
        __builtin_trap();  // success always brings a version
      }
      break;
    }
    default: {
      std::string reply;
      ipwright::GetCameraNetwork(0, kGetCommands[argument % 4], kMac, reply, kTimeoutMs);
      break;
    }
  }
  ipwright::close_sockets();
  in_memory::setDatagrams({});
  return 0;
}
