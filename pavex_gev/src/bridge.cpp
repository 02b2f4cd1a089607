#include "bridge.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "device.h"
#include "feature_table.h"
#include "genicam_xml.h"
#include "pavex/net/udp_socket.h"
#include "pavex/protocol/gige/gvcp.h"
#include "pavex/settings.hpp"
#include "pavex/stream.hpp"
#include "stream_channel.h"

namespace pavex::gev {

namespace gige = protocol::gige;
namespace udp = net::udp;

std::optional<std::uint32_t> parseIpv4(const std::string& text) {
  std::uint32_t address = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    unsigned value = 0;
    const auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || next == at || next - at > 3 || value > 255) return std::nullopt;
    address = address << 8 | value;
    at = next;
  }
  if (at != end) return std::nullopt;
  return address;
}

std::string dottedIpv4(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::vector<ListenAddress>> resolveListenAddresses(
    const std::vector<std::string>& given, std::string& error) {
  std::vector<ListenAddress> addresses;
  const auto interfaces = udp::listBroadcastInterfaces();
  for (const std::string& text : given) {
    ListenAddress listen;
    listen.given = text;
    if (const auto ip = parseIpv4(text)) {
      listen.ip = *ip;
      listen.subnetMask = (*ip >> 24) == 127 ? 0xFF000000 : 0xFFFFFF00;
      // The interface that holds the address, for its mask and its discovery broadcasts.
      const auto holder =
          std::find_if(interfaces.begin(), interfaces.end(), [&](const udp::LocalInterface& i) {
            return i.hasAddress() && gige::fromNetworkOrder(i.addressNet) == *ip;
          });
      if (holder != interfaces.end()) {
        listen.subnetMask = gige::fromNetworkOrder(holder->netmaskNet);
        listen.interfaceIndex = holder->index;
      }
    } else if (text == "lo") {
      listen.ip = 0x7F000001;
      listen.subnetMask = 0xFF000000;
    } else {
      const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                      [&](const udp::LocalInterface& i) { return i.name == text; });
      if (found == interfaces.end()) {
        error = "\"" + text + "\" is neither an IPv4 address nor an interface that is up";
        return std::nullopt;
      }
      if (!found->hasAddress()) {
        error = "interface " + text + " has no IPv4 address";
        return std::nullopt;
      }
      listen.ip = gige::fromNetworkOrder(found->addressNet);
      listen.subnetMask = gige::fromNetworkOrder(found->netmaskNet);
      listen.interfaceIndex = found->index;
    }
    addresses.push_back(listen);
  }
  return addresses;
}

std::vector<SettingDescription> cameraSettings() {
  std::vector<SettingDescription> described;
  for (const SettingInfo& info : settings()) {
    if (info.type == SettingType::kList) continue;  // the HDR steps have no scalar register
    SettingDescription setting;
    setting.name = info.name;
    setting.description = info.description;
    setting.kind = info.type == SettingType::kFloat  ? FeatureKind::kFloat
                   : info.type == SettingType::kBool ? FeatureKind::kBoolean
                                                     : FeatureKind::kInteger;
    setting.minimum = info.minimum;
    setting.maximum = info.maximum;
    setting.unit = info.unit;
    described.push_back(setting);
  }
  return described;
}

namespace {

static_assert(kMaxHdrSteps == kMaxExposures);

// Reads the camera's settings through pavex::Camera.
class CameraSettings : public SettingsAccess {
 public:
  explicit CameraSettings(Camera& camera) : camera_(camera) {}
  Result read(const std::string& setting, double& value) override {
    return call([&] { value = camera_.settingValue(setting); });
  }
  Result write(const std::string& setting, double value) override {
    return call([&] { camera_.setSettingValue(setting, value); });
  }
  Result readHdr(std::vector<HdrStepValue>& steps) override {
    return call([&] {
      steps.clear();
      for (const HdrStep& step : camera_.hdr()) steps.push_back({step.exposure, step.ledCurrent});
    });
  }
  Result writeHdr(const std::vector<HdrStepValue>& steps) override {
    std::vector<HdrStep> wanted;
    for (const HdrStepValue& step : steps) wanted.push_back({step.exposure, step.ledCurrent});
    return call([&] { camera_.setHdr(wanted); });
  }

