/*
 * Converts the line-laser protocol's records and messages to little-endian bytes and back, and
 * moves whole messages over a socket. The encode functions append fields to a ByteWriter; the
 * decode functions compare the length first and then pull the same fields through a ByteReader. A
 * request travels as one buffer, built by sendRequest and taken apart by receiveRequest. A reply
 * goes out part by part, and ReplyReader follows it in step: begin has to succeed first, then
 * comes one readExact or readVector per part in the order sent. Its counters partsRead_ and
 * remaining_ bound what the next part may claim.
 */
#include "raysight/wire/line_laser_wire.h"

#include <cstring>

#include "pavex/protocol/raw_images.h"

namespace raysight::wire {
namespace {

// Shifts put the lowest byte first whatever the host's own byte order: 0x01020304 is stored as 04
// 03 02 01.
void storeUint32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t loadUint32(const std::uint8_t* in) {
  std::uint32_t value = 0;
  // The cast has to come before the shift: a bare uint8_t is promoted to int, and a byte of 0x80
  // or more shifted by 24 would run into the sign bit.
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

std::uint32_t floatBits(float value) {
  std::uint32_t bits;
  // memcpy is the defined way to see a float's bit pattern; reading it through a cast pointer
  // would break the aliasing rules.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float bitsToFloat(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

constexpr int kCalibrationFloats = 40;
constexpr std::size_t kCalibrationBytes = kCalibrationFloats * 4;
constexpr std::size_t kRawImagesParamBytes = 40 * 4;
// One count, then kHdrEntries exposures and as many brightnesses, four bytes each.
// decodeHdrSettings accepts this size alone.
constexpr std::size_t kHdrSettingsBytes = (1 + 2 * kHdrEntries) * 4;

}  // namespace

ByteWriter& ByteWriter::putUint32(std::uint32_t value) {
  std::uint8_t bytes[4];
  storeUint32(bytes, value);
  bytes_.insert(bytes_.end(), bytes, bytes + 4);
  return *this;
}

ByteWriter& ByteWriter::putInt32(std::int32_t value) {
  // The conversion is modulo 2^32, so -1 goes out as FF FF FF FF and ByteReader::int32 turns it
  // back into -1.
  return putUint32(static_cast<std::uint32_t>(value));
}

ByteWriter& ByteWriter::putFloat(float value) { return putUint32(floatBits(value)); }

ByteWriter& ByteWriter::putBytes(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // No length is written in front of the bytes; the reader has to know it from elsewhere, as
  // receiveRequest does from the frame's length field.
  bytes_.insert(bytes_.end(), bytes, bytes + length);
  return *this;
}

const std::uint8_t* ByteReader::take(std::size_t length) {
  // Comparing with what is left, instead of adding length to position_, keeps a huge length from
  // wrapping around. Once ok_ is false, later reads fail too, even those that would fit.
  if (!ok_ || length > length_ - position_) {
    ok_ = false;
    return nullptr;
  }
  const std::uint8_t* at = data_ + position_;
  position_ += length;
  return at;
}

std::uint32_t ByteReader::uint32() {
  const std::uint8_t* at = take(4);
  // A failed read gives 0, which looks like a genuine zero, so the value alone does not tell the
  // caller whether the data ran out.
  return at == nullptr ? 0 : loadUint32(at);
}

std::int32_t ByteReader::int32() { return static_cast<std::int32_t>(uint32()); }

float ByteReader::float32() { return bitsToFloat(uint32()); }

void ByteReader::bytes(void* destination, std::size_t length) {
  const std::uint8_t* at = take(length);
  if (at == nullptr) {
    // Clearing the destination keeps uninitialised memory from being taken for received data.
    std::memset(destination, 0, length);
  } else if (length > 0) {
    std::memcpy(destination, at, length);
  }
}

std::vector<std::uint8_t> encodeHdrSettings(const HdrSettings& settings) {
  ByteWriter writer;
  writer.putInt32(settings.count);
  // Every slot is written, whatever count says, so the block keeps its fixed size.
  for (std::int32_t exposure : settings.exposures) writer.putInt32(exposure);
  for (std::int32_t brightness : settings.brightnesses) writer.putInt32(brightness);
  return writer.bytes();
}

std::optional<HdrSettings> decodeHdrSettings(const std::vector<std::uint8_t>& block) {
  if (block.size() != kHdrSettingsBytes) return std::nullopt;
  ByteReader reader(block.data(), block.size());
  HdrSettings settings;
  // Taken as received: the block's size is checked, the value of count is not, so a caller has to
  // bound it before using it as an index.
  settings.count = reader.int32();
  for (std::int32_t& exposure : settings.exposures) exposure = reader.int32();
  for (std::int32_t& brightness : settings.brightnesses) brightness = reader.int32();
  if (!reader.atEnd()) return std::nullopt;
  return settings;
}

std::vector<std::uint8_t> encodeCalibration(const CameraCalibParam& param) {
  float values[kCalibrationFloats];
  // The record is copied as 40 consecutive floats, so the member order of CameraCalibParam is the
  // wire order. Reordering or resizing the struct changes the protocol.
  std::memcpy(values, &param, sizeof values);
  ByteWriter writer;
  for (float value : values) writer.putFloat(value);
  return writer.bytes();
}

std::optional<CameraCalibParam> decodeCalibration(const void* data, std::size_t length) {
  if (length != kCalibrationBytes) return std::nullopt;
  ByteReader reader(data, length);
  float values[kCalibrationFloats];
  for (float& value : values) value = reader.float32();
  if (!reader.atEnd()) return std::nullopt;
  CameraCalibParam param;
  std::memcpy(&param, values, sizeof param);
  return param;
}

std::vector<std::uint8_t> encodeRawImagesParam(const RawImagesParam& param) {
  ByteWriter writer;
  for (int count : param.count) writer.putInt32(count);
  // The two numbers of a pair stay next to each other; writing all first numbers and then all
  // second ones would keep the size right and mix up the images.
  for (const auto& size : param.size) writer.putInt32(size[0]).putInt32(size[1]);
  for (int type : param.type) writer.putInt32(type);
  return writer.bytes();
}

std::optional<RawImagesParam> decodeRawImagesParam(const void* data, std::size_t length) {
  if (length != kRawImagesParamBytes) return std::nullopt;
  ByteReader reader(data, length);
  RawImagesParam param;
  for (int& count : param.count) count = reader.int32();
  for (auto& size : param.size) {
    size[0] = reader.int32();
    size[1] = reader.int32();
  }
  for (int& type : param.type) type = reader.int32();
  if (!reader.atEnd()) return std::nullopt;
  return param;
}

// Sums rows * columns * bytesPerPixel * count over the groups: two images of 1000 by 800 at one
// byte per pixel add 1,600,000. A group with no pixel size or a side outside 1 to kMaxSensorSide
// leaves the whole set without a result.
std::optional<std::uint64_t> rawImagesPayloadBytes(const RawImagesParam& param,
                                                   std::uint64_t limit) {
  std::uint64_t total = 0;
  const bool valid = pavex::protocol::forEachRawImageGroup(
      param, [&](const pavex::protocol::RawImageGroup& group) {
        if (group.bytesPerPixel == 0 || group.rows < 1 || group.rows > kMaxSensorSide ||
            group.columns < 1 || group.columns > kMaxSensorSide) {
          return false;
        }
        // count is below 2^31 and an image below 2^31 bytes: the product cannot overflow.
        total += static_cast<std::uint64_t>(group.rows) *
                 static_cast<std::uint64_t>(group.columns) * group.bytesPerPixel *
                 static_cast<std::uint64_t>(group.count);
        // A total equal to limit still passes.
        return total <= limit;
      });
  if (!valid) return std::nullopt;
  return total;
}

bool sendRequest(pavex::net::SocketHandle socket, Operation operation,
                 const std::vector<std::uint8_t>& arguments) {
  // The operation code is part of the body, hence the 4: ten bytes of arguments give a length
  // field of 14.
  if (arguments.size() + 4 > kMaxRequestBodyBytes) return false;
  ByteWriter writer;
  writer.putUint32(kFrameMagic)
      .putUint32(static_cast<std::uint32_t>(arguments.size() + 4))
      .putInt32(static_cast<std::int32_t>(operation))
      .putBytes(arguments.data(), arguments.size());
  return pavex::net::sendAll(socket, writer.bytes().data(), writer.bytes().size());
}

bool receiveRequest(pavex::net::SocketHandle socket, Request& request) {
  std::uint8_t header[kFrameHeaderBytes];
  if (!pavex::net::receiveAll(socket, header, sizeof header)) return false;
  ByteReader headerReader(header, sizeof header);
  const std::uint32_t magic = headerReader.uint32();
  const std::uint32_t bodyLength = headerReader.uint32();
  // Checked before the body is allocated, so a header cannot ask for more than
  // kMaxRequestBodyBytes. The minimum of 4 guarantees the operation code and keeps body.begin() +
  // 4 inside the vector.
  if (magic != kFrameMagic || bodyLength < 4 || bodyLength > kMaxRequestBodyBytes) return false;
  std::vector<std::uint8_t> body(bodyLength);
  if (!pavex::net::receiveAll(socket, body.data(), body.size())) return false;
  ByteReader bodyReader(body.data(), body.size());
  // An unknown code is kept as it came, so the caller has to expect values outside the
  // enumeration.
  request.operation = static_cast<Operation>(bodyReader.int32());
  request.arguments.assign(body.begin() + 4, body.end());
  return true;
}

bool sendReply(pavex::net::SocketHandle socket, Status status,
               const std::vector<ReplyPart>& parts) {
  if (parts.size() > static_cast<std::size_t>(kMaxReplyParts)) return false;
  // The 8 bytes are status and part count; each part adds four for its length. Parts of 100 and 0
  // bytes give 8 + 104 + 4 = 116. The 64-bit sum cannot wrap before it is compared with the limit.
  std::uint64_t bodyLength = 8;
  for (const ReplyPart& part : parts) bodyLength += 4 + static_cast<std::uint64_t>(part.length);
  if (bodyLength > kMaxReplyBodyBytes) return false;
  ByteWriter head;
  head.putUint32(kFrameMagic)
      .putUint32(static_cast<std::uint32_t>(bodyLength))
      .putInt32(static_cast<std::int32_t>(status))
      .putInt32(static_cast<std::int32_t>(parts.size()));
  // Up to here a refusal has sent nothing. A failure from here on leaves the peer in the middle of
  // a frame.
  if (!pavex::net::sendAll(socket, head.bytes().data(), head.bytes().size())) return false;
  for (const ReplyPart& part : parts) {
    std::uint8_t length[4];
    storeUint32(length, static_cast<std::uint32_t>(part.length));
    if (!pavex::net::sendAll(socket, length, sizeof length)) return false;
    // An empty part is its length alone, and its data pointer is not used.
    if (part.length > 0 && !pavex::net::sendAll(socket, part.data, part.length)) return false;
  }
  return true;
}

// transferFailed_ separates a broken transfer from a reply that arrived but was refused: the
// refusals in the other methods return false without setting it.
bool ReplyReader::receive(void* destination, std::size_t length) {
  if (pavex::net::receiveAll(socket_, destination, length)) return true;
  transferFailed_ = true;
  return false;
}

bool ReplyReader::begin() {
  std::uint8_t head[kFrameHeaderBytes + 8];
  if (!receive(head, sizeof head)) return false;
  ByteReader reader(head, sizeof head);
  const std::uint32_t magic = reader.uint32();
  const std::uint32_t bodyLength = reader.uint32();
  const std::int32_t status = reader.int32();
  const std::int32_t partCount = reader.int32();
  // A bodyLength below 8 would make the subtraction further down wrap around to a huge remaining_.
  // The members are set only after all checks have passed.
  if (magic != kFrameMagic || bodyLength < 8 || bodyLength > kMaxReplyBodyBytes || partCount < 0 ||
      partCount > kMaxReplyParts) {
    return false;
  }
  status_ = static_cast<Status>(status);
  partCount_ = partCount;
  remaining_ = bodyLength - 8;
  return true;
}

// Takes the four length bytes off remaining_; the caller takes off the part after reading it. With
// a body of 116, remaining_ goes from 108 to 104, to 4 after a part of 100 bytes, and to 0 after
// the length of an empty one.
bool ReplyReader::nextPartLength(std::uint32_t& length) {
  if (partsRead_ >= partCount_ || remaining_ < 4) return false;
  std::uint8_t bytes[4];
  if (!receive(bytes, sizeof bytes)) return false;
  remaining_ -= 4;
  length = loadUint32(bytes);
  if (length > remaining_) return false;
  ++partsRead_;
  return true;
}

bool ReplyReader::readExact(void* destination, std::size_t length) {
  std::uint32_t announced = 0;
  // On a mismatch the length is already consumed and the part is not, so the stream no longer
  // stands at a part boundary and the rest of the reply cannot be read.
  if (!nextPartLength(announced) || announced != length) return false;
  if (length > 0 && !receive(destination, length)) return false;
  remaining_ -= length;
  return true;
}

bool ReplyReader::readVector(std::vector<std::uint8_t>& destination, std::size_t maxLength) {
  std::uint32_t announced = 0;
  // maxLength is applied before the resize, so it also caps the allocation.
  if (!nextPartLength(announced) || announced > maxLength) return false;
  destination.resize(announced);
  if (announced > 0 && !receive(destination.data(), announced)) {
    return false;
  }
  remaining_ -= announced;
  return true;
}

}  // namespace raysight::wire
