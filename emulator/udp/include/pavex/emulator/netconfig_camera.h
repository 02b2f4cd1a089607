// The network side of an emulated camera as its configuration protocol sees it: MAC, IP
// settings, type and firmware, and what it answers to each request. No sockets here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pavex::emulator {

struct NetconfigSettings {
  std::string mac = "00:11:22:33:44:55";
  std::string ip = "192.168.1.10";
  std::string netmask = "255.255.255.0";
  std::string gateway = "192.168.1.1";
  bool dhcp = false;
  std::optional<std::string> type;  // absent: the discovery reply has two fields only
  std::string firmware = "1.0.0";
};

// How the camera sends its answers: to the requester's address, or to 255.255.255.255 (what
// a camera does when the host is outside its subnet and it has no route back).
enum class ReplyRoute { Unicast, Broadcast };

struct NetconfigCameraDescription {
  NetconfigSettings settings;
  ReplyRoute route = ReplyRoute::Unicast;
  std::string device;  // interface the camera's socket is bound to; empty for any
  std::uint16_t clientPort = 8081;
  std::uint16_t serverPort = 8082;
  // Fault knobs: a verbatim answer to discovery, and to every request that names this MAC.
  std::optional<std::string> discoveryReply;
  std::optional<std::string> answer;
  bool firmwareWithoutMac = false;  // answers the version alone instead of "MAC;version"
  int answerDelayMs = 0;            // answers to requests naming this MAC leave this much later
};

// Reads "mac=..,ip=..,mask=..,gw=..,dhcp=0,type=..,fw=..,reply=unicast|broadcast,device=..,
// ports=C:S,discovery=..,answer=..,fwreply=mac|plain,delay=MS" over the given defaults. False with
// a reason on an unknown key or a bad value.
bool parseCameraDescription(const std::string& text, NetconfigCameraDescription& description,
                            std::string& error);

// "C:S", two ports from 1 to 65535.
bool parsePortPair(const std::string& text, std::uint16_t& clientPort, std::uint16_t& serverPort);

class NetconfigCamera {
 public:
  explicit NetconfigCamera(NetconfigCameraDescription description)
      : description_(std::move(description)) {}

  // The answer to one request datagram, or nothing when this camera stays silent (a request
  // for another MAC, an unknown command, a text that is no request). A set changes what
  // later requests report.
  std::optional<std::string> answer(std::string_view request);

  const NetconfigCameraDescription& description() const { return description_; }

 private:
  NetconfigCameraDescription description_;
};

}  // namespace pavex::emulator
