// pavex discover: the cameras that answer discovery on every local interface.
#include <easylogging++.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "console.h"
#include "ipwright/network.h"

namespace pavex::cli {
namespace {

// The network library also prints its port numbers on standard output; while it runs, its
// standard output goes nowhere, so that ours holds only the list.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nowhere >= 0) ::dup2(nowhere, STDOUT_FILENO);
    if (nowhere >= 0) ::close(nowhere);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

struct FoundCamera {
  std::string mac, ip, type, interfaceName;
};

std::vector<FoundCamera> discover() {
  QuietStandardOutput quiet;
  // The network library logs to its file and to standard output; only the file is kept.
  ipwright::configureLogging();
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
  if (std::filesystem::exists(ipwright::kConfigFilePath)) {
    ipwright::read_config_file(ipwright::kConfigFilePath);
  }
  std::vector<std::string> macs, ips, types, localIps, interfaces;
  std::vector<int> entries;
  const int result = ipwright::ListCameras(-1, macs, ips, types, entries, localIps, &interfaces);
  ipwright::close_sockets();
  if (result != 0) {
    throw CommandFailure("cannot open the discovery sockets on the local interfaces (result " +
                         std::to_string(result) + ")");
  }
  std::vector<FoundCamera> found;
  for (std::size_t i = 0; i < macs.size(); ++i) {
    found.push_back({macs[i], i < ips.size() ? ips[i] : "", i < types.size() ? types[i] : "",
                     i < interfaces.size() ? interfaces[i] : ""});
  }
  return found;
}

void printTable(const std::vector<FoundCamera>& cameras) {
  std::printf("%-17s  %-15s  %-16s  %s\n", "MAC", "IP", "TYPE", "INTERFACE");
  for (const FoundCamera& camera : cameras) {
    std::printf("%-17s  %-15s  %-16s  %s\n", camera.mac.c_str(), camera.ip.c_str(),
                camera.type.c_str(), camera.interfaceName.c_str());
  }
}

void printJson(const std::vector<FoundCamera>& cameras) {
  std::string text = "[";
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const FoundCamera& camera = cameras[i];
    text += (i == 0 ? "\n" : ",\n");
    text += "  {\"mac\": " + jsonString(camera.mac) + ", \"ip\": " + jsonString(camera.ip) +
            ", \"type\": " + jsonString(camera.type) +
            ", \"interface\": " + jsonString(camera.interfaceName) + "}";
  }
  std::cout << text << (cameras.empty() ? "]\n" : "\n]\n");
}

int runDiscover(const Arguments& arguments) {
  const std::vector<FoundCamera> cameras = discover();
  if (arguments.has("--json")) {
    printJson(cameras);
  } else if (cameras.empty()) {
    std::cerr << "no camera answered on any local interface\n";
  } else {
    printTable(cameras);
  }
  return kSuccess;
}

}  // namespace

Command discoverCommand() {
  return {{"discover",
           "list the cameras on every local interface (MAC, IP, type, interface)",
           {},
           {},
           {{"--json", "", "print a JSON array for scripts"}},
           "Asks on every local network interface (broadcast); ports and device entries come\n"
           "from ./ipwright_info.cfg when it exists. The network log goes to ipwright.log.\n"},
          runDiscover};
}

}  // namespace pavex::cli
