// The camera library against the emulated camera and against peers that misbehave.
#include "raysight_sdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "pavex/emulator/line_laser/line_laser_server.h"
#include "pavex/emulator/line_laser/loopback.h"
#include "raysight/wire/line_laser_wire.h"

namespace {

using pavex::emulator::line_laser::LineLaserServer;
using raysight::wire::ByteWriter;
using raysight::wire::Operation;

// FakePeer tries hosts 1 to 254 only, so no fake peer of this program can ever listen on host 255.
const char kNoCameraAddress[] = "127.0.3.255";

// Atomic, so that the count holds whichever thread the callback runs on. SetUp sets it to zero.
std::atomic<int> gDroppedCalls{0};
int countDropped(void*) {
  ++gDroppedCalls;
  return 0;
}

// A peer on its own loopback address that answers every request with `answer`.
class FakePeer {
 public:
  using Answer = std::function<void(pavex::net::SocketHandle, const raysight::wire::Request&)>;
  // The port is the same for each peer, so the address has to differ: the scan takes the first
  // host where listening succeeds. Two peers alive at once, as in the connect test, therefore get
  // two addresses.
  explicit FakePeer(Answer answer) : answer_(std::move(answer)) {
    for (int host = 1; host <= 254 && listener_ == pavex::net::kInvalidSocket; ++host) {
      ip_ = "127.0.3." + std::to_string(host);
      listener_ = pavex::net::listenTcp(ip_.c_str(), raysight::wire::kCameraPort, nullptr);
    }
    // Started in the constructor's body, when the members the thread reads are already
    // initialized.
    thread_ = std::thread([this] {
      while (!stopping_) {
        // The wait must be bounded: when nobody connects, the loop has to come back to stopping_,
        // or the join in the destructor would never end.
        const auto connection = pavex::net::acceptWithTimeout(listener_, 50);
        if (connection == pavex::net::kInvalidSocket) continue;
        // A client that connects and then stalls must not hold this thread, and with it the
        // destructor.
        pavex::net::setTimeouts(connection, 2000, 2000);
        raysight::wire::Request request;
        // Each connection serves one request and is then closed, whatever the answer has written.
        // The case of the reply cut short relies on this close to end its reply early.
        if (raysight::wire::receiveRequest(connection, request)) answer_(connection, request);
        pavex::net::closeSocket(connection);
      }
    });
  }
  // The order matters: the thread uses the listener until it has ended, so the socket is closed
  // only after the join.
  ~FakePeer() {
    stopping_ = true;
    thread_.join();
    pavex::net::closeSocket(listener_);
  }
  const std::string& ip() const { return ip_; }

 private:
  // Runs on the peer's thread, so whatever it captures by reference must outlive the peer.
  Answer answer_;
  std::string ip_;
  pavex::net::SocketHandle listener_ = pavex::net::kInvalidSocket;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Puts the bytes on the wire as they are, without the frame that sendReply builds, so that a case
// can send a false length or half a header.
void sendRaw(pavex::net::SocketHandle socket, const std::vector<std::uint8_t>& bytes) {
  pavex::net::sendAll(socket, bytes.data(), bytes.size());
}

// A correct hello of a line-laser camera with a 4 x 2 gray and 8 x 4 RGB sensor.
void answerHello(pavex::net::SocketHandle socket) {
  // The family comes first, then gray width and height, then RGB width and height. With 4 x 2 gray
  // pixels a frame has 32 bytes of depth and 8 of brightness, the sizes the reply cases are built
  // around.
  const std::vector<std::uint8_t> hello = ByteWriter()
                                              .putUint32(raysight::wire::kCameraFamilyLineLaser)
                                              .putInt32(4)
                                              .putInt32(2)
                                              .putInt32(8)
                                              .putInt32(4)
                                              .bytes();
  raysight::wire::sendReply(socket, raysight::wire::Status::kOk, {{hello.data(), hello.size()}});
}

// The Ks functions take no handle, so the connection and the callback are state of the library
// that the tests share. The fixture gives each test a fresh count and no connection left from the
// test before.
class RaysightSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    KsRegisterOnDropped(countDropped);
    gDroppedCalls = 0;
  }
  // Google Test runs this also when an ASSERT has ended the test early, so a failed test does not
  // leave its connection to the next one.
  void TearDown() override { KsDisconnectNet(); }
};