 private:
  template <typename Action>
  static Result call(Action action) {
    try {
      action();
      return Result::kDone;
    } catch (const Error& error) {
      return error.code() == kOutOfRange ? Result::kOutOfRange : Result::kFailed;
    } catch (const std::exception&) {
      return Result::kFailed;
    }
  }

  Camera& camera_;
};

std::array<std::uint8_t, 6> macOf(const std::string& text) {
  std::array<std::uint8_t, 6> mac{};
  std::size_t filled = 0;
  for (std::size_t at = 0; at + 1 < text.size() + 1 && filled < mac.size();) {
    unsigned value = 0;
    const auto [next, error] =
        std::from_chars(text.data() + at, text.data() + text.size(), value, 16);
    if (error != std::errc() || value > 255) break;
    mac[filled++] = static_cast<std::uint8_t>(value);
    at = static_cast<std::size_t>(next - text.data()) + 1;
  }
  return mac;
}

std::string serialOf(const std::array<std::uint8_t, 6>& mac) {
  static const char digits[] = "0123456789ABCDEF";
  std::string serial;
  for (std::uint8_t byte : mac) {
    serial += digits[byte >> 4];
    serial += digits[byte & 0xF];
  }
  return serial;
}

std::string systemError(int code) { return std::strerror(code); }

// Blocks kept for resends: enough for a client's resend time-outs at a few hundred small frames
// a second, and a few large ones.
constexpr std::size_t kKeptBlocks = 256;
constexpr std::size_t kKeptBytes = 64u << 20;

}  // namespace

// A discovery acknowledge (`reply`) names the address it was asked on: the device has one per
// listening address.
void nameListenAddress(std::vector<std::uint8_t>& reply, const ListenAddress& listen) {
  if (reply.size() != gige::kHeaderSize + gige::kDiscoveryPayloadSize) return;
  gige::DiscoveryInfo info = gige::decodeDiscoveryPayload(reply.data() + gige::kHeaderSize);
  info.ip = listen.ip;
  info.subnetMask = listen.subnetMask;
  const auto payload = gige::encodeDiscoveryPayload(info);
  std::copy(payload.begin(), payload.end(), reply.begin() + gige::kHeaderSize);
}

// A socket bound to a broadcast address on the GVCP port, shared with other programs that
// listen for the same broadcasts.
bool bindBroadcast(std::uint32_t broadcast, std::vector<udp::UdpSocket>& sockets,
                   std::string& error) {
  udp::UdpSocket socket;
  if (!socket.create() || !socket.allowAddressReuse() ||
      !socket.bindAddress(gige::toNetworkOrder(broadcast), gige::kGvcpPort)) {
    error = "cannot listen for discovery broadcasts to " + dottedIpv4(broadcast) + ":" +
            std::to_string(gige::kGvcpPort) + ": " + systemError(udp::lastSocketError());
    return false;
  }
  sockets.push_back(std::move(socket));
  return true;
}

struct Bridge::State {
  explicit State(Camera& served) : camera(served), settings(served) {}
  Camera& camera;
  CameraSettings settings;
  DeviceFacts facts;
  std::unique_ptr<Device> device;
  std::vector<ListenAddress> listening;
  std::vector<udp::UdpSocket> controlSockets;  // one per listening address, in that order
  // Discovery broadcasts, answered through the control socket of the interface they came in by.
  std::vector<udp::UdpSocket> broadcastSockets;
  udp::UdpSocket streamSocket;
  std::unique_ptr<StreamChannel> stream;

  // One captured frame waiting for the sender: the next capture runs while a frame is sent.
  struct Captured {
    std::uint64_t blockNumber = 0;
    std::uint64_t timestamp = 0;
    Frame frame;     // holds its pixels, so the next capture writes into other buffers
    cv::Mat colour;  // the frame's colour image in R, G, B order, in the colour modes
    ComponentSet components{};
    bool multiPart = false;
    StreamDestination to;
  };
  std::mutex sendLock;
  std::condition_variable sendChanged;
  std::optional<Captured> waiting;

  bool listenForDiscoveryBroadcasts(std::string& error);
  void answerDiscoveryBroadcast(const std::uint8_t* packet,
                                const udp::UdpSocket::Datagram& datagram);
  void serveControl(const std::atomic<bool>& stop);
  void serveStream(const std::atomic<bool>& stop);
  void sendCaptured(const std::atomic<bool>& stop);
};

Bridge::Bridge(Camera& camera) : state_(std::make_unique<State>(camera)) {}
Bridge::~Bridge() = default;

