/*
 * Collects one description per --camera option, hands them all to a single responder and serves
 * them from a second thread while the main thread waits for a stop signal. Opening comes before
 * the ready line, so whoever reads that line knows the responder has opened. The atomic flag is
 * the only way the main thread tells the serving thread to finish.
 */
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "pavex/emulator/netconfig_camera.h"
#include "pavex/emulator/netconfig_responder.h"
#include "stop_signal.h"
#include "subcommands.h"

namespace pavex::emulator::app {
namespace {

const char kNetconfigUsage[] =
    "usage: pavex_emulator netconfig [--ports CLIENT:SERVER] --camera DESCRIPTION [--camera "
    "DESCRIPTION...]\n"
    "  --ports C:S    port pair of the cameras that follow (default 8081:8082)\n"
    "  --camera DESCRIPTION  one camera, keys separated by ',':\n"
    "                 mac=, ip=, mask=, gw=, dhcp=0|1, type=, fw=,\n"
    "                 reply=unicast|broadcast, device=IFNAME, ports=C:S,\n"
    "                 discovery=TEXT, answer=TEXT, fwreply=mac|plain\n"
    "Prints \"netconfig: ready\" once listening and \"request [text]\" per request.\n";

}  // namespace

int runNetconfigEmulator(int argc, char** argv) {
  NetconfigCameraDescription defaults;
  std::vector<NetconfigCameraDescription> cameras;
  OptionParser parser("pavex_emulator netconfig", kNetconfigUsage);
  parser.add(
      "ports", "port pair",
      [&](const char* text, std::string&) {
        return parsePortPair(text, defaults.clientPort, defaults.serverPort);
      },
      "CLIENT:SERVER");
  // The cameras take the port pair given before them.
  parser.add("camera", "camera description", [&](const char* text, std::string& problem) {
    // Works on a copy, so keys of one camera never leak into the next. With --ports 9001:9002
    // --camera A --ports 9003:9004 --camera B, A starts from 9001:9002 and B from 9003:9004.
    NetconfigCameraDescription description = defaults;
    if (!parseCameraDescription(text, description, problem)) return false;
    cameras.push_back(std::move(description));
    return true;
  });
  OptionParser::Outcome outcome = parser.parse(argc, argv);
  if (outcome == OptionParser::Outcome::Run && cameras.empty()) {
    outcome = parser.reject("no --camera given");
    std::cerr << parser.usage();
  }
  if (outcome != OptionParser::Outcome::Run) return exitStatusOf(outcome);

  NetconfigResponder responder(std::move(cameras));
  std::string error;
  if (!responder.open(error)) {
    std::cerr << "pavex_emulator netconfig: " << error << "\n";
    return 1;
  }
  // std::endl flushes, so a program reading this through a pipe sees it at once.
  std::cout << "netconfig: ready" << std::endl;
  std::atomic<bool> stop{false};
  // Captures responder and stop by reference; the join below keeps both alive until the thread
  // ends.
  std::thread serving([&] { responder.serve(stop, &std::cout); });
  waitForStopSignal();
  // Must be set before join, which would otherwise wait for a thread that was never told to stop.
  stop = true;
  serving.join();
  return 0;
}

}  // namespace pavex::emulator::app