TEST_F(RaysightSdk, ExportsExactlyTheKsFunctions) {
  // Lists the dynamic symbols the library itself defines, leaving out those it only imports.
  // RAYSIGHT_SDK_LIBRARY has to be the path of the built library.
  const std::string command = std::string("nm -D --defined-only ") + RAYSIGHT_SDK_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char type = 0;
    char name[400] = {};
    // A line reads like "0000000000001139 T KsConnect". The address is skipped and not counted, so
    // two matches mean a whole line, and 399 leaves room for the terminator in name. Only T, a
    // global function in the code section, is kept; other symbol kinds are not compared.
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && type == 'T') exported.insert(name);
  }
  // popen succeeds as soon as the shell starts, so a missing nm or a wrong library path shows only
  // in this exit status.
  ASSERT_EQ(pclose(pipe), 0);
  // Compared as a whole set: a function missing from the library fails the test just as an extra
  // one does. A function built without C linkage would appear under its mangled name and fail too.
  const std::set<std::string> expected = {"KsRegisterOnDropped",
                                          "KsConnectNet",
                                          "KsConnect",
                                          "KsDisconnectNet",
                                          "KsDisconnect",
                                          "KsGetGrayCameraResolution",
                                          "KsGetRGBCameraResolution",
                                          "KsGetCalibrationParam",
                                          "KsSetCalibrationParam",
                                          "KsSetParamCameraExposure",
                                          "KsSetParamCameraGain",
                                          "KsSetParamCameraGamma",
                                          "KsGetParamCameraExposure",
                                          "KsGetParamCameraGain",
                                          "KsGetParamCameraGamma",
                                          "KsSetParamGenerateBrightness",
                                          "KsGetParamGenerateBrightness",
                                          "KsSetParamHDR",
                                          "KsSetParamMixedHdr",
                                          "KsGetFrame01",
                                          "KsGetFrame01HDR",
                                          "KsGetRepetitionFrame01",
                                          "KsGetFrameTest",
                                          "KsGetFrame03",
                                          "KsGetFrame04",
                                          "KsGetFrame04HDR",
                                          "KsGetRepetitionFrame04",
                                          "KsGetCameraRawData01",
                                          "KsGetCameraRawData02",
                                          "KsGetCameraRawData03",
                                          "KsGetCameraRawDataOptional",
                                          "KsGetCameraRawDataOptionalInfo"};
  EXPECT_EQ(exported, expected);
}

TEST_F(RaysightSdk, ConnectNeedsALineLaserCameraAtTheAddress) {
  EXPECT_EQ(KsConnectNet(kNoCameraAddress), -1);
  EXPECT_EQ(KsConnect(nullptr), -1);
  // Something answers, but not as a line-laser camera.
  FakePeer otherFamily([](pavex::net::SocketHandle socket, const raysight::wire::Request&) {
    // The sizes are those of the correct hello, so the family number is the only reason to refuse
    // this peer.
    const auto hello =
        ByteWriter().putUint32(0x12345678).putInt32(4).putInt32(2).putInt32(8).putInt32(4).bytes();
    raysight::wire::sendReply(socket, raysight::wire::Status::kOk, {{hello.data(), hello.size()}});
  });
  EXPECT_EQ(KsConnectNet(otherFamily.ip().c_str()), -1);
  // Not a frame at all: each four-byte field reads 0x20202020.
  FakePeer garbage([](pavex::net::SocketHandle socket, const raysight::wire::Request&) {
    sendRaw(socket, std::vector<std::uint8_t>(64, 0x20));
  });
  EXPECT_EQ(KsConnect(garbage.ip().c_str()), -1);
  // Nothing connected: calls fail without touching the network or the callback.
  float gain = 5;
  // gain starts at 5 to show that a failed getter leaves the caller's variable alone.
  EXPECT_EQ(KsGetParamCameraGain(&gain), -1);
  EXPECT_EQ(gain, 5);
  // Failed connects and calls without a connection are not lost links, so the callback stays
  // silent.
  EXPECT_EQ(gDroppedCalls, 0);
}

