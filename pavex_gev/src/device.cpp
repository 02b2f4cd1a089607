/*
 * Answers GVCP commands against one 32-bit register space: bootstrap registers at the bottom,
 * feature registers above them, and the XML text as read-only memory. handle() decodes a packet,
 * takes the lock, refreshes the controller's heartbeat and dispatches; register and memory
 * commands all end in readWord() or writeWord(), one aligned word at a time. Those two serve a
 * word from the bootstrap bytes, from the stream settings or from the camera through
 * SettingsAccess. The public methods lock the mutex themselves, while the private helpers expect
 * it to be held. An application must first take the control privilege, since other writes are
 * refused until then, and it loses the privilege when expireControl() finds it silent too long.
 */
#include "device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "genicam_xml.h"
#include "pavex/protocol/gige/bootstrap.h"

namespace pavex::gev {

namespace bs = protocol::gige::bootstrap;
using protocol::gige::appendU16;
using protocol::gige::appendU32;
using protocol::gige::Command;
using protocol::gige::readU16;
using protocol::gige::readU32;

namespace {

// Major number in the upper half, minor in the lower. discovery() reports the same 2 and 0 as
// separate fields, so the two places must change together.
constexpr std::uint32_t kVersion2_0 = 0x00020000;
// Big-endian registers, a transmitter, texts in UTF-8.
constexpr std::uint32_t kDeviceMode = 0x80000001;
// User-defined name, serial number, PACKETRESEND, WRITEMEM, several registers per READREG.
constexpr std::uint32_t kGvcpCapability = 0xC0000007;
// Must match ticksSinceOrigin(), which counts nanoseconds: clients divide timestamps by the
// frequency registers filled from this.
constexpr std::uint64_t kTicksPerSecond = 1000000000;

// The end is exclusive, so adjoining ranges can share a boundary without overlapping.
bool inRange(std::uint32_t address, std::uint32_t begin, std::uint32_t end) {
  return address >= begin && address < end;
}

// Carries the bit pattern, not the number: 30.0f becomes 0x41F00000. memcpy does this without
// breaking the aliasing rules.
std::uint32_t floatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Any bit pattern a client sends is accepted here, NaN and infinity included, so callers must
// check the result before using it.
float bitsFloat(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// The initialisers size and zero bootstrap_ before the body writes into it, so registers not
// filled below read as 0. The settings object is held by reference and must outlive the device.
// The features and the XML stay as given here from now on.
Device::Device(DeviceIdentity identity, DeviceFacts facts, std::vector<Feature> features,
               std::string xml, SettingsAccess& settings)
    : identity_(std::move(identity)),
      facts_(facts),
      features_(std::move(features)),
      xml_(std::move(xml)),
      settings_(settings),
      bootstrap_(bs::kBootstrapSize, 0),
      timestampOrigin_(Clock::now()) {
  using protocol::gige::putText;
  putBootstrapWord(bs::kVersion, kVersion2_0);
  putBootstrapWord(bs::kDeviceMode, kDeviceMode);
  const auto& mac = identity_.mac;
  // The first two MAC bytes go in the high word and the other four in the low one:
  // 02:11:22:33:44:55 gives 0x00000211 and 0x22334455.
  putBootstrapWord(bs::kMacHigh, std::uint32_t{mac[0]} << 8 | mac[1]);
  putBootstrapWord(bs::kMacLow, std::uint32_t{mac[2]} << 24 | std::uint32_t{mac[3]} << 16 |
                                    std::uint32_t{mac[4]} << 8 | mac[5]);
  // Persistent, DHCP and link-local configuration possible; the address is static here.
  putBootstrapWord(bs::kInterfaceCapability, 0x80000007);
  putBootstrapWord(bs::kInterfaceConfiguration, 0x00000005);
  putBootstrapWord(bs::kCurrentIp, identity_.ip);
  putBootstrapWord(bs::kCurrentSubnetMask, identity_.subnetMask);
  putBootstrapWord(bs::kCurrentGateway, identity_.gateway);
  putText(&bootstrap_[bs::kManufacturerName], 32, identity_.manufacturer);
  putText(&bootstrap_[bs::kModelName], 32, identity_.model);
  putText(&bootstrap_[bs::kDeviceVersion], 32, identity_.deviceVersion);
  putText(&bootstrap_[bs::kManufacturerInfo], 48, "3D camera bridge");
  putText(&bootstrap_[bs::kSerialNumber], 16, identity_.serialNumber);
  putText(&bootstrap_[bs::kUserDefinedName], 16, identity_.userName);
  char url[128];
  // Address and length are hexadecimal without a prefix, so an XML of 4096 bytes is announced as
  // 1000. The length is the exact one, without the padding readWord() adds to complete the last
  // word.
  std::snprintf(url, sizeof url, "Local:%s;%X;%zX", kXmlFileName, kXmlBase, xml_.size());
  putText(&bootstrap_[bs::kFirstUrl], 512, url);
  putBootstrapWord(bs::kInterfaceCount, 1);
  putBootstrapWord(bs::kStreamChannelCount, 1);
  putBootstrapWord(bs::kGvcpCapability, kGvcpCapability);
  putBootstrapWord(bs::kHeartbeatTimeout, kDefaultHeartbeatMs);
  // One billion fits in 32 bits, so the high word is 0; it is still derived so that the pair stays
  // right if the constant grows.
  putBootstrapWord(bs::kTimestampFrequencyHigh, static_cast<std::uint32_t>(kTicksPerSecond >> 32));
  putBootstrapWord(bs::kTimestampFrequencyLow, static_cast<std::uint32_t>(kTicksPerSecond));
  // Taken from the stream settings so that register and setting agree from the start; writeWord()
  // keeps them in step afterwards.
  putBootstrapWord(bs::kStreamChannelPacketSize, stream_.packetSize);
  // This only tells clients that multi-part is possible. It starts switched off, and a client
  // turns it on through the configuration register.
  putBootstrapWord(bs::kStreamChannelCapability, bs::kMultiPart);
}

// The address is used directly as an index, without a range check. Callers must pass the address
// of a whole word inside bootstrap_.
std::uint32_t Device::bootstrapWord(std::uint32_t address) const {
  return readU32(&bootstrap_[address]);
}

// Stores without any access check, which is how the constructor fills registers that clients
// cannot write. The rules for clients are in writeWord().
void Device::putBootstrapWord(std::uint32_t address, std::uint32_t value) {
  protocol::gige::writeU32(&bootstrap_[address], value);
}

// For callers outside the lock. Code already running under handle() must use ticksSinceOrigin()
// instead, because locking a std::mutex twice in one thread is not allowed.
std::uint64_t Device::timestamp(Clock::time_point when) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return ticksSinceOrigin(when);
}

std::uint64_t Device::ticksSinceOrigin(Clock::time_point when) const {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when - timestampOrigin_).count();
  // A moment before the origin, such as one taken just before a client reset the timestamp, gives
  // 0. Converted directly, -1 would wrap to the largest 64-bit number.
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

// Returns a copy made under the lock, so the caller sees settings that belong together and must
// ask again to notice later changes.
StreamSettings Device::streamSettings() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stream_;
}

// Only the flag needs clearing: writeWord() never stores the fire bit in the packet size register.
void Device::clearTestPacketRequest() {
  std::lock_guard<std::mutex> hold(mutex_);
  stream_.testPacketRequested = false;
}

bool Device::hasController() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return controlled_;
}

