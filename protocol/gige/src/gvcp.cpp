/*
 * Converts GVCP control messages between structs and big-endian packet bytes. The byte helpers at
 * the top assemble values with shifts, so host byte order never matters, and the GVSP coder uses
 * them too. Encoders build a new vector: header fields in wire order, then the payload. Decoders
 * of headers and resend requests check the size before reading and return nullopt when it is too
 * small, while the discovery decoder relies on its caller for that. No state is kept between
 * calls.
 */
#include "pavex/protocol/gige/gvcp.h"

#include <algorithm>
#include <cstring>

namespace pavex::protocol::gige {

std::uint16_t readU16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

std::uint32_t readU32(const std::uint8_t* at) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         std::uint32_t{at[3]};
}

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  appendU16(out, static_cast<std::uint16_t>(value >> 16));
  appendU16(out, static_cast<std::uint16_t>(value));
}

void writeU32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t toNetworkOrder(std::uint32_t address) {
  std::uint8_t bytes[4];
  writeU32(bytes, address);
  std::uint32_t addressNet;
  std::memcpy(&addressNet, bytes, sizeof addressNet);
  return addressNet;
}

std::uint32_t fromNetworkOrder(std::uint32_t addressNet) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &addressNet, sizeof bytes);
  return readU32(bytes);
}

std::optional<CommandHeader> decodeCommandHeader(const std::uint8_t* packet, std::size_t size) {
  // The size test comes first, so the key byte of an empty packet is never read.
  if (size < kHeaderSize || packet[0] != kCommandKey) return std::nullopt;
  CommandHeader header;
  header.flags = packet[1];
  header.command = readU16(packet + 2);
  // This is the length the sender announced. It is not compared with `size` here, so a caller must
  // do that before reading the payload by it.
  header.length = readU16(packet + 4);
  header.requestId = readU16(packet + 6);
  return header;
}

