// GVSP, the GigE Vision stream protocol: one block (a frame) is a leader packet, data packets
// of the negotiated size and a trailer. Each packet starts with a header of status, block id,
// packet format and packet id: 8 bytes with a 16-bit block id and 24-bit packet ids, or 20
// bytes with extended ids (64-bit block id, 32-bit packet ids). All fields big-endian.
//
// A multi-part block carries several images (parts) one after the other: its leader lists
// every part (data type, pixel format, size, geometry, component id) and each data packet says
// which part it belongs to and where its bytes lie in the block's payload. Multi-part blocks
// travel with extended ids, whose header has room for the leader's part count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pavex::protocol::gige {

inline constexpr std::size_t kGvspHeaderSize = 8;
inline constexpr std::size_t kGvspExtendedHeaderSize = 20;
// What the packet size register counts beyond the GVSP packet: IPv4 and UDP headers.
inline constexpr std::size_t kIpUdpHeaderSize = 28;
// Before the bytes of a multi-part data packet: part index, zone, 48-bit offset.
inline constexpr std::size_t kMultiPartDataPrefixSize = 8;
// One part's entry in a multi-part leader.
inline constexpr std::size_t kPartInfoSize = 48;

enum class PacketFormat : std::uint8_t {
  kLeader = 1,
  kTrailer = 2,
  kPayload = 3,
  kMultiPart = 7,  // a data packet of a multi-part block
};
inline constexpr std::uint16_t kPayloadTypeImage = 0x0001;
inline constexpr std::uint16_t kPayloadTypeMultiPart = 0x000A;

// Pixel formats (the GenICam pixel format naming convention's values).
inline constexpr std::uint32_t kPixelMono8 = 0x01080001;
inline constexpr std::uint32_t kPixelRgb8 = 0x02180014;
inline constexpr std::uint32_t kPixelCoord3DC32f = 0x012000BF;

// What a part holds.
enum class PartDataType : std::uint16_t { kImage2D = 0x0001, kImage3D = 0x0005 };

struct GvspHeader {
  std::uint16_t status = 0;
  bool extendedIds = false;
  std::uint64_t blockId = 0;  // 16 bits without extended ids
  PacketFormat format = PacketFormat::kPayload;
  std::uint32_t packetId = 0;  // 24 bits without extended ids
  std::uint8_t partCount = 0;  // a multi-part leader's, with extended ids only
};

struct ImageLeader {
  std::uint64_t timestamp = 0;
  std::uint32_t pixelFormat = 0;
  std::uint32_t width = 0, height = 0;
};

struct PartInfo {
  PartDataType dataType = PartDataType::kImage2D;
  std::uint64_t size = 0;  // bytes, 48 bits
  std::uint32_t pixelFormat = 0;
  std::uint8_t sourceId = 0;
  std::uint16_t componentId = 0;  // which component of the source the part holds
  std::uint16_t regionId = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t offsetX = 0, offsetY = 0;
  std::uint16_t paddingX = 0, paddingY = 0;
  bool operator==(const PartInfo& other) const;
};

struct MultiPartLeader {
  std::uint64_t timestamp = 0;
  std::vector<PartInfo> parts;  // at most kMaxParts
};
inline constexpr std::size_t kMaxParts = 255;

// A multi-part data packet as received: which part, where in the block's payload, the bytes.
struct MultiPartData {
  GvspHeader header;
  std::uint8_t partIndex = 0;
  std::uint64_t offset = 0;  // of the first byte, from the start of the block's payload
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Appends the header of one packet to `out`.
void appendGvspHeader(std::vector<std::uint8_t>& out, const GvspHeader& header);
std::vector<std::uint8_t> encodeImageLeader(std::uint16_t blockId, const ImageLeader& leader);
std::vector<std::uint8_t> encodeImageTrailer(std::uint16_t blockId, std::uint32_t packetId,
                                             std::uint32_t height);
std::optional<GvspHeader> decodeGvspHeader(const std::uint8_t* packet, std::size_t size);
std::optional<ImageLeader> decodeImageLeader(const std::uint8_t* packet, std::size_t size);

// Multi-part blocks, always with extended ids; the leader is packet 0.
std::vector<std::uint8_t> encodeMultiPartLeader(std::uint64_t blockId,
                                                const MultiPartLeader& leader);
// Replaces `out` with the header of a data packet of part `partIndex` whose bytes lie at
// `offset` in the block's payload; the bytes follow it in the packet.
void encodeMultiPartDataHeader(std::vector<std::uint8_t>& out, std::uint64_t blockId,
                               std::uint32_t packetId, std::uint8_t partIndex,
                               std::uint64_t offset);
// Replaces `out` with a data packet carrying `size` bytes of part `partIndex` that lie at
// `offset` in the block's payload.
void encodeMultiPartData(std::vector<std::uint8_t>& out, std::uint64_t blockId,
                         std::uint32_t packetId, std::uint8_t partIndex, std::uint64_t offset,
                         const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> encodeMultiPartTrailer(std::uint64_t blockId, std::uint32_t packetId);
std::optional<MultiPartLeader> decodeMultiPartLeader(const std::uint8_t* packet, std::size_t size);
std::optional<MultiPartData> decodeMultiPartData(const std::uint8_t* packet, std::size_t size);

// The payload bytes one data packet carries at `packetSize` (the register's value); 0 when the
// size leaves no room.
std::size_t payloadBytesPerPacket(std::uint32_t packetSize);
std::size_t multiPartBytesPerPacket(std::uint32_t packetSize);

}  // namespace pavex::protocol::gige