// Needs the lock held. Reached when the controller gives up its privilege and when its heartbeat
// expires. It resets control, acquisition and multi-part; the destination, packet size, trigger
// and component choices stay for the next application.
void Device::releaseControl() {
  controlled_ = false;
  controller_ = Peer{};
  privilege_ = 0;
  stream_.acquiring = false;
  // The next application gets image blocks until it asks for multi-part ones itself.
  stream_.multiPart = false;
  // Clears just the multi-part bit and keeps the others, so that the register agrees with
  // stream_.multiPart again.
  putBootstrapWord(bs::kStreamChannelConfiguration,
                   bootstrapWord(bs::kStreamChannelConfiguration) & ~bs::kMultiPart);
}

// Has to be called regularly, as handle() refreshes the heartbeat but never checks it. With the
// default of 3000 ms, control survives at exactly 3000 ms of silence and goes after that.
bool Device::expireControl(Clock::time_point now) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!controlled_) return false;
  // Read from the register each time, so a time-out the client has changed applies at once.
  const auto timeout = std::chrono::milliseconds(bootstrapWord(bs::kHeartbeatTimeout));
  if (now - lastHeard_ <= timeout) return false;
  releaseControl();
  return true;
}

std::vector<std::uint8_t> Device::discovery() const {
  protocol::gige::DiscoveryInfo info;
  info.versionMajor = 2;
  info.versionMinor = 0;
  info.deviceMode = kDeviceMode;
  info.mac = identity_.mac;
  info.ipConfigOptions = bootstrapWord(bs::kInterfaceCapability);
  info.ipConfigCurrent = bootstrapWord(bs::kInterfaceConfiguration);
  info.ip = identity_.ip;
  info.subnetMask = identity_.subnetMask;
  info.gateway = identity_.gateway;
  info.manufacturer = identity_.manufacturer;
  info.model = identity_.model;
  info.deviceVersion = identity_.deviceVersion;
  info.manufacturerInfo = "3D camera bridge";
  info.serialNumber = identity_.serialNumber;
  // Read from the register rather than from identity_, because a client may have renamed the
  // device since it started.
  info.userName = protocol::gige::getText(&bootstrap_[bs::kUserDefinedName], 16);
  return protocol::gige::encodeDiscoveryPayload(info);
}