TEST_F(RaysightSdk, BuffersTooSmallAreRefusedBeforeAnythingIsSent) {
  LineLaserServer server;
  const std::string ip = pavex::emulator::line_laser::startOnFreeLoopbackAddress(server);
  ASSERT_EQ(KsConnectNet(ip.c_str()), 0);
  const int pixels = server.device().config().grayWidth * server.device().config().grayHeight;
  std::vector<float> depth(pixels);
  std::vector<unsigned char> brightness(pixels);
  // Sizes are in bytes and depth takes four per pixel, so this buffer is one byte short: for 8
  // pixels it would be 31 instead of 32. A null buffer gives the same -2.
  EXPECT_EQ(KsGetFrame01(depth.data(), pixels * 4 - 1, brightness.data(), pixels), -2);
  EXPECT_EQ(KsGetFrame01(depth.data(), pixels * 4, nullptr, pixels), -2);
  // The emulator's own count shows that neither refused call reached it.
  EXPECT_EQ(server.countOf(Operation::kGetFrame01), 0);
  EXPECT_EQ(KsGetFrame01(depth.data(), pixels * 4, brightness.data(), pixels), 0);
  EXPECT_EQ(depth, server.device().depth());

  // An HDR count beyond the five groups of the lists is not sent.
  int exposures[5] = {1, 2, 3, 4, 5};
  // The lists have five entries, so a count of 100 has to be refused before the lists are read, or
  // the read would run past their end.
  int brightnesses[5] = {10, 20, 30, 40, 50};
  EXPECT_EQ(KsSetParamHDR(100, exposures, brightnesses), -2);
  EXPECT_EQ(KsSetParamMixedHdr(-1, exposures, brightnesses), -2);
  EXPECT_EQ(server.countOf(Operation::kSetHdr), 0);
  EXPECT_EQ(KsSetParamHDR(5, exposures, brightnesses), 0);
  // The last entry is looked at because it shows that the full five were sent.
  EXPECT_EQ(server.device().parameters().hdr.brightnesses[4], 50);

  // The camera refuses an exposure outside its range: -3, still connected.
  EXPECT_EQ(KsSetParamCameraExposure(2.0f), -3);
  float exposure = 0;
  // Reading back 12000 shows that the refused 2.0 was not stored, and that the link still serves
  // calls after a -3.
  EXPECT_EQ(KsGetParamCameraExposure(&exposure), 0);
  EXPECT_EQ(exposure, 12000.0f);

  unsigned char* images = nullptr;
  RawImagesParam param{};
  // The call sets both images and param, although neither is passed with an ampersand. The pointer
  // starts as null, so a non-null value afterwards comes from the library.
  ASSERT_EQ(KsGetCameraRawDataOptional(0, images, param), 0);
  EXPECT_EQ(param.count[0], 4);
  EXPECT_EQ(param.type[1], 1);
  const auto set = server.device().rawOptional(0);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(images, images + set.images.size()), set.images);

  char info[1000];
  // Filled with a visible letter so that a missing terminator is noticed: the string built from
  // info would then run on into the x characters.
  std::memset(info, 'x', sizeof info);
  ASSERT_EQ(KsGetCameraRawDataOptionalInfo(info), 0);
  EXPECT_EQ(std::string(info), server.device().rawOptionalInfo());
  EXPECT_EQ(gDroppedCalls, 0);
}

