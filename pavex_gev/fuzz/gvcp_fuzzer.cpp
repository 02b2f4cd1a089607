// The device model on GVCP packets nobody vetted, from two applications, with time passing
// between them, and the stream channel's packet resend on what those packets ask for. Every
// packet that asks for an acknowledge must get one, with its own request id and the command's
// acknowledge code, whose length field tells the truth.
//
// Input layout, repeated: one byte (bit 0: which of the two applications sends; bits 1-7:
// tens of milliseconds that pass before it arrives), two bytes of length (big-endian, cut to
// what is left), then the packet.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device.h"
#include "feature_table.h"
#include "genicam_xml.h"
#include "pavex/net/udp_socket.h"
#include "pavex/protocol/gige/gvcp.h"
#include "stream_channel.h"

namespace {

namespace gige = pavex::protocol::gige;
using pavex::gev::Clock;

using pavex::gev::FeatureKind;

// A few settings of each kind, refused outside their range as the camera layer refuses them.
const std::vector<pavex::gev::SettingDescription> kSettings = {
    {"exposure", "exposure", FeatureKind::kFloat, 8, 1000000, "us"},
    {"led-current", "LED current", FeatureKind::kInteger, 0, 1023, ""},
    {"depth-filter", "depth filter", FeatureKind::kBoolean, 0, 1, ""},
};

class TableSettings : public pavex::gev::SettingsAccess {
 public:
  Result read(const std::string& setting, double& value) override {
    value = values_[setting];
    return Result::kDone;
  }
  Result write(const std::string& setting, double value) override {
    for (const auto& described : kSettings) {
      if (described.name == setting) {
        if (value < described.minimum || value > described.maximum) return Result::kOutOfRange;
        values_[setting] = value;
        return Result::kDone;
      }
    }
    return Result::kFailed;
  }
  Result readHdr(std::vector<pavex::gev::HdrStepValue>& steps) override {
    steps = hdr_;
    return Result::kDone;
  }
  Result writeHdr(const std::vector<pavex::gev::HdrStepValue>& steps) override {
    if (steps.size() > pavex::gev::kMaxHdrSteps) return Result::kOutOfRange;
    hdr_ = steps;
    return Result::kDone;
  }

 private:
  std::map<std::string, double> values_;
  std::vector<pavex::gev::HdrStepValue> hdr_;
};

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pavex::gev::DeviceFacts kFacts{64, 40, 50, 32, 20, false};
  static const auto features = pavex::gev::buildFeatures(kFacts, kSettings);
  static const std::string xml = pavex::gev::genicamXml(features, {"Pavex", "fuzz"});
  TableSettings settings;
  pavex::gev::DeviceIdentity identity;
  identity.ip = 0x7F000002;
  pavex::gev::Device device(identity, kFacts, features, xml, settings);
  pavex::net::udp::UdpSocket socket;
  socket.create();
  pavex::gev::StreamChannel stream(socket, 2, 1u << 20);
  // One image block (number 1) and one multi-part block (number 2) to resend from.
  const std::vector<std::uint8_t> pixels(64 * 40 * 4, 0x5A);
  gige::PartInfo range{gige::PartDataType::kImage3D, pixels.size(), gige::kPixelCoord3DC32f};
  range.width = 64;
  range.height = 40;
  gige::PartInfo intensity{gige::PartDataType::kImage2D, 64 * 40, gige::kPixelMono8};
  intensity.width = 64;
  intensity.height = 40;
  const std::vector<pavex::gev::BlockPart> parts = {{range, pixels.data()},
                                                    {intensity, pixels.data()}};
  stream.sendBlock(1, 0, parts, false, {0x7F000001, 50000, 576});
  stream.sendBlock(2, 0, parts, true, {0x7F000001, 50000, 576});

  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t control = data[at];
    std::size_t length = static_cast<std::size_t>(data[at + 1] << 8 | data[at + 2]);
    at += 3;
    length = std::min(length, size - at);
    const std::uint8_t* packet = data + at;
    at += length;
    now += std::chrono::milliseconds(10 * (control >> 1));
    const pavex::gev::Peer from{0x7F000001, static_cast<std::uint16_t>(40000 + (control & 1))};

    const auto header = gige::decodeCommandHeader(packet, length);
    if (header && header->command == static_cast<std::uint16_t>(gige::Command::kPacketResend)) {
      const auto request = gige::decodeResendRequest(packet + gige::kHeaderSize,
                                                     length - gige::kHeaderSize, header->flags);
      if (request) stream.resend(*request);
    }
    const auto reply = device.handle(packet, length, from, now);
    device.expireControl(now);
    if (!header) {
      check(reply.empty());
      continue;
    }
    const bool isDiscovery =
        header->command == static_cast<std::uint16_t>(gige::Command::kDiscovery);
    const bool isResend =
        header->command == static_cast<std::uint16_t>(gige::Command::kPacketResend);
    if (isResend || (!header->wantsAcknowledge() && !isDiscovery)) {
      check(reply.empty());
      continue;
    }
    const auto ack = gige::decodeAcknowledgeHeader(reply.data(), reply.size());
    check(ack.has_value());
    check(ack->acknowledgeId == header->requestId);
    check(ack->acknowledge == gige::acknowledgeOf(header->command));
    check(ack->length == reply.size() - gige::kHeaderSize);
    check(reply.size() <= gige::kMaxPacket);
  }
  return 0;
}
