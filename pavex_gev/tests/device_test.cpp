// The device model answering GVCP packets: status codes, privilege and heartbeat, settings,
// and the XML in memory, without sockets or a camera.
#include "device.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bridge.h"
#include "feature_table.h"
#include "genicam_xml.h"
#include "pavex/camera.hpp"
#include "pavex/protocol/gige/bootstrap.h"
#include "pavex/protocol/gige/gvsp.h"
#include "pavex/settings.hpp"

namespace {

namespace bs = pavex::protocol::gige::bootstrap;
namespace gige = pavex::protocol::gige;
using gige::Command;
using gige::Status;
using pavex::gev::Clock;
using pavex::gev::Device;
using pavex::gev::HdrStepValue;
using pavex::gev::Peer;

// Settings held in a table, refused the way the camera layer refuses them.
class TableSettings : public pavex::gev::SettingsAccess {
 public:
  // Looking up a name that is not in the table adds it with 0, so an unknown setting reads as 0
  // instead of failing.
  Result read(const std::string& setting, double& value) override {
    if (unreachable) return Result::kFailed;
    value = values[setting];
    return Result::kDone;
  }
  // The range is checked before `refuse`, so a value outside it is kOutOfRange even then. NaN
  // compares false with both limits and would pass this check, so the tests' NaN cases depend on
  // the device refusing it beforehand.
  Result write(const std::string& setting, double value) override {
    const pavex::SettingInfo* info = pavex::findSetting(setting);
    if (info == nullptr || value < info->minimum || value > info->maximum) {
      return Result::kOutOfRange;
    }
    if (refuse) return Result::kFailed;
    values[setting] = value;
    return Result::kDone;
  }
  Result readHdr(std::vector<HdrStepValue>& steps) override {
    if (unreachable) return Result::kFailed;
    steps = hdr;
    return Result::kDone;
  }
  // The camera layer's rule for the steps.
  Result writeHdr(const std::vector<HdrStepValue>& steps) override {
    // The camera library has a step type of its own, so the values are copied over before its rule
    // can be applied.
    std::vector<pavex::HdrStep> wanted;
    for (const HdrStepValue& step : steps) wanted.push_back({step.exposure, step.ledCurrent});
    try {
      // The parsed result is dropped: what counts is whether parsing the formatted text throws.
      // This applies the library's own rule instead of a copy that could drift from it.
      pavex::parseHdrSteps(pavex::formatHdrSteps(wanted));
    } catch (const pavex::Error&) {
      return Result::kOutOfRange;
    }
    if (refuse) return Result::kFailed;
    // Replaces the whole list, so a refused write above leaves the old steps untouched. An empty
    // list means no HDR.
    hdr = steps;
    return Result::kDone;
  }
  // Public, so that a test can change the steps behind the device's back and see whether it reads
  // them again.
  std::vector<HdrStepValue> hdr;
  // The tests count on these start values: the first HDR steps, for instance, are expected as
  // {5000, 2}, from the exposure and LED current here.
  std::map<std::string, double> values{{"exposure", 5000}, {"gain", 3}, {"led-current", 2}};
  // Makes both kinds of reading fail; writing does not look at it.
  bool unreachable = false;
  // Makes a write fail after its value has passed the range check or the HDR rule, as when the
  // camera itself says no.
  bool refuse = false;
};

struct Reply {
  Status status = Status::kSuccess;
  std::uint16_t acknowledge = 0;
  std::uint16_t id = 0;
  std::vector<std::uint8_t> payload;
  // Set when the device returned no bytes. The other fields then keep their defaults, and `status`
  // reads kSuccess, so a test for silence has to look at this field.
  bool none = false;
};

// Builds a payload of 32-bit words in packet byte order: one address makes a 4-byte READREG
// payload, an address and a value the 8 bytes of a WRITEREG.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t value : values) gige::appendU32(out, value);
  return out;
}

// Float features travel as the bits of an IEEE 754 single in a 32-bit register, so 5000 becomes
// 0x459C4000. memcpy reads the bits without breaking the aliasing rules.
std::uint32_t floatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// One step of a client's session and the payload size it leaves.
struct ComponentStep {
  const char* what;
  const char* feature;  // or a bootstrap register when null
  std::uint32_t address;
  std::uint32_t value;
  Status status;
  // Expected after the write whether it was accepted or refused, so a refusal that still changed
  // something would show.
  std::uint32_t payloadSize;
};

// Drives the device by handing encoded packets to handle() and decoding the bytes it returns. The
// sender and the time are arguments, so two applications and a passing heartbeat need neither
// sockets nor waiting.
class DeviceTest : public ::testing::Test {
 protected:
  // Names just two members, but initialisation follows the order of declaration: facts_, then
  // features_ built from it, then xml_ built from those, and device_ last. Moving device_ above
  // the others would hand it members that do not exist yet.
  explicit DeviceTest(bool colour = false)
      : facts_{160, 100, 150, 80, 50, colour},
        device_(identity(), facts_, features_, xml_, settings_) {}