// Matches the exact address only and returns null when no feature is there. Features backed by
// bootstrap registers are skipped, since readWord() and writeWord() serve those from bootstrap_.
// The pointer stays valid because features_ does not change after construction.
const Feature* Device::featureAt(std::uint32_t address) const {
  for (const Feature& feature : features_) {
    if (feature.source != FeatureSource::kBootstrap && feature.address == address) return &feature;
  }
  return nullptr;
}

// Other peers are locked out of reading only while the controller holds exclusive access; under
// plain control access anyone may read.
Device::Status Device::checkRead(Peer from) const {
  const bool exclusive = (privilege_ & bs::kExclusiveAccess) != 0;
  return controlled_ && exclusive && !(from == controller_) ? Status::kAccessDenied
                                                            : Status::kSuccess;
}

// Without a controller the only writable address is the privilege register, so an application has
// to take control before it can set anything.
Device::Status Device::checkWrite(Peer from, std::uint32_t address) const {
  if (controlled_ && from == controller_) return Status::kSuccess;
  // Anyone may ask for control while nobody holds it; the privilege register decides.
  if (address == bs::kControlChannelPrivilege) return Status::kSuccess;
  return Status::kAccessDenied;
}

// Needs the lock held. Tries the bootstrap range, then the features, then the XML; `value` is
// meaningful only when the status is success.
Device::Status Device::readWord(std::uint32_t address, std::uint32_t& value) {
  if (address % 4 != 0) return Status::kBadAlignment;
  if (address < bs::kBootstrapSize) {
    switch (address) {
      case bs::kControlChannelPrivilege:
        // The privilege lives in its own member, not in bootstrap_, so it needs a case of its own
        // here.
        value = controlled_ ? privilege_ : 0;
        return Status::kSuccess;
      case bs::kTimestampValueHigh:
        // Both halves come from the value latched by the timestamp control register. A client
        // reading them in two commands therefore gets halves of the same moment, even if the low
        // half would have overflowed in between.
        value = static_cast<std::uint32_t>(latchedTimestamp_ >> 32);
        return Status::kSuccess;
      case bs::kTimestampValueLow:
        value = static_cast<std::uint32_t>(latchedTimestamp_);
        return Status::kSuccess;
      default:
        value = bootstrapWord(address);
        return Status::kSuccess;
    }
  }
  if (inRange(address, kFeatureBase, kFeatureEnd)) {
    const Feature* feature = featureAt(address);
    if (feature == nullptr) return Status::kInvalidAddress;
    switch (feature->source) {
      case FeatureSource::kConstant:
        value = feature->constant;
        return Status::kSuccess;
      case FeatureSource::kControl:
        // Relies on the HDR step registers lying together, with the count first and the LED
        // current last. A control register placed between them would be sent to readHdrRegister().
        if (address >= kHdrStepCountRegister && address <= kHdrStepLedCurrentRegister) {
          return readHdrRegister(address, value);
        }
        switch (address) {
          case kTriggerModeRegister:
            value = stream_.triggerMode ? 1 : 0;
            break;
          case kFrameRateEnableRegister:
            value = stream_.frameRateLimited ? 1 : 0;
            break;
          case kFrameRateRegister:
            value = floatBits(stream_.frameRate);
            break;
          case kComponentSelectorRegister:
            // The component registers below are a window onto the selected component, so a client
            // writes the selector first and then reads or writes the others.
            value = static_cast<std::uint32_t>(selectedComponent_);
            break;
          case kComponentEnableRegister:
            value = stream_.components[static_cast<std::size_t>(selectedComponent_)] ? 1 : 0;
            break;
          case kComponentIdValueRegister:
            value = describe(selectedComponent_).id;
            break;
          case kPixelFormatRegister:
            value = describe(selectedComponent_).pixelFormat;
            break;
          case kPayloadSizeRegister:
            // Computed on each read from the enabled components and the multi-part choice, so it
            // has no stored copy that could fall behind them.
            value = payloadSize(facts_, stream_.components, stream_.multiPart);
            break;
          default:
            // Control registers without a readable state, such as the start and stop commands,
            // read as 0.
            value = 0;
        }
        return Status::kSuccess;
      case FeatureSource::kSetting: {
        double setting = 0;
        if (settings_.read(feature->setting, setting) != SettingsAccess::Result::kDone) {
          return Status::kError;
        }
        if (feature->kind == FeatureKind::kFloat) {
          value = floatBits(static_cast<float>(setting));
        } else {
          // Rounds to the nearest integer and passes through a signed type, so -1 is sent as
          // 0xFFFFFFFF. writeWord() undoes this the same way.
          value = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(setting)));
        }
        return Status::kSuccess;
      }
      // featureAt() never returns such a feature; the case is here to complete the switch.
      case FeatureSource::kBootstrap:
        break;
    }
    return Status::kInvalidAddress;
  }
  // The end is rounded up to a whole word: an XML of 10 bytes can be read as 12.
  const std::uint64_t xmlEnd = kXmlBase + (xml_.size() + 3) / 4 * 4;
  if (address >= kXmlBase && address < xmlEnd) {
    std::uint8_t bytes[4] = {};
    const std::size_t offset = address - kXmlBase;
    // Copies only what is left of the text; the zeroed array supplies the rest. With 10 bytes, the
    // word at offset 8 holds two characters and two zeros.
    std::memcpy(bytes, xml_.data() + offset, std::min<std::size_t>(4, xml_.size() - offset));
    value = readU32(bytes);
    return Status::kSuccess;
  }
  return Status::kInvalidAddress;
}

