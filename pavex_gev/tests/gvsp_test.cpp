// The stream codec and the stream channel: multi-part leaders and data packets as the wire
// holds them, resend requests with short and extended ids, and blocks put together again from
// what the channel sends on loopback, first sending and resends.
#include "pavex/protocol/gige/gvsp.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <vector>

#include "pavex/protocol/gige/gvcp.h"
#include "stream_channel.h"

namespace {

namespace gige = pavex::protocol::gige;
namespace udp = pavex::net::udp;
using pavex::gev::BlockPart;
using pavex::gev::StreamChannel;
using pavex::gev::StreamDestination;

// Taking int lets the tables below be written as plain hex without casts. Each value is narrowed
// to one byte, so an entry above 255 would lose its high bits without a warning from this helper.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  return std::vector<std::uint8_t>(values.begin(), values.end());
}

TEST(GvspCodec, AMultiPartLeaderHasItsFieldsWhereAClientReadsThem) {
  // The size fills all six bytes of its 48-bit field with different values, so a swapped, shifted
  // or dropped byte changes the comparison. The fields set below differ from one another for the
  // same reason: two that traded places would show.
  gige::PartInfo range{gige::PartDataType::kImage3D, 0x0102'0304'0506, gige::kPixelCoord3DC32f};
  range.sourceId = 7;
  range.componentId = 4;
  range.regionId = 9;
  range.width = 0x11;
  range.height = 0x22;
  range.offsetX = 0x33;
  range.offsetY = 0x44;
  range.paddingX = 0x55;
  range.paddingY = 0x66;
  const auto leader =
      gige::encodeMultiPartLeader(0x0A0B0C0D0E0F1011, {0x1122334455667788, {range}});
  const auto expected = bytes({
      0x00, 0x00, 0x00, 0x00,                          // status, flags
      0x81, 0x00, 0x00, 0x01,                          // extended ids, leader, one part
      0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11,  // block id
      0x00, 0x00, 0x00, 0x00,                          // packet id
      0x00, 0x00, 0x00, 0x0A,                          // field info, payload type multi-part
      0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // timestamp
      0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,  // data type 3D, 48-bit size
      0x01, 0x20, 0x00, 0xBF,                          // pixel format
      0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved, source, zones, directions
      0x00, 0x04, 0x00, 0x09,                          // component id, region id
      0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x22,  // width, height
      0x00, 0x00, 0x00, 0x33, 0x00, 0x00, 0x00, 0x44,  // offsets
      0x00, 0x55, 0x00, 0x66, 0x00, 0x00, 0x00, 0x00,  // padding, reserved
  });
  // The whole packet is compared, zero bytes included: 20 bytes of header, 4 of field info, 8 of
  // timestamp and 48 for the one part, 80 in all.
  EXPECT_EQ(leader, expected);
  const auto decoded = gige::decodeMultiPartLeader(leader.data(), leader.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->timestamp, 0x1122334455667788u);
  ASSERT_EQ(decoded->parts.size(), 1u);
  // The part read back must equal the one put in, which also covers the fields left at their
  // defaults.
  EXPECT_TRUE(decoded->parts[0] == range);
  // A leader cut short of its part table, or an image leader, is not a multi-part leader.
  EXPECT_FALSE(gige::decodeMultiPartLeader(leader.data(), leader.size() - 1));
  const auto image = gige::encodeImageLeader(3, {1, gige::kPixelMono8, 4, 4});
  EXPECT_FALSE(gige::decodeMultiPartLeader(image.data(), image.size()));
}