bool Bridge::start(const std::vector<ListenAddress>& addresses, std::string& error) {
  if (addresses.empty()) {
    error = "no address to listen on";
    return false;
  }
  State& s = *state_;
  DeviceFacts facts;
  DeviceIdentity identity;
  try {
    const cv::Size resolution = s.camera.captureResolution();
    facts.width = resolution.width;
    facts.height = resolution.height;
    facts.colour = s.camera.captureMode() != CaptureMode::kGray;
    const PAVEX::CalibrationParam calibration = s.camera.calibration();
    facts.focalLength = calibration.intrinsic[0];
    facts.principalPointU = calibration.intrinsic[2];
    facts.principalPointV = calibration.intrinsic[5];
    identity.mac = macOf(s.camera.macAddress());
    identity.model = s.camera.productInfo();
    identity.deviceVersion = s.camera.firmwareVersion();
  } catch (const std::exception& failure) {
    error = std::string("the camera did not answer: ") + failure.what();
    return false;
  }
  identity.serialNumber = serialOf(identity.mac);
  identity.userName = "pavex_gev";
  identity.ip = addresses.front().ip;
  identity.subnetMask = addresses.front().subnetMask;

  for (const ListenAddress& listen : addresses) {
    udp::UdpSocket socket;
    if (!socket.create() || !socket.bindAddress(gige::toNetworkOrder(listen.ip), gige::kGvcpPort)) {
      error = "cannot listen on " + dottedIpv4(listen.ip) + ":" + std::to_string(gige::kGvcpPort) +
              ": " + systemError(udp::lastSocketError());
      return false;
    }
    s.controlSockets.push_back(std::move(socket));
  }
  s.listening = addresses;
  if (!s.listenForDiscoveryBroadcasts(error)) return false;
  if (!s.streamSocket.create() ||
      !s.streamSocket.bindAddress(gige::toNetworkOrder(addresses.front().ip), 0)) {
    error = "cannot open the stream socket: " + systemError(udp::lastSocketError());
    return false;
  }
  s.facts = facts;
  const auto features = buildFeatures(facts, cameraSettings());
  s.device = std::make_unique<Device>(identity, facts, features,
                                      genicamXml(features, {"Pavex", identity.model}), s.settings);
  s.stream = std::make_unique<StreamChannel>(s.streamSocket, kKeptBlocks, kKeptBytes);
  return true;
}

bool Bridge::State::listenForDiscoveryBroadcasts(std::string& error) {
  bool limited = false;
  for (const ListenAddress& listen : listening) {
    if (listen.interfaceIndex == 0) continue;
    if (!limited && !bindBroadcast(0xFFFFFFFF, broadcastSockets, error)) return false;
    limited = true;
    // A /31 or /32 has no broadcast address of its own.
    if (listen.subnetMask < 0xFFFFFFFE &&
        !bindBroadcast(listen.ip | ~listen.subnetMask, broadcastSockets, error)) {
      return false;
    }
  }
  return true;
}

// Only a discovery is taken from a broadcast, and only from an interface the bridge listens on;
// the answer leaves from that interface's own address and names it.
void Bridge::State::answerDiscoveryBroadcast(const std::uint8_t* packet,
                                             const udp::UdpSocket::Datagram& datagram) {
  const auto header = gige::decodeCommandHeader(packet, datagram.length);
  if (!header || header->command != static_cast<std::uint16_t>(gige::Command::kDiscovery)) return;
  for (std::size_t index = 0; index < listening.size(); ++index) {
    const ListenAddress& listen = listening[index];
    if (listen.interfaceIndex == 0 || listen.interfaceIndex != datagram.interfaceIndex) continue;
    const Peer from{gige::fromNetworkOrder(datagram.senderNet), datagram.senderPort};
    std::vector<std::uint8_t> reply = device->handle(packet, datagram.length, from, Clock::now());
    nameListenAddress(reply, listen);
    if (!reply.empty()) {
      controlSockets[index].sendTo(reply.data(), reply.size(), datagram.senderNet, from.port);
    }
    return;
  }
}

