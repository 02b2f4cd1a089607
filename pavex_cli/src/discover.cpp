// pavex discover: the cameras that answer discovery on every local interface.
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "console.h"
#include "pavex/network.hpp"

namespace pavex::cli {
namespace {

// The widths fit a colon-separated MAC (17) and the longest dotted IPv4 address (15). They are
// minimums: a longer text is not cut but shifts the columns after it.
void printTable(const std::vector<DiscoveredCamera>& cameras) {
  std::printf("%-17s  %-15s  %-16s  %s\n", "MAC", "IP", "TYPE", "INTERFACE");
  for (const DiscoveredCamera& camera : cameras) {
    std::printf("%-17s  %-15s  %-16s  %s\n", camera.mac.c_str(), camera.ip.c_str(),
                camera.type.c_str(), camera.interfaceName.c_str());
  }
}

// The array is built as one string and written at the end. The separator goes before each entry,
// so no comma follows the last, and an empty list prints as "[]".
void printJson(const std::vector<DiscoveredCamera>& cameras) {
  std::string text = "[";
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const DiscoveredCamera& camera = cameras[i];
    text += (i == 0 ? "\n" : ",\n");
    text += "  {\"mac\": " + jsonString(camera.mac) + ", \"ip\": " + jsonString(camera.ip) +
            ", \"netmask\": " + jsonString(camera.netmask) +
            ", \"gateway\": " + jsonString(camera.gateway) +
            ", \"type\": " + jsonString(camera.type) +
            ", \"interface\": " + jsonString(camera.interfaceName) + "}";
  }
  std::cout << text << (cameras.empty() ? "]\n" : "\n]\n");
}

// Finding no camera still returns kSuccess. With --json it prints an empty array; otherwise the
// notice goes to standard error and standard output stays empty.
int runDiscover(const Arguments& arguments) {
  // A socket that cannot be opened throws: a failure with its reason, not "no camera".
  const std::vector<DiscoveredCamera> cameras = discover();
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

// No positional argument is declared, so parseArguments refuses any; the empty value text makes
// --json a flag.
Command discoverCommand() {
  return {{"discover",
           "list the cameras on every local interface (MAC, IP, type, interface)",
           {},
           {},
           {{"--json", "", "print a JSON array for scripts"}},
           "Asks on every local network interface (broadcast); ports and device entries come\n"
           "from ./ipwright_info.cfg when it exists. The network log goes to ipwright.log.\n"
           "Fails (status 1, with the reason) when the network cannot be searched: no\n"
           "interface up, or the client port cannot be opened.\n"},
          runDiscover};
}

}  // namespace pavex::cli