// Needs the lock held. The privilege is checked before the address is looked up, so a peer without
// control gets access denied even for an address that does not exist.
Device::Status Device::writeWord(std::uint32_t address, std::uint32_t value, Peer from,
                                 Clock::time_point now) {
  if (address % 4 != 0) return Status::kBadAlignment;
  const Status allowed = checkWrite(from, address);
  if (allowed != Status::kSuccess) return allowed;
  if (address < bs::kBootstrapSize) {
    switch (address) {
      case bs::kControlChannelPrivilege:
        // checkWrite() lets any peer through to this register, so this line is what keeps others
        // from taking control while it is held.
        if (controlled_ && !(from == controller_)) return Status::kAccessDenied;
        if ((value & (bs::kExclusiveAccess | bs::kControlAccess)) == 0) {
          releaseControl();
        } else {
          controlled_ = true;
          controller_ = from;
          privilege_ = value & (bs::kExclusiveAccess | bs::kControlAccess | bs::kSwitchoverEnable);
          // handle() refreshed the heartbeat before this peer was the controller. Without setting
          // it here, expireControl() could measure from an older time and drop the new controller
          // at once.
          lastHeard_ = now;
        }
        return Status::kSuccess;
      case bs::kHeartbeatTimeout:
        // A shorter time-out is raised, not refused: 100 becomes 500, and the client can read back
        // what applies.
        putBootstrapWord(address, std::max(value, kMinHeartbeatMs));
        return Status::kSuccess;
      case bs::kTimestampControl:
        // The reset comes before the latch, so writing 3 restarts the clock and latches 0.
        if ((value & 1) != 0) timestampOrigin_ = now;
        if ((value & 2) != 0) latchedTimestamp_ = ticksSinceOrigin(now);
        return Status::kSuccess;
      case bs::kStreamChannelPort:
        putBootstrapWord(address, value & 0xFFFF);
        stream_.destinationPort = static_cast<std::uint16_t>(value & 0xFFFF);
        return Status::kSuccess;
      case bs::kStreamChannelPacketSize: {
        // A size the device cannot send is rounded into what it can, as clients expect.
        const std::uint32_t size = std::clamp(value & 0xFFFF, kMinPacketSize, kMaxPacketSize) & ~3u;
        // A request for 1501 gives 1500, 100 gives 576 and 20000 gives 9000. Both limits are
        // multiples of four, so rounding down cannot leave the range.
        stream_.packetSize = size;
        stream_.testPacketRequested = (value & bs::kFireTestPacket) != 0;
        // The register holds the size in effect, so a client can read back what it got. The fire
        // bit is left out, being a one-time request and not a state.
        putBootstrapWord(address, size | (value & bs::kDoNotFragment));
        return Status::kSuccess;
      }
      case bs::kStreamChannelPacketDelay:
        stream_.packetDelayTicks = value;
        putBootstrapWord(address, value);
        return Status::kSuccess;
      case bs::kStreamChannelDestination:
        stream_.destinationIp = value;
        putBootstrapWord(address, value);
        return Status::kSuccess;
      case bs::kStreamChannelConfiguration: {
        // The payload size follows: it cannot change under the buffers of an acquisition.
        const bool multiPart = (value & bs::kMultiPart) != 0;
        // Only a change is refused; writing the current choice again during an acquisition
        // succeeds.
        if (stream_.acquiring && multiPart != stream_.multiPart) return Status::kAccessDenied;
        stream_.multiPart = multiPart;
        putBootstrapWord(address, value);
        return Status::kSuccess;
      }
      case bs::kGvcpConfiguration:
      case bs::kMessageChannelPort:
      case bs::kMessageChannelDestination:
        putBootstrapWord(address, value);
        return Status::kSuccess;
      default:
        // The 16-byte name arrives as separate words, each stored as it comes, and discovery()
        // picks up the result.
        if (inRange(address, bs::kUserDefinedName, bs::kUserDefinedName + 16)) {
          putBootstrapWord(address, value);
          // The name always keeps its terminating zero.
          bootstrap_[bs::kUserDefinedName + 15] = 0;
          return Status::kSuccess;
        }
        return Status::kWriteProtect;
    }
  }
  if (inRange(address, kFeatureBase, kFeatureEnd)) {
    const Feature* feature = featureAt(address);
    if (feature == nullptr) return Status::kInvalidAddress;
    if (!feature->writable) return Status::kWriteProtect;
    if (feature->source == FeatureSource::kControl) {
      if (address >= kHdrStepCountRegister && address <= kHdrStepLedCurrentRegister) {
        return writeHdrRegister(address, value);
      }
      switch (address) {
        case kAcquisitionModeRegister:
          // The single acquisition mode is 0, which is also what readWord() returns for this
          // register.
          return value == 0 ? Status::kSuccess : Status::kInvalidParameter;
        case kAcquisitionStartRegister:
          stream_.acquiring = true;
          return Status::kSuccess;
        case kAcquisitionStopRegister:
          stream_.acquiring = false;
          return Status::kSuccess;
        case kTriggerModeRegister:
          if (value > 1) return Status::kInvalidParameter;
          stream_.triggerMode = value == 1;
          return Status::kSuccess;
        case kTriggerSoftwareRegister:
          // A count instead of a flag, so that several triggers between two copies of the settings
          // are not merged into one.
          ++stream_.softwareTriggers;
          return Status::kSuccess;
        case kFrameRateEnableRegister:
          if (value > 1) return Status::kInvalidParameter;
          stream_.frameRateLimited = value == 1;
          return Status::kSuccess;
        case kFrameRateRegister: {
          const float rate = bitsFloat(value);
          // Written as a negated range test so that NaN is refused too: every comparison with NaN
          // is false.
          if (!(rate >= kMinFrameRate && rate <= kMaxFrameRate)) return Status::kInvalidParameter;
          stream_.frameRate = rate;
          return Status::kSuccess;
        }
        case kComponentSelectorRegister:
          // Must come before the cast, because the selected component is later used as an index
          // into stream_.components.
          if (value >= kComponentCount) return Status::kInvalidParameter;
          selectedComponent_ = static_cast<Component>(value);
          return Status::kSuccess;
        case kComponentEnableRegister:
          return writeComponentEnable(value);
        default:
          return Status::kInvalidAddress;
      }
    }
    double setting = 0;
    if (feature->kind == FeatureKind::kFloat) {
      setting = bitsFloat(value);
    } else {
      // Goes through the signed type so that 0xFFFFFFFF means -1 and not 4294967295.
      setting = static_cast<double>(static_cast<std::int32_t>(value));
    }
    // Only a float register can fail this; NaN and infinity are stopped before they reach the
    // camera's settings.
    if (!std::isfinite(setting)) return Status::kInvalidParameter;
    switch (settings_.write(feature->setting, setting)) {
      case SettingsAccess::Result::kDone:
        return Status::kSuccess;
      case SettingsAccess::Result::kOutOfRange:
        return Status::kInvalidParameter;
      case SettingsAccess::Result::kFailed:
        break;
    }
    return Status::kError;
  }
  // The same rounded end as in readWord(), so every word of the XML that can be read answers a
  // write with write-protect and not with invalid address.
  const std::uint64_t xmlEnd = kXmlBase + (xml_.size() + 3) / 4 * 4;
  if (address >= kXmlBase && address < xmlEnd) return Status::kWriteProtect;
  return Status::kInvalidAddress;
}

