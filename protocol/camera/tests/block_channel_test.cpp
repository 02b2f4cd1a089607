/*
 * Exercises the sending and receiving of framed blocks over a real loopback TCP connection, with
 * the test itself playing the remote end on a plain socket. The fixture opens a listener, the
 * client socket that the channel wraps and the accepted peer, and one thread drives both ends in
 * turn. That order works because the transfers are a few bytes that wait in the kernel, and
 * because the sending side is shut down before a read that runs to the end of the stream.
 */
#include "pavex/protocol/block_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pavex/protocol/command_codes.h"
#include "pavex/protocol/framing.h"

namespace pavex::protocol {
namespace {

using namespace std::chrono_literals;

// A connected pair on a free loopback address: the test writes the peer's bytes first, then
// reads them through the channel; the kernel buffers them in between.
class BlockChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int host = 2; host <= 254 && listener == net::kInvalidSocket; ++host) {
      ip = "127.0.9." + std::to_string(host);
      listener = net::listenTcp(ip.c_str(), kCameraPort, nullptr);
    }
    ASSERT_NE(listener, net::kInvalidSocket);
    ours = net::createTcpSocket();
    // Connecting before accepting does not deadlock this single thread: the kernel finishes the
    // handshake for a listening socket and queues the connection.
    ASSERT_TRUE(net::connectIpv4(ours, ip.c_str(), kCameraPort));
    peer = net::acceptWithTimeout(listener, 5000);
    ASSERT_NE(peer, net::kInvalidSocket);
  }
  void TearDown() override {
    for (net::SocketHandle* socket : {&ours, &peer, &listener}) {
      // Resetting the handles matters because SetUp searches for an address only while the
      // listener is invalid, and one test runs this pair again for each of its cases.
      net::closeSocket(*socket);
      *socket = net::kInvalidSocket;
    }
  }

  void peerSends(const std::vector<unsigned char>& bytes) {
    ASSERT_TRUE(net::sendAll(peer, bytes.data(), bytes.size()));
  }
  // Returns only once a receive gives zero or an error, so the test must shut down the sending
  // side of `ours` first.
  std::vector<unsigned char> peerReadsToEnd() {
    std::vector<unsigned char> all;
    unsigned char chunk[256];
    long got;
    while ((got = net::receiveSome(peer, chunk, sizeof chunk)) > 0)
      all.insert(all.end(), chunk, chunk + got);
    return all;
  }

  std::string ip;
  net::SocketHandle listener = net::kInvalidSocket;
  net::SocketHandle ours = net::kInvalidSocket;
  net::SocketHandle peer = net::kInvalidSocket;
};

std::vector<unsigned char> lengthField(std::int32_t length) {
  std::vector<unsigned char> field;
  appendValue(field, length);
  return field;
}

std::vector<unsigned char> concat(std::vector<unsigned char> first,
                                  const std::vector<unsigned char>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST_F(BlockChannelTest, SentBlocksAreTheLengthFieldThenThePayload) {
  const BlockChannel channel(ours);
  const std::array<unsigned char, 3> payload{7, 8, 9};
  ASSERT_TRUE(channel.sendBlock(payload.data(), payload.size()));
  ASSERT_TRUE(channel.sendBlock(nullptr, 0));
  ASSERT_TRUE(channel.sendRaw("\x01\x02", 2));
  net::shutdownSend(ours);
  EXPECT_EQ(peerReadsToEnd(), (std::vector<unsigned char>{3, 0, 0, 0, 7, 8, 9, 0, 0, 0, 0, 1, 2}));
}

TEST_F(BlockChannelTest, BlocksOfTheAnnouncedLengthArriveWhole) {
  // Both blocks are queued back to back, so the first receive must stop exactly after its own
  // payload or the second length field would be misread.
  peerSends(concat(encodeBlock("abcd", 4), encodeBlock("xy", 2)));
  const BlockChannel channel(ours);
  std::array<unsigned char, 8> buffer{};
  BlockReceipt first = channel.receiveBlock(buffer.data(), 4, 5s);
  EXPECT_TRUE(first.complete());
  EXPECT_EQ(first.announced, 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "abcd");
  // A shorter block than the buffer is complete too; the caller decides whether it fits.
  BlockReceipt second = channel.receiveBlock(buffer.data(), buffer.size(), 5s);
  EXPECT_TRUE(second.complete());
  EXPECT_EQ(second.received, 2u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2), "xy");
}

