// The line-laser camera's wire codec on bytes nobody vetted, over the in-memory socket layer:
// the camera's reading of requests, the library's reading of replies part by part, and the
// decoders of the records they carry.
//
// Input layout: byte 0, bits 0-5: at most this many bytes per receive call (0: no limit);
// bits 6-7: 0 reads the rest as a request, 1 to 3 as a reply whose parts are read as records
// (1), into bounded vectors (2), or alternately (3). The rest is what the peer sends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "in_memory_peer.h"
#include "raysight/wire/line_laser_wire.h"

namespace {

namespace wire = raysight::wire;
namespace in_memory = pavex::net::in_memory;

constexpr std::uint64_t kRawLimit = 1u << 20;
constexpr std::size_t kMaxPartBytes = 4096;

void decodeRecords(const std::vector<std::uint8_t>& bytes) {
  wire::decodeHdrSettings(bytes);
  wire::decodeCalibration(bytes.data(), bytes.size());
  if (const auto raw = wire::decodeRawImagesParam(bytes.data(), bytes.size())) {
    const auto payload = wire::rawImagesPayloadBytes(*raw, kRawLimit);
    if (payload && *payload > kRawLimit) __builtin_trap();
  }
}

void readRequest(pavex::net::SocketHandle socket) {
  wire::Request request;
  if (wire::receiveRequest(socket, request)) {
    if (request.arguments.size() > wire::kMaxRequestBodyBytes) __builtin_trap();
    decodeRecords(request.arguments);
  }
}

void readReply(pavex::net::SocketHandle socket, int style) {
  wire::ReplyReader reader(socket);
  if (!reader.begin()) return;
  // One more part than announced, to see that the reader refuses it.
  for (std::int32_t part = 0; part <= reader.partCount() && part <= wire::kMaxReplyParts; ++part) {
    std::vector<std::uint8_t> bytes;
    const bool asRecord = style == 1 || (style == 3 && part % 2 == 0);
    if (asRecord) {
      bytes.resize(sizeof(RawImagesParam));
      if (!reader.readExact(bytes.data(), bytes.size())) return;
    } else {
      if (!reader.readVector(bytes, kMaxPartBytes)) return;
      if (bytes.size() > kMaxPartBytes) __builtin_trap();
    }
    decodeRecords(bytes);
  }
  reader.finished();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  in_memory::Peer peer;
  peer.maxBytesPerReceive = data[0] & 0x3F;
  peer.reply = [data, size](const std::vector<std::uint8_t>&) {
    return std::vector<std::uint8_t>(data + 1, data + size);
  };
  in_memory::setPeer(peer);

  const pavex::net::SocketHandle socket = pavex::net::createTcpSocket();
  if (pavex::net::connectIpv4(socket, "127.0.0.3", wire::kCameraPort)) {
    const int style = data[0] >> 6;
    if (style == 0) {
      readRequest(socket);
    } else {
      readReply(socket, style);
    }
  }
  pavex::net::closeSocket(socket);
  in_memory::setPeer(in_memory::Peer{});
  return 0;
}