namespace {

protocol::gige::Status statusOf(SettingsAccess::Result result) {
  switch (result) {
    case SettingsAccess::Result::kDone:
      return protocol::gige::Status::kSuccess;
    case SettingsAccess::Result::kOutOfRange:
      return protocol::gige::Status::kInvalidParameter;
    case SettingsAccess::Result::kFailed:
      break;
  }
  return protocol::gige::Status::kError;
}

}  // namespace

// The selector is answered from memory; the other registers fetch the step list from the camera on
// every read, so they follow changes made elsewhere.
Device::Status Device::readHdrRegister(std::uint32_t address, std::uint32_t& value) {
  if (address == kHdrStepSelectorRegister) {
    value = selectedHdrStep_;
    return Status::kSuccess;
  }
  std::vector<HdrStepValue> steps;
  if (settings_.readHdr(steps) != SettingsAccess::Result::kDone) return Status::kError;
  // The selector is limited by kMaxHdrSteps and not by the current count, so it may point past the
  // end. With no steps at all, selector 0 reads 0 for exposure and LED current.
  const bool selectedExists = selectedHdrStep_ < steps.size();
  switch (address) {
    case kHdrStepCountRegister:
      value = static_cast<std::uint32_t>(steps.size());
      break;
    case kHdrStepExposureRegister:
      value = selectedExists ? static_cast<std::uint32_t>(steps[selectedHdrStep_].exposure) : 0;
      break;
    // Every remaining address is taken as the LED current, so a new register in this range needs
    // its own case here.
    default:
      value = selectedExists ? static_cast<std::uint32_t>(steps[selectedHdrStep_].ledCurrent) : 0;
  }
  return Status::kSuccess;
}

