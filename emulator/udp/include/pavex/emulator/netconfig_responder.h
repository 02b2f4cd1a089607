// The UDP front end of the emulated cameras' configuration protocol: one socket per
// (camera port, interface), every camera on it answering in the order they were given.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "pavex/emulator/netconfig_camera.h"

namespace pavex::emulator {

class NetconfigResponder {
 public:
  explicit NetconfigResponder(std::vector<NetconfigCameraDescription> cameras);
  ~NetconfigResponder();
  NetconfigResponder(const NetconfigResponder&) = delete;
  NetconfigResponder& operator=(const NetconfigResponder&) = delete;

  // Opens the sockets. False with a reason (binding to a device needs CAP_NET_RAW).
  bool open(std::string& error);
  // Answers requests until `stop` is set; writes one line per request received to
  // `requestLog` when given ("request [text]", non-printable bytes as \xNN).
  void serve(const std::atomic<bool>& stop, std::ostream* requestLog);

 private:
  struct Endpoint;
  std::vector<NetconfigCamera> cameras_;
  std::vector<Endpoint> endpoints_;
};

// Quotes a datagram for the request log.
std::string printableDatagram(const std::string& bytes);

}  // namespace pavex::emulator
