#include "stream_channel.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace pavex::gev {

namespace gige = protocol::gige;

namespace {
constexpr auto kPacingLead = std::chrono::microseconds(200);
}  // namespace

StreamChannel::StreamChannel(net::udp::UdpSocket& socket, std::size_t keptBlocks,
                             std::size_t keptBytes)
    : socket_(socket), keptBlocks_(std::max<std::size_t>(keptBlocks, 1)), keptBytes_(keptBytes) {}

std::uint16_t StreamChannel::shortBlockId(std::uint64_t blockNumber) {
  return static_cast<std::uint16_t>((blockNumber - 1) % 0xFFFF + 1);
}

std::size_t StreamChannel::bytesPerPacket(const Block& block) const {
  return block.multiPart ? gige::multiPartBytesPerPacket(block.to.packetSize)
                         : gige::payloadBytesPerPacket(block.to.packetSize);
}

// Packet 0 is the leader, 1..n the data, n + 1 the trailer.
bool StreamChannel::sendPacket(const Block& block, std::uint32_t packetId,
                               std::vector<std::uint8_t>& buffer) {
  const std::uint32_t trailer = dataPackets(block) + 1;
  if (packetId > trailer) return true;  // beyond the block: nothing to send
  const std::uint16_t shortId = shortBlockId(block.number);
  if (packetId == 0) {
    if (block.multiPart) {
      buffer = gige::encodeMultiPartLeader(block.number, {block.timestamp, block.parts});
    } else {
      const gige::PartInfo& image = block.parts.front();
      buffer = gige::encodeImageLeader(
          shortId, {block.timestamp, image.pixelFormat, image.width, image.height});
    }
  } else if (packetId == trailer) {
    buffer = block.multiPart
                 ? gige::encodeMultiPartTrailer(block.number, packetId)
                 : gige::encodeImageTrailer(shortId, packetId, block.parts.front().height);
  } else {
    // The part this packet belongs to, and where its bytes lie in the part and the payload.
    const auto after = std::upper_bound(block.firstPacketOfPart.begin(),
                                        block.firstPacketOfPart.end(), packetId - 1);
    const auto part = static_cast<std::size_t>(after - block.firstPacketOfPart.begin()) - 1;
    std::size_t partStart = 0;
    for (std::size_t i = 0; i < part; ++i) partStart += block.parts[i].size;
    const std::size_t perPacket = bytesPerPacket(block);
    const std::size_t begin =
        partStart + (packetId - 1 - block.firstPacketOfPart[part]) * perPacket;
    const std::size_t end =
        std::min<std::size_t>(partStart + block.parts[part].size, begin + perPacket);
    // The header alone is built; the bytes go from the kept block straight to the socket.
    if (block.multiPart) {
      gige::encodeMultiPartDataHeader(buffer, block.number, packetId,
                                      static_cast<std::uint8_t>(part), begin);
    } else {
      buffer.clear();
      gige::appendGvspHeader(buffer,
                             {0, false, shortId, gige::PacketFormat::kPayload, packetId, 0});
    }
    return socket_.sendTo(buffer.data(), buffer.size(), block.data.data() + begin, end - begin,
                          gige::toNetworkOrder(block.to.ip), block.to.port);
  }
  return socket_.sendTo(buffer.data(), buffer.size(), gige::toNetworkOrder(block.to.ip),
                        block.to.port);
}