// The steps are read from the camera, changed and written back whole, so the camera's own rule
// for them decides; a step beyond the count is refused rather than made up.
Device::Status Device::writeHdrRegister(std::uint32_t address, std::uint32_t value) {
  if (address == kHdrStepSelectorRegister) {
    if (value >= kMaxHdrSteps) return Status::kInvalidParameter;
    selectedHdrStep_ = value;
    return Status::kSuccess;
  }
  // A larger value would turn negative in the conversion to a signed number below.
  if (value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return Status::kInvalidParameter;
  }
  std::vector<HdrStepValue> steps;
  if (settings_.readHdr(steps) != SettingsAccess::Result::kDone) return Status::kError;
  const auto number = static_cast<std::int32_t>(value);
  if (address == kHdrStepCountRegister) {
    // As a count, kMaxHdrSteps itself is allowed; as a selector it is refused, since selectors
    // start at 0.
    if (value > kMaxHdrSteps) return Status::kInvalidParameter;
    if (value > steps.size()) {
      // New steps repeat the last one; the first takes the camera's exposure and LED current.
      HdrStepValue added = steps.empty() ? HdrStepValue{} : steps.back();
      if (steps.empty()) {
        double exposure = 0, led = 0;
        if (settings_.read("exposure", exposure) != SettingsAccess::Result::kDone ||
            settings_.read("led-current", led) != SettingsAccess::Result::kDone) {
          return Status::kError;
        }
        added = {static_cast<std::int32_t>(std::lround(exposure)),
                 static_cast<std::int32_t>(std::lround(led))};
      }
      // From two steps a and b, a count of 4 gives a, b, b, b.
      steps.resize(value, added);
    } else {
      // Steps are dropped from the end, and a count of 0 leaves an empty list.
      steps.resize(value);
    }
  } else {
    if (selectedHdrStep_ >= steps.size()) return Status::kInvalidParameter;
    HdrStepValue& step = steps[selectedHdrStep_];
    (address == kHdrStepExposureRegister ? step.exposure : step.ledCurrent) = number;
  }
  // The device keeps no copy of the steps, so a refused write leaves nothing here to undo.
  return statusOf(settings_.writeHdr(steps));
}

