/*
 * Builds and parses the packets of a GVSP block. Encoders for leaders, data and trailers all start
 * with appendGvspHeader and then append their body; decoders start with decodeGvspHeader, which
 * finds the header layout, and then check format, size and, for leaders, payload type before
 * reading the body. Single-image blocks use the short header and multi-part blocks the extended
 * one, and the leader and data decoders reject the other kind. The last two functions tell a
 * sender how many payload bytes fit in one packet. Nothing is remembered between packets, so
 * matching data to its leader is up to the caller.
 */
#include "pavex/protocol/gige/gvsp.h"

#include <algorithm>

#include "pavex/protocol/gige/gvcp.h"

namespace pavex::protocol::gige {

namespace {

// Top bit of the byte that also carries the packet format, which leaves seven bits for the format.
constexpr std::uint32_t kExtendedIdFlag = 0x80000000;
constexpr std::size_t kLeaderFixedSize = 12;  // field info, payload type, timestamp

void appendU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  appendU32(out, static_cast<std::uint32_t>(value >> 32));
  appendU32(out, static_cast<std::uint32_t>(value));
}

std::uint64_t readU64(const std::uint8_t* at) {
  return std::uint64_t{readU32(at)} << 32 | readU32(at + 4);
}

void appendLeaderStart(std::vector<std::uint8_t>& out, std::uint16_t payloadType,
                       std::uint64_t timestamp) {
  appendU16(out, 0);  // field information
  appendU16(out, payloadType);
  appendU64(out, timestamp);
}

}  // namespace

// Compares every field, so a field added to PartInfo must be added here too, or parts differing
// only in it compare equal.
bool PartInfo::operator==(const PartInfo& other) const {
  return dataType == other.dataType && size == other.size && pixelFormat == other.pixelFormat &&
         sourceId == other.sourceId && componentId == other.componentId &&
         regionId == other.regionId && width == other.width && height == other.height &&
         offsetX == other.offsetX && offsetY == other.offsetY && paddingX == other.paddingX &&
         paddingY == other.paddingY;
}

void appendGvspHeader(std::vector<std::uint8_t>& out, const GvspHeader& header) {
  const std::uint32_t format = std::uint32_t{static_cast<std::uint8_t>(header.format)} << 24;
  appendU16(out, header.status);
  if (!header.extendedIds) {
    appendU16(out, static_cast<std::uint16_t>(header.blockId));
    // The mask keeps a large packet id from spilling into the format byte. Data packet 5 gives
    // 0x03000005; id 0x01000000 wraps to 0.
    appendU32(out, format | (header.packetId & 0x00FFFFFF));
    return;
  }
  appendU16(out, 0);  // flags
  // In the extended layout this word has the flag, the format and, in its low byte, the part
  // count; the packet id moves to the end of the header. A leader with 3 parts gives 0x81000003.
  appendU32(out, kExtendedIdFlag | format | header.partCount);
  appendU64(out, header.blockId);
  appendU32(out, header.packetId);
}

std::vector<std::uint8_t> encodeImageLeader(std::uint16_t blockId, const ImageLeader& leader) {
  std::vector<std::uint8_t> out;
  // The initializer is positional: status, extended ids, block id, format, packet id, part count.
  // Reordering GvspHeader's fields would change what every encoder here sends.
  appendGvspHeader(out, {0, false, blockId, PacketFormat::kLeader, 0, 0});
  appendLeaderStart(out, kPayloadTypeImage, leader.timestamp);
  appendU32(out, leader.pixelFormat);
  appendU32(out, leader.width);
  appendU32(out, leader.height);
  appendU32(out, 0);  // offset x
  appendU32(out, 0);  // offset y
  appendU16(out, 0);  // padding x
  appendU16(out, 0);  // padding y
  return out;
}

std::vector<std::uint8_t> encodeImageTrailer(std::uint16_t blockId, std::uint32_t packetId,
                                             std::uint32_t height) {
  std::vector<std::uint8_t> out;
  appendGvspHeader(out, {0, false, blockId, PacketFormat::kTrailer, packetId, 0});
  appendU16(out, 0);
  appendU16(out, kPayloadTypeImage);
  appendU32(out, height);
  return out;
}

