// The line-laser camera's TCP protocol, shared by the camera library and the emulated
// camera. Every exchange runs on its own connection: one request, one reply, close.
//
// Frame (both directions), little-endian:
//   uint32 magic kFrameMagic, uint32 body length, body.
// Request body: int32 operation, then the operation's arguments.
// Reply body:   int32 status, int32 part count, then per part: uint32 length, bytes.
//
// Bulk samples (depth floats, 16-bit images, the uint16 map) travel as they lie in memory,
// which is their little-endian form on every host we build for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pavex/net/socket.h"
#include "raysight_records.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "bulk samples are sent in host order, which must be little-endian");

namespace raysight::wire {

inline constexpr std::uint16_t kCameraPort = 8080;
inline constexpr std::uint32_t kFrameMagic = 0x4C4C5352;  // "RSLL"
inline constexpr std::size_t kFrameHeaderBytes = 8;
inline constexpr std::uint32_t kMaxRequestBodyBytes = 4096;
// The largest reply is 36 16-bit images at the largest sensor we accept.
inline constexpr std::uint32_t kMaxReplyBodyBytes = 1u << 30;
inline constexpr std::int32_t kMaxReplyParts = 8;
inline constexpr int kMaxSensorSide = 16384;
inline constexpr std::size_t kOptionalInfoBytes = 1000;
inline constexpr int kHdrEntries = 5;
inline constexpr int kRawImageGroups = 10;
inline constexpr int kRawFringeImages = 36;
inline constexpr int kTestFringeImages = 28;

// Arguments and reply parts per operation (every int and float 4 bytes):
enum class Operation : std::int32_t {
  kHello = 1,                    // -> part: uint32 kCameraFamilyLineLaser
  kDisconnect = 2,               // -> no part
  kGetGrayResolution = 3,        // -> part: int32 width, int32 height
  kGetRgbResolution = 4,         // -> part: int32 width, int32 height
  kGetCalibration = 5,           // -> part: CameraCalibParam
  kSetCalibration = 6,           // CameraCalibParam -> no part
  kSetExposure = 7,              // float -> no part
  kGetExposure = 8,              // -> part: float
  kSetGain = 9,                  // float
  kGetGain = 10,                 // -> part: float
  kSetGamma = 11,                // float
  kGetGamma = 12,                // -> part: float
  kSetGenerateBrightness = 13,   // int32 model, float exposure
  kGetGenerateBrightness = 14,   // -> part: int32 model, float exposure
  kSetHdr = 15,                  // int32 count, int32 exposures[5], int32 brightnesses[5]
  kSetMixedHdr = 16,             // as kSetHdr
  kGetFrame01 = 17,              // -> depth, brightness
  kGetFrame01Hdr = 18,           // -> depth, brightness
  kGetRepetitionFrame01 = 19,    // int32 count -> depth, brightness
  kGetFrameTest = 20,            // -> depth, brightness, 28 fringe images
  kGetFrame03 = 21,              // -> depth, brightness, colour, map
  kGetFrame04 = 22,              // -> depth, brightness, colour, half colour, RGB depth
  kGetFrame04Hdr = 23,           // as kGetFrame04
  kGetRepetitionFrame04 = 24,    // int32 count -> as kGetFrame04
  kGetRawData01 = 25,            // -> 36 gray images
  kGetRawData02 = 26,            // -> 36 16-bit gray images
  kGetRawData03 = 27,            // -> 36 gray images then one colour image, one part
  kGetRawDataOptional = 28,      // int32 model -> RawImagesParam, images
  kGetRawDataOptionalInfo = 29,  // -> text without NUL, below kOptionalInfoBytes
};

enum class Status : std::int32_t {
  kOk = 0,
  kRejected = 1,  // the camera refuses (a value out of range, a capture that failed)
  kUnknownOperation = 2,
  kMalformed = 3,  // arguments of the wrong size
};

inline constexpr std::uint32_t kCameraFamilyLineLaser = 0x4C494E45;  // "LINE"

// Little-endian building of small argument and reply blocks.
class ByteWriter {
 public:
  ByteWriter& putInt32(std::int32_t value);
  ByteWriter& putUint32(std::uint32_t value);
  ByteWriter& putFloat(float value);
  ByteWriter& putBytes(const void* data, std::size_t length);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads little-endian values from a block; reading past its end sets a sticky failure and
// yields zeros, so a decoder checks ok() once at the end.
class ByteReader {
 public:
  ByteReader(const void* data, std::size_t length)
      : data_(static_cast<const std::uint8_t*>(data)), length_(length) {}
  std::int32_t int32();
  std::uint32_t uint32();
  float float32();
  void bytes(void* destination, std::size_t length);
  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && position_ == length_; }

