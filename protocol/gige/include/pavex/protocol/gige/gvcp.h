// GVCP, the GigE Vision control protocol on UDP port 3956: command and acknowledge headers,
// their codes, and the payloads of the commands a device answers. All fields big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pavex::protocol::gige {

inline constexpr std::uint16_t kGvcpPort = 3956;
inline constexpr std::uint8_t kCommandKey = 0x42;
inline constexpr std::size_t kHeaderSize = 8;
// The most data one READMEM or WRITEMEM carries, and so the largest acknowledge we send.
inline constexpr std::size_t kMaxMemoryData = 536;
inline constexpr std::size_t kMaxPacket = 576;
// The largest payload of a command: a packet of 576 bytes less the IP, UDP and GVCP headers.
inline constexpr std::size_t kMaxPayload = 540;

// Command flags (second byte of a command).
inline constexpr std::uint8_t kFlagAcknowledge = 0x01;
inline constexpr std::uint8_t kFlagAllowBroadcastAck = 0x10;  // on DISCOVERY
inline constexpr std::uint8_t kFlagExtendedIds = 0x10;        // on PACKETRESEND

enum class Command : std::uint16_t {
  kDiscovery = 0x0002,
  kForceIp = 0x0004,
  kPacketResend = 0x0040,
  kReadReg = 0x0080,
  kWriteReg = 0x0082,
  kReadMem = 0x0084,
  kWriteMem = 0x0086,
  kEvent = 0x00C0,
  kAction = 0x0100,
};
// Each acknowledge code is its command's code plus one.
inline std::uint16_t acknowledgeOf(std::uint16_t command) {
  return static_cast<std::uint16_t>(command + 1);
}

enum class Status : std::uint16_t {
  kSuccess = 0x0000,
  kNotImplemented = 0x8001,
  kInvalidParameter = 0x8002,
  kInvalidAddress = 0x8003,
  kWriteProtect = 0x8004,
  kBadAlignment = 0x8005,
  kAccessDenied = 0x8006,
  kBusy = 0x8007,
  kPacketUnavailable = 0x800C,
  kInvalidHeader = 0x800E,
  kError = 0x8FFF,
};

struct CommandHeader {
  std::uint8_t flags = 0;
  std::uint16_t command = 0;
  std::uint16_t length = 0;  // of the payload after the header
  std::uint16_t requestId = 0;
  bool wantsAcknowledge() const { return (flags & kFlagAcknowledge) != 0; }
};

// The header of a command, when `packet` starts with the command key and holds at least the
// header; the payload length is not checked here.
std::optional<CommandHeader> decodeCommandHeader(const std::uint8_t* packet, std::size_t size);
std::vector<std::uint8_t> encodeCommand(const CommandHeader& header,
                                        const std::vector<std::uint8_t>& payload);

struct AcknowledgeHeader {
  Status status = Status::kSuccess;
  std::uint16_t acknowledge = 0;
  std::uint16_t length = 0;
  std::uint16_t acknowledgeId = 0;
};
std::optional<AcknowledgeHeader> decodeAcknowledgeHeader(const std::uint8_t* packet,
                                                         std::size_t size);
std::vector<std::uint8_t> encodeAcknowledge(Status status, std::uint16_t acknowledge,
                                            std::uint16_t acknowledgeId,
                                            const std::vector<std::uint8_t>& payload);

// Big-endian fields.
std::uint16_t readU16(const std::uint8_t* at);
std::uint32_t readU32(const std::uint8_t* at);
void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value);
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value);
void writeU32(std::uint8_t* at, std::uint32_t value);
// An IPv4 address as a number (127.0.0.1 is 0x7F000001) and in network byte order.
std::uint32_t toNetworkOrder(std::uint32_t address);
std::uint32_t fromNetworkOrder(std::uint32_t addressNet);

// What a device tells in its DISCOVERY acknowledge (248 bytes of payload).
struct DiscoveryInfo {
  std::uint16_t versionMajor = 2, versionMinor = 0;
  std::uint32_t deviceMode = 0x80000000;  // big-endian registers, device class transmitter
  std::array<std::uint8_t, 6> mac{};
  std::uint32_t ipConfigOptions = 0x80000007, ipConfigCurrent = 0x80000005;
  std::uint32_t ip = 0, subnetMask = 0, gateway = 0;  // host order
  std::string manufacturer, model, deviceVersion, manufacturerInfo, serialNumber, userName;
};
inline constexpr std::size_t kDiscoveryPayloadSize = 248;
std::vector<std::uint8_t> encodeDiscoveryPayload(const DiscoveryInfo& info);
DiscoveryInfo decodeDiscoveryPayload(const std::uint8_t* payload);  // 248 bytes

// A text in a fixed-size field, cut to leave room for its terminating zero.
void putText(std::uint8_t* field, std::size_t fieldSize, const std::string& text);
std::string getText(const std::uint8_t* field, std::size_t fieldSize);

// PACKETRESEND: the packets first..last of a block of a stream channel. With extended ids (the
// command's kFlagExtendedIds) the block id has 64 bits and the packet ids 32, else 16 and 24.
struct ResendRequest {
  std::uint16_t streamChannel = 0;
  bool extendedIds = false;
  std::uint64_t blockId = 0;
  std::uint32_t firstPacket = 0, lastPacket = 0;
};
std::optional<ResendRequest> decodeResendRequest(const std::uint8_t* payload, std::size_t size,
                                                 std::uint8_t commandFlags);

}  // namespace pavex::protocol::gige