bool StreamChannel::sendBlock(std::uint64_t blockNumber, std::uint64_t timestamp,
                              const std::vector<BlockPart>& parts, bool multiPart,
                              const StreamDestination& to) {
  const std::size_t partCount = multiPart ? std::min(parts.size(), gige::kMaxParts) : 1;
  if (parts.empty()) return false;
  const std::size_t perPacket = multiPart ? gige::multiPartBytesPerPacket(to.packetSize)
                                          : gige::payloadBytesPerPacket(to.packetSize);
  // The leader lists every part in one packet.
  const std::size_t leaderSize =
      gige::kGvspExtendedHeaderSize + 12 + partCount * gige::kPartInfoSize;
  if (perPacket == 0 ||
      (multiPart && leaderSize + gige::kIpUdpHeaderSize > (to.packetSize & 0xFFFF)))
    return false;
  std::size_t size = 0;
  for (std::size_t i = 0; i < partCount; ++i) size += parts[i].info.size;
  const Block* kept = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    Block block;
    // The oldest blocks go first; the newest is always kept.
    std::size_t bytes = size;
    for (const Block& old : blocks_) bytes += old.data.size();
    while (!blocks_.empty() && (blocks_.size() >= keptBlocks_ || bytes > keptBytes_)) {
      bytes -= blocks_.front().data.size();
      block = std::move(blocks_.front());  // reuses its buffers
      blocks_.pop_front();
    }
    block.number = blockNumber;
    block.multiPart = multiPart;
    block.timestamp = timestamp;
    block.to = to;
    block.parts.clear();
    block.firstPacketOfPart.assign(1, 0);
    block.data.resize(size);
    std::size_t at = 0;
    for (std::size_t i = 0; i < partCount; ++i) {
      const gige::PartInfo& info = parts[i].info;
      block.parts.push_back(info);
      std::copy(parts[i].data, parts[i].data + info.size,
                block.data.begin() + static_cast<std::ptrdiff_t>(at));
      at += info.size;
      block.firstPacketOfPart.push_back(
          block.firstPacketOfPart.back() +
          static_cast<std::uint32_t>((info.size + perPacket - 1) / perPacket));
    }
    blocks_.push_back(std::move(block));
    kept = &blocks_.back();
  }
  // Sent without the lock, so resends go out meanwhile: only this thread changes the kept
  // blocks, and a deque's other elements stay where they are when it grows or shrinks.
  std::vector<std::uint8_t> buffer;
  bool allSent = true;
  const std::uint32_t last = dataPackets(*kept) + 1;
  const auto delay = std::chrono::nanoseconds(to.packetDelayNs);
  auto due = std::chrono::steady_clock::now();
  for (std::uint32_t id = 0; id <= last; ++id) {
    if (delay.count() > 0) {
      // Paced as the client asked, so that a receiver with a small socket buffer keeps up. A
      // sleep is too coarse for microseconds and waiting them out would hold a core, so the
      // packets go at the asked rate on average, at most kPacingLead ahead of their time.
      due += delay;
      const auto now = std::chrono::steady_clock::now();
      if (due < now) {
        due = now;  // behind: no burst to catch up
      } else if (due - now > kPacingLead) {
        std::this_thread::sleep_for(due - now - kPacingLead);
      }
    }
    if (dropEvery_ != 0 && ++firstSendings_ % dropEvery_ == 0) continue;
    allSent = sendPacket(*kept, id, buffer) && allSent;
  }
  return allSent;
}

void StreamChannel::resend(const gige::ResendRequest& request) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Image blocks are asked for by their short id, multi-part blocks by their number.
  const auto found = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& block) {
    return block.multiPart == request.extendedIds &&
           (block.multiPart ? block.number == request.blockId
                            : shortBlockId(block.number) == request.blockId);
  });
  if (found == blocks_.end()) return;
  const std::uint32_t last = std::min(request.lastPacket, dataPackets(*found) + 1);
  std::vector<std::uint8_t> buffer;
  for (std::uint32_t id = request.firstPacket; id <= last; ++id) sendPacket(*found, id, buffer);
}

void StreamChannel::dropEvery(unsigned n) { dropEvery_ = n; }

bool StreamChannel::sendTestPacket(const StreamDestination& to) {
  const std::size_t size = (to.packetSize & 0xFFFF) - gige::kIpUdpHeaderSize;
  std::vector<std::uint8_t> packet(size, 0);
  return socket_.sendTo(packet.data(), packet.size(), gige::toNetworkOrder(to.ip), to.port);
}

}  // namespace pavex::gev
