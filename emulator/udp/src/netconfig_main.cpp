/*
 * Runs the emulated cameras' configuration service from a command line. The options are collected
 * into a list of camera descriptions, the signal handlers are installed, and the responder opens
 * its sockets and serves until the handler sets the shared stop flag. It returns 0 after a normal
 * stop or the help text, 1 when the sockets cannot be opened and 2 for a bad command line.
 */
#include "pavex/emulator/netconfig_main.h"

#include <getopt.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "pavex/emulator/netconfig_responder.h"

namespace {

// Written by the signal handler and read by serve(), which is why it is a global and atomic.
std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested = true; }

void printNetconfigUsage() {
  std::cout
      << "usage: pavex_emulator netconfig [--ports CLIENT:SERVER] --camera DESCRIPTION [--camera "
         "DESCRIPTION...]\n"
         "  --ports C:S    port pair of the cameras that follow (default 8081:8082)\n"
         "  --camera DESCRIPTION  one camera, keys separated by ',':\n"
         "                 mac=, ip=, mask=, gw=, dhcp=0|1, type=, fw=,\n"
         "                 reply=unicast|broadcast, device=IFNAME, ports=C:S,\n"
         "                 discovery=TEXT, answer=TEXT, fwreply=mac|plain\n"
         "Prints \"netconfig: ready\" once listening and \"request [text]\" per request.\n";
}

}  // namespace

int runNetconfigEmulator(int argc, char** argv) {
  using pavex::emulator::NetconfigCameraDescription;
  const option longOptions[] = {{"ports", required_argument, nullptr, 'p'},
                                {"camera", required_argument, nullptr, 'c'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  // Collects --ports for the cameras that come after it. Each --camera starts from a copy, so its
  // own ports= key changes that camera alone.
  NetconfigCameraDescription defaults;
  std::vector<NetconfigCameraDescription> cameras;
  // getopt keeps its position in a global that an earlier parse in this process may have moved; 1
  // is the first argument after the subcommand name.
  optind = 1;
  int choice;
  while ((choice = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
    std::string error;
    switch (choice) {
      case 'p':
        if (!pavex::emulator::parsePortPair(optarg, defaults.clientPort, defaults.serverPort)) {
          std::cerr << "pavex_emulator netconfig: invalid port pair '" << optarg << "'\n";
          return 2;
        }
        break;
      case 'c': {
        NetconfigCameraDescription description = defaults;
        if (!pavex::emulator::parseCameraDescription(optarg, description, error)) {
          std::cerr << "pavex_emulator netconfig: --camera: " << error << "\n";
          return 2;
        }
        cameras.push_back(std::move(description));
        break;
      }
      case 'h':
        printNetconfigUsage();
        return 0;
      default:
        printNetconfigUsage();
        return 2;
    }
  }
  if (cameras.empty()) {
    std::cerr << "pavex_emulator netconfig: no --camera given\n";
    printNetconfigUsage();
    return 2;
  }

  // The empty braces clear sa_flags, so SA_RESTART is not set and a signal can interrupt a
  // blocking wait. The handlers go in before the sockets open, so a signal that comes early is
  // already noted when serve() starts.
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  pavex::emulator::NetconfigResponder responder(std::move(cameras));
  std::string error;
  if (!responder.open(error)) {
    std::cerr << "pavex_emulator netconfig: " << error << "\n";
    return 1;
  }
  // Printed only after open() succeeded. endl flushes, so a program reading this through a pipe
  // sees the line at once and can start sending.
  std::cout << "netconfig: ready" << std::endl;
  responder.serve(stopRequested, &std::cout);
  return 0;
}
