/*
 * Serves the line-laser protocol over TCP, one request per connection. connections_ hands each
 * accepted socket to handleConnection, which reads the request, records it, takes the fault set
 * for its operation and looks the operation up in the handlers table. The table gives the exact
 * argument size and a function that acts on device_ and builds a Reply, which is then sent in
 * parts. Tests steer this through injectFault and setFaults and read the recorded requests back.
 * The connection threads and the test share device_, faults_ and requests_.
 */
#include "pavex/emulator/line_laser/line_laser_server.h"

#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace pavex::emulator::line_laser {
namespace {

using raysight::wire::ByteReader;
using raysight::wire::ByteWriter;
using raysight::wire::Operation;
using raysight::wire::Status;
using Bytes = std::vector<std::uint8_t>;

// Used for both timeouts of a connection, so that a silent client does not hold it for ever.
constexpr int kConnectionTimeoutMs = 5000;
// A long-running camera keeps only the most recent operations.
constexpr std::size_t kMaxRecordedRequests = 10000;

// The default is success without parts, which is why a setter that worked can simply return {}.
struct Reply {
  Status status = Status::kOk;
  std::vector<Bytes> parts;
};

template <typename T>
Bytes bytesOf(const std::vector<T>& values) {
  Bytes bytes(values.size() * sizeof(T));
  // The empty case is skipped because data() may then be null, which memcpy does not allow even
  // for zero bytes. Elements are copied in the host's byte order; 64 x 48 floats become 12288
  // bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

Bytes floatBytes(float value) { return ByteWriter().putFloat(value).bytes(); }

std::optional<float> singleFloat(const Bytes& arguments) {
  // The table already demands 4 bytes for the operations that come here, so this repeats the check
  // for callers that do not go through it.
  if (arguments.size() != 4) return std::nullopt;
  return ByteReader(arguments.data(), arguments.size()).float32();
}

Reply refused() { return {Status::kRejected, {}}; }
Reply malformed() { return {Status::kMalformed, {}}; }

// Accepts a float parameter inside [low, high] and stores it with `store`.
Reply setFloat(LineLaserDevice& device, const Bytes& arguments, float low, float high,
               float LineLaserParameters::*field) {
  const std::optional<float> value = singleFloat(arguments);
  if (!value) return malformed();
  // Written as a negated range test so that NaN is refused: both comparisons are false for it,
  // whereas testing for "below low or above high" would let it through. The bounds themselves are
  // accepted, so an exposure of exactly 8 is stored.
  if (!(*value >= low && *value <= high)) return refused();
  // The device stores its parameters as one set, so the current set is copied, one field is
  // changed and the whole is written back. The member pointer lets one function serve exposure,
  // gain and gamma.
  LineLaserParameters parameters = device.parameters();
  parameters.*field = *value;
  device.setParameters(parameters);
  return {};
}

Reply getFloat(const LineLaserDevice& device, float LineLaserParameters::*field) {
  return {Status::kOk, {floatBytes(device.parameters().*field)}};
}

Reply setHdr(LineLaserDevice& device, const Bytes& arguments,
             raysight::wire::HdrSettings LineLaserParameters::*field) {
  const auto settings = raysight::wire::decodeHdrSettings(arguments);
  // Settings that cannot be decoded leave the stored ones as they were.
  if (!settings) return malformed();
  LineLaserParameters parameters = device.parameters();
  parameters.*field = *settings;
  device.setParameters(parameters);
  return {};
}

// Answers the plain, HDR and repetition requests alike: a repetition request must carry its 4
// argument bytes, but their value is not read. The test frame and frame 03 append their own parts
// after these two.
Reply frame01(const LineLaserDevice& device) {
  return {Status::kOk, {bytesOf(device.depth()), device.brightness()}};
}

Reply frame04(const LineLaserDevice& device) {
  // The client tells the parts apart by position, so their order is part of the protocol. The last
  // two are at half the RGB size.
  return {Status::kOk,
          {bytesOf(device.depth()), device.brightness(), device.colour(), device.halfColour(),
           bytesOf(device.rgbDepth())}};
}

Reply resolution(int width, int height) {
  return {Status::kOk, {ByteWriter().putInt32(width).putInt32(height).bytes()}};
}

bool hasColourCamera(const LineLaserConfig& config) {
  return config.rgbWidth > 0 && config.rgbHeight > 0;
}

// Lists the operations that a camera without a colour camera refuses. An operation added to the
// table that needs colour must be added here as well, or it would be served with empty colour
// data.
bool usesColourCamera(Operation operation) {
  switch (operation) {
    case Operation::kGetRgbResolution:
    case Operation::kGetFrame03:
    case Operation::kGetFrame04:
    case Operation::kGetFrame04Hdr:
    case Operation::kGetRepetitionFrame04:
    case Operation::kGetRawData03:
      return true;
    default:
      return false;
  }
}

// Operations that capture: the fault knobs apply to these.
struct Handler {
  Operation operation;
  // Read by setFaults to pick the operations hit by refuseCaptures and dropCaptures. injectFault
  // does not look at it.
  bool capture;
  std::size_t argumentBytes;  // exact size the request must carry
  // Called after the size check in handleConnection, so it can read its arguments without testing
  // their length again.
  std::function<Reply(LineLaserDevice&, const Bytes&)> serve;
};

const std::vector<Handler>& handlers() {
  using D = LineLaserDevice;
  using P = LineLaserParameters;
  // Built once on first use, which C++ makes thread-safe, and only read after that. The functions
  // capture nothing and are given the device, so one table serves several servers at once.
  static const std::vector<Handler> table = {
      {Operation::kHello, false, 0,
       [](D& d, const Bytes&) {
         // Five 4-byte values, 20 bytes in total. An RGB size of 0 x 0 tells the client that there
         // is no colour camera.
         const LineLaserConfig& c = d.config();
         return Reply{Status::kOk,
                      {ByteWriter()
                           .putUint32(raysight::wire::kCameraFamilyLineLaser)
                           .putInt32(c.grayWidth)
                           .putInt32(c.grayHeight)
                           .putInt32(c.rgbWidth)
                           .putInt32(c.rgbHeight)
                           .bytes()}};
       }},
      {Operation::kDisconnect, false, 0, [](D&, const Bytes&) { return Reply{}; }},
      {Operation::kGetGrayResolution, false, 0,
       [](D& d, const Bytes&) { return resolution(d.config().grayWidth, d.config().grayHeight); }},
      {Operation::kGetRgbResolution, false, 0,
       [](D& d, const Bytes&) { return resolution(d.config().rgbWidth, d.config().rgbHeight); }},
      {Operation::kGetCalibration, false, 0,
       [](D& d, const Bytes&) {
         return Reply{Status::kOk, {raysight::wire::encodeCalibration(d.calibration())}};
       }},
      {Operation::kSetCalibration, false, sizeof(CameraCalibParam),
       [](D& d, const Bytes& a) {
         // The dereference relies on the table's size entry: arguments of another length than
         // sizeof(CameraCalibParam) are answered as malformed before they get here.
         d.setCalibration(*raysight::wire::decodeCalibration(a.data(), a.size()));
         return Reply{};
       }},
      {Operation::kSetExposure, false, 4,
       [](D& d, const Bytes& a) { return setFloat(d, a, 8.0f, 1000000.0f, &P::exposureUs); }},
      {Operation::kGetExposure, false, 0,
       [](D& d, const Bytes&) { return getFloat(d, &P::exposureUs); }},
      {Operation::kSetGain, false, 4,
       [](D& d, const Bytes& a) { return setFloat(d, a, 0.0f, 1000.0f, &P::gain); }},
      {Operation::kGetGain, false, 0, [](D& d, const Bytes&) { return getFloat(d, &P::gain); }},
      {Operation::kSetGamma, false, 4,
       [](D& d, const Bytes& a) { return setFloat(d, a, 0.1f, 2.0f, &P::gamma); }},
      {Operation::kGetGamma, false, 0, [](D& d, const Bytes&) { return getFloat(d, &P::gamma); }},
      {Operation::kSetGenerateBrightness, false, 8,
       [](D& d, const Bytes& a) {
         ByteReader reader(a.data(), a.size());
         P parameters = d.parameters();
         // The two reads must stay in this order, model and then exposure, which is also the order
         // in which kGetGenerateBrightness writes them. Together they use up the 8 bytes the table
         // demands.
         parameters.brightnessModel = reader.int32();
         parameters.brightnessExposureUs = reader.float32();
         d.setParameters(parameters);
         return Reply{};
       }},
      {Operation::kGetGenerateBrightness, false, 0,
       [](D& d, const Bytes&) {
         const P parameters = d.parameters();
         return Reply{Status::kOk,
                      {ByteWriter()
                           .putInt32(parameters.brightnessModel)
                           .putFloat(parameters.brightnessExposureUs)
                           .bytes()}};
       }},
      {Operation::kSetHdr, false, 44, [](D& d, const Bytes& a) { return setHdr(d, a, &P::hdr); }},
      {Operation::kSetMixedHdr, false, 44,
       [](D& d, const Bytes& a) { return setHdr(d, a, &P::mixedHdr); }},
      {Operation::kGetFrame01, true, 0, [](D& d, const Bytes&) { return frame01(d); }},
      {Operation::kGetFrame01Hdr, true, 0, [](D& d, const Bytes&) { return frame01(d); }},
      {Operation::kGetRepetitionFrame01, true, 4, [](D& d, const Bytes&) { return frame01(d); }},
      {Operation::kGetFrameTest, true, 0,
       [](D& d, const Bytes&) {
         Reply reply = frame01(d);
         reply.parts.push_back(d.fringes8(raysight::wire::kTestFringeImages));
         return reply;
       }},
      {Operation::kGetFrame03, true, 0,
       [](D& d, const Bytes&) {
         Reply reply = frame01(d);
         // Colour goes before the map that links gray pixels to it, giving depth, brightness,
         // colour and map.
         reply.parts.push_back(d.colour());
         reply.parts.push_back(bytesOf(d.map()));
         return reply;
       }},
      {Operation::kGetFrame04, true, 0, [](D& d, const Bytes&) { return frame04(d); }},
      {Operation::kGetFrame04Hdr, true, 0, [](D& d, const Bytes&) { return frame04(d); }},
      {Operation::kGetRepetitionFrame04, true, 4, [](D& d, const Bytes&) { return frame04(d); }},
      {Operation::kGetRawData01, true, 0,
       [](D& d, const Bytes&) {
         return Reply{Status::kOk, {d.fringes8(raysight::wire::kRawFringeImages)}};
       }},
      {Operation::kGetRawData02, true, 0,
       [](D& d, const Bytes&) {
         return Reply{Status::kOk, {d.fringes16()}};
       }},
      {Operation::kGetRawData03, true, 0,
       [](D& d, const Bytes&) {
         // Here the colour image is joined to the fringe images in one part, unlike frame 03,
         // which sends it as a part of its own. A client finds it by skipping kRawFringeImages * w
         // * h bytes.
         Bytes images = d.fringes8(raysight::wire::kRawFringeImages);
         const Bytes colour = d.colour();
         images.insert(images.end(), colour.begin(), colour.end());
         return Reply{Status::kOk, {std::move(images)}};
       }},
      {Operation::kGetRawDataOptional, true, 4,
       [](D& d, const Bytes& a) {
         // An unknown model is still answered with kOk, with a zeroed description and an empty
         // image part.
         LineLaserDevice::RawSet set = d.rawOptional(ByteReader(a.data(), a.size()).int32());
         return Reply{Status::kOk,
                      {raysight::wire::encodeRawImagesParam(set.param), std::move(set.images)}};
       }},
      {Operation::kGetRawDataOptionalInfo, false, 0,
       [](D&, const Bytes&) {
         // The text is sent without a terminating zero; its length is that of the part.
         const std::string text = LineLaserDevice::rawOptionalInfo();
         return Reply{Status::kOk, {Bytes(text.begin(), text.end())}};
       }},
  };
  return table;
}

}  // namespace

LineLaserServer::LineLaserServer(LineLaserConfig config)
    : device_(config),
      requests_(kMaxRecordedRequests),
      connections_([this](pavex::net::SocketHandle connection) { handleConnection(connection); }) {}

// Connection threads use the device, the faults and the log, so serving ends before the members
// are destroyed.
LineLaserServer::~LineLaserServer() { stop(); }

bool LineLaserServer::start(const std::string& ip, std::uint16_t port, std::string* errorText) {
  return connections_.start(ip, port, errorText);
}

void LineLaserServer::stop() { connections_.stop(); }

void LineLaserServer::injectFault(Operation operation, LineLaserFault fault) {
  faults_.inject(operation, fault);
}

void LineLaserServer::setFaults(const LineLaserFaults& faults) {
  // Gathers the knobs into one fault per operation, so that several of them can meet: with
  // refuseCaptures set and kGetFrame01 in malformedReplies, its fault carries both flags, and
  // handleConnection then lets the refusal win. remainingUses stays at -1, so these faults do not
  // run out.
  std::map<Operation, LineLaserFault> expanded;
  for (const Handler& handler : handlers()) {
    if (!handler.capture) continue;
    if (faults.refuseCaptures) expanded[handler.operation].refuse = true;
    if (faults.dropCaptures) expanded[handler.operation].drop = true;
  }
  for (const Operation operation : faults.refused) expanded[operation].refuse = true;
  for (const Operation operation : faults.malformedReplies) {
    expanded[operation].malformedReply = true;
  }
  // Clearing first makes the call a replacement: faults from injectFault go too, and a default
  // LineLaserFaults leaves none.
  faults_.clear();
  for (const auto& [operation, fault] : expanded) faults_.inject(operation, fault);
}

std::vector<Operation> LineLaserServer::operations() const {
  std::vector<Operation> operations;
  // Covers refused, dropped and unknown operations as well, since requests are recorded before
  // they are judged.
  for (const raysight::wire::Request& request : requests_.all()) {
    operations.push_back(request.operation);
  }
  return operations;
}

int LineLaserServer::countOf(Operation operation) const {
  // Counts among the recorded requests, so the result cannot pass kMaxRecordedRequests.
  return static_cast<int>(requests_.count(
      [&](const raysight::wire::Request& request) { return request.operation == operation; }));
}

std::vector<std::uint8_t> LineLaserServer::lastArguments(Operation operation) const {
  const std::optional<raysight::wire::Request> last = requests_.last(
      [&](const raysight::wire::Request& request) { return request.operation == operation; });
  // A request that carried no arguments also gives an empty vector; countOf tells the two cases
  // apart.
  return last ? last->arguments : std::vector<std::uint8_t>{};
}

void LineLaserServer::handleConnection(pavex::net::SocketHandle connection) {
  pavex::net::setTimeouts(connection, kConnectionTimeoutMs, kConnectionTimeoutMs);
  raysight::wire::Request request;
  // A request that cannot be read is neither recorded nor answered; the connection just ends.
  if (!raysight::wire::receiveRequest(connection, request)) return;
  requests_.record(request);

  // Taken before the operation is looked up and its size checked, so a request with wrong
  // arguments takes the fault too. Without a fault the default has no flag set and changes
  // nothing.
  const LineLaserFault fault = faults_.take(request.operation).value_or(LineLaserFault{});
  // This status stands if no table entry matches, in which case the fault has no effect.
  Reply reply{Status::kUnknownOperation, {}};
  for (const Handler& handler : handlers()) {
    if (handler.operation != request.operation) continue;
    // Leaves before the size check and before the device is touched, so a dropped request changes
    // no state.
    if (fault.drop) return;
    // The size is judged before a refusal: kSetGain with 3 bytes is answered as malformed even
    // while a refuse fault is set for it.
    if (request.arguments.size() != handler.argumentBytes) {
      reply = malformed();
    } else if (fault.refuse ||
               (usesColourCamera(request.operation) && !hasColourCamera(device_.config()))) {
      reply = refused();
    } else {
      reply = handler.serve(device_, request.arguments);
      // The operation has already acted, so a setter's new value is stored although its reply
      // breaks the protocol. Refused and malformed requests do not get the extra part.
      if (fault.malformedReply) reply.parts.push_back(Bytes{0x55});
    }
    break;
  }
  std::vector<raysight::wire::ReplyPart> parts;
  // These entries point into reply.parts without copying, so reply must stay alive and unchanged
  // until sendReply returns.
  for (const Bytes& part : reply.parts) parts.push_back({part.data(), part.size()});
  raysight::wire::sendReply(connection, reply.status, parts);
  // Let the client read everything before the close.
  pavex::net::shutdownSend(connection);
}

}  // namespace pavex::emulator::line_laser