  static pavex::gev::DeviceIdentity identity() {
    pavex::gev::DeviceIdentity id;
    id.mac = {0x02, 0x50, 0x56, 0x45, 0x58, 0x01};
    id.ip = 0x7F000105;
    id.subnetMask = 0xFF000000;
    id.model = "test model";
    id.deviceVersion = "1.2.3";
    id.serialNumber = "025056455801";
    id.userName = "bench";
    return id;
  }

  // Sends one command and decodes its answer. The request id is raised first, so ids start at 1,
  // and afterwards requestId_ is the id of the packet just sent, which a test can compare with the
  // reply.
  Reply send(Command command, const std::vector<std::uint8_t>& payload, Peer from,
             Clock::time_point at, std::uint8_t flags = gige::kFlagAcknowledge) {
    gige::CommandHeader header;
    header.flags = flags;
    header.command = static_cast<std::uint16_t>(command);
    header.requestId = ++requestId_;
    const auto packet = gige::encodeCommand(header, payload);
    return decode(device_.handle(packet.data(), packet.size(), from, at));
  }
  // Uses now_, which stays fixed for the whole test, so no heartbeat runs out unless a test passes
  // a later time itself.
  Reply send(Command command, const std::vector<std::uint8_t>& payload, Peer from = kFirst) {
    return send(command, payload, from, now_);
  }
  static Reply decode(const std::vector<std::uint8_t>& bytes) {
    Reply reply;
    if (bytes.empty()) {
      reply.none = true;
      return reply;
    }
    const auto header = gige::decodeAcknowledgeHeader(bytes.data(), bytes.size());
    EXPECT_TRUE(header);
    // Checked for each reply that passes through here: the length in the header has to be the
    // number of bytes that follow it.
    EXPECT_EQ(header->length, bytes.size() - gige::kHeaderSize);
    reply.status = header->status;
    reply.acknowledge = header->acknowledge;
    reply.id = header->acknowledgeId;
    reply.payload.assign(bytes.begin() + gige::kHeaderSize, bytes.end());
    return reply;
  }
  Status readReg(std::uint32_t address, std::uint32_t& value, Peer from = kFirst) {
    const Reply reply = send(Command::kReadReg, words({address}), from);
    // A refused read leaves `value` as it was. A test that reuses the variable has to check the
    // status before it trusts the number.
    if (reply.payload.size() == 4) value = gige::readU32(reply.payload.data());
    return reply.status;
  }
  Status writeReg(std::uint32_t address, std::uint32_t value, Peer from = kFirst) {
    return send(Command::kWriteReg, words({address, value}), from).status;
  }
  // The READMEM payload is the address, 16 reserved bits and a 16-bit byte count. The payload of a
  // good answer repeats the address before the data, so callers skip its first four bytes.
  Reply readMem(std::uint32_t address, std::uint16_t count, Peer from = kFirst) {
    std::vector<std::uint8_t> payload = words({address});
    gige::appendU16(payload, 0);
    gige::appendU16(payload, count);
    return send(Command::kReadMem, payload, from);
  }
  // A fatal check needs a function that returns void, and it ends this helper alone: the test goes
  // on, and later writes fail for lack of control.
  void takeControl(Peer from = kFirst, std::uint32_t privilege = bs::kControlAccess) {
    ASSERT_EQ(writeReg(bs::kControlChannelPrivilege, privilege, from), Status::kSuccess);
  }
  // Reads as the first application. A failed read is reported under the feature's name and gives
  // 0.
  std::uint32_t readFeature(const std::string& name) {
    std::uint32_t value = 0;
    EXPECT_EQ(readReg(addressOf(name), value), Status::kSuccess) << name;
    return value;
  }
  // The steps build on each other: a component selected or enabled in one is still so in the next.
  // The caller must have taken control first, as the writes are sent by the first application.
  void runSteps(const std::vector<ComponentStep>& steps) {
    for (const ComponentStep& step : steps) {
      SCOPED_TRACE(step.what);
      const std::uint32_t address = step.feature ? addressOf(step.feature) : step.address;
      EXPECT_EQ(writeReg(address, step.value), step.status);
      EXPECT_EQ(readFeature("PayloadSize"), step.payloadSize);
    }
  }
  // Looks addresses up by name, so the tests do not depend on how the feature table lays out its
  // registers. An unknown name fails the test and gives 0.
  std::uint32_t addressOf(const std::string& name) const {
    for (const auto& feature : features_) {
      if (feature.name == name) return feature.address;
    }
    ADD_FAILURE() << "no feature " << name;
    return 0;
  }

  // Both applications share one IP address and differ in the port, so the device has to tell
  // controllers apart by address and port together.
  static constexpr Peer kFirst{0x7F000001, 40000};
  static constexpr Peer kSecond{0x7F000001, 40001};
  TableSettings settings_;
  pavex::gev::DeviceFacts facts_;
  std::vector<pavex::gev::Feature> features_ =
      pavex::gev::buildFeatures(facts_, pavex::gev::cameraSettings());
  std::string xml_ = pavex::gev::genicamXml(features_, {"Pavex", "test model"});
  Device device_;
  Clock::time_point now_ = Clock::now();
  std::uint16_t requestId_ = 0;
};