TEST(GvspCodec, AMultiPartDataPacketSaysItsPartAndWhereItsBytesLie) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
  std::vector<std::uint8_t> packet;
  // Each number is too wide for a narrower field: the block id needs 33 bits and would come back
  // as 2 if cut to 32, the packet id needs more than 24 bits, and the offset more than 32.
  gige::encodeMultiPartData(packet, 0x1'0000'0002, 0x01020304, 2, 0x1234'5678'9ABC, data.data(),
                            data.size());
  // A 20-byte header, an 8-byte prefix and the 5 data bytes make 33.
  ASSERT_EQ(packet.size(), gige::kGvspExtendedHeaderSize + gige::kMultiPartDataPrefixSize + 5);
  EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 4, packet.begin() + 8),
            bytes({0x87, 0, 0, 0}));  // extended ids, multi-part data
  // The prefix follows the header directly: the part index in one byte, a zero byte, then the
  // offset as 48 bits with the high byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 20, packet.begin() + 28),
            bytes({2, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  const auto decoded = gige::decodeMultiPartData(packet.data(), packet.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->header.blockId, 0x1'0000'0002u);
  EXPECT_EQ(decoded->header.packetId, 0x01020304u);
  EXPECT_EQ(decoded->partIndex, 2);
  EXPECT_EQ(decoded->offset, 0x1234'5678'9ABCu);
  EXPECT_EQ(std::vector<std::uint8_t>(decoded->data, decoded->data + decoded->size), data);
  // Seven bytes after the header are one short of the prefix, so the part index is there but the
  // offset is not complete.
  EXPECT_FALSE(gige::decodeMultiPartData(packet.data(), gige::kGvspExtendedHeaderSize + 7));
  // An extended header cut short is no header at all.
  EXPECT_FALSE(gige::decodeGvspHeader(packet.data(), gige::kGvspExtendedHeaderSize - 1));
}

TEST(GvcpCodec, ResendRequestsWithShortAndExtendedIds) {
  // One request and what it should decode to. The flags say which layout the payload has; when
  // decodes is false, the fields after it are not looked at.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
    std::uint8_t flags;
    bool decodes;
    std::uint64_t blockId;
    std::uint32_t first, last;
  };
  // With short ids the block id is the 16 bits at byte 2, and the top byte of each packet word is
  // dropped: FF 00 00 05 gives 5. With extended ids that byte counts, giving 0x01000005, and the
  // block id is the last eight bytes. The final case has 16 bytes, enough for the 12 of a short
  // request but not the 20 of an extended one, so the length needed must follow from the flag.
  const Case cases[] = {
      {"short ids keep 24-bit packet ids", bytes({0, 0, 0x12, 0x34, 0xFF, 0, 0, 5, 0xFF, 0, 0, 9}),
       0, true, 0x1234, 5, 9},
      {"extended ids", bytes({0, 0, 0, 0, 0x01, 0, 0, 5, 0x01, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2}),
       gige::kFlagExtendedIds, true, 0x1'0000'0002, 0x01000005, 0x01000009},
      {"short ids cut short", bytes({0, 0, 0x12, 0x34, 0, 0, 0, 5}), 0, false, 0, 0, 0},
      {"extended ids cut short", bytes({0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 1}),
       gige::kFlagExtendedIds, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto request = gige::decodeResendRequest(c.payload.data(), c.payload.size(), c.flags);
    // A mismatch ends the test here, so the line below only passes over the cases that were meant
    // to fail.
    ASSERT_EQ(request.has_value(), c.decodes);
    if (!request) continue;
    EXPECT_EQ(request->extendedIds, c.flags != 0);
    EXPECT_EQ(request->blockId, c.blockId);
    EXPECT_EQ(request->firstPacket, c.first);
    EXPECT_EQ(request->lastPacket, c.last);
  }
}

// A client on loopback: receives what the channel sends and puts the blocks together again.
class StreamChannelTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so runs side by side do not collide. The receiver is
  // bound before anything is sent, which lets its socket queue the datagrams: the tests send a
  // whole block first and read it afterwards on the same thread.
  void SetUp() override {
    ASSERT_TRUE(sender_.create() && sender_.bindAddress(gige::toNetworkOrder(kLoopback), 0));
    ASSERT_TRUE(receiver_.create() && receiver_.bindAddress(gige::toNetworkOrder(kLoopback), 0));
    // The receiver's port is known only once it is bound. The address goes in here in host order,
    // unlike in the bind calls. 576 is the packet size limit that assemble() checks against.
    to_ = {kLoopback, receiver_.localPort(), 576, 0};
  }

  struct Received {
    // The map sorts by id whatever the order of arrival, and a packet that comes twice is kept
    // once, as its latest copy.
    std::map<std::uint32_t, std::vector<std::uint8_t>> packets;  // by packet id
  };
  // Every datagram until none comes for a while.
  Received receive() {
    Received received;
    std::vector<char> buffer(9000);
    udp::UdpSocket::Datagram datagram;
    // Any status other than Received ends the loop, so each call finishes with one full wait in
    // silence.
    while (receiver_.receive(buffer.data(), buffer.size(), 200, datagram) ==
           udp::UdpSocket::ReceiveStatus::Received) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(buffer.data());
      const auto header = gige::decodeGvspHeader(data, datagram.length);
      // The ASSERT macros return without a value and cannot be used in a function that returns
      // one. Hence the EXPECT, with a separate check before the header is used.
      EXPECT_TRUE(header);
      if (header) received.packets[header->packetId].assign(data, data + datagram.length);
    }
    return received;
  }
  // The payload of a multi-part block put together as its leader and data packets say.
  static std::vector<std::vector<std::uint8_t>> assemble(const Received& received) {
    // The leader has packet id 0. If it is absent, at() throws and the test fails, so lost packets
    // must be merged in before this is called.
    const auto& leaderPacket = received.packets.at(0);
    const auto leader = gige::decodeMultiPartLeader(leaderPacket.data(), leaderPacket.size());
    EXPECT_TRUE(leader);
    if (!leader) return {};
    std::vector<std::vector<std::uint8_t>> parts;
    std::vector<std::uint64_t> starts;
    std::uint64_t start = 0;
    for (const auto& part : leader->parts) {
      // The filler makes gaps visible: the test data counts upwards, so two neighbouring bytes of
      // 0xEE can never match it.
      parts.emplace_back(part.size, 0xEE);
      // Offsets in data packets count from the start of the block, not of the part. With parts of
      // 4000 and 1000 bytes the starts are 0 and 4000, so offset 4000 in part 1 is its byte 0.
      starts.push_back(start);
      start += part.size;
    }
    for (const auto& [id, packet] : received.packets) {
      const auto data = gige::decodeMultiPartData(packet.data(), packet.size());
      // The map also holds the leader and the trailer; what does not decode as part data is passed
      // over.
      if (!data) continue;
      // The limit covers the whole IP packet, while the socket delivers only what follows the IP
      // and UDP headers, so their size is added back.
      EXPECT_LE(packet.size() + gige::kIpUdpHeaderSize, 576u) << "packet " << id;
      EXPECT_LT(data->partIndex, parts.size());
      // EXPECT records the failure and carries on, so the index still has to be kept out of the
      // lookups below.
      if (data->partIndex >= parts.size()) continue;
      auto& part = parts[data->partIndex];
      const std::uint64_t at = data->offset - starts[data->partIndex];
      EXPECT_LE(at + data->size, part.size()) << "packet " << id;
      if (at + data->size <= part.size()) {
        std::copy(data->data, data->data + data->size, part.begin() + static_cast<long>(at));
      }
    }
    return parts;
  }

  // Held in host order; the bind calls convert it.
  static constexpr std::uint32_t kLoopback = 0x7F000001;
  udp::UdpSocket sender_, receiver_;
  StreamDestination to_;
};