void Bridge::State::serveControl(const std::atomic<bool>& stop) {
  std::vector<const udp::UdpSocket*> sockets;
  for (const auto& socket : controlSockets) sockets.push_back(&socket);
  for (const auto& socket : broadcastSockets) sockets.push_back(&socket);
  std::vector<std::uint8_t> packet(gige::kMaxPacket + 64);
  while (!stop) {
    const auto readable = udp::waitForDatagrams(sockets, 100);
    for (std::size_t index : readable) {
      udp::UdpSocket::Datagram datagram;
      if (index >= controlSockets.size()) {
        udp::UdpSocket& socket = broadcastSockets[index - controlSockets.size()];
        if (socket.receive(reinterpret_cast<char*>(packet.data()), packet.size(), 0, datagram) ==
            udp::UdpSocket::ReceiveStatus::Received) {
          answerDiscoveryBroadcast(packet.data(), datagram);
        }
        continue;
      }
      udp::UdpSocket& socket = controlSockets[index];
      const auto status =
          socket.receive(reinterpret_cast<char*>(packet.data()), packet.size(), 0, datagram);
      if (status != udp::UdpSocket::ReceiveStatus::Received) continue;
      const Peer from{gige::fromNetworkOrder(datagram.senderNet), datagram.senderPort};
      const auto header = gige::decodeCommandHeader(packet.data(), datagram.length);
      if (header && header->command == static_cast<std::uint16_t>(gige::Command::kPacketResend)) {
        const auto request = gige::decodeResendRequest(
            packet.data() + gige::kHeaderSize, datagram.length - gige::kHeaderSize, header->flags);
        if (request && request->streamChannel == 0) stream->resend(*request);
      }
      auto reply = device->handle(packet.data(), datagram.length, from, Clock::now());
      if (header && header->command == static_cast<std::uint16_t>(gige::Command::kDiscovery))
        nameListenAddress(reply, listening[index]);
      // The test packet goes out before the acknowledge of the write that asked for it, to
      // where the stream pointed then: the client waits for it right after the acknowledge,
      // and one sent later would land in its stream as a stray block.
      if (const StreamSettings wanted = device->streamSettings(); wanted.testPacketRequested) {
        if (wanted.destinationIp != 0 && wanted.destinationPort != 0) {
          stream->sendTestPacket(
              {wanted.destinationIp, wanted.destinationPort, wanted.packetSize, 0});
        }
        device->clearTestPacketRequest();
      }
      if (!reply.empty()) socket.sendTo(reply.data(), reply.size(), datagram.senderNet, from.port);
    }
    device->expireControl(Clock::now());
  }
}

namespace {

// Free-running acquisition (no trigger, no frame-rate limit) goes through a pavex::Stream: it
// receives the next frame while the last is converted and sent. Its policy is "all" with a
// short queue, as a camera whose frame rate is bound by its link: the capture waits for the
// sender, so no frame is captured only to be thrown away and every captured frame is sent.
// Triggered and rate-limited frames are captured one by one at their moment instead: a stream
// would capture ahead of the trigger or the period and send a frame older than asked for.
constexpr std::size_t kStreamQueue = 2;

bool freeRunning(const StreamSettings& wanted) {
  return !wanted.triggerMode && !wanted.frameRateLimited;
}

}  // namespace