TEST_F(DeviceTest, AcknowledgesCarryTheRequestIdAndTheCommandsAcknowledgeCode) {
  const Reply reply = readMem(bs::kVersion, 4);
  EXPECT_EQ(reply.status, Status::kSuccess);
  // An acknowledge code is the command's code plus one: READMEM is 0x0084, its acknowledge 0x0085.
  EXPECT_EQ(reply.acknowledge, 0x0085);
  EXPECT_EQ(reply.id, requestId_);
  const Reply silent = send(Command::kReadReg, words({bs::kVersion}), kFirst, now_, 0);
  EXPECT_TRUE(silent.none) << "no acknowledge asked for, none sent";
}

TEST_F(DeviceTest, DiscoveryTellsWhoTheDeviceIs) {
  const Reply reply = send(Command::kDiscovery, {}, kFirst, now_,
                           gige::kFlagAcknowledge | gige::kFlagAllowBroadcastAck);
  ASSERT_EQ(reply.status, Status::kSuccess);
  // DISCOVERY is 0x0002, so its acknowledge is 0x0003.
  EXPECT_EQ(reply.acknowledge, 0x0003);
  ASSERT_EQ(reply.payload.size(), gige::kDiscoveryPayloadSize);
  const auto info = gige::decodeDiscoveryPayload(reply.payload.data());
  EXPECT_EQ(info.mac, identity().mac);
  EXPECT_EQ(info.ip, 0x7F000105u);
  EXPECT_EQ(info.subnetMask, 0xFF000000u);
  EXPECT_EQ(info.manufacturer, "Pavex");
  EXPECT_EQ(info.model, "test model");
  EXPECT_EQ(info.serialNumber, "025056455801");
  EXPECT_EQ(info.userName, "bench");
  // Answered without the acknowledge flag too, and with its status when its header is broken.
  EXPECT_EQ(send(Command::kDiscovery, {}, kFirst, now_, 0).status, Status::kSuccess);
  auto broken = gige::encodeCommand(
      {gige::kFlagAllowBroadcastAck, static_cast<std::uint16_t>(Command::kDiscovery), 0, 3}, {});
  // Byte 4 is the high byte of the header's length field, so the packet now announces 0x1300 bytes
  // of payload and holds none.
  broken[4] = 0x13;
  EXPECT_EQ(decode(device_.handle(broken.data(), broken.size(), kFirst, now_)).status,
            Status::kInvalidHeader);
}

TEST_F(DeviceTest, WhatTheDeviceCannotDoIsAnsweredWithItsStatusCode) {
  // Without control, the write cases would be answered with kAccessDenied before their own error
  // could show.
  takeControl();
  const std::uint32_t width = addressOf("Width");
  struct Case {
    const char* what;
    Command command;
    std::vector<std::uint8_t> payload;
    Status status;
  };
  // The start lies in the 32-bit range but the end does not: 0xFFFFFFF0 + 32 wraps round to 0x10.
  // A range check done in 32 bits would take it for an address near the start.
  std::vector<std::uint8_t> readMemBeyond = words({0xFFFFFFF0});
  gige::appendU16(readMemBeyond, 0);
  gige::appendU16(readMemBeyond, 32);
  // 540 is a multiple of four, so the size limit is the one rule it breaks. A GVCP packet carries
  // at most 540 bytes of payload, and the repeated address takes four of them.
  std::vector<std::uint8_t> readMemTooMuch = words({0});
  gige::appendU16(readMemTooMuch, 0);
  gige::appendU16(readMemTooMuch, 540);
  // Well under the size limit, so the refusal can come from the alignment alone.
  std::vector<std::uint8_t> readMemOdd = words({0});
  gige::appendU16(readMemOdd, 0);
  gige::appendU16(readMemOdd, 6);
  // The READREG case with too many registers asks for 136 of them, 544 bytes of addresses, one
  // register more than the 540 bytes a packet can carry.
  const Case cases[] = {
      {"unmapped register", Command::kReadReg, words({0x20000}), Status::kInvalidAddress},
      {"misaligned register", Command::kReadReg, words({0x0002}), Status::kBadAlignment},
      {"READREG without address", Command::kReadReg, {}, Status::kInvalidParameter},
      {"READREG of more than fit a packet", Command::kReadReg,
       std::vector<std::uint8_t>(4 * 136, 0), Status::kInvalidParameter},
      {"read-only bootstrap", Command::kWriteReg, words({bs::kVersion, 7}), Status::kWriteProtect},
      {"read-only feature", Command::kWriteReg, words({width, 7}), Status::kWriteProtect},
      {"write into the XML", Command::kWriteReg, words({pavex::gev::kXmlBase, 7}),
       Status::kWriteProtect},
      {"WRITEREG half a pair", Command::kWriteReg, words({width}), Status::kInvalidParameter},
      {"READMEM past the end of memory", Command::kReadMem, readMemBeyond, Status::kInvalidAddress},
      {"READMEM over 536 bytes", Command::kReadMem, readMemTooMuch, Status::kInvalidParameter},
      {"READMEM of 6 bytes", Command::kReadMem, readMemOdd, Status::kBadAlignment},
      {"READMEM without count", Command::kReadMem, words({0}), Status::kInvalidParameter},
      {"WRITEMEM read-only", Command::kWriteMem, words({bs::kModelName, 0x41424344}),
       Status::kWriteProtect},
      {"FORCEIP", Command::kForceIp, words({0, 0}), Status::kNotImplemented},
      {"ACTION", Command::kAction, words({0, 0, 0}), Status::kNotImplemented},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = send(c.command, c.payload);
    EXPECT_EQ(reply.status, c.status);
    // A refusal is acknowledged under the same code as a success, for instance 0x0081 for READREG,
    // so the client can match it to its command.
    EXPECT_EQ(reply.acknowledge, static_cast<std::uint16_t>(c.command) + 1);
  }
  // A header announcing more payload than the packet holds.
  std::vector<std::uint8_t> packet = gige::encodeCommand(
      {gige::kFlagAcknowledge, static_cast<std::uint16_t>(Command::kReadReg), 0, 9}, words({0}));
  // Byte 5 is the low byte of the length, so the header announces 200 bytes where 4 follow.
  packet[5] = 200;
  EXPECT_EQ(decode(device_.handle(packet.data(), packet.size(), kFirst, now_)).status,
            Status::kInvalidHeader);
  // A resend request is never acknowledged, even when it asks for it with a broken header.
  auto resend = gige::encodeCommand(
      {gige::kFlagAcknowledge, static_cast<std::uint16_t>(Command::kPacketResend), 0, 10},
      words({0x00000001, 0, 5}));
  EXPECT_TRUE(device_.handle(resend.data(), resend.size(), kFirst, now_).empty());
  // Now the announced length is wrong as well. The acknowledge flag is still set, yet the rule
  // that a resend request gets no answer comes before the error status.
  resend[4] = 0xFF;
  EXPECT_TRUE(device_.handle(resend.data(), resend.size(), kFirst, now_).empty());
  // Not a command at all: nothing back.
  packet[0] = 0x43;
  // The first byte of a GVCP command is the key 0x42. With another value the packet belongs to
  // some other protocol, and even an error reply would be out of place.
  EXPECT_TRUE(device_.handle(packet.data(), packet.size(), kFirst, now_).empty());
}