TEST_F(StreamChannelTest, AMultiPartBlockArrivesWholeAndLostPacketsComeBackOnRequest) {
  // Sizes that end mid-packet, so a part that started a packet of its own shows.
  std::vector<std::uint8_t> range(1000 * 4), intensity(1000);
  // The byte values wrap after 255, so the data repeats only every 256 bytes and a misplaced
  // packet seldom matches by chance.
  std::iota(range.begin(), range.end(), 0);
  std::iota(intensity.begin(), intensity.end(), 100);
  gige::PartInfo rangeInfo{gige::PartDataType::kImage3D, range.size(), gige::kPixelCoord3DC32f};
  rangeInfo.componentId = 4;
  gige::PartInfo intensityInfo{gige::PartDataType::kImage2D, intensity.size(), gige::kPixelMono8};
  intensityInfo.componentId = 1;
  const std::vector<BlockPart> parts = {{rangeInfo, range.data()},
                                        {intensityInfo, intensity.data()}};

  StreamChannel channel(sender_, 4, 1 << 20);
  channel.dropEvery(3);
  // 70000 does not fit in 16 bits, so only an extended id can carry it. The flag after the parts
  // asks for the multi-part form.
  ASSERT_TRUE(channel.sendBlock(70000, 5, parts, true, to_));
  Received first = receive();
  const std::size_t perPacket = gige::multiPartBytesPerPacket(576);
  // Rounded up for each part by itself. At 520 bytes a packet, 4000 bytes take 8 packets and 1000
  // take 2: data ids 1 to 10, trailer 11, and 12 packets with the leader.
  const std::uint32_t dataPackets = static_cast<std::uint32_t>(
      (range.size() + perPacket - 1) / perPacket + (intensity.size() + perPacket - 1) / perPacket);
  const std::uint32_t trailer = dataPackets + 1;
  // Without a real loss here, the resend below would prove nothing.
  EXPECT_LT(first.packets.size(), trailer + 1u) << "every third packet is left out";

  // The client asks for the block's packets by its 64-bit id; a short id finds nothing.
  gige::ResendRequest request;
  request.extendedIds = true;
  request.blockId = 70000;
  // The request spans the whole block instead of naming the gaps, since the leader or trailer may
  // be among the lost.
  request.firstPacket = 0;
  request.lastPacket = trailer + 5;  // beyond the block: nothing more
  // 70000 cut to 16 bits is 4464; the channel must not take that for the block it sent with an
  // extended id.
  channel.resend({0, false, 70000 % 65536, 0, trailer});
  EXPECT_TRUE(receive().packets.empty());
  channel.resend(request);
  Received again = receive();
  for (auto& [id, packet] : again.packets) first.packets[id] = packet;
  // An exact count: every gap is filled, and the five ids asked for past the trailer brought
  // nothing.
  ASSERT_EQ(first.packets.size(), trailer + 1u);
  const auto header =
      gige::decodeGvspHeader(first.packets.at(trailer).data(), first.packets.at(trailer).size());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->format, gige::PacketFormat::kTrailer);
  EXPECT_EQ(header->blockId, 70000u);
  const auto assembled = assemble(first);
  ASSERT_EQ(assembled.size(), 2u);
  EXPECT_EQ(assembled[0], range);
  EXPECT_EQ(assembled[1], intensity);
}

