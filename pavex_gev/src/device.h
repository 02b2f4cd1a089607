// The GigE Vision device the bridge presents: bootstrap registers, the features' registers,
// the XML in memory, control channel privilege with its heartbeat, and the stream channel's
// settings. It answers one GVCP packet at a time; sockets and the stream are the bridge's.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "feature_table.h"
#include "pavex/protocol/gige/gvcp.h"
#include "settings_access.h"

namespace pavex::gev {

using Clock = std::chrono::steady_clock;

struct DeviceIdentity {
  std::array<std::uint8_t, 6> mac{};
  std::uint32_t ip = 0, subnetMask = 0, gateway = 0;  // host order
  std::string manufacturer = "Pavex";
  std::string model, deviceVersion, serialNumber, userName;
};

// A UDP peer: IPv4 address in host order and port.
struct Peer {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  bool operator==(const Peer& other) const { return ip == other.ip && port == other.port; }
};

// Where and how the stream goes, as the controlling application set it.
struct StreamSettings {
  bool acquiring = false;
  std::uint32_t destinationIp = 0;  // host order; 0: none
  std::uint16_t destinationPort = 0;
  std::uint32_t packetSize = 1500;  // IP and UDP headers included
  std::uint32_t packetDelayTicks = 0;
  bool testPacketRequested = false;
  bool triggerMode = false;
  std::uint64_t softwareTriggers = 0;  // TriggerSoftware executions so far
  bool frameRateLimited = false;
  float frameRate = 30;                         // frames per second at most, when limited
  bool multiPart = false;                       // the client enabled multi-part blocks
  ComponentSet components{true, false, false};  // enabled, by Component
};

class Device {
 public:
  static constexpr std::uint32_t kDefaultHeartbeatMs = 3000;
  static constexpr std::uint32_t kMinHeartbeatMs = 500;
  static constexpr std::uint32_t kMinPacketSize = 576;
  static constexpr std::uint32_t kMaxPacketSize = 9000;

  Device(DeviceIdentity identity, DeviceFacts facts, std::vector<Feature> features, std::string xml,
         SettingsAccess& settings);

  // Answers one GVCP packet from `from`; the acknowledge to send back, empty when none is due
  // (no acknowledge asked for, or not a command at all). Never throws.
  std::vector<std::uint8_t> handle(const std::uint8_t* packet, std::size_t size, Peer from,
                                   Clock::time_point now);
  // Releases control when the controller's heartbeat time-out has passed since it was last
  // heard; acquisition stops with it. True when it did.
  bool expireControl(Clock::time_point now);

  StreamSettings streamSettings() const;
  // The test packet asked for has been sent.
  void clearTestPacketRequest();
  bool hasController() const;
  const std::string& xml() const { return xml_; }
  // The timestamp of `when` in ticks of 1 ns since the device started (or was reset).
  std::uint64_t timestamp(Clock::time_point when) const;

 private:
  using Status = protocol::gige::Status;

  std::vector<std::uint8_t> discovery() const;
  Status readWord(std::uint32_t address, std::uint32_t& value);
  Status writeWord(std::uint32_t address, std::uint32_t value, Peer from, Clock::time_point now);
  Status readMemory(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out);
  Status writeMemory(std::uint32_t address, const std::uint8_t* data, std::size_t count, Peer from,
                     Clock::time_point now);
  Status checkRead(Peer from) const;
  Status checkWrite(Peer from, std::uint32_t address) const;
  const Feature* featureAt(std::uint32_t address) const;
  std::uint32_t bootstrapWord(std::uint32_t address) const;
  void putBootstrapWord(std::uint32_t address, std::uint32_t value);
  void releaseControl();
  std::uint64_t ticksSinceOrigin(Clock::time_point when) const;  // with the lock held

  Status writeComponentEnable(std::uint32_t value);
  Status readHdrRegister(std::uint32_t address, std::uint32_t& value);
  Status writeHdrRegister(std::uint32_t address, std::uint32_t value);

  DeviceIdentity identity_;
  DeviceFacts facts_;
  std::vector<Feature> features_;
  std::string xml_;
  SettingsAccess& settings_;

  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bootstrap_;
  bool controlled_ = false;
  Peer controller_;
  std::uint32_t privilege_ = 0;
  Clock::time_point lastHeard_;
  Clock::time_point timestampOrigin_;
  std::uint64_t latchedTimestamp_ = 0;
  StreamSettings stream_;
  Component selectedComponent_ = Component::kRange;
  std::uint32_t selectedHdrStep_ = 0;
};

}  // namespace pavex::gev
