#include "pavex/protocol/gige/gvsp.h"

#include "pavex/protocol/gige/gvcp.h"

namespace pavex::protocol::gige {

void appendGvspHeader(std::vector<std::uint8_t>& out, const GvspHeader& header) {
  appendU16(out, header.status);
  appendU16(out, header.blockId);
  appendU32(out, std::uint32_t{static_cast<std::uint8_t>(header.format)} << 24 |
                     (header.packetId & 0x00FFFFFF));
}

std::vector<std::uint8_t> encodeImageLeader(std::uint16_t blockId, const ImageLeader& leader) {
  std::vector<std::uint8_t> out;
  appendGvspHeader(out, {0, blockId, PacketFormat::kLeader, 0});
  appendU16(out, 0);  // field information
  appendU16(out, kPayloadTypeImage);
  appendU32(out, static_cast<std::uint32_t>(leader.timestamp >> 32));
  appendU32(out, static_cast<std::uint32_t>(leader.timestamp));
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
  appendGvspHeader(out, {0, blockId, PacketFormat::kTrailer, packetId});
  appendU16(out, 0);
  appendU16(out, kPayloadTypeImage);
  appendU32(out, height);
  return out;
}

std::optional<GvspHeader> decodeGvspHeader(const std::uint8_t* packet, std::size_t size) {
  if (size < kGvspHeaderSize) return std::nullopt;
  GvspHeader header;
  header.status = readU16(packet);
  header.blockId = readU16(packet + 2);
  header.format = static_cast<PacketFormat>(packet[4]);
  header.packetId = readU32(packet + 4) & 0x00FFFFFF;
  return header;
}

std::optional<ImageLeader> decodeImageLeader(const std::uint8_t* packet, std::size_t size) {
  const auto header = decodeGvspHeader(packet, size);
  if (!header || header->format != PacketFormat::kLeader || size < kGvspHeaderSize + 36 ||
      readU16(packet + 10) != kPayloadTypeImage) {
    return std::nullopt;
  }
  const std::uint8_t* p = packet + kGvspHeaderSize;
  ImageLeader leader;
  leader.timestamp = std::uint64_t{readU32(p + 4)} << 32 | readU32(p + 8);
  leader.pixelFormat = readU32(p + 12);
  leader.width = readU32(p + 16);
  leader.height = readU32(p + 20);
  return leader;
}

std::size_t payloadBytesPerPacket(std::uint32_t packetSize) {
  const std::size_t size = packetSize & 0xFFFF;
  if (size <= kIpUdpHeaderSize + kGvspHeaderSize) return 0;
  return size - kIpUdpHeaderSize - kGvspHeaderSize;
}

}  // namespace pavex::protocol::gige
