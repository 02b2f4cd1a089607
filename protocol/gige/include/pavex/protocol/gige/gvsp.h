// GVSP, the GigE Vision stream protocol: one block (a frame) is a leader packet, payload
// packets of the negotiated size and a trailer; each packet starts with an 8-byte header of
// status, block id, packet format and packet id. All fields big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pavex::protocol::gige {

inline constexpr std::size_t kGvspHeaderSize = 8;
// What the packet size register counts beyond the GVSP packet: IPv4 and UDP headers.
inline constexpr std::size_t kIpUdpHeaderSize = 28;

enum class PacketFormat : std::uint8_t { kLeader = 1, kTrailer = 2, kPayload = 3 };
inline constexpr std::uint16_t kPayloadTypeImage = 0x0001;

// Pixel formats (the GenICam pixel format naming convention's values).
inline constexpr std::uint32_t kPixelMono8 = 0x01080001;
inline constexpr std::uint32_t kPixelRgb8 = 0x02180014;
inline constexpr std::uint32_t kPixelCoord3DC32f = 0x012000BF;

struct GvspHeader {
  std::uint16_t status = 0;
  std::uint16_t blockId = 0;
  PacketFormat format = PacketFormat::kPayload;
  std::uint32_t packetId = 0;  // 24 bits
};

struct ImageLeader {
  std::uint64_t timestamp = 0;
  std::uint32_t pixelFormat = 0;
  std::uint32_t width = 0, height = 0;
};

// Appends the header of one packet to `out`.
void appendGvspHeader(std::vector<std::uint8_t>& out, const GvspHeader& header);
std::vector<std::uint8_t> encodeImageLeader(std::uint16_t blockId, const ImageLeader& leader);
std::vector<std::uint8_t> encodeImageTrailer(std::uint16_t blockId, std::uint32_t packetId,
                                             std::uint32_t height);
std::optional<GvspHeader> decodeGvspHeader(const std::uint8_t* packet, std::size_t size);
std::optional<ImageLeader> decodeImageLeader(const std::uint8_t* packet, std::size_t size);

// The payload bytes one data packet carries at `packetSize` (the register's value); 0 when the
// size leaves no room.
std::size_t payloadBytesPerPacket(std::uint32_t packetSize);

}  // namespace pavex::protocol::gige
