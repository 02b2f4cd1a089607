/*
 * Composes and takes apart the semicolon-separated texts of the network configuration exchange.
 * Requests go from the three request formatters to parseRequest. Answers go from the reply
 * formatters to parseDiscoveryReply, confirmedSetting and firmwareVersionFromReply, with
 * settingsReplyField giving the field number that confirmedSetting needs. The answers are cut by
 * split_string, while parseRequest looks for its delimiters itself. No state is kept between
 * calls, and text that cannot be read gives an empty optional, not an exception.
 */
#include "pavex/protocol/netconfig_codec.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ipwright {
namespace {

constexpr std::size_t kCommandDigits = 8;

// The command must have eight digits: a shorter number would be padded with leading blanks, which
// parseRequest refuses.
std::string formatCommand(long command) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%8ld", command);
  return digits;
}

// std::isdigit is undefined for negative values, and a plain char above 127 may be one; the cast
// prevents that.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::vector<std::string> split_string(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> fields;
  if (text.empty() || delimiter.empty()) return fields;
  std::size_t position = 0;
  // For "a;;b;" position runs 0, 2, 3, 5 and the fields are "a", "" and "b". 5 is the size of the
  // text, so the loop ends without an empty last field.
  while (position < text.size()) {
    const std::size_t found = text.find(delimiter, position);
    if (found == std::string::npos) {
      fields.push_back(text.substr(position));
      break;
    }
    fields.push_back(text.substr(position, found - position));
    position = found + delimiter.size();
  }
  return fields;
}

long parseLeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    // Asked before multiplying, because signed overflow is undefined. With a 32-bit long,
    // 214748364 may be followed by 7 but not by 8: (2147483647 - 8) / 10 is 214748363.
    if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

std::string formatDiscoveryRequest() { return formatCommand(CMD_DISCOVER); }

std::string formatGetRequest(long command, const std::string& mac) {
  return formatCommand(command) + kFieldDelimiter + mac;
}

std::string formatSetRequest(long command, const std::string& mac, const std::string& value) {
  // An empty value leaves the text ending in a delimiter, which parseRequest reads as a value that
  // is present but empty.
  return formatCommand(command) + kFieldDelimiter + mac + kFieldDelimiter + value;
}

std::optional<NetconfigRequest> parseRequest(std::string_view text) {
  if (text.size() < kCommandDigits) return std::nullopt;
  // Testing each character first keeps out the blanks and signs that parseLeadingInteger would
  // accept.
  for (std::size_t i = 0; i < kCommandDigits; ++i) {
    if (!isDigit(text[i])) return std::nullopt;
  }
  NetconfigRequest request;
  request.command = parseLeadingInteger(text.substr(0, kCommandDigits));
  if (text.size() == kCommandDigits) return request;
  if (text[kCommandDigits] != kFieldDelimiter[0]) return std::nullopt;
  const std::string_view rest = text.substr(kCommandDigits + 1);
  const std::size_t macEnd = rest.find(kFieldDelimiter[0]);
  // Without a second delimiter macEnd is npos, and substr then takes the whole rest as the MAC.
  request.mac = std::string(rest.substr(0, macEnd));
  if (macEnd != std::string_view::npos) {
    request.hasValue = true;
    // Everything after the second delimiter belongs to the value, further semicolons included.
    request.value = std::string(rest.substr(macEnd + 1));
  }
  return request;
}

std::string formatDiscoveryReply(const DiscoveryReply& reply) {
  std::string text = reply.mac + kFieldDelimiter + reply.ip;
  if (reply.type) text += kFieldDelimiter + *reply.type;
  return text;
}

bool isMacText(std::string_view text) {
  constexpr std::size_t kMacLength = 17;
  if (text.size() != kMacLength) return false;
  // The length check above makes this index valid. The first separator sets the one the others
  // must match, so a mix of ":" and "-" is refused.
  const char separator = text[2];
  if (separator != ':' && separator != '-') return false;
  for (std::size_t i = 0; i < kMacLength; ++i) {
    // True for positions 2, 5, 8, 11 and 14.
    const bool separatorPlace = i % 3 == 2;
    if (separatorPlace ? text[i] != separator
                       : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
      return false;
    }
  }
  return true;
}