TEST_F(DeviceTest, WritesNeedControlAndOnlyOneApplicationHoldsIt) {
  const std::uint32_t exposure = addressOf("ExposureTime");
  EXPECT_EQ(writeReg(exposure, floatBits(1000)), Status::kAccessDenied) << "nobody has control";
  takeControl(kFirst);
  // Asking for control while another application holds it is refused, and the holder keeps it, as
  // the write by kFirst further down shows.
  EXPECT_EQ(writeReg(bs::kControlChannelPrivilege, bs::kControlAccess, kSecond),
            Status::kAccessDenied);
  EXPECT_EQ(writeReg(exposure, floatBits(1000), kSecond), Status::kAccessDenied);
  std::uint32_t value = 0;
  EXPECT_EQ(readReg(bs::kVersion, value, kSecond), Status::kSuccess) << "others may read";
  EXPECT_EQ(writeReg(exposure, floatBits(1000), kFirst), Status::kSuccess);
  // Exclusive access shuts others out of reading too.
  takeControl(kFirst, bs::kExclusiveAccess);
  // The holder went from control to exclusive access without letting go first. The same read by
  // the second application succeeded a moment ago.
  EXPECT_EQ(readReg(bs::kVersion, value, kSecond), Status::kAccessDenied);
  EXPECT_EQ(readMem(bs::kModelName, 32, kSecond).status, Status::kAccessDenied);
  // Releasing lets the other one in.
  ASSERT_EQ(writeReg(bs::kControlChannelPrivilege, 0, kFirst), Status::kSuccess);
  takeControl(kSecond);
  EXPECT_EQ(readReg(bs::kControlChannelPrivilege, value, kFirst), Status::kSuccess);
  // The second application's plain control has replaced the exclusive access, so the first one may
  // read again although it holds nothing.
  EXPECT_EQ(value, bs::kControlAccess);
}

TEST_F(DeviceTest, AControllerThatFallsSilentLosesControlAndItsStream) {
  takeControl();
  // Short enough to trace: the controller's last command comes at 900 ms, so control lasts until
  // 1900 ms.
  ASSERT_EQ(writeReg(bs::kHeartbeatTimeout, 1000), Status::kSuccess);
  ASSERT_EQ(writeReg(bs::kStreamChannelDestination, 0x7F000001), Status::kSuccess);
  ASSERT_EQ(writeReg(bs::kStreamChannelPort, 50000), Status::kSuccess);
  ASSERT_EQ(writeReg(addressOf("AcquisitionStart"), 1), Status::kSuccess);
  EXPECT_TRUE(device_.streamSettings().acquiring);

  using std::chrono::milliseconds;
  // Every command of the controller counts as a heartbeat.
  std::uint32_t value = 0;
  send(Command::kReadReg, words({bs::kControlChannelPrivilege}), kFirst, now_ + milliseconds(900));
  // 1800 ms is 900 ms after the controller's last command. Had that command not counted, the
  // silence since now_ would be past the 1000 ms limit.
  EXPECT_FALSE(device_.expireControl(now_ + milliseconds(1800)));
  EXPECT_TRUE(device_.hasController());
  // Another application's commands do not keep the controller alive.
  send(Command::kReadReg, words({bs::kVersion}), kSecond, now_ + milliseconds(1850));
  // 1901 ms is 1001 ms after the controller's last command. Had the other application's read at
  // 1850 ms counted, only 51 ms would have passed and control would have stayed.
  EXPECT_TRUE(device_.expireControl(now_ + milliseconds(1901)));
  EXPECT_FALSE(device_.hasController());
  // Losing control also ends the acquisition, so the device does not go on streaming to an
  // application that is gone.
  EXPECT_FALSE(device_.streamSettings().acquiring);
  EXPECT_EQ(readReg(bs::kControlChannelPrivilege, value, kSecond), Status::kSuccess);
  EXPECT_EQ(value, 0u);
  // The heartbeat time-out has a floor.
  takeControl(kSecond);
  // A value that is too small is accepted and raised, not refused, so a client has to read the
  // register back to learn the time-out in force.
  ASSERT_EQ(writeReg(bs::kHeartbeatTimeout, 10, kSecond), Status::kSuccess);
  EXPECT_EQ(readReg(bs::kHeartbeatTimeout, value, kSecond), Status::kSuccess);
  EXPECT_EQ(value, Device::kMinHeartbeatMs);
}

