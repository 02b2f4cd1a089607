// Stream channel 0: sends each frame as one GVSP block (leader, data packets, trailer), an
// image or a multi-part block, and keeps the last few blocks to send packets again on request.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "pavex/net/udp_socket.h"
#include "pavex/protocol/gige/gvcp.h"
#include "pavex/protocol/gige/gvsp.h"

namespace pavex::gev {

struct StreamDestination {
  std::uint32_t ip = 0;  // host order
  std::uint16_t port = 0;
  std::uint32_t packetSize = 1500;  // IP and UDP headers included
  std::uint32_t packetDelayNs = 0;  // between the packets of a block's first sending
};

// One image of a block: what the leader tells of it, and its bytes (`info.size` of them).
struct BlockPart {
  protocol::gige::PartInfo info;
  const std::uint8_t* data = nullptr;
};

class StreamChannel {
 public:
  // `socket` is bound already; the channel sends through it. It keeps the last `keptBlocks`
  // blocks, fewer where they would hold more than `keptBytes`.
  StreamChannel(net::udp::UdpSocket& socket, std::size_t keptBlocks, std::size_t keptBytes);

  // Sends one block, the `blockNumber`-th (from 1) of the stream: a multi-part block of every
  // part when `multiPart` is set, else an image block of the first part alone. Returns false
  // when a packet could not be sent or there is no part. Called from one thread at a time;
  // resend() may run meanwhile.
  bool sendBlock(std::uint64_t blockNumber, std::uint64_t timestamp,
                 const std::vector<BlockPart>& parts, bool multiPart, const StreamDestination& to);
  // Sends the requested packets of a kept block again to where it first went; a block no
  // longer kept, or packet ids beyond it, are answered with nothing (the client gives up on
  // them after its own time-out).
  void resend(const protocol::gige::ResendRequest& request);
  // A datagram of exactly the packet size, for the client's packet size check.
  bool sendTestPacket(const StreamDestination& to);
  // A lossy link for tests of a client's resends: every n-th packet of a block's first
  // sending is not sent (0: none is dropped); packets sent again are never dropped.
  void dropEvery(unsigned n);

  // The block id an image block carries on the wire: 1 to 65535, then 1 again (0 is never
  // used). Multi-part blocks carry the number itself, in extended ids.
  static std::uint16_t shortBlockId(std::uint64_t blockNumber);

 private:
  struct Block {
    std::uint64_t number = 0;
    bool multiPart = false;
    std::uint64_t timestamp = 0;
    std::vector<protocol::gige::PartInfo> parts;
    // Data packets before each part and after the last: a part starts a packet of its own.
    std::vector<std::uint32_t> firstPacketOfPart;
    std::vector<std::uint8_t> data;  // the parts one after the other
    StreamDestination to;
  };
  bool sendPacket(const Block& block, std::uint32_t packetId, std::vector<std::uint8_t>& buffer);
  std::uint32_t dataPackets(const Block& block) const { return block.firstPacketOfPart.back(); }
  std::size_t bytesPerPacket(const Block& block) const;

  net::udp::UdpSocket& socket_;
  std::size_t keptBlocks_;
  std::size_t keptBytes_;
  std::mutex mutex_;
  std::deque<Block> blocks_;
  unsigned dropEvery_ = 0;  // set before streaming starts
  std::uint64_t firstSendings_ = 0;
};

}  // namespace pavex::gev