std::optional<GvspHeader> decodeGvspHeader(const std::uint8_t* packet, std::size_t size) {
  if (size < kGvspHeaderSize) return std::nullopt;
  GvspHeader header;
  header.status = readU16(packet);
  // The second word sits at the same place in both layouts, so the first 8 bytes are enough to
  // tell which one follows.
  const std::uint32_t infos = readU32(packet + 4);
  // Masking with 0x7F removes the extended id flag: 0x81 becomes 1, a leader. Values without an
  // enumerator pass through, so callers compare the format before using the packet.
  header.format = static_cast<PacketFormat>(infos >> 24 & 0x7F);
  if ((infos & kExtendedIdFlag) == 0) {
    header.blockId = readU16(packet + 2);
    header.packetId = infos & 0x00FFFFFF;
    return header;
  }
  // The flag promises 20 bytes, so a packet that passed the 8-byte check can still be too short
  // here.
  if (size < kGvspExtendedHeaderSize) return std::nullopt;
  header.extendedIds = true;
  header.partCount = static_cast<std::uint8_t>(infos);
  header.blockId = readU64(packet + 8);
  header.packetId = readU32(packet + 16);
  return header;
}

std::optional<ImageLeader> decodeImageLeader(const std::uint8_t* packet, std::size_t size) {
  const auto header = decodeGvspHeader(packet, size);
  // The 36 bytes are the 12 fixed ones plus 24 of image fields, 44 with the header. The size test
  // stands before the payload type read at offset 10, which it protects.
  if (!header || header->extendedIds || header->format != PacketFormat::kLeader ||
      size < kGvspHeaderSize + 36 || readU16(packet + 10) != kPayloadTypeImage) {
    return std::nullopt;
  }
  const std::uint8_t* p = packet + kGvspHeaderSize;
  ImageLeader leader;
  leader.timestamp = readU64(p + 4);
  leader.pixelFormat = readU32(p + 12);
  leader.width = readU32(p + 16);
  leader.height = readU32(p + 20);
  return leader;
}

std::vector<std::uint8_t> encodeMultiPartLeader(std::uint64_t blockId,
                                                const MultiPartLeader& leader) {
  std::vector<std::uint8_t> out;
  // The header's count is one byte. Clamping before the cast turns 300 parts into 255, where the
  // cast alone would give 44. The loop below uses the same count, so the header and the entries
  // agree; parts beyond it are left out.
  const auto count = static_cast<std::uint8_t>(std::min(leader.parts.size(), kMaxParts));
  appendGvspHeader(out, {0, true, blockId, PacketFormat::kLeader, 0, count});
  appendLeaderStart(out, kPayloadTypeMultiPart, leader.timestamp);
  for (std::size_t index = 0; index < count; ++index) {
    const PartInfo& part = leader.parts[index];
    appendU16(out, static_cast<std::uint16_t>(part.dataType));
    // The size travels as 48 bits, high 16 first: 0x123456789A goes out as 0x0012 and 0x3456789A.
    // Higher bits are dropped.
    appendU16(out, static_cast<std::uint16_t>(part.size >> 32));
    appendU32(out, static_cast<std::uint32_t>(part.size));
    appendU32(out, part.pixelFormat);
    appendU16(out, 0);  // reserved
    out.push_back(part.sourceId);
    out.push_back(0);   // additional zones
    appendU32(out, 0);  // zone directions
    appendU16(out, part.componentId);
    appendU16(out, part.regionId);
    appendU32(out, part.width);
    appendU32(out, part.height);
    appendU32(out, part.offsetX);
    appendU32(out, part.offsetY);
    appendU16(out, part.paddingX);
    appendU16(out, part.paddingY);
    // Completes the 48 bytes of kPartInfoSize. decodeMultiPartLeader steps by that size and reads
    // fixed offsets, so a change to the appends above must be matched there.
    appendU32(out, 0);  // reserved
  }
  return out;
}

void encodeMultiPartDataHeader(std::vector<std::uint8_t>& out, std::uint64_t blockId,
                               std::uint32_t packetId, std::uint8_t partIndex,
                               std::uint64_t offset) {
  // Clearing keeps the vector's capacity, so a sender that reuses one buffer for many packets
  // avoids repeated allocation.
  out.clear();
  appendGvspHeader(out, {0, true, blockId, PacketFormat::kMultiPart, packetId, 0});
  out.push_back(partIndex);
  out.push_back(0);  // zone
  appendU16(out, static_cast<std::uint16_t>(offset >> 32));
  appendU32(out, static_cast<std::uint32_t>(offset));
}

void encodeMultiPartData(std::vector<std::uint8_t>& out, std::uint64_t blockId,
                         std::uint32_t packetId, std::uint8_t partIndex, std::uint64_t offset,
                         const std::uint8_t* data, std::size_t size) {
  // This call clears `out` first, so `data` must not point into `out`.
  encodeMultiPartDataHeader(out, blockId, packetId, partIndex, offset);
  out.insert(out.end(), data, data + size);
}

