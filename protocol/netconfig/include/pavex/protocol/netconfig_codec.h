// The texts of the network configuration protocol: what the host sends, what a camera answers
// and how each side reads the other. Pure functions over strings, no sockets, no logging, so
// the library and the emulated camera share one definition of the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipwright {

// Command codes; every one has exactly eight decimal digits on the wire.
inline constexpr long CMD_GET_ADDRESS = 13000001;
inline constexpr long CMD_GET_IP = 13000002;
inline constexpr long CMD_GET_NETMASK = 13000003;
inline constexpr long CMD_GET_GATEWAY = 13000004;
inline constexpr long CMD_SET_IP = 13000006;
inline constexpr long CMD_SET_NETMASK = 13000007;
inline constexpr long CMD_SET_GATEWAY = 13000008;
inline constexpr long CMD_DISCOVER = 13000010;
inline constexpr long CMD_SET_AUTO = 13000011;
inline constexpr long CMD_GET_TYPE = 13000012;
inline constexpr long CMD_SET_TYPE = 13000013;
inline constexpr long CMD_GET_FIRMWARE_VERSION = 13000050;

// Field separator of requests and replies.
inline constexpr char kFieldDelimiter[] = ";";

// A reply is stored in a buffer of this many bytes plus a terminating NUL; a longer datagram
// does not fit and counts as no reply.
inline constexpr std::size_t kMaxReplyBytes = 255;

// Results of the static-IP check of a set-IP request.
inline constexpr int kStaticIpNotFourParts = -1000;
inline constexpr int kStaticIpOutOfRange = -1001;
// Results of the checks of a safe address change (ChangeCameraIp).
inline constexpr int kStaticIpNetworkOrBroadcast = -1002;  // of the camera's netmask
inline constexpr int kStaticIpGatewayOutside = -1003;      // its gateway is outside the subnet
inline constexpr int kStaticIpInUse = -1004;               // another camera answers at it
inline constexpr int kStaticIpNotConfirmed = -1005;        // set, but not found at the new address
inline constexpr int kStaticIpBadNetmask = -1006;          // the new netmask is no netmask

// Splits at every occurrence of the delimiter. Two delimiters in a row give an empty field;
// a trailing delimiter gives no empty last field; an empty text or delimiter gives no field.
std::vector<std::string> split_string(const std::string& text, const std::string& delimiter);

// The classic leading-integer reading: optional blanks, an optional sign, then decimal digits
// up to the first other character; 0 when there are no digits. Saturates instead of
// overflowing.
long parseLeadingInteger(std::string_view text);

// "13000010": the discovery request, the eight digits alone.
std::string formatDiscoveryRequest();
// "code;MAC" for the get and firmware requests.
std::string formatGetRequest(long command, const std::string& mac);
// "code;MAC;value" for the set requests (the value may be empty).
std::string formatSetRequest(long command, const std::string& mac, const std::string& value);

// A request as the camera reads it.
struct NetconfigRequest {
  long command = 0;
  std::string mac;  // empty for discovery
  std::string value;
  bool hasValue = false;  // a third field was present (possibly empty)
};
// Returns nothing for a text that is not eight digits optionally followed by ";MAC[;value]".
std::optional<NetconfigRequest> parseRequest(std::string_view text);

// A camera's discovery reply: "MAC;IP" or "MAC;IP;type".
struct DiscoveryReply {
  std::string mac;
  std::string ip;
  std::optional<std::string> type;  // absent for a two-field reply
};
std::string formatDiscoveryReply(const DiscoveryReply& reply);
// Returns nothing for a reply with fewer than two fields or whose first field is no MAC
// (white space around it aside; the MAC is kept as received).
std::optional<DiscoveryReply> parseDiscoveryReply(const std::string& text);

// Six pairs of hexadecimal digits separated by ":" or by "-" ("00:1a:2b:3c:4d:5e").
bool isMacText(std::string_view text);
// The MAC as the tables compare it: white space removed, hexadecimal digits in lower case,
// "-" as ":". Two texts name the same camera when their canonical forms are equal.
std::string canonicalMac(std::string_view text);

// Dotted IPv4 text in network byte order; nothing unless four decimal numbers 0 to 255.
std::optional<std::uint32_t> parseIpv4(std::string_view text);

// The reply to a set request: "IP;netmask;gateway".
std::string formatSettingsReply(const std::string& ip, const std::string& netmask,
                                const std::string& gateway);

// Which field of a set reply holds the confirmed value of each set command.
std::size_t settingsReplyField(long command);

// Field `field` of a set reply, or nothing when the reply has fewer fields.
std::optional<std::string> confirmedSetting(const std::string& reply, std::size_t field);

// The firmware reply is "MAC;version" or the version alone. A reply whose first field is the
// MAC asked for gives its second field; any other reply is taken whole. Nothing when the reply
// is empty or names the MAC without a version.
std::optional<std::string> firmwareVersionFromReply(const std::string& reply,
                                                    const std::string& mac);
// "MAC;version", what a camera answers.
std::string formatFirmwareReply(const std::string& mac, const std::string& version);

// The check a new static IP must pass before it is sent: four parts separated by ".", the
// first "192", the second "168", the fourth from 2 to 254 (the third is not checked).
struct StaticIpCheck {
  int result = 0;  // 0, kStaticIpNotFourParts or kStaticIpOutOfRange
  std::vector<std::string> parts;
};
StaticIpCheck checkStaticIp(const std::string& address);

}  // namespace ipwright