 private:
  const std::uint8_t* take(std::size_t length);
  const std::uint8_t* data_;
  std::size_t length_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

struct HdrSettings {
  std::int32_t count = 0;
  std::int32_t exposures[kHdrEntries] = {};
  std::int32_t brightnesses[kHdrEntries] = {};
};
std::vector<std::uint8_t> encodeHdrSettings(const HdrSettings& settings);
std::optional<HdrSettings> decodeHdrSettings(const std::vector<std::uint8_t>& block);

std::vector<std::uint8_t> encodeCalibration(const CameraCalibParam& param);
std::optional<CameraCalibParam> decodeCalibration(const void* data, std::size_t length);
std::vector<std::uint8_t> encodeRawImagesParam(const RawImagesParam& param);
std::optional<RawImagesParam> decodeRawImagesParam(const void* data, std::size_t length);

// Bytes of the images a record describes, or nothing when a group it uses has a type
// outside 0..3, a size outside 1..kMaxSensorSide, or the total exceeds `limit`.
std::optional<std::uint64_t> rawImagesPayloadBytes(const RawImagesParam& param,
                                                   std::uint64_t limit);

struct Request {
  Operation operation{};
  std::vector<std::uint8_t> arguments;
};

// A part of a reply to send: borrowed bytes.
struct ReplyPart {
  const void* data;
  std::size_t length;
};

// Socket side. All of these return false on a transfer failure or a frame that breaks the
// rules above (wrong magic, a length over its bound); the caller then closes the socket.
bool sendRequest(pavex::net::SocketHandle socket, Operation operation,
                 const std::vector<std::uint8_t>& arguments);
bool receiveRequest(pavex::net::SocketHandle socket, Request& request);
bool sendReply(pavex::net::SocketHandle socket, Status status, const std::vector<ReplyPart>& parts);

// Client side: reads a reply part by part straight into the caller's buffers, checking
// every announced length against what the caller can take before receiving it.
class ReplyReader {
 public:
  explicit ReplyReader(pavex::net::SocketHandle socket) : socket_(socket) {}
  // Reads the frame header, status and part count.
  bool begin();
  Status status() const { return status_; }
  std::int32_t partCount() const { return partCount_; }
  // Receives the next part, which must be exactly `length` bytes.
  bool readExact(void* destination, std::size_t length);
  // Receives the next part of at most `maxLength` bytes into `destination`.
  bool readVector(std::vector<std::uint8_t>& destination, std::size_t maxLength);
  // True when every announced part and byte has been read.
  bool finished() const { return partsRead_ == partCount_ && remaining_ == 0; }
  // After a false result: true when the link failed (closed, timed out), false when the
  // bytes arrived but broke the rules (a protocol error on a healthy link).
  bool transferFailed() const { return transferFailed_; }

 private:
  bool nextPartLength(std::uint32_t& length);
  bool receive(void* destination, std::size_t length);
  pavex::net::SocketHandle socket_;
  Status status_ = Status::kMalformed;
  std::int32_t partCount_ = 0;
  std::int32_t partsRead_ = 0;
  std::uint64_t remaining_ = 0;
  bool transferFailed_ = false;
};

}  // namespace raysight::wire