TEST_F(DeviceTest, SettingsAreReadAndWrittenThroughTheCameraAndRefusalsAreErrors) {
  takeControl();
  const std::uint32_t exposure = addressOf("ExposureTime");
  const std::uint32_t led = addressOf("LedCurrent");
  std::uint32_t value = 0;
  ASSERT_EQ(readReg(exposure, value), Status::kSuccess);
  EXPECT_EQ(value, floatBits(5000));
  ASSERT_EQ(writeReg(exposure, floatBits(1234.5f)), Status::kSuccess);
  EXPECT_EQ(settings_.values["exposure"], 1234.5);
  // An integer feature takes the plain number; the exposure above needs the bits of a float.
  ASSERT_EQ(writeReg(led, 3), Status::kSuccess);
  EXPECT_EQ(settings_.values["led-current"], 3);

  // The two refusals have different sources: -1 is refused by the settings table's range, NaN by
  // the device, since it would pass the table's comparisons.
  EXPECT_EQ(writeReg(exposure, floatBits(-1)), Status::kInvalidParameter) << "out of range";
  EXPECT_EQ(writeReg(exposure, 0x7FC00000), Status::kInvalidParameter) << "NaN";
  EXPECT_EQ(settings_.values["exposure"], 1234.5) << "a refused value changes nothing";
  settings_.refuse = true;
  // 2000 lies in the range, so the write gets as far as the camera. Its refusal is kError, which a
  // client can tell from a bad value's kInvalidParameter.
  EXPECT_EQ(writeReg(exposure, floatBits(2000)), Status::kError) << "the camera refused";
  settings_.unreachable = true;
  // A failed read is an error as well, so the client is not given an older value as if it were
  // current.
  EXPECT_EQ(readReg(exposure, value), Status::kError);
}

