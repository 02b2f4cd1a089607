// The reading of IPv4 UDP frames received at the link layer: every length a peer announces is
// checked against the frame before anything is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pavex/net/udp_socket.h"

namespace pavex::net::udp {
namespace {

using Frame = std::vector<unsigned char>;

constexpr std::uint16_t kPort = 8081;

// An IPv4 header of `headerWords` words and a UDP datagram to `port` carrying `payload`.
Frame udpFrame(const std::string& payload, std::uint16_t port = kPort, int headerWords = 5) {
  // The header length field counts 32-bit words: 5 gives the usual 20 bytes, and 15, the most its
  // four bits can hold, gives 60. The words above five stay zero.
  const std::size_t headerLength = static_cast<std::size_t>(headerWords) * 4;
  const std::size_t total = headerLength + 8 + payload.size();
  Frame frame(total, 0);
  // The high half of the byte is the version, 4, and the low half the header length, so 5 words
  // give 0x45. More than 15 words would spill into the version.
  frame.at(0) = static_cast<unsigned char>(0x40 | headerWords);
  frame.at(2) = static_cast<unsigned char>(total >> 8);
  frame.at(3) = static_cast<unsigned char>(total & 0xff);
  // 17 is the protocol number of UDP. Both checksums stay zero, and the first test expects such
  // frames to be accepted.
  frame.at(9) = 17;
  const unsigned char destination[4] = {255, 255, 255, 255};
  std::copy(destination, destination + 4, frame.begin() + 16);
  unsigned char* udp = frame.data() + headerLength;
  udp[2] = static_cast<unsigned char>(port >> 8);
  udp[3] = static_cast<unsigned char>(port & 0xff);
  // The UDP length counts its own 8-byte header: "reply" gives 13.
  udp[4] = static_cast<unsigned char>((8 + payload.size()) >> 8);
  udp[5] = static_cast<unsigned char>((8 + payload.size()) & 0xff);
  std::copy(payload.begin(), payload.end(), udp + 8);
  return frame;
}

TEST(LinkLayerFrame, PayloadOfAWholeDatagramToThePort) {
  const std::string reply = "00:1a:2b:3c:4d:5e;192.168.5.7;Pavex";
  for (const int headerWords : {5, 6, 15}) {
    const Frame frame = udpFrame(reply, kPort, headerWords);
    UdpPayload payload;
    ASSERT_TRUE(parseIpv4UdpFrame(frame.data(), frame.size(), kPort, payload)) << headerWords;
    EXPECT_EQ(std::string(frame.begin() + static_cast<long>(payload.offset),
                          frame.begin() + static_cast<long>(payload.offset + payload.length)),
              reply);
    // This address is the same in either byte order, so the check does not settle which order the
    // field uses.
    EXPECT_EQ(payload.destinationNet, 0xffffffffu);
  }
  // Bytes after the datagram (link-layer padding) are not part of it.
  Frame padded = udpFrame("ab");
  padded.resize(padded.size() + 18, 0xee);
  UdpPayload payload;
  ASSERT_TRUE(parseIpv4UdpFrame(padded.data(), padded.size(), kPort, payload));
  EXPECT_EQ(payload.length, 2u);
}

TEST(LinkLayerFrame, RefusesFramesWhoseAnnouncedLengthsDoNotFit) {
  // 20 + 8 + 5 = 33 bytes. The cases below cut this frame short or change one byte of it, so each
  // refusal has a single cause; only the other-port case is built afresh.
  const Frame good = udpFrame("reply");
  const struct {
    const char* what;
    Frame frame;
  } cases[] = {
      {"empty", Frame{}},
      {"shorter than a header", Frame(good.begin(), good.begin() + 19)},
      {"cut inside the UDP header", Frame(good.begin(), good.begin() + 24)},
      {"cut inside the payload", Frame(good.begin(), good.end() - 1)},
      {"IPv6 version",
       [&] {
         Frame f = good;
         // The low half stays 5, so only the version is wrong.
         f.at(0) = 0x65;
         return f;
       }()},
      {"header below five words",
       [&] {
         Frame f = good;
         // Four words are 16 bytes, less than the fixed part of an IPv4 header.
         f.at(0) = 0x44;
         return f;
       }()},
      {"header beyond the frame",
       [&] {
         Frame f = good;
         // Fifteen words announce a 60-byte header in a frame of 33 bytes.
         f.at(0) = 0x4f;
         return f;
       }()},
      {"total length beyond the frame",
       [&] {
         Frame f = good;
         f.at(3) = 0xff;
         return f;
       }()},
      {"more fragments follow",
       [&] {
         Frame f = good;
         // 0x20 is the more-fragments flag in the top bits of the fragment field.
         f.at(6) = 0x20;
         return f;
       }()},
      {"a later fragment",
       [&] {
         Frame f = good;
         f.at(7) = 0x01;
         return f;
       }()},
      {"TCP",
       [&] {
         Frame f = good;
         f.at(9) = 6;
         return f;
       }()},
      {"another port", udpFrame("reply", 8082)},
      {"UDP length beyond the datagram",
       [&] {
         Frame f = good;
         // Byte 25 is the low byte of the UDP length, 20 + 5; the length goes from 13 to 255 while
         // the IP total still fits.
         f.at(25) = 0xff;
         return f;
       }()},
      {"UDP length below its header",
       [&] {
         Frame f = good;
         f.at(25) = 7;
         return f;
       }()},
  };
  for (const auto& c : cases) {
    UdpPayload payload;
    EXPECT_FALSE(parseIpv4UdpFrame(c.frame.data(), c.frame.size(), kPort, payload)) << c.what;
  }
  UdpPayload payload;
  // A null pointer has to be refused even when the length claims 100 bytes.
  EXPECT_FALSE(parseIpv4UdpFrame(nullptr, 100, kPort, payload));
}

}  // namespace
}  // namespace pavex::net::udp