// Does not check that the text is a MAC: any text comes back with these changes, " 00-1A" as
// "00:1a".
std::string canonicalMac(std::string_view text) {
  std::string mac;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isspace(byte) != 0) continue;
    mac += c == '-' ? ':' : static_cast<char>(std::tolower(byte));
  }
  return mac;
}

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
  unsigned char bytes[4] = {};
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t digits = 0;
    unsigned value = 0;
    // Reads up to four digits, one more than a part may have: enough to notice that it is too
    // long, while value stays at 9999 or less.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0 &&
           digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    // Leading zeros are allowed and do not mean octal: "010" is 10.
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    bytes[parts] = static_cast<unsigned char>(value);
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // Anything after the fourth number, even a blank or a dot, makes the text invalid.
  if (i != text.size()) return std::nullopt;
  std::uint32_t networkOrder = 0;  // the bytes in wire order, whatever the host's order
  std::memcpy(&networkOrder, bytes, sizeof networkOrder);
  return networkOrder;
}

std::optional<DiscoveryReply> parseDiscoveryReply(const std::string& text) {
  const std::vector<std::string> fields = split_string(text, kFieldDelimiter);
  // A late answer to another request ("192.168.4.50;255.255.255.0") is no camera.
  if (fields.size() < 2) return std::nullopt;
  // White space around the MAC is kept as received; the tables compare canonical forms.
  const std::size_t first = fields[0].find_first_not_of(" \t\r\n\v\f");
  const std::size_t last = fields[0].find_last_not_of(" \t\r\n\v\f");
  if (first == std::string::npos || !isMacText(fields[0].substr(first, last - first + 1))) {
    return std::nullopt;
  }
  // Fields after the third are ignored.
  DiscoveryReply reply{fields[0], fields[1], std::nullopt};
  if (fields.size() >= 3) reply.type = fields[2];
  return reply;
}

std::string formatSettingsReply(const std::string& ip, const std::string& netmask,
                                const std::string& gateway) {
  return ip + kFieldDelimiter + netmask + kFieldDelimiter + gateway;
}

std::size_t settingsReplyField(long command) {
  switch (command) {
    case CMD_SET_NETMASK:
      return 1;
    case CMD_SET_GATEWAY:
      return 2;
    default:  // set IP, DHCP and type: the first field
      return 0;
  }
}

std::optional<std::string> confirmedSetting(const std::string& reply, std::size_t field) {
  const std::vector<std::string> fields = split_string(reply, kFieldDelimiter);
  if (field >= fields.size()) return std::nullopt;
  return fields[field];
}

std::optional<std::string> firmwareVersionFromReply(const std::string& reply,
                                                    const std::string& mac) {
  const std::vector<std::string> fields = split_string(reply, kFieldDelimiter);
  if (fields.empty()) return std::nullopt;
  // The comparison is exact, letter case included; a first field that differs makes the whole
  // reply the version.
  if (fields[0] != mac) return reply;
  if (fields.size() < 2 || fields[1].empty()) return std::nullopt;
  return fields[1];
}

std::string formatFirmwareReply(const std::string& mac, const std::string& version) {
  return mac + kFieldDelimiter + version;
}

StaticIpCheck checkStaticIp(const std::string& address) {
  StaticIpCheck check;
  // The parts are handed back for a refused address as well.
  check.parts = split_string(address, ".");
  if (check.parts.size() != 4) {
    check.result = kStaticIpNotFourParts;
    return check;
  }
  const long host = parseLeadingInteger(check.parts[3]);
  const bool valid = check.parts[0] == "192" && check.parts[1] == "168" && host >= 2 && host <= 254;
  check.result = valid ? 0 : kStaticIpOutOfRange;
  return check;
}

}  // namespace ipwright