TEST_F(DeviceTest, HdrStepsAreCountedSelectedAndWrittenWholeByTheCamerasRule) {
  takeControl();
  struct Step {
    const char* what;
    const char* feature;
    std::uint32_t value;
    Status status;
    std::vector<HdrStepValue> steps;  // the camera's afterwards
  };
  // Each entry starts from what the one before left. The selector stays at 1 from the second entry
  // on, as the attempt to set it to 5 is refused. Once the count drops to one, it points at a step
  // that no longer exists, and the write of 9000 is refused.
  const std::vector<Step> steps = {
      {"two steps, from the camera's exposure and LED current",
       "HdrStepCount",
       2,
       Status::kSuccess,
       {{5000, 2}, {5000, 2}}},
      {"the second selected", "HdrStepSelector", 1, Status::kSuccess, {{5000, 2}, {5000, 2}}},
      {"its exposure", "HdrStepExposureTime", 20000, Status::kSuccess, {{5000, 2}, {20000, 2}}},
      {"its LED current", "HdrStepLedCurrent", 3, Status::kSuccess, {{5000, 2}, {20000, 3}}},
      {"a third repeats the last",
       "HdrStepCount",
       3,
       Status::kSuccess,
       {{5000, 2}, {20000, 3}, {20000, 3}}},
      {"an exposure the camera refuses",
       "HdrStepExposureTime",
       0,
       Status::kInvalidParameter,
       {{5000, 2}, {20000, 3}, {20000, 3}}},
      {"more steps than a frame takes",
       "HdrStepCount",
       6,
       Status::kInvalidParameter,
       {{5000, 2}, {20000, 3}, {20000, 3}}},
      {"a selector past the last step there can be",
       "HdrStepSelector",
       5,
       Status::kInvalidParameter,
       {{5000, 2}, {20000, 3}, {20000, 3}}},
      {"down to one", "HdrStepCount", 1, Status::kSuccess, {{5000, 2}}},
      {"the selected step is gone",
       "HdrStepExposureTime",
       9000,
       Status::kInvalidParameter,
       {{5000, 2}}},
      {"no HDR", "HdrStepCount", 0, Status::kSuccess, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(writeReg(addressOf(step.feature), step.value), step.status);
    // Compares the whole list, so a write that reached the wrong step, or a refused one that
    // changed something, would show.
    EXPECT_EQ(settings_.hdr, step.steps);
    EXPECT_EQ(readFeature("HdrStepCount"), step.steps.size());
  }
  // Set behind the device's back, not through its registers. Step 1 is now {6000, 4}, and the
  // reads below must give these numbers, not the ones written earlier.
  settings_.hdr = {{3000, 1}, {6000, 4}};
  ASSERT_EQ(writeReg(addressOf("HdrStepSelector"), 1), Status::kSuccess);
  EXPECT_EQ(readFeature("HdrStepExposureTime"), 6000u) << "read from the camera each time";
  EXPECT_EQ(readFeature("HdrStepLedCurrent"), 4u);
  settings_.refuse = true;
  // 2 is a valid LED current, so this is the camera's refusal and not the rule's.
  EXPECT_EQ(writeReg(addressOf("HdrStepLedCurrent"), 2), Status::kError) << "the camera refused";
  settings_.unreachable = true;
  std::uint32_t value = 0;
  EXPECT_EQ(readReg(addressOf("HdrStepCount"), value), Status::kError);
}

TEST_F(DeviceTest, TheFirstUrlLeadsToTheXmlInMemory) {
  const Reply urlReply = readMem(bs::kFirstUrl, 512);
  ASSERT_EQ(urlReply.status, Status::kSuccess);
  // The four extra bytes are the address that a READMEM acknowledge repeats before the data.
  ASSERT_EQ(urlReply.payload.size(), 4u + 512u);
  EXPECT_EQ(gige::readU32(urlReply.payload.data()), bs::kFirstUrl) << "address echoed";
  const std::string url = gige::getText(urlReply.payload.data() + 4, 512);
  // Local:NAME;ADDRESS;LENGTH, both in hexadecimal.
  const auto first = url.find(';'), second = url.find(';', first + 1);
  ASSERT_EQ(url.rfind("Local:pavex_gev.xml;", 0), 0u) << url;
  // Takes the text between the two semicolons. Base 16 has to be given, as the numbers carry no
  // prefix that would tell stoul.
  const std::uint32_t address = std::stoul(url.substr(first + 1, second - first - 1), nullptr, 16);
  const std::size_t length = std::stoul(url.substr(second + 1), nullptr, 16);
  ASSERT_EQ(length, xml_.size());
  std::string read;
  for (std::size_t offset = 0; offset < length; offset += 512) {
    // READMEM takes multiples of four, so the last chunk is rounded up: with 6 bytes left, (6 + 3)
    // / 4 * 4 asks for 8. The device therefore has to serve the padding after the XML too.
    const auto count =
        static_cast<std::uint16_t>(std::min<std::size_t>(512, (length - offset + 3) / 4 * 4));
    const Reply chunk = readMem(address + static_cast<std::uint32_t>(offset), count);
    ASSERT_EQ(chunk.status, Status::kSuccess) << offset;
    read.append(chunk.payload.begin() + 4, chunk.payload.end());
  }
  // Cuts off the padding that the rounded last chunk brought along.
  EXPECT_EQ(read.substr(0, length), xml_);
  // The first address after the padded end is no longer mapped: the readable range ends at the
  // length rounded up to four, not somewhere beyond.
  EXPECT_EQ(readMem(address + static_cast<std::uint32_t>((length + 3) / 4 * 4), 4).status,
            Status::kInvalidAddress);
}

TEST_F(DeviceTest, StreamRegistersKeepWhatTheClientSet) {
  takeControl();
  // One register holds both: the packet size in its low bits and, above them, the flag that asks
  // for a test packet.
  ASSERT_EQ(writeReg(bs::kStreamChannelPacketSize, 1400 | bs::kFireTestPacket), Status::kSuccess);
  auto stream = device_.streamSettings();
  EXPECT_EQ(stream.packetSize, 1400u);
  EXPECT_TRUE(stream.testPacketRequested);
  // The request stays set until it is cleared here. The next write carries no flag, and the check
  // at the end shows that it does not bring the request back.
  device_.clearTestPacketRequest();
  ASSERT_EQ(writeReg(bs::kStreamChannelPacketSize, 100000), Status::kSuccess);
  // A size that is too large is accepted and cut to the limit. The client learns the real size by
  // reading the register back, as below.
  EXPECT_EQ(device_.streamSettings().packetSize, Device::kMaxPacketSize) << "rounded into range";
  std::uint32_t value = 0;
  ASSERT_EQ(readReg(bs::kStreamChannelPacketSize, value), Status::kSuccess);
  EXPECT_EQ(value, Device::kMaxPacketSize);
  EXPECT_FALSE(device_.streamSettings().testPacketRequested);
}

TEST_F(DeviceTest, AcquisitionControlsReachTheStreamAndRefuseWhatTheyDoNotTake) {
  takeControl();
  struct Case {
    const char* feature;
    std::uint32_t value;
    Status status;
  };
  // The good values come before the bad ones for the same features, so the checks after the loop
  // also show that a refused write left the earlier setting alone.
  const Case cases[] = {
      {"AcquisitionStart", 1, Status::kSuccess},
      {"TriggerMode", 1, Status::kSuccess},
      {"TriggerSoftware", 1, Status::kSuccess},
      {"TriggerSoftware", 1, Status::kSuccess},
      {"AcquisitionFrameRateEnable", 1, Status::kSuccess},
      {"AcquisitionFrameRate", floatBits(12.5f), Status::kSuccess},
      {"AcquisitionFrameRate", floatBits(0.01f), Status::kInvalidParameter},
      {"AcquisitionFrameRate", floatBits(5000), Status::kInvalidParameter},
      {"AcquisitionFrameRate", 0x7FC00000, Status::kInvalidParameter},
      {"AcquisitionFrameRateEnable", 2, Status::kInvalidParameter},
      {"TriggerMode", 2, Status::kInvalidParameter},
      {"AcquisitionMode", 1, Status::kInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.feature) + " = " + std::to_string(c.value));
    EXPECT_EQ(writeReg(addressOf(c.feature), c.value), c.status);
  }
  const auto stream = device_.streamSettings();
  EXPECT_TRUE(stream.acquiring);
  EXPECT_TRUE(stream.triggerMode);
  // The register counts writes instead of holding a flag: two writes of the same value are two
  // triggers.
  EXPECT_EQ(stream.softwareTriggers, 2u);
  EXPECT_TRUE(stream.frameRateLimited);
  // Still the accepted rate, after 0.01, 5000 and NaN were refused.
  EXPECT_EQ(stream.frameRate, 12.5f);
  std::uint32_t value = 0;
  ASSERT_EQ(readReg(addressOf("AcquisitionFrameRate"), value), Status::kSuccess);
  EXPECT_EQ(value, floatBits(12.5f));
  ASSERT_EQ(writeReg(addressOf("AcquisitionStop"), 1), Status::kSuccess);
  EXPECT_FALSE(device_.streamSettings().acquiring);
}