// Whatever a peer announces or does, nothing is written past the caller's capacity and the
// receipt says how far the block got.
TEST_F(BlockChannelTest, AnnouncementsAndEndingsThePeerChooses) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool lengthArrived;
    ReadEnd payloadEnd;
    std::size_t received;
  };
  const std::vector<unsigned char> ten(10, 0xAB);
  // With a capacity of 4, an announced 10 stores 4 bytes and ends as kComplete, yet the receipt is
  // not complete because the block was longer. A negative length asks for no payload at all. When
  // the length itself is cut short, receiveBlock returns before it sets payloadEnd, which
  // therefore keeps its initial kFailed.
  const Case cases[] = {
      {"longer than the buffer", concat(lengthField(10), ten), true, ReadEnd::kComplete, 4},
      {"the largest length", concat(lengthField(0x7fffffff), ten), true, ReadEnd::kComplete, 4},
      {"negative", concat(lengthField(-4), ten), true, ReadEnd::kComplete, 0},
      {"closed mid-payload", concat(lengthField(4), {1, 2}), true, ReadEnd::kPeerClosed, 2},
      {"closed mid-length", {4, 0}, false, ReadEnd::kFailed, 0},
  };
  for (const Case& c : cases) {
    // A fresh connection per case: the previous one still holds unread bytes and its peer has
    // stopped sending.
    TearDown();
    SetUp();
    peerSends(c.bytes);
    // Ending the stream makes the missing bytes show up as empty reads, so the short cases finish
    // by the empty-read count and not by the deadline.
    net::shutdownSend(peer);
    // The guard directly follows the 4-byte buffer, so a write past the capacity would change its
    // 0x5A pattern.
    struct {
      std::array<unsigned char, 4> buffer;
      std::array<unsigned char, 16> guard;
    } target{};
    target.guard.fill(0x5A);
    const BlockReceipt receipt = BlockChannel(ours).receiveBlock(target.buffer.data(), 4, 5s);
    EXPECT_FALSE(receipt.complete()) << c.what;
    EXPECT_EQ(receipt.lengthArrived, c.lengthArrived) << c.what;
    EXPECT_EQ(receipt.payloadEnd, c.payloadEnd) << c.what;
    EXPECT_EQ(receipt.received, c.received) << c.what;
    for (unsigned char byte : target.guard) ASSERT_EQ(byte, 0x5A) << c.what;
  }
}

TEST_F(BlockChannelTest, APeerThatStaysSilentFailsTheBlockAtItsDeadline) {
  peerSends({4, 0});  // half a length field, then nothing while the connection stays open
  std::int32_t value = -1;
  const BlockReceipt receipt = BlockChannel(ours).receiveBlock(&value, sizeof value, 200ms);
  EXPECT_FALSE(receipt.lengthArrived);
  // The partial length goes into the receipt, so the caller's buffer keeps its old value.
  EXPECT_EQ(value, -1);
}

TEST_F(BlockChannelTest, APayloadTooLongForALengthFieldIsNotSent) {
  const unsigned char byte = 0;
  // The length is refused before any byte is read from the payload pointer.
  EXPECT_FALSE(BlockChannel(ours).sendBlock(&byte, std::size_t{1} << 31));
  net::shutdownSend(ours);
  EXPECT_TRUE(peerReadsToEnd().empty());
}

}  // namespace
}  // namespace pavex::protocol