void Bridge::State::serveStream(const std::atomic<bool>& stop) {
  std::unique_ptr<Stream> continuous;
  std::uint64_t blockNumber = 0;
  std::uint64_t triggersServed = 0;
  Clock::time_point nextFrame = Clock::now();
  while (!stop) {
    const StreamSettings wanted = device->streamSettings();
    // Timestamp ticks are nanoseconds.
    const StreamDestination to{wanted.destinationIp, wanted.destinationPort, wanted.packetSize,
                               wanted.packetDelayTicks};
    const bool hasDestination = to.ip != 0 && to.port != 0;
    const bool triggered = wanted.softwareTriggers != triggersServed;
    if (!wanted.acquiring || !hasDestination || !wanted.triggerMode) {
      triggersServed = wanted.softwareTriggers;  // triggers count only in trigger mode
    }
    const bool streaming = wanted.acquiring && hasDestination && freeRunning(wanted);
    if (!streaming && continuous) continuous.reset();  // frames not yet sent are dropped
    if (!wanted.acquiring || !hasDestination || (wanted.triggerMode && !triggered)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (wanted.frameRateLimited && !wanted.triggerMode) {
      const auto now = Clock::now();
      if (now < nextFrame) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(nextFrame - now, std::chrono::milliseconds(10)));
        continue;
      }
      const auto period = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / wanted.frameRate));
      // A frame that came late moves the ones after it: they do not come in a burst.
      nextFrame = now - nextFrame > period ? now + period : nextFrame + period;
    }
    triggersServed = wanted.softwareTriggers;
    Captured captured;
    try {
      if (streaming) {
        if (!continuous) {
          StreamOptions options;
          options.queueSize = kStreamQueue;
          options.policy = DropPolicy::kAll;
          continuous = std::make_unique<Stream>(camera, options);
        }
        auto next = continuous->next(std::chrono::milliseconds(100));
        if (!next) {
          // Nothing yet, or the stream ended (the camera lost): a new one is started then.
          if (!continuous->running()) continuous.reset();
          continue;
        }
        captured.frame = std::move(*next);
      } else {
        // Into new buffers: the sender may still hold the last frame's, and whether it does
        // is told only by OpenCV's reference count, which is no synchronisation between the
        // threads (one capture a trigger or period, so the allocation costs little).
        captured.frame = camera.capture();
      }
    } catch (const std::exception&) {
      continuous.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    captured.timestamp = device->timestamp(Clock::now());
    if (wanted.components[static_cast<std::size_t>(Component::kColour)] &&
        captured.frame.image.type() == CV_8UC3) {
      cv::cvtColor(captured.frame.image, captured.colour, cv::COLOR_BGR2RGB);
    }
    blockNumber += 1;
    captured.blockNumber = blockNumber;
    captured.components = wanted.components;
    captured.multiPart = wanted.multiPart;
    captured.to = to;
    std::unique_lock<std::mutex> hold(sendLock);
    sendChanged.wait(hold, [&] { return !waiting || stop; });
    if (stop) break;
    waiting = std::move(captured);
    sendChanged.notify_all();
  }
  sendChanged.notify_all();
}

namespace {

// The part of `component` in `captured`'s frame; none when the frame has no such image.
std::optional<BlockPart> partOf(Component component, const cv::Mat& pixels) {
  const ComponentDescription& described = describe(component);
  if (pixels.empty() || !pixels.isContinuous() || pixels.elemSize() != described.bytesPerPixel) {
    return std::nullopt;
  }
  BlockPart part;
  part.info.dataType =
      described.image3D ? gige::PartDataType::kImage3D : gige::PartDataType::kImage2D;
  part.info.size = pixels.total() * pixels.elemSize();
  part.info.pixelFormat = described.pixelFormat;
  part.info.componentId = described.id;
  part.info.width = static_cast<std::uint32_t>(pixels.cols);
  part.info.height = static_cast<std::uint32_t>(pixels.rows);
  part.data = pixels.ptr<std::uint8_t>();
  return part;
}

}  // namespace

void Bridge::State::sendCaptured(const std::atomic<bool>& stop) {
  std::vector<BlockPart> parts;
  for (;;) {
    Captured next;
    {
      std::unique_lock<std::mutex> hold(sendLock);
      // The capture thread may be gone when stop is set, so the wait checks it now and then.
      while (!waiting && !stop) sendChanged.wait_for(hold, std::chrono::milliseconds(100));
      if (!waiting) return;
      next = std::move(*waiting);
      waiting.reset();
    }
    sendChanged.notify_all();
    if (!next.frame.depth.isContinuous()) next.frame.depth = next.frame.depth.clone();
    if (!next.frame.image.isContinuous()) next.frame.image = next.frame.image.clone();
    const cv::Mat* pixels[kComponentCount] = {&next.frame.depth, &next.frame.image, &next.colour};
    parts.clear();
    for (std::size_t index = 0; index < kComponentCount; ++index) {
      const auto component = static_cast<Component>(index);
      if (!next.components[index] || !available(component, facts)) continue;
      if (auto part = partOf(component, *pixels[index])) parts.push_back(*part);
    }
    stream->sendBlock(next.blockNumber, next.timestamp, parts, next.multiPart, next.to);
  }
}

void Bridge::dropEveryStreamPacket(unsigned n) {
  if (state_->stream) state_->stream->dropEvery(n);
}

void Bridge::run(const std::atomic<bool>& stop) {
  State& s = *state_;
  std::thread captureThread([&] { s.serveStream(stop); });
  std::thread sendThread([&] { s.sendCaptured(stop); });
  s.serveControl(stop);
  captureThread.join();
  sendThread.join();
}

}  // namespace pavex::gev