// The same fixture for a camera in a colour mode. The choice goes through the constructor because
// the features and the XML are built from the facts before a test body runs.
class ColourDeviceTest : public DeviceTest {
 protected:
  ColourDeviceTest() : DeviceTest(true) {}
};

TEST_F(DeviceTest, ComponentsOfTheGrayModeAndThePayloadSizeThatFollowsThem) {
  takeControl();
  // 16000 pixels. A Range pixel takes 4 bytes and an Intensity pixel 1, so the sizes below are
  // 64000 for Range alone, 80000 for both and 16000 for Intensity alone.
  const std::uint32_t pixels = 160 * 100;
  EXPECT_EQ(readFeature("PixelFormat"), gige::kPixelCoord3DC32f);
  EXPECT_EQ(readFeature("ComponentIDValue"), 4u);
  std::uint32_t capability = 0;
  ASSERT_EQ(readReg(bs::kStreamChannelCapability, capability), Status::kSuccess);
  EXPECT_EQ(capability & bs::kMultiPart, bs::kMultiPart);
  // Enabling Intensity does not change the size until multi-part is switched on, as an image block
  // carries one component. During the acquisition the selector may still move, since it changes
  // nothing that is sent; enabling a component or changing the block type is refused.
  const std::vector<ComponentStep> steps = {
      {"Range alone, an image block", "ComponentSelector", 0, 0, Status::kSuccess, pixels * 4},
      {"no colour image in the gray mode", "ComponentSelector", 0, 2, Status::kSuccess, pixels * 4},
      {"", "ComponentEnable", 0, 1, Status::kInvalidParameter, pixels * 4},
      {"Intensity too: still the Range image alone", "ComponentSelector", 0, 1, Status::kSuccess,
       pixels * 4},
      {"", "ComponentEnable", 0, 1, Status::kSuccess, pixels * 4},
      {"multi-part: both parts", nullptr, bs::kStreamChannelConfiguration, bs::kMultiPart,
       Status::kSuccess, pixels * 5},
      {"Range off", "ComponentSelector", 0, 0, Status::kSuccess, pixels * 5},
      {"", "ComponentEnable", 0, 0, Status::kSuccess, pixels},
      {"the last component stays", "ComponentSelector", 0, 1, Status::kSuccess, pixels},
      {"", "ComponentEnable", 0, 0, Status::kInvalidParameter, pixels},
      {"no fourth component", "ComponentSelector", 0, 3, Status::kInvalidParameter, pixels},
      {"nothing changes during an acquisition", "AcquisitionStart", 0, 1, Status::kSuccess, pixels},
      {"", "ComponentSelector", 0, 0, Status::kSuccess, pixels},
      {"", "ComponentEnable", 0, 1, Status::kAccessDenied, pixels},
      {"", nullptr, bs::kStreamChannelConfiguration, 0, Status::kAccessDenied, pixels},
      {"", "AcquisitionStop", 0, 1, Status::kSuccess, pixels},
      {"image blocks again: Intensity alone", nullptr, bs::kStreamChannelConfiguration, 0,
       Status::kSuccess, pixels},
  };
  runSteps(steps);
  EXPECT_FALSE(device_.streamSettings().multiPart);
  // The flags stand in the selector's order: Range, Intensity, Colour.
  EXPECT_EQ(device_.streamSettings().components, (pavex::gev::ComponentSet{false, true, false}));
  ASSERT_EQ(writeReg(addressOf("ComponentSelector"), 1), Status::kSuccess);
  // PixelFormat describes the component the selector points at, so it changed from the float
  // format to Mono8 without any write to it.
  EXPECT_EQ(readFeature("PixelFormat"), gige::kPixelMono8);
  EXPECT_EQ(readFeature("ComponentIDValue"), 1u);
}

