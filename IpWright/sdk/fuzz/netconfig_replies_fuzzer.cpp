// The texts cameras answer on the network configuration protocol, read the way the library
// reads them: discovery replies, set replies, firmware replies, and (the camera's side)
// requests. A datagram is at most kMaxReplyBytes and may hold any byte, NUL included.
//
// Input layout: byte 0 is the length of the MAC asked for (modulo 32), taken from the bytes
// after it; the rest is the datagram.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pavex/protocol/netconfig_codec.h"

namespace {

constexpr long kSetCommands[] = {ipwright::CMD_SET_IP, ipwright::CMD_SET_NETMASK,
                                 ipwright::CMD_SET_GATEWAY, ipwright::CMD_SET_AUTO,
                                 ipwright::CMD_SET_TYPE};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t macLength = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::string mac(reinterpret_cast<const char*>(data + 1), macLength);
  std::string reply(reinterpret_cast<const char*>(data + 1 + macLength), size - 1 - macLength);
  if (reply.size() > ipwright::kMaxReplyBytes) reply.resize(ipwright::kMaxReplyBytes);

  // A discovery reply read back from its own formatting is the same reply. An empty last
  // field formats as a trailing delimiter, which reads as no field: so an empty type counts
  // as no type, and a reply with an empty IP is not compared.
  const auto discovery = ipwright::parseDiscoveryReply(reply);
  if (discovery && !discovery->ip.empty()) {
    const auto again = ipwright::parseDiscoveryReply(ipwright::formatDiscoveryReply(*discovery));
    const std::string type = discovery->type.value_or("");
    if (!again || again->mac != discovery->mac || again->ip != discovery->ip ||
        again->type.value_or("") != type) {
      __builtin_trap();
    }
  }
  for (const long command : kSetCommands) {
    ipwright::confirmedSetting(reply, ipwright::settingsReplyField(command));
  }
  for (std::size_t field = 0; field < 4; ++field) ipwright::confirmedSetting(reply, field);
  if (const auto version = ipwright::firmwareVersionFromReply(reply, mac)) {
    if (version->empty()) __builtin_trap();  // an empty version is no version
  }
  ipwright::parseRequest(reply);
  ipwright::parseLeadingInteger(reply);
  ipwright::checkStaticIp(reply);
  ipwright::split_string(reply, mac);
  return 0;
}