Device::Status Device::writeComponentEnable(std::uint32_t value) {
  if (value > 1) return Status::kInvalidParameter;
  const auto index = static_cast<std::size_t>(selectedComponent_);
  const bool enable = value == 1;
  // Comes before the acquisition check, so repeating the present state is accepted even while
  // acquiring.
  if (stream_.components[index] == enable) return Status::kSuccess;
  // The payload size follows: it cannot change under the buffers of an acquisition.
  if (stream_.acquiring) return Status::kAccessDenied;
  // A component the capture mode has no image for, and a frame without any part, are refused.
  if (enable && !available(selectedComponent_, facts_)) return Status::kInvalidParameter;
  // The selected component is known to be enabled here, so a count of 1 means it is the last one.
  // To switch from one component to another, a client enables the new one first.
  if (!enable && std::count(stream_.components.begin(), stream_.components.end(), true) == 1) {
    return Status::kInvalidParameter;
  }
  stream_.components[index] = enable;
  return Status::kSuccess;
}

// Collects the words in a local buffer and appends them only when all could be read, so `out` is
// unchanged on failure.
Device::Status Device::readMemory(std::uint32_t address, std::uint32_t count,
                                  std::vector<std::uint8_t>& out) {
  if (address % 4 != 0 || count % 4 != 0) return Status::kBadAlignment;
  if (count == 0 || count > protocol::gige::kMaxMemoryData) return Status::kInvalidParameter;
  // Added in 64 bits so that the sum cannot wrap: 4 bytes at 0xFFFFFFFC end exactly at the limit
  // and pass, 8 bytes do not.
  if (std::uint64_t{address} + count > 0x100000000ull) return Status::kInvalidAddress;
  std::vector<std::uint8_t> data;
  for (std::uint32_t offset = 0; offset < count; offset += 4) {
    std::uint32_t word = 0;
    const Status status = readWord(address + offset, word);
    if (status != Status::kSuccess) return status;
    appendU32(data, word);
  }
  out.insert(out.end(), data.begin(), data.end());
  return Status::kSuccess;
}

// Each word takes effect as it is written, with the same checks as a single register write. The
// first failure ends the loop, and the words before it stay written.
Device::Status Device::writeMemory(std::uint32_t address, const std::uint8_t* data,
                                   std::size_t count, Peer from, Clock::time_point now) {
  if (address % 4 != 0 || count % 4 != 0) return Status::kBadAlignment;
  if (count == 0 || count > protocol::gige::kMaxMemoryData) return Status::kInvalidParameter;
  if (std::uint64_t{address} + count > 0x100000000ull) return Status::kInvalidAddress;
  for (std::size_t offset = 0; offset < count; offset += 4) {
    const Status status =
        writeWord(address + static_cast<std::uint32_t>(offset), readU32(data + offset), from, now);
    if (status != Status::kSuccess) return status;
  }
  return Status::kSuccess;
}