TEST_F(RaysightSdk, HostileRepliesFailCleanlyAndOnlyALostLinkCountsAsDropped) {
  // After a correct hello, each case answers a capture with a broken reply. A reply that
  // arrives but breaks the protocol is -4 and leaves the link up; a reply cut short by the
  // peer closing is a dropped link: -1 and the callback.
  struct Case {
    // Printed when a check fails, and also used to choose the call: a text containing "raw-image"
    // makes the loop fetch raw images instead of a frame. Rewording it can change what is tested.
    const char* what;
    std::function<void(pavex::net::SocketHandle)> reply;
    // Decides the expected result and callback count: true for -1 and one call, false for -4 and
    // none.
    bool dropped;
  };
  const Case cases[] = {
      {"a body length over the bound",
       [](pavex::net::SocketHandle s) {
         sendRaw(s, ByteWriter()
                        .putUint32(raysight::wire::kFrameMagic)
                        .putUint32(0xFFFFFFF0u)
                        .putInt32(0)
                        .putInt32(2)
                        .bytes());
       },
       false},
      {"a part longer than the caller's buffer",
       [](pavex::net::SocketHandle s) {
         // 36 bytes of depth where the caller offers 32. The frame itself is well formed, so only
         // a comparison with the caller's size can catch it.
         const std::vector<std::uint8_t> big(4 * 2 * 4 + 4, 0);
         const std::vector<std::uint8_t> brightness(8, 0);
         raysight::wire::sendReply(
             s, raysight::wire::Status::kOk,
             {{big.data(), big.size()}, {brightness.data(), brightness.size()}});
       },
       false},
      {"a part longer than the body",
       [](pavex::net::SocketHandle s) {
         // The body length of 12 is right for the three four-byte fields after it, but the last of
         // them announces a part of 536870912 bytes that the body cannot hold.
         sendRaw(s, ByteWriter()
                        .putUint32(raysight::wire::kFrameMagic)
                        .putUint32(12)
                        .putInt32(0)
                        .putInt32(1)
                        .putUint32(1u << 29)
                        .bytes());
       },
       false},
      {"a raw-image record announcing gigabytes",
       [](pavex::net::SocketHandle s) {
         // Even at one byte per pixel, 1000 images of 16384 x 16384 come to about 268 gigabytes,
         // while the image part sent is empty. The record has to be refused by its numbers, before
         // memory is asked for.
         RawImagesParam param{};
         param.count[0] = 1000;
         param.size[0][0] = 16384;
         param.size[0][1] = 16384;
         param.type[0] = 3;
         const auto record = raysight::wire::encodeRawImagesParam(param);
         const std::vector<std::uint8_t> none;
         raysight::wire::sendReply(s, raysight::wire::Status::kOk,
                                   {{record.data(), record.size()}, {none.data(), 0}});
       },
       false},
      {"a reply with a part left over",
       [](pavex::net::SocketHandle s) {
         // 32 and 8 bytes are just what the caller expects; the third part, of one byte, is the
         // only thing wrong.
         const std::vector<std::uint8_t> depth(32, 0), brightness(8, 0), extra(1, 0);
         raysight::wire::sendReply(s, raysight::wire::Status::kOk,
                                   {{depth.data(), depth.size()},
                                    {brightness.data(), brightness.size()},
                                    {extra.data(), extra.size()}});
       },
       false},
      {"a status the protocol does not know",
       [](pavex::net::SocketHandle s) {
         raysight::wire::sendReply(s, static_cast<raysight::wire::Status>(77), {});
       },
       false},
      {"a reply cut short",
       [](pavex::net::SocketHandle s) {
         // Two bytes are less than the four-byte magic, and then the peer closes the connection.
         sendRaw(s, {0x52, 0x53});
       },
       true},
  };
  for (const Case& testCase : cases) {
    FakePeer peer([&](pavex::net::SocketHandle socket, const raysight::wire::Request& request) {
      if (request.operation == Operation::kHello) {
        // The hello must be right, or connecting would fail and the broken reply would never be
        // reached.
        answerHello(socket);
      } else {
        // Every other operation gets the broken reply, so the gain request further down meets the
        // same error as the capture.
        testCase.reply(socket);
      }
    });
    gDroppedCalls = 0;
    // There is no disconnect between the rounds, so connecting must also work when the round
    // before left the library connected to a peer that is gone.
    ASSERT_EQ(KsConnectNet(peer.ip().c_str()), 0) << testCase.what;
    std::vector<float> depth(8);
    std::vector<unsigned char> brightness(8);
    // Any non-null address will do: it is never read here, and it lets the check below prove that
    // a failed call sets the pointer to null.
    unsigned char* images = reinterpret_cast<unsigned char*>(&depth);
    RawImagesParam param{};
    const int result = std::string(testCase.what).find("raw-image") != std::string::npos
                           ? KsGetCameraRawDataOptional(1, images, param)
                           : KsGetFrame01(depth.data(), 32, brightness.data(), 8);
    EXPECT_EQ(result, testCase.dropped ? -1 : -4) << testCase.what;
    EXPECT_EQ(gDroppedCalls, testCase.dropped ? 1 : 0) << testCase.what;
    // After a drop, later calls fail at once without another callback; after a protocol
    // error the library is still connected and asks again (and the peer errs again).
    float gain = 0;
    EXPECT_EQ(KsGetParamCameraGain(&gain), testCase.dropped ? -1 : -4) << testCase.what;
    EXPECT_EQ(gDroppedCalls, testCase.dropped ? 1 : 0) << testCase.what;
    if (std::string(testCase.what).find("raw-image") != std::string::npos) {
      EXPECT_EQ(images, nullptr);
      EXPECT_EQ(param.count[0], 0);
    }
  }
}