std::vector<std::uint8_t> encodeCommand(const CommandHeader& header,
                                        const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out{kCommandKey, header.flags};
  appendU16(out, header.command);
  // The length field has 16 bits and counts the payload without the header, so a payload must stay
  // within 65535 bytes.
  appendU16(out, static_cast<std::uint16_t>(payload.size()));
  appendU16(out, header.requestId);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<AcknowledgeHeader> decodeAcknowledgeHeader(const std::uint8_t* packet,
                                                         std::size_t size) {
  if (size < kHeaderSize) return std::nullopt;
  AcknowledgeHeader header;
  // An acknowledge has no key byte to test; it opens with the status. The cast accepts unlisted
  // codes, so the result may match no enumerator.
  header.status = static_cast<Status>(readU16(packet));
  header.acknowledge = readU16(packet + 2);
  header.length = readU16(packet + 4);
  header.acknowledgeId = readU16(packet + 6);
  return header;
}

std::vector<std::uint8_t> encodeAcknowledge(Status status, std::uint16_t acknowledge,
                                            std::uint16_t acknowledgeId,
                                            const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + payload.size());
  appendU16(out, static_cast<std::uint16_t>(status));
  appendU16(out, acknowledge);
  appendU16(out, static_cast<std::uint16_t>(payload.size()));
  appendU16(out, acknowledgeId);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void putText(std::uint8_t* field, std::size_t fieldSize, const std::string& text) {
  std::memset(field, 0, fieldSize);
  // Copies at most fieldSize - 1 bytes over the zeroed field, so a terminating zero always
  // remains: a 16-byte field keeps 15 characters. `fieldSize` must be at least 1, or the
  // subtraction wraps.
  std::memcpy(field, text.data(), std::min(text.size(), fieldSize - 1));
}

std::string getText(const std::uint8_t* field, std::size_t fieldSize) {
  // Stops at the first zero or at the field's end, so a field filled to its last byte without a
  // terminator is still read within bounds.
  const auto* end = std::find(field, field + fieldSize, std::uint8_t{0});
  return std::string(field, end);
}

std::vector<std::uint8_t> encodeDiscoveryPayload(const DiscoveryInfo& info) {
  // Starting from zeros matters: the gaps between the fields, such as 0x18 to 0x23, are never
  // written and go out as zeros.
  std::vector<std::uint8_t> out(kDiscoveryPayloadSize, 0);
  std::uint8_t* p = out.data();
  p[0] = static_cast<std::uint8_t>(info.versionMajor >> 8);
  p[1] = static_cast<std::uint8_t>(info.versionMajor);
  p[2] = static_cast<std::uint8_t>(info.versionMinor >> 8);
  p[3] = static_cast<std::uint8_t>(info.versionMinor);
  writeU32(p + 0x04, info.deviceMode);
  std::copy(info.mac.begin(), info.mac.end(), p + 0x0A);
  writeU32(p + 0x10, info.ipConfigOptions);
  writeU32(p + 0x14, info.ipConfigCurrent);
  writeU32(p + 0x24, info.ip);
  writeU32(p + 0x34, info.subnetMask);
  writeU32(p + 0x44, info.gateway);
  putText(p + 0x48, 32, info.manufacturer);
  putText(p + 0x68, 32, info.model);
  putText(p + 0x88, 32, info.deviceVersion);
  putText(p + 0xA8, 48, info.manufacturerInfo);
  putText(p + 0xD8, 16, info.serialNumber);
  putText(p + 0xE8, 16, info.userName);
  return out;
}

// Reads the same offsets as encodeDiscoveryPayload. No size is passed, so the caller must provide
// at least 248 bytes, the end of the last field (0xE8 + 16).
DiscoveryInfo decodeDiscoveryPayload(const std::uint8_t* p) {
  DiscoveryInfo info;
  info.versionMajor = readU16(p);
  info.versionMinor = readU16(p + 2);
  info.deviceMode = readU32(p + 0x04);
  std::copy(p + 0x0A, p + 0x10, info.mac.begin());
  info.ipConfigOptions = readU32(p + 0x10);
  info.ipConfigCurrent = readU32(p + 0x14);
  info.ip = readU32(p + 0x24);
  info.subnetMask = readU32(p + 0x34);
  info.gateway = readU32(p + 0x44);
  info.manufacturer = getText(p + 0x48, 32);
  info.model = getText(p + 0x68, 32);
  info.deviceVersion = getText(p + 0x88, 32);
  info.manufacturerInfo = getText(p + 0xA8, 48);
  info.serialNumber = getText(p + 0xD8, 16);
  info.userName = getText(p + 0xE8, 16);
  return info;
}

std::optional<ResendRequest> decodeResendRequest(const std::uint8_t* payload, std::size_t size,
                                                 std::uint8_t commandFlags) {
  ResendRequest request;
  // The command's flag selects the layout. With extended ids the 16-bit block id slot at offset 2
  // is skipped, and the 64-bit id follows the packet range, high word first.
  if ((commandFlags & kFlagExtendedIds) != 0) {
    if (size < 20) return std::nullopt;
    request.streamChannel = readU16(payload);
    request.extendedIds = true;
    request.firstPacket = readU32(payload + 4);
    request.lastPacket = readU32(payload + 8);
    request.blockId = std::uint64_t{readU32(payload + 12)} << 32 | readU32(payload + 16);
    return request;
  }
  if (size < 12) return std::nullopt;
  request.streamChannel = readU16(payload);
  request.blockId = readU16(payload + 2);
  // Packet ids have 24 bits in this layout, so the top byte is masked off: 0xFF000010 reads as
  // packet 16.
  request.firstPacket = readU32(payload + 4) & 0x00FFFFFF;
  request.lastPacket = readU32(payload + 8) & 0x00FFFFFF;
  return request;
}

}  // namespace pavex::protocol::gige
