// The bootstrap registers every GigE Vision device holds at fixed addresses.
#pragma once

#include <cstdint>

namespace pavex::protocol::gige::bootstrap {

inline constexpr std::uint32_t kVersion = 0x0000;
inline constexpr std::uint32_t kDeviceMode = 0x0004;
inline constexpr std::uint32_t kMacHigh = 0x0008;
inline constexpr std::uint32_t kMacLow = 0x000C;
inline constexpr std::uint32_t kInterfaceCapability = 0x0010;
inline constexpr std::uint32_t kInterfaceConfiguration = 0x0014;
inline constexpr std::uint32_t kCurrentIp = 0x0024;
inline constexpr std::uint32_t kCurrentSubnetMask = 0x0034;
inline constexpr std::uint32_t kCurrentGateway = 0x0044;
inline constexpr std::uint32_t kManufacturerName = 0x0048;  // 32 bytes
inline constexpr std::uint32_t kModelName = 0x0068;         // 32 bytes
inline constexpr std::uint32_t kDeviceVersion = 0x0088;     // 32 bytes
inline constexpr std::uint32_t kManufacturerInfo = 0x00A8;  // 48 bytes
inline constexpr std::uint32_t kSerialNumber = 0x00D8;      // 16 bytes
inline constexpr std::uint32_t kUserDefinedName = 0x00E8;   // 16 bytes
inline constexpr std::uint32_t kFirstUrl = 0x0200;          // 512 bytes
inline constexpr std::uint32_t kSecondUrl = 0x0400;         // 512 bytes
inline constexpr std::uint32_t kInterfaceCount = 0x0600;
inline constexpr std::uint32_t kMessageChannelCount = 0x0900;
inline constexpr std::uint32_t kStreamChannelCount = 0x0904;
inline constexpr std::uint32_t kActionSignalCount = 0x0908;
inline constexpr std::uint32_t kGvcpCapability = 0x0934;
inline constexpr std::uint32_t kHeartbeatTimeout = 0x0938;  // milliseconds
inline constexpr std::uint32_t kTimestampFrequencyHigh = 0x093C;
inline constexpr std::uint32_t kTimestampFrequencyLow = 0x0940;
inline constexpr std::uint32_t kTimestampControl = 0x0944;  // bit 0 reset, bit 1 latch
inline constexpr std::uint32_t kTimestampValueHigh = 0x0948;
inline constexpr std::uint32_t kTimestampValueLow = 0x094C;
inline constexpr std::uint32_t kDiscoveryAckDelay = 0x0950;
inline constexpr std::uint32_t kGvcpConfiguration = 0x0954;
inline constexpr std::uint32_t kControlChannelPrivilege = 0x0A00;
inline constexpr std::uint32_t kMessageChannelPort = 0x0B00;
inline constexpr std::uint32_t kMessageChannelDestination = 0x0B10;
inline constexpr std::uint32_t kStreamChannelPort = 0x0D00;        // host port in bits 0-15
inline constexpr std::uint32_t kStreamChannelPacketSize = 0x0D04;  // size in bits 0-15
inline constexpr std::uint32_t kStreamChannelPacketDelay = 0x0D08;
inline constexpr std::uint32_t kStreamChannelDestination = 0x0D18;
inline constexpr std::uint32_t kStreamChannelSourcePort = 0x0D1C;
inline constexpr std::uint32_t kStreamChannelCapability = 0x0D20;
inline constexpr std::uint32_t kStreamChannelConfiguration = 0x0D24;

// The end of the bootstrap area; the device's own registers and its XML lie above.
inline constexpr std::uint32_t kBootstrapSize = 0x10000;

// Control channel privilege bits.
inline constexpr std::uint32_t kExclusiveAccess = 1u << 0;
inline constexpr std::uint32_t kControlAccess = 1u << 1;
inline constexpr std::uint32_t kSwitchoverEnable = 1u << 2;

// Stream channel packet size register: bit 31 asks for one test packet, bit 30 "do not
// fragment"; the size (IP and UDP headers included) in the low 16 bits.
inline constexpr std::uint32_t kFireTestPacket = 1u << 31;
inline constexpr std::uint32_t kDoNotFragment = 1u << 30;

// Stream channel capability and configuration registers: multi-part blocks supported, and
// enabled by the client (the same bit, counted from the least significant one).
inline constexpr int kMultiPartBit = 6;
inline constexpr std::uint32_t kMultiPart = 1u << kMultiPartBit;

}  // namespace pavex::protocol::gige::bootstrap