// The lock is held for the whole command, camera access included, so a command is never mixed with
// a control expiry or a half-changed copy of the stream settings.
std::vector<std::uint8_t> Device::handle(const std::uint8_t* packet, std::size_t size, Peer from,
                                         Clock::time_point now) {
  using protocol::gige::acknowledgeOf;
  using protocol::gige::encodeAcknowledge;
  const auto header = protocol::gige::decodeCommandHeader(packet, size);
  if (!header) return {};
  std::lock_guard<std::mutex> hold(mutex_);
  // Any decodable packet from the controller counts as a sign of life, even one that is refused
  // further down.
  if (controlled_ && from == controller_) lastHeard_ = now;
  const std::uint16_t acknowledge = acknowledgeOf(header->command);
  const std::uint16_t id = header->requestId;
  const std::uint8_t* payload = packet + protocol::gige::kHeaderSize;
  // This is the length the header claims; the payload must not be read until it has been compared
  // with the bytes received.
  const std::size_t length = header->length;
  // A discovery is always answered: that is how a client learns the device is there.
  const bool wantsAck = header->wantsAcknowledge() ||
                        header->command == static_cast<std::uint16_t>(Command::kDiscovery);
  // Without a wanted acknowledge the result is empty, but the command has still been carried out.
  auto reply = [&](Status status, const std::vector<std::uint8_t>& body) {
    return wantsAck ? encodeAcknowledge(status, acknowledge, id, body)
                    : std::vector<std::uint8_t>{};
  };
  // The stream channel answers resend requests with the packets themselves, never with an
  // acknowledge, whatever their header says.
  if (header->command == static_cast<std::uint16_t>(Command::kPacketResend)) return {};
  if (length > size - protocol::gige::kHeaderSize) return reply(Status::kInvalidHeader, {});

  switch (static_cast<Command>(header->command)) {
    case Command::kDiscovery:
      // Skips checkRead(), so the device can be found even while another application has exclusive
      // access.
      return encodeAcknowledge(Status::kSuccess, acknowledge, id, discovery());
    case Command::kReadReg: {
      if (length == 0 || length % 4 != 0 || length > protocol::gige::kMaxPayload) {
        return reply(Status::kInvalidParameter, {});
      }
      if (const Status denied = checkRead(from); denied != Status::kSuccess)
        return reply(denied, {});
      std::vector<std::uint8_t> values;
      for (std::size_t at = 0; at < length; at += 4) {
        std::uint32_t value = 0;
        const Status status = readWord(readU32(payload + at), value);
        // The values read before the failing address are sent along with the error.
        if (status != Status::kSuccess) return reply(status, values);
        appendU32(values, value);
      }
      return reply(Status::kSuccess, values);
    }
    case Command::kWriteReg: {
      if (length == 0 || length % 8 != 0 || length > protocol::gige::kMaxPayload) {
        return reply(Status::kInvalidParameter, {});
      }
      std::uint16_t done = 0;
      Status status = Status::kSuccess;
      // `done` goes up only after a successful write, because the break skips the increment. If
      // the second of three pairs is refused, it is 1 and the third is not tried.
      for (std::size_t at = 0; at < length; at += 8, ++done) {
        status = writeWord(readU32(payload + at), readU32(payload + at + 4), from, now);
        if (status != Status::kSuccess) break;
      }
      std::vector<std::uint8_t> body;
      appendU16(body, 0);
      appendU16(body, done);
      return reply(status, body);
    }
    case Command::kReadMem: {
      // The payload is a 4-byte address, two bytes not looked at here, and a 16-bit byte count at
      // offset 6.
      if (length < 8) return reply(Status::kInvalidParameter, {});
      if (const Status denied = checkRead(from); denied != Status::kSuccess)
        return reply(denied, {});
      const std::uint32_t address = readU32(payload);
      std::vector<std::uint8_t> body;
      appendU32(body, address);
      const Status status = readMemory(address, readU16(payload + 6), body);
      // A failed read is acknowledged with the address alone.
      if (status != Status::kSuccess) body.resize(4);
      return reply(status, body);
    }
    case Command::kWriteMem: {
      // The least is an address and one data word. A length of 10 passes here, but its 6 data
      // bytes are refused by writeMemory() as not whole words.
      if (length < 8) return reply(Status::kInvalidParameter, {});
      const Status status = writeMemory(readU32(payload), payload + 4, length - 4, from, now);
      std::vector<std::uint8_t> body;
      appendU16(body, 0);
      appendU16(body, static_cast<std::uint16_t>(status == Status::kSuccess ? length - 4 : 0));
      return reply(status, body);
    }
    default:
      return reply(Status::kNotImplemented, {});
  }
}

}  // namespace pavex::gev