TEST_F(ColourDeviceTest, ComponentsOfAColourModeAndThePayloadSizeThatFollowsThem) {
  takeControl();
  const std::uint32_t pixels = 160 * 100;
  // Range takes 4 bytes a pixel and the RGB image 3, so both together are 7 * 16000 = 112000
  // bytes. Until multi-part is on, the Range image alone counts.
  const std::vector<ComponentStep> steps = {
      {"no gray image in a colour mode", "ComponentSelector", 0, 1, Status::kSuccess, pixels * 4},
      {"", "ComponentEnable", 0, 1, Status::kInvalidParameter, pixels * 4},
      {"Colour", "ComponentSelector", 0, 2, Status::kSuccess, pixels * 4},
      {"", "ComponentEnable", 0, 1, Status::kSuccess, pixels * 4},
      {"multi-part", nullptr, bs::kStreamChannelConfiguration, bs::kMultiPart, Status::kSuccess,
       pixels * 7},
  };
  runSteps(steps);
  // The selector still stands at 2 from the steps above, so these two reads describe the colour
  // component.
  EXPECT_EQ(readFeature("PixelFormat"), gige::kPixelRgb8);
  EXPECT_EQ(readFeature("ComponentIDValue"), 0x8001u);
}

TEST_F(DeviceTest, TheNextApplicationGetsImageBlocksUntilItAsksForMultiPart) {
  takeControl();
  ASSERT_EQ(writeReg(bs::kStreamChannelConfiguration, bs::kMultiPart), Status::kSuccess);
  std::uint32_t value = 0;
  ASSERT_EQ(readReg(addressOf("GevSCCFGMultiPartEnabled"), value), Status::kSuccess);
  // The feature and the bootstrap register show the same state: the write went to one and is read
  // back through the other. The mask leaves other bits of the register out of the comparison.
  EXPECT_EQ(value & bs::kMultiPart, bs::kMultiPart);
  EXPECT_TRUE(device_.streamSettings().multiPart);
  ASSERT_EQ(writeReg(bs::kControlChannelPrivilege, 0), Status::kSuccess);  // lets go
  // Letting go of control resets the choice at once, before another application has taken over. A
  // client that knows nothing of multi-part blocks is then not sent any because of its
  // predecessor.
  EXPECT_FALSE(device_.streamSettings().multiPart);
  takeControl(kSecond);
  ASSERT_EQ(readReg(bs::kStreamChannelConfiguration, value, kSecond), Status::kSuccess);
  EXPECT_EQ(value & bs::kMultiPart, 0u);
}

TEST_F(DeviceTest, TheComponentSelectorSelectsItsFeaturesInTheXml) {
  const auto selector = xml_.find("<Enumeration Name=\"ComponentSelector\"");
  ASSERT_NE(selector, std::string::npos);
  // Cut out from the opening tag to the first closing tag after it, so that an entry belonging to
  // another enumeration cannot satisfy the checks below.
  const std::string element =
      xml_.substr(selector, xml_.find("</Enumeration>", selector) - selector);
  for (const char* selected : {"ComponentEnable", "ComponentIDValue", "PixelFormat"}) {
    EXPECT_NE(element.find(std::string("<pSelected>") + selected + "</pSelected>"),
              std::string::npos)
        << selected;
  }
  // All three are listed although this camera is in the gray mode: whether a component can be
  // enabled is decided when it is written, not by leaving its entry out.
  for (const char* entry : {"Range", "Intensity", "Colour"}) {
    EXPECT_NE(element.find(std::string("<EnumEntry Name=\"") + entry + "\""), std::string::npos)
        << entry;
  }
}

TEST_F(DeviceTest, TheTimestampLatchHoldsTheTimeItWasLatched) {
  takeControl();
  ASSERT_EQ(writeReg(bs::kTimestampControl, 1), Status::kSuccess);  // reset at now_
  // Writing 2 latches the time, five seconds after the reset. The two reads below are sent at now_
  // again, so a device that answered with the current time would not give five seconds.
  ASSERT_EQ(send(Command::kWriteReg, words({bs::kTimestampControl, 2}), kFirst,
                 now_ + std::chrono::seconds(5))
                .status,
            Status::kSuccess);
  std::uint32_t high = 0, low = 0;
  ASSERT_EQ(readReg(bs::kTimestampValueHigh, high), Status::kSuccess);
  ASSERT_EQ(readReg(bs::kTimestampValueLow, low), Status::kSuccess);
  // The timestamp counts nanoseconds. Five seconds do not fit in 32 bits: the high word is 1 and
  // the low word 705032704, so both registers take part. `high` is widened before the shift, as
  // shifting a 32-bit value by 32 is undefined.
  EXPECT_EQ(std::uint64_t{high} << 32 | low, 5000000000ull);
}

}  // namespace
