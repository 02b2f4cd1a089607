// The line-laser camera library. Each call runs one exchange on its own TCP connection to
// the camera remembered by the last successful connect (see the wire header).
#include "raysight_sdk.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pavex/net/socket.h"
#include "raysight/wire/line_laser_wire.h"

namespace {

using raysight::wire::ByteReader;
using raysight::wire::ByteWriter;
using raysight::wire::Operation;
using raysight::wire::ReplyReader;
using raysight::wire::Status;

// The values match the results documented in the public header and reach callers as plain ints, so
// changing one breaks programs that already test for it.
constexpr int kOk = 0;
constexpr int kNotConnected = -1;
constexpr int kBadArgument = -2;
constexpr int kRefused = -3;
constexpr int kProtocolError = -4;
constexpr int kNoColourCamera = -5;

// Both limits are in milliseconds. exchange() holds the library mutex while it waits on the
// socket, so a silent camera also delays calls made from other threads.
constexpr int kSendTimeoutMs = 5000;
constexpr int kReceiveTimeoutMs = 10000;
// A raw-image set larger than this is refused before anything is allocated.
constexpr std::uint64_t kMaxRawOptionalBytes = 512ull << 20;

// The zero defaults double as the mark of an absent colour camera: a gray-only camera leaves the
// colour resolution at 0 x 0.
struct Resolution {
  int width = 0;
  int height = 0;
};

// What the library remembers between calls. No socket is kept: being connected means only that a
// camera answered at ip and that no exchange has failed in transfer since.
struct LibraryState {
  std::mutex mutex;  // serialises calls; the dropped callback runs outside it
  // Set by a successful connect; cleared by disconnect() and by a failed transfer. After a refusal
  // or a protocol error it stays true.
  bool connected = false;
  std::string ip;
  // Both resolutions are stored at connect and are not reset on disconnect, so they describe a
  // current camera only while connected is true.
  Resolution gray;
  Resolution rgb;
  // Survives disconnects and later connects; null means nobody is told about a drop.
  KsDroppedCallback dropped = nullptr;
  std::vector<std::uint8_t> rawOptionalImages;  // handed out by KsGetCameraRawDataOptional
};

// The instance is built on first use, and C++ guarantees that threads racing to make the first
// call still build it once.
LibraryState& state() {
  static LibraryState instance;
  return instance;
}

// Where one reply part goes: the caller's buffer and what it said it can hold.
struct Destination {
  // Bytes from the reply are written straight here, so a capture that fails midway can leave the
  // caller's buffers partly filled.
  void* data;
  // In bytes, and signed so that a negative size passed by the caller can be recognised. It is
  // wider than int because frame04() multiplies an int count by four.
  long long capacity;
  // Both the least capacity accepted and the exact number of bytes read for this part; any extra
  // room in the buffer stays untouched.
  std::size_t required;
};

// Closes the socket on every return path of exchangeWith(). Copying is deleted because a second
// owner would close the same handle again.
class SocketCloser {
 public:
  explicit SocketCloser(pavex::net::SocketHandle socket) : socket_(socket) {}
  ~SocketCloser() { pavex::net::closeSocket(socket_); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  pavex::net::SocketHandle socket_;
};

// Separates the outcomes that leave the link up (refused, broken protocol) from a failed transfer,
// which makes exchange() mark the library as disconnected.
enum class ExchangeResult { kDone, kTransferFailed, kCameraRefused, kBrokeProtocol };

// A reply that arrived but broke the rules leaves the link as it was; only a failed
// transfer means the link dropped.
ExchangeResult failureOf(const ReplyReader& reply) {
  // Asks the reader why it stopped. If the bytes arrived but a check on them returned false,
  // transferFailed() is not set and the outcome is a protocol error.
  return reply.transferFailed() ? ExchangeResult::kTransferFailed : ExchangeResult::kBrokeProtocol;
}

// One request and its reply on a fresh connection to `ip`. `readParts` receives the
// reply's parts; a false result counts as a broken transfer.
template <typename ReadParts>
ExchangeResult exchangeWith(const std::string& ip, Operation operation,
                            const std::vector<std::uint8_t>& arguments, ReadParts readParts) {
  // Works only on its arguments and takes no lock, so connectTo() can use it before any state
  // exists, while exchange() and disconnect() call it with the mutex held.
  const pavex::net::SocketHandle socket = pavex::net::createTcpSocket();
  if (socket == pavex::net::kInvalidSocket) return ExchangeResult::kTransferFailed;
  // Created after the invalid-handle check, so only a real socket is closed, and before the
  // ReplyReader, so the reader is destroyed while the socket is still open.
  SocketCloser closer(socket);
  // The steps run in this order and stop at the first failure; the timeouts come first so that no
  // send or receive runs without them.
  if (!pavex::net::setTimeouts(socket, kSendTimeoutMs, kReceiveTimeoutMs) ||
      !pavex::net::connectIpv4(socket, ip.c_str(), raysight::wire::kCameraPort) ||
      !raysight::wire::sendRequest(socket, operation, arguments)) {
    return ExchangeResult::kTransferFailed;
  }
  ReplyReader reply(socket);
  if (!reply.begin()) return failureOf(reply);
  // The status is looked at before any part is read: a refused request ends here, and the caller's
  // readParts never runs.
  if (reply.status() == Status::kRejected) return ExchangeResult::kCameraRefused;
  // The camera did not understand the request: the two ends disagree on the protocol.
  if (reply.status() != Status::kOk) return ExchangeResult::kBrokeProtocol;
  if (!readParts(reply)) return failureOf(reply);
  // A reply the reader does not accept as complete is a protocol error even though readParts
  // succeeded. Callers should therefore treat what readParts stored as valid only after kDone.
  if (!reply.finished()) return ExchangeResult::kBrokeProtocol;
  return ExchangeResult::kDone;
}

void notifyDropped(KsDroppedCallback callback) {
  if (callback != nullptr) callback(nullptr);
}

// The one path every call after connect takes: checks the connection, runs the exchange,
// maps its outcome to a result, and reports a dropped link.
template <typename ReadParts>
int exchange(Operation operation, const std::vector<std::uint8_t>& arguments, ReadParts readParts) {
  // Copied out under the lock and called after it is released, so a callback registered meanwhile
  // by another thread does not affect this report.
  KsDroppedCallback droppedCallback = nullptr;
  int result;
  {
    LibraryState& library = state();
    std::lock_guard<std::mutex> lock(library.mutex);
    // Returns without a callback: the link was already known to be down, so a drop is reported
    // once and not again by each later call.
    if (!library.connected) return kNotConnected;
    // The lock is held for the whole exchange, so library.ip, passed by reference, cannot change
    // underneath it. readParts also runs under the lock and must not call anything that takes the
    // mutex.
    switch (exchangeWith(library.ip, operation, arguments, readParts)) {
      case ExchangeResult::kDone:
        return kOk;
      case ExchangeResult::kCameraRefused:
        return kRefused;
      case ExchangeResult::kBrokeProtocol:
        return kProtocolError;
      case ExchangeResult::kTransferFailed:
        break;
    }
    // Only a failed transfer gets here. The address and resolutions stay behind, but nothing uses
    // them until a new connect sets the flag again.
    library.connected = false;
    droppedCallback = library.dropped;
    result = kNotConnected;
  }
  // The mutex is not recursive and is already released here, so the callback may call back into
  // the library, for example to reconnect, without deadlocking.
  notifyDropped(droppedCallback);
  return result;
}

int exchangeWithoutReply(Operation operation, const std::vector<std::uint8_t>& arguments) {
  // For requests answered by a status alone: the reader takes no parts, and finished() then
  // decides whether the reply was complete.
  return exchange(operation, arguments, [](ReplyReader&) { return true; });
}

// Rejecting zero and negative sides matters because frameSizes() casts them to std::size_t, where
// -1 would become an enormous number.
bool validResolution(const Resolution& resolution) {
  return resolution.width >= 1 && resolution.width <= raysight::wire::kMaxSensorSide &&
         resolution.height >= 1 && resolution.height <= raysight::wire::kMaxSensorSide;
}

// A gray-only camera reports its colour resolution as 0 x 0.
bool validColourResolution(const Resolution& resolution) {
  // Both sides must be zero together: 0 x 0 passes, while 0 x 480 falls through to
  // validResolution() and fails on its width.
  return (resolution.width == 0 && resolution.height == 0) || validResolution(resolution);
}

// Every failure, a null address included, gives -1, and the stored state is changed only after
// success. A failed attempt therefore leaves an earlier connection usable, and a successful one
// replaces it without a goodbye to the old camera.
int connectTo(const char* ip) {
  if (ip == nullptr) return kNotConnected;
  const std::string address(ip);
  Resolution gray;
  Resolution rgb;
  // Calls exchangeWith() directly, since exchange() would return early without a connection and
  // would report a failed attempt as a dropped link.
  const ExchangeResult outcome =
      exchangeWith(address, Operation::kHello, {}, [&](ReplyReader& reply) {
        // Five 4-byte fields: the family, then gray width and height, then colour width and
        // height. The reads below must keep this order.
        std::uint8_t block[20];
        if (!reply.readExact(block, sizeof block)) return false;
        ByteReader reader(block, sizeof block);
        const std::uint32_t family = reader.uint32();
        gray.width = reader.int32();
        gray.height = reader.int32();
        rgb.width = reader.int32();
        rgb.height = reader.int32();
        return family == raysight::wire::kCameraFamilyLineLaser && validResolution(gray) &&
               validColourResolution(rgb);
      });
  if (outcome != ExchangeResult::kDone) return kNotConnected;
  LibraryState& library = state();
  // Taken only now, so a slow or unreachable address does not block calls from other threads to
  // the camera already connected.
  std::lock_guard<std::mutex> lock(library.mutex);
  library.connected = true;
  library.ip = address;
  library.gray = gray;
  library.rgb = rgb;
  return kOk;
}

// Forgets the camera whatever the goodbye's outcome, and does not invoke the dropped callback. The
// callback itself and the last raw-image buffer are kept.
int disconnect() {
  {
    LibraryState& library = state();
    std::lock_guard<std::mutex> lock(library.mutex);
    if (!library.connected) return kNotConnected;
    // The camera only takes note; a lost goodbye changes nothing for us.
    exchangeWith(library.ip, Operation::kDisconnect, {}, [](ReplyReader&) { return true; });
    library.connected = false;
    library.ip.clear();
  }
  return kOk;
}

// Sizes, in bytes, of the buffers of a capture at the resolutions learnt at connect.
struct FrameSizes {
  std::size_t grayPixels;
  std::size_t colourPixels;
  std::size_t halfColourPixels;
};

FrameSizes frameSizes() {
  LibraryState& library = state();
  std::lock_guard<std::mutex> lock(library.mutex);
  // Widens each side before multiplying, so the product is not computed in int.
  const auto pixels = [](int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  };
  // The sides are halved before multiplying, each rounding down: a 5 x 3 colour image gives 2 * 1
  // = 2 half-size pixels, not 15 / 4 = 3.
  return {pixels(library.gray.width, library.gray.height),
          pixels(library.rgb.width, library.rgb.height),
          pixels(library.rgb.width / 2, library.rgb.height / 2)};
}

// Releases the lock before returning, as exchange() locks the same non-recursive mutex afterwards.
// The answer is only an early check; exchange() tests the flag again.
bool isConnected() {
  LibraryState& library = state();
  std::lock_guard<std::mutex> lock(library.mutex);
  return library.connected;
}

// 0 when a colour call may go ahead, otherwise the result it ends with.
int colourCallCheck() {
  LibraryState& library = state();
  std::lock_guard<std::mutex> lock(library.mutex);
  // Tested before the resolution, which may be left over from an earlier camera.
  if (!library.connected) return kNotConnected;
  // Looking at the width is enough, because connectTo() accepts a zero width only when the height
  // is zero too.
  return library.rgb.width > 0 ? kOk : kNoColourCamera;
}

// Receives one part per destination, after checking that every destination can hold it.
int capture(Operation operation, const std::vector<std::uint8_t>& arguments,
            const std::vector<Destination>& destinations) {
  // Comes before the buffer checks so that a call without a camera returns -1, rather than -2
  // judged against sizes that describe no connected camera.
  if (!isConnected()) return kNotConnected;
  for (const Destination& destination : destinations) {
    // The negative test must precede the cast, since -1 converted to unsigned would pass as a huge
    // capacity. A bad buffer ends the call before anything is sent, so the camera does not start a
    // capture nobody can receive.
    if (destination.data == nullptr || destination.capacity < 0 ||
        static_cast<unsigned long long>(destination.capacity) < destination.required) {
      return kBadArgument;
    }
  }
  return exchange(operation, arguments, [&](ReplyReader& reply) {
    // Parts carry no label the code looks at; the order of destinations is what matches a part to
    // its buffer, so it must equal the order in which the camera sends them.
    for (const Destination& destination : destinations) {
      if (!reply.readExact(destination.data, destination.required)) return false;
    }
    return true;
  });
}

std::vector<std::uint8_t> floatArgument(float value) {
  return ByteWriter().putFloat(value).bytes();
}

std::vector<std::uint8_t> countArgument(int count) { return ByteWriter().putInt32(count).bytes(); }

int getFloat(Operation operation, float* value) {
  if (value == nullptr) return kBadArgument;
  // Received into a local array so that the caller's variable changes only once the whole exchange
  // has succeeded.
  std::uint8_t bytes[4];
  const int result = exchange(
      operation, {}, [&](ReplyReader& reply) { return reply.readExact(bytes, sizeof bytes); });
  if (result == kOk) *value = ByteReader(bytes, sizeof bytes).float32();
  return result;
}

int getResolution(Operation operation, int* width, int* height) {
  if (width == nullptr || height == nullptr) return kBadArgument;
  Resolution resolution;
  const int result = exchange(operation, {}, [&](ReplyReader& reply) {
    std::uint8_t bytes[8];
    if (!reply.readExact(bytes, sizeof bytes)) return false;
    ByteReader reader(bytes, sizeof bytes);
    resolution.width = reader.int32();
    resolution.height = reader.int32();
    // Sizes out of range make the call end in -4 with the link still up, and the outputs keep
    // their old values.
    return validResolution(resolution);
  });
  if (result == kOk) {
    *width = resolution.width;
    *height = resolution.height;
  }
  return result;
}

int setHdr(Operation operation, int count, const int* exposures, const int* brightnesses) {
  // The lists hold five groups; a larger count would have the camera use groups never sent.
  if (exposures == nullptr || brightnesses == nullptr || count < 0 ||
      count > raysight::wire::kHdrEntries) {
    return kBadArgument;
  }
  raysight::wire::HdrSettings settings;
  // Zero and the full number of entries are both accepted; entries beyond count are still sent.
  settings.count = count;
  // Copies the full array whatever count is, so the caller must supply all five entries even when
  // count is 1.
  std::memcpy(settings.exposures, exposures, sizeof settings.exposures);
  std::memcpy(settings.brightnesses, brightnesses, sizeof settings.brightnesses);
  return exchangeWithoutReply(operation, raysight::wire::encodeHdrSettings(settings));
}

std::vector<Destination> frame01Destinations(const FrameSizes& sizes, float* depth, int depthSize,
                                             unsigned char* brightness, int brightnessSize) {
  // The depth image comes first and the brightness image second, the leading parts of every frame
  // reply. For 640 x 480 gray pixels they need 1,228,800 and 307,200 bytes.
  return {{depth, depthSize, sizes.grayPixels * sizeof(float)},
          {brightness, brightnessSize, sizes.grayPixels}};
}

int frame04(Operation operation, const std::vector<std::uint8_t>& arguments, float* depth,
            int depthSize, unsigned char* brightness, int brightnessSize, unsigned char* colour,
            int colourSize, unsigned char* halfColour, int halfColourSize, float* rgbDepth,
            int rgbDepthCount) {
  // Runs ahead of the size calculation: a gray-only camera has zero colour sizes, and the buffer
  // check alone would not produce -5.
  if (const int check = colourCallCheck(); check != kOk) return check;
  const FrameSizes sizes = frameSizes();
  std::vector<Destination> destinations =
      frame01Destinations(sizes, depth, depthSize, brightness, brightnessSize);
  destinations.push_back({colour, colourSize, sizes.colourPixels * 3});
  destinations.push_back({halfColour, halfColourSize, sizes.halfColourPixels * 3});
  // The caller gives a count of floats here, not bytes. Widening before the multiplication keeps
  // 600,000,000 * 4 = 2,400,000,000 from overflowing a 32-bit int, and a negative count stays
  // negative for capture() to reject.
  destinations.push_back({rgbDepth, static_cast<long long>(rgbDepthCount) * 4,
                          sizes.halfColourPixels * sizeof(float)});
  return capture(operation, arguments, destinations);
}

}  // namespace

extern "C" {

int KsRegisterOnDropped(KsDroppedCallback callback) {
  LibraryState& library = state();
  std::lock_guard<std::mutex> lock(library.mutex);
  library.dropped = callback;
  return kOk;
}

int KsConnectNet(const char* ip) { return connectTo(ip); }
int KsConnect(const char* ip) { return connectTo(ip); }
int KsDisconnectNet() { return disconnect(); }
// The address is ignored: whichever camera is remembered is the one disconnected.
int KsDisconnect(const char* /*ip: one camera at a time*/) { return disconnect(); }

int KsGetGrayCameraResolution(int* width, int* height) {
  return getResolution(Operation::kGetGrayResolution, width, height);
}

int KsGetRGBCameraResolution(int* width, int* height) {
  // Without this check a gray-only camera would be asked for a size it lacks. It also runs before
  // the null checks, so a null pointer gives -2 only when a colour camera is connected.
  if (const int check = colourCallCheck(); check != kOk) return check;
  return getResolution(Operation::kGetRgbResolution, width, height);
}

int KsGetCalibrationParam(CameraCalibParam& param) {
  // A local copy of the record, so param is left as it was when the exchange fails.
  std::uint8_t bytes[sizeof(CameraCalibParam)];
  const int result = exchange(Operation::kGetCalibration, {}, [&](ReplyReader& reply) {
    return reply.readExact(bytes, sizeof bytes);
  });
  if (result == kOk) param = *raysight::wire::decodeCalibration(bytes, sizeof bytes);
  return result;
}

int KsSetCalibrationParam(CameraCalibParam& param) {
  return exchangeWithoutReply(Operation::kSetCalibration, raysight::wire::encodeCalibration(param));
}

int KsSetParamCameraExposure(float exposureUs) {
  return exchangeWithoutReply(Operation::kSetExposure, floatArgument(exposureUs));
}

int KsSetParamCameraGain(float gain) {
  return exchangeWithoutReply(Operation::kSetGain, floatArgument(gain));
}

int KsSetParamCameraGamma(float gamma) {
  return exchangeWithoutReply(Operation::kSetGamma, floatArgument(gamma));
}

int KsGetParamCameraExposure(float* exposureUs) {
  return getFloat(Operation::kGetExposure, exposureUs);
}

int KsGetParamCameraGain(float* gain) { return getFloat(Operation::kGetGain, gain); }

int KsGetParamCameraGamma(float* gamma) { return getFloat(Operation::kGetGamma, gamma); }

int KsSetParamGenerateBrightness(int model, float exposureUs) {
  // The model goes first and the exposure second, the same order in which
  // KsGetParamGenerateBrightness reads them back.
  return exchangeWithoutReply(Operation::kSetGenerateBrightness,
                              ByteWriter().putInt32(model).putFloat(exposureUs).bytes());
}

int KsGetParamGenerateBrightness(int& model, float& exposureUs) {
  std::uint8_t bytes[8];
  const int result = exchange(Operation::kGetGenerateBrightness, {}, [&](ReplyReader& reply) {
    return reply.readExact(bytes, sizeof bytes);
  });
  if (result == kOk) {
    ByteReader reader(bytes, sizeof bytes);
    model = reader.int32();
    exposureUs = reader.float32();
  }
  return result;
}

int KsSetParamHDR(int count, int* exposures, int* brightnesses) {
  return setHdr(Operation::kSetHdr, count, exposures, brightnesses);
}

int KsSetParamMixedHdr(int count, int* exposures, int* brightnesses) {
  return setHdr(Operation::kSetMixedHdr, count, exposures, brightnesses);
}

int KsGetFrame01(float* depth, int depthSize, unsigned char* brightness, int brightnessSize) {
  // frameSizes() takes and releases the mutex while the arguments are built; capture() then locks
  // it anew.
  return capture(Operation::kGetFrame01, {},
                 frame01Destinations(frameSizes(), depth, depthSize, brightness, brightnessSize));
}

int KsGetFrame01HDR(float* depth, int depthSize, unsigned char* brightness, int brightnessSize) {
  return capture(Operation::kGetFrame01Hdr, {},
                 frame01Destinations(frameSizes(), depth, depthSize, brightness, brightnessSize));
}

int KsGetRepetitionFrame01(int count, float* depth, int depthSize, unsigned char* brightness,
                           int brightnessSize) {
  // The count travels to the camera as the request's argument and does not enlarge the reply: the
  // buffers are those of a single frame.
  return capture(Operation::kGetRepetitionFrame01, countArgument(count),
                 frame01Destinations(frameSizes(), depth, depthSize, brightness, brightnessSize));
}

int KsGetFrameTest(float* depth, int depthSize, unsigned char* brightness, int brightnessSize,
                   unsigned char* fringes, int fringesSize) {
  const FrameSizes sizes = frameSizes();
  std::vector<Destination> destinations =
      frame01Destinations(sizes, depth, depthSize, brightness, brightnessSize);
  // The fringe images arrive as one part, back to back, one byte per gray pixel, after depth and
  // brightness.
  destinations.push_back(
      {fringes, fringesSize, sizes.grayPixels * raysight::wire::kTestFringeImages});
  return capture(Operation::kGetFrameTest, {}, destinations);
}

int KsGetFrame03(float* depth, int depthSize, unsigned char* brightness, int brightnessSize,
                 unsigned char* colour, int colourSize, unsigned short* map, int mapSize) {
  if (const int check = colourCallCheck(); check != kOk) return check;
  const FrameSizes sizes = frameSizes();
  std::vector<Destination> destinations =
      frame01Destinations(sizes, depth, depthSize, brightness, brightnessSize);
  destinations.push_back({colour, colourSize, sizes.colourPixels * 3});
  // Four bytes per gray pixel, for two uint16 values. mapSize is therefore in bytes, not in
  // elements: 640 x 480 needs 1,228,800.
  destinations.push_back({map, mapSize, sizes.grayPixels * 4});
  return capture(Operation::kGetFrame03, {}, destinations);
}

int KsGetFrame04(float* depth, int depthSize, unsigned char* brightness, int brightnessSize,
                 unsigned char* colour, int colourSize, unsigned char* halfColour,
                 int halfColourSize, float* rgbDepth, int rgbDepthCount) {
  return frame04(Operation::kGetFrame04, {}, depth, depthSize, brightness, brightnessSize, colour,
                 colourSize, halfColour, halfColourSize, rgbDepth, rgbDepthCount);
}

int KsGetFrame04HDR(float* depth, int depthSize, unsigned char* brightness, int brightnessSize,
                    unsigned char* colour, int colourSize, unsigned char* halfColour,
                    int halfColourSize, float* rgbDepth, int rgbDepthCount) {
  return frame04(Operation::kGetFrame04Hdr, {}, depth, depthSize, brightness, brightnessSize,
                 colour, colourSize, halfColour, halfColourSize, rgbDepth, rgbDepthCount);
}

int KsGetRepetitionFrame04(int count, float* depth, int depthSize, unsigned char* brightness,
                           int brightnessSize, unsigned char* colour, int colourSize,
                           unsigned char* halfColour, int halfColourSize, float* rgbDepth,
                           int rgbDepthCount) {
  return frame04(Operation::kGetRepetitionFrame04, countArgument(count), depth, depthSize,
                 brightness, brightnessSize, colour, colourSize, halfColour, halfColourSize,
                 rgbDepth, rgbDepthCount);
}

int KsGetCameraRawData01(unsigned char* buffer, int size) {
  const FrameSizes sizes = frameSizes();
  return capture(Operation::kGetRawData01, {},
                 {{buffer, size, sizes.grayPixels * raysight::wire::kRawFringeImages}});
}

int KsGetCameraRawData02(unsigned char* buffer, int size) {
  // The factor of two in the size below is for 16-bit pixels; apart from that and the operation it
  // is the same as KsGetCameraRawData01.
  const FrameSizes sizes = frameSizes();
  return capture(Operation::kGetRawData02, {},
                 {{buffer, size, sizes.grayPixels * 2 * raysight::wire::kRawFringeImages}});
}

int KsGetCameraRawData03(unsigned char* buffer, int size) {
  if (const int check = colourCallCheck(); check != kOk) return check;
  const FrameSizes sizes = frameSizes();
  // Gray and colour images form a single part in a single buffer, the colour image starting right
  // after the last gray one, so one capacity must cover the sum.
  return capture(Operation::kGetRawData03, {},
                 {{buffer, size,
                   sizes.grayPixels * raysight::wire::kRawFringeImages + sizes.colourPixels * 3}});
}

int KsGetCameraRawDataOptional(int model, unsigned char*& data, RawImagesParam& param) {
  // The reply is collected in locals, so the buffer handed out earlier is not touched while the
  // exchange runs.
  RawImagesParam received{};
  std::vector<std::uint8_t> images;
  const int result =
      exchange(Operation::kGetRawDataOptional, countArgument(model), [&](ReplyReader& reply) {
        std::uint8_t record[sizeof(RawImagesParam)];
        if (!reply.readExact(record, sizeof record)) return false;
        const auto decoded = raysight::wire::decodeRawImagesParam(record, sizeof record);
        if (!decoded) return false;
        // The size follows from the record and is checked against the limit of 512 MiB
        // (536,870,912 bytes) before the images are read; no result means a protocol error.
        const auto payload = raysight::wire::rawImagesPayloadBytes(*decoded, kMaxRawOptionalBytes);
        if (!payload) return false;
        received = *decoded;
        // The limit stops a part longer than the record describes, and the comparison rejects a
        // shorter one, so param and the buffer agree on success.
        return reply.readVector(images, *payload) && images.size() == *payload;
      });
  LibraryState& library = state();
  // exchange() has released the mutex by now; it is taken again because the kept buffer is shared
  // state.
  std::lock_guard<std::mutex> lock(library.mutex);
  if (result != kOk) {
    // Unlike the other getters, this one clears its outputs on failure, so the caller is not left
    // with an old pointer. The library's kept buffer itself is not freed here.
    data = nullptr;
    std::memset(&param, 0, sizeof param);
    return result;
  }
  // Moving hands over the allocation without copying the images, and replaces the previous set, so
  // pointers from an earlier call become invalid here.
  library.rawOptionalImages = std::move(images);
  // An empty set is still a success, with a null pointer in data; callers must not take null alone
  // for an error.
  data = library.rawOptionalImages.empty() ? nullptr : library.rawOptionalImages.data();
  param = received;
  return kOk;
}

int KsGetCameraRawDataOptionalInfo(char* info) {
  if (info == nullptr) return kBadArgument;
  std::vector<std::uint8_t> text;
  const int result = exchange(Operation::kGetRawDataOptionalInfo, {}, [&](ReplyReader& reply) {
    // One byte less than the buffer holds, leaving room for the NUL. A longer text is refused by
    // the reader, not cut short.
    return reply.readVector(text, raysight::wire::kOptionalInfoBytes - 1);
  });
  if (result == kOk) {
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes;
    // the result is then an empty string.
    if (!text.empty()) std::memcpy(info, text.data(), text.size());
    info[text.size()] = '\0';
  }
  return result;
}

}  // extern "C"