std::vector<std::uint8_t> encodeMultiPartTrailer(std::uint64_t blockId, std::uint32_t packetId) {
  std::vector<std::uint8_t> out;
  appendGvspHeader(out, {0, true, blockId, PacketFormat::kTrailer, packetId, 0});
  appendU16(out, 0);
  appendU16(out, kPayloadTypeMultiPart);
  // Zero here, where the single-image trailer carries the height.
  appendU32(out, 0);
  return out;
}

std::optional<MultiPartLeader> decodeMultiPartLeader(const std::uint8_t* packet, std::size_t size) {
  const auto header = decodeGvspHeader(packet, size);
  if (!header || !header->extendedIds || header->format != PacketFormat::kLeader ||
      size < kGvspExtendedHeaderSize + kLeaderFixedSize) {
    return std::nullopt;
  }
  const std::uint8_t* p = packet + kGvspExtendedHeaderSize;
  // The payload type is readable because the fixed part was checked above; only then is room for
  // every announced entry required. Three parts need 20 + 12 + 3 * 48 = 176 bytes. Extra bytes are
  // ignored, and a count of zero gives an empty list.
  if (readU16(p + 2) != kPayloadTypeMultiPart ||
      size < kGvspExtendedHeaderSize + kLeaderFixedSize + header->partCount * kPartInfoSize) {
    return std::nullopt;
  }
  MultiPartLeader leader;
  leader.timestamp = readU64(p + 4);
  for (std::size_t index = 0; index < header->partCount; ++index) {
    const std::uint8_t* q = p + kLeaderFixedSize + index * kPartInfoSize;
    PartInfo part;
    part.dataType = static_cast<PartDataType>(readU16(q));
    part.size = std::uint64_t{readU16(q + 2)} << 32 | readU32(q + 4);
    part.pixelFormat = readU32(q + 8);
    // Offset 14 follows the two reserved bytes at 12; the zone fields at 15 to 19 are skipped.
    part.sourceId = q[14];
    part.componentId = readU16(q + 20);
    part.regionId = readU16(q + 22);
    part.width = readU32(q + 24);
    part.height = readU32(q + 28);
    part.offsetX = readU32(q + 32);
    part.offsetY = readU32(q + 36);
    part.paddingX = readU16(q + 40);
    part.paddingY = readU16(q + 42);
    leader.parts.push_back(part);
  }
  return leader;
}

std::optional<MultiPartData> decodeMultiPartData(const std::uint8_t* packet, std::size_t size) {
  const auto header = decodeGvspHeader(packet, size);
  if (!header || !header->extendedIds || header->format != PacketFormat::kMultiPart ||
      size < kGvspExtendedHeaderSize + kMultiPartDataPrefixSize) {
    return std::nullopt;
  }
  const std::uint8_t* p = packet + kGvspExtendedHeaderSize;
  MultiPartData data;
  data.header = *header;
  data.partIndex = p[0];
  // Neither the offset nor the part index is checked against a leader, so a receiver must bound
  // offset + size by its own buffer before copying.
  data.offset = std::uint64_t{readU16(p + 2)} << 32 | readU32(p + 4);
  // Points into `packet` without copying, so the result is valid only while that buffer is kept
  // unchanged. A packet that ends after the prefix gives a size of 0.
  data.data = p + kMultiPartDataPrefixSize;
  data.size = size - kGvspExtendedHeaderSize - kMultiPartDataPrefixSize;
  return data;
}

std::size_t payloadBytesPerPacket(std::uint32_t packetSize) {
  const std::size_t size = packetSize & 0xFFFF;
  // Testing before subtracting keeps the unsigned result from wrapping. Only the low 16 bits of
  // the register count as the size: 1500 leaves 1500 - 28 - 8 = 1464 bytes, and 36 or less leaves
  // 0.
  if (size <= kIpUdpHeaderSize + kGvspHeaderSize) return 0;
  return size - kIpUdpHeaderSize - kGvspHeaderSize;
}

std::size_t multiPartBytesPerPacket(std::uint32_t packetSize) {
  const std::size_t size = packetSize & 0xFFFF;
  // 28 + 20 + 8 = 56 bytes, so 1500 leaves 1444. The last two terms are what
  // encodeMultiPartDataHeader writes and must change with it, or full packets would miss the
  // negotiated size.
  const std::size_t overhead =
      kIpUdpHeaderSize + kGvspExtendedHeaderSize + kMultiPartDataPrefixSize;
  return size <= overhead ? 0 : size - overhead;
}

}  // namespace pavex::protocol::gige
