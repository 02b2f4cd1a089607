#include "stream_channel.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace pavex::gev {

namespace gige = protocol::gige;

StreamChannel::StreamChannel(net::udp::UdpSocket& socket, std::size_t keptBlocks,
                             std::size_t keptBytes)
    : socket_(socket), keptBlocks_(std::max<std::size_t>(keptBlocks, 1)), keptBytes_(keptBytes) {}

std::uint32_t StreamChannel::packetCount(const Block& block) const {
  const std::size_t perPacket = gige::payloadBytesPerPacket(block.to.packetSize);
  return static_cast<std::uint32_t>((block.data.size() + perPacket - 1) / perPacket);
}

// Packet 0 is the leader, 1..n the payload, n + 1 the trailer.
bool StreamChannel::sendPacket(const Block& block, std::uint32_t packetId,
                               std::vector<std::uint8_t>& buffer) {
  const std::uint32_t payloadPackets = packetCount(block);
  if (packetId == 0) {
    buffer = gige::encodeImageLeader(block.id, block.leader);
  } else if (packetId == payloadPackets + 1) {
    buffer = gige::encodeImageTrailer(block.id, packetId, block.leader.height);
  } else if (packetId <= payloadPackets) {
    const std::size_t perPacket = gige::payloadBytesPerPacket(block.to.packetSize);
    const std::size_t begin = (packetId - 1) * perPacket;
    const std::size_t end = std::min(block.data.size(), begin + perPacket);
    buffer.clear();
    gige::appendGvspHeader(buffer, {0, block.id, gige::PacketFormat::kPayload, packetId});
    buffer.insert(buffer.end(), block.data.begin() + static_cast<std::ptrdiff_t>(begin),
                  block.data.begin() + static_cast<std::ptrdiff_t>(end));
  } else {
    return true;  // beyond the block: nothing to send
  }
  return socket_.sendTo(buffer.data(), buffer.size(), gige::toNetworkOrder(block.to.ip),
                        block.to.port);
}

bool StreamChannel::sendImage(std::uint16_t blockId, const gige::ImageLeader& leader,
                              const std::uint8_t* data, std::size_t size,
                              const StreamDestination& to) {
  if (gige::payloadBytesPerPacket(to.packetSize) == 0) return false;
  const Block* kept = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    Block block;
    // The oldest blocks go first; the newest is always kept.
    std::size_t bytes = size;
    for (const Block& old : blocks_) bytes += old.data.size();
    while (!blocks_.empty() && (blocks_.size() >= keptBlocks_ || bytes > keptBytes_)) {
      bytes -= blocks_.front().data.size();
      block = std::move(blocks_.front());  // reuses its buffer
      blocks_.pop_front();
    }
    block.id = blockId;
    block.leader = leader;
    block.data.assign(data, data + size);
    block.to = to;
    blocks_.push_back(std::move(block));
    kept = &blocks_.back();
  }
  // Sent without the lock, so resends go out meanwhile: only this thread changes the kept
  // blocks, and a deque's other elements stay where they are when it grows or shrinks.
  std::vector<std::uint8_t> buffer;
  bool allSent = true;
  const std::uint32_t last = packetCount(*kept) + 1;
  const auto delay = std::chrono::nanoseconds(to.packetDelayNs);
  auto due = std::chrono::steady_clock::now();
  for (std::uint32_t id = 0; id <= last; ++id) {
    if (delay.count() > 0) {
      // Paced as the client asked, so that a receiver with a small socket buffer keeps up;
      // sleeps are too coarse for microseconds, so the last stretch is waited out.
      due += delay;
      for (auto now = std::chrono::steady_clock::now(); now < due;
           now = std::chrono::steady_clock::now()) {
        if (due - now > std::chrono::microseconds(200)) {
          std::this_thread::sleep_for(due - now - std::chrono::microseconds(100));
        } else {
          std::this_thread::yield();
        }
      }
    }
    if (dropEvery_ != 0 && ++firstSendings_ % dropEvery_ == 0) continue;
    allSent = sendPacket(*kept, id, buffer) && allSent;
  }
  return allSent;
}

void StreamChannel::resend(const gige::ResendRequest& request) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = std::find_if(blocks_.begin(), blocks_.end(),
                                  [&](const Block& block) { return block.id == request.blockId; });
  if (found == blocks_.end()) return;
  const std::uint32_t last = std::min(request.lastPacket, packetCount(*found) + 1);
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