TEST_F(StreamChannelTest, WithoutMultiPartTheFirstPartGoesAsAnImageBlockWithAShortId) {
  std::vector<std::uint8_t> intensity(3000);
  std::iota(intensity.begin(), intensity.end(), 7);
  gige::PartInfo info{gige::PartDataType::kImage2D, intensity.size(), gige::kPixelMono8};
  info.width = 60;
  info.height = 50;
  // A second part with different content: any of its bytes in the stream would spoil the payload
  // comparison at the end.
  std::vector<std::uint8_t> colour(9000, 1);
  gige::PartInfo colourInfo{gige::PartDataType::kImage2D, colour.size(), gige::kPixelRgb8};
  StreamChannel channel(sender_, 4, 1 << 20);
  // 65536 is the first id whose low 16 bits are all zero, the case where simply cutting it would
  // give 0.
  ASSERT_TRUE(channel.sendBlock(65536, 5, {{info, intensity.data()}, {colourInfo, colour.data()}},
                                false, to_));
  const Received received = receive();
  const auto& leaderPacket = received.packets.at(0);
  const auto leader = gige::decodeImageLeader(leaderPacket.data(), leaderPacket.size());
  ASSERT_TRUE(leader);
  EXPECT_EQ(leader->pixelFormat, gige::kPixelMono8);
  EXPECT_EQ(leader->width, 60u);
  std::vector<std::uint8_t> payload;
  // The payload is joined without offsets, so it relies on the map running in rising packet id.
  for (const auto& [id, packet] : received.packets) {
    const auto header = gige::decodeGvspHeader(packet.data(), packet.size());
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->extendedIds);
    EXPECT_EQ(header->blockId, 1u) << "65536 wraps to 1: id 0 is never used";
    if (header->format == gige::PacketFormat::kPayload) {
      // Only the short header is cut off, which holds because the ids were just checked not to be
      // extended.
      payload.insert(payload.end(), packet.begin() + gige::kGvspHeaderSize, packet.end());
    }
  }
  // Equality shows both that the first part is complete and that nothing of the second follows it.
  EXPECT_EQ(payload, intensity);
}

}  // namespace