TEST_F(RaysightSdk, ConnectsToAGrayOnlyCameraWhoseColourCallsFail) {
  // The two zeros are the RGB width and height: a camera without a colour sensor.
  LineLaserServer server(pavex::emulator::line_laser::LineLaserConfig{4, 2, 0, 0});
  const std::string ip = pavex::emulator::line_laser::startOnFreeLoopbackAddress(server);
  ASSERT_EQ(KsConnect(ip.c_str()), 0);
  int width = 0, height = 0;
  EXPECT_EQ(KsGetGrayCameraResolution(&width, &height), 0);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(KsGetRGBCameraResolution(&width, &height), -5);
  std::vector<float> depth(8);
  // The colour calls get real buffers with matching sizes, so that their -5 stands for the missing
  // sensor and not for a bad argument.
  std::vector<unsigned char> brightness(8), colour(64), half(16);
  std::vector<unsigned short> map(16);
  EXPECT_EQ(KsGetFrame01(depth.data(), 32, brightness.data(), 8), 0);
  EXPECT_EQ(depth, server.device().depth());
  EXPECT_EQ(KsGetFrame03(depth.data(), 32, brightness.data(), 8, colour.data(), 64, map.data(), 32),
            -5);
  EXPECT_EQ(KsGetFrame04(depth.data(), 32, brightness.data(), 8, colour.data(), 64, half.data(), 16,
                         depth.data(), 8),
            -5);
  EXPECT_EQ(KsGetCameraRawData03(colour.data(), 64), -5);
  // The refusal comes from the library itself, which learned the resolutions on connecting; the
  // request is not sent.
  EXPECT_EQ(server.countOf(Operation::kGetFrame03), 0);
  EXPECT_EQ(gDroppedCalls, 0);
  EXPECT_EQ(KsDisconnect(ip.c_str()), 0);
  // The same call gave -5 while connected: the missing connection is reported ahead of the missing
  // sensor.
  EXPECT_EQ(KsGetRGBCameraResolution(&width, &height), -1);
}

// A plain TEST without the fixture, because the wire functions need no connection.
TEST(LineLaserWire, BoundedReaderAndRecordChecks) {
  const std::uint8_t bytes[6] = {1, 0, 0, 0, 2, 0};
  raysight::wire::ByteReader reader(bytes, sizeof bytes);
  // The low byte comes first: 1, 0, 0, 0 reads as 1, where the other order would give 16777216.
  EXPECT_EQ(reader.int32(), 1);
  EXPECT_EQ(reader.int32(), 0);  // only two bytes left: fails and stays failed
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.uint32(), 0u);

  // A record of the wrong length gives no value at all rather than partly filled settings.
  EXPECT_FALSE(raysight::wire::decodeHdrSettings(std::vector<std::uint8_t>(40)).has_value());
  raysight::wire::HdrSettings settings;
  settings.count = 3;
  // Entry 4 lies beyond the count of 3 and must still survive the round trip: the record carries
  // the whole list, not just the entries in use.
  settings.brightnesses[4] = 1023;
  const auto decoded =
      raysight::wire::decodeHdrSettings(raysight::wire::encodeHdrSettings(settings));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->count, 3);
  EXPECT_EQ(decoded->brightnesses[4], 1023);

  RawImagesParam param{};
  param.count[0] = 2;
  param.size[0][0] = 1200;
  param.size[0][1] = 1920;
  param.type[0] = 2;
  param.count[1] = 0;  // ends the groups, whatever follows
  param.count[2] = 5;
  // Two images of 1200 x 1920 at two bytes per pixel make 9216000 bytes, within the bound of
  // 1073741824. Counting the third group would change the sum.
  EXPECT_EQ(raysight::wire::rawImagesPayloadBytes(param, 1ull << 30), 2ull * 1200 * 1920 * 2);
  // The same record against a bound of 1000 gives no value, so a caller can test the size before
  // allocating.
  EXPECT_FALSE(raysight::wire::rawImagesPayloadBytes(param, 1000).has_value());
  param.type[0] = 4;
  EXPECT_FALSE(raysight::wire::rawImagesPayloadBytes(param, 1ull << 30).has_value());
  // The type is set back from the refused 4, so that the negative side is what gets tested.
  param.type[0] = 0;
  param.size[0][0] = -1;
  EXPECT_FALSE(raysight::wire::rawImagesPayloadBytes(param, 1ull << 30).has_value());
}

}  // namespace
