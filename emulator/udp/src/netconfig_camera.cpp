/*
 * Turns a textual camera description into settings and answers configuration requests from them,
 * as plain text in and text out. parseCameraDescription fills the description a NetconfigCamera is
 * built with; answer() then decodes each request, decides whether this camera is meant and formats
 * the reply. Set commands change the stored settings, so replies depend on the requests before
 * them. The route, device, ports and delay are only stored here and have no influence on the text
 * of an answer.
 */
#include "pavex/emulator/netconfig_camera.h"

#include <cstdlib>

#include "pavex/protocol/netconfig_codec.h"

namespace pavex::emulator {
namespace {

// The whole text must be the number: for "80a" strtol stops at the 'a' and the port is refused. A
// number too large for long is clamped by strtol to its limit and so fails the range check. The
// output is written only on success.
bool parsePort(const std::string& text, std::uint16_t& port) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool parsePortPair(const std::string& text, std::uint16_t& clientPort, std::uint16_t& serverPort) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  // Both halves go into locals first, so a bad second port leaves the caller's pair untouched. The
  // split is at the first colon, so "1:2:3" fails on its second half "2:3".
  std::uint16_t client = 0;
  std::uint16_t server = 0;
  if (!parsePort(text.substr(0, colon), client) || !parsePort(text.substr(colon + 1), server)) {
    return false;
  }
  clientPort = client;
  serverPort = server;
  return true;
}

bool parseCameraDescription(const std::string& text, NetconfigCameraDescription& description,
                            std::string& error) {
  std::size_t start = 0;
  // The last item sets start to size + 1, which ends the loop. Empty items are skipped, so an
  // empty text, a doubled comma and a trailing comma are all accepted.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    // Only the first '=' separates, so a value may contain more of them. A comma cannot be part of
    // a value, because the text was already split there.
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) {
      error = "expected key=value, got '" + item + "'";
      return false;
    }
    const std::string key = item.substr(0, equals);
    const std::string value = item.substr(equals + 1);
    NetconfigSettings& settings = description.settings;
    // Items are applied as they are read: a repeated key overrides the earlier one, and after a
    // failure the items before the bad one have already taken effect. Checks on a value are part
    // of the branch conditions, so a known key with a bad value falls through to the error at the
    // end.
    if (key == "mac") {
      settings.mac = value;
    } else if (key == "ip") {
      settings.ip = value;
    } else if (key == "mask") {
      settings.netmask = value;
    } else if (key == "gw") {
      settings.gateway = value;
    } else if (key == "dhcp" && (value == "0" || value == "1")) {
      settings.dhcp = value == "1";
    } else if (key == "type") {
      settings.type = value;
    } else if (key == "fw") {
      settings.firmware = value;
    } else if (key == "reply" && (value == "unicast" || value == "broadcast")) {
      description.route = value == "unicast" ? ReplyRoute::Unicast : ReplyRoute::Broadcast;
    } else if (key == "device") {
      description.device = value;
    } else if (key == "ports" &&
               parsePortPair(value, description.clientPort, description.serverPort)) {
    } else if (key == "discovery") {
      description.discoveryReply = value;
    } else if (key == "answer") {
      description.answer = value;
    } else if (key == "delay" && !value.empty() && value.size() <= 6 &&
               value.find_first_not_of("0123456789") == std::string::npos) {
      // At most six digits reach this point, so the value is 999999 at the most and stoi can
      // neither overflow nor throw.
      description.answerDelayMs = std::stoi(value);
    } else if (key == "fwreply" && (value == "mac" || value == "plain")) {
      description.firmwareWithoutMac = value == "plain";
    } else {
      error = "unknown key or bad value '" + item + "'";
      return false;
    }
  }
  return true;
}

std::optional<std::string> NetconfigCamera::answer(std::string_view requestText) {
  const std::optional<ipwright::NetconfigRequest> request = ipwright::parseRequest(requestText);
  if (!request) return std::nullopt;
  NetconfigSettings& settings = description_.settings;
  // Discovery is handled before the MAC comparison because it is meant for every camera; all the
  // other commands are answered only by the one they name.
  if (request->command == ipwright::CMD_DISCOVER) {
    if (description_.discoveryReply) return description_.discoveryReply;
    return ipwright::formatDiscoveryReply({settings.mac, settings.ip, settings.type});
  }
  if (request->mac != settings.mac) return std::nullopt;
  // A fixed answer returns before the switch, so with it set requests no longer change the
  // settings.
  if (description_.answer) return description_.answer;

  // Holds settings by reference and formats when called, so the set commands below report the new
  // value as long as they assign first.
  const auto currentSettings = [&settings] {
    return ipwright::formatSettingsReply(settings.ip, settings.netmask, settings.gateway);
  };
  switch (request->command) {
    case ipwright::CMD_GET_ADDRESS:
      return currentSettings();
    case ipwright::CMD_GET_IP:
      return settings.ip;
    case ipwright::CMD_GET_NETMASK:
      return settings.netmask;
    case ipwright::CMD_GET_GATEWAY:
      return settings.gateway;
    case ipwright::CMD_GET_TYPE:
      return settings.type.value_or(std::string());
    case ipwright::CMD_GET_FIRMWARE_VERSION:
      if (description_.firmwareWithoutMac) return settings.firmware;
      return ipwright::formatFirmwareReply(settings.mac, settings.firmware);
    case ipwright::CMD_SET_IP:
      settings.ip = request->value;
      // An address set by hand ends the automatic mode that CMD_SET_AUTO turns on.
      settings.dhcp = false;
      return currentSettings();
    case ipwright::CMD_SET_NETMASK:
      settings.netmask = request->value;
      return currentSettings();
    case ipwright::CMD_SET_GATEWAY:
      settings.gateway = request->value;
      return currentSettings();
    case ipwright::CMD_SET_AUTO:
      // No DHCP server here: the camera keeps its address until a lease would replace it.
      settings.dhcp = true;
      return currentSettings();
    case ipwright::CMD_SET_TYPE:
      settings.type = request->value;
      return request->value;
    default:
      return std::nullopt;
  }
}

}  // namespace pavex::emulator
