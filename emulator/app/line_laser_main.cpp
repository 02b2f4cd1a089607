/*
 * Turns the line-laser command line into a configuration, starts a server with it and keeps the
 * main thread waiting until a stop signal. The readers write straight into local variables while
 * the parser runs, so the configuration is complete only after parse returns. Bad options end with
 * status 2 before a server exists, and a failed start ends with 1.
 */
#include <iostream>
#include <string>

#include "options.h"
#include "pavex/emulator/line_laser/line_laser_server.h"
#include "raysight/wire/line_laser_wire.h"
#include "stop_signal.h"
#include "subcommands.h"

namespace pavex::emulator::app {
namespace {

const char kLineLaserUsage[] =
    "usage: pavex_emulator line-laser [--ip A.B.C.D] [--port N] [--gray WxH] [--rgb WxH]\n"
    "  --ip ADDRESS  IPv4 address to serve on (default 127.0.0.1)\n"
    "  --port PORT   TCP port (default 8080)\n"
    "  --gray WxH    gray camera resolution (default 64x48); also --width W --height H\n"
    "  --rgb WxH     colour camera resolution (default 128x96), 0x0 for a camera without a\n"
    "                colour camera; also --rgb-width W --rgb-height H\n"
    "Serves an emulated line-laser camera until interrupted.\n";

}  // namespace

int runLineLaserEmulator(int argc, char** argv) {
  using line_laser::LineLaserConfig;
  std::string ip = "127.0.0.1";
  std::uint16_t port = raysight::wire::kCameraPort;
  LineLaserConfig config;
  // The readers added below hold references to ip, port and config, so these must outlive the
  // parse call.
  OptionParser parser("pavex_emulator line-laser", kLineLaserUsage);
  parser.add("ip", "address", readText(ip));
  parser.add("port", "port", readPort(port));
  // A side of 1 pixel gives the scene no room; 0 x 0 is a camera without a colour camera.
  parser.add("gray", "resolution", readSize(config.grayWidth, config.grayHeight, 2),
             "WxH, e.g. 64x48");
  parser.add("rgb", "resolution", readSize(config.rgbWidth, config.rgbHeight, 2, true),
             "WxH, e.g. 128x96, or 0x0");
  // Options apply in command-line order and a later one overwrites: --gray 64x48 --width 100 gives
  // 100x48.
  parser.add("width", "width", readSide(config.grayWidth, 2));
  parser.add("height", "height", readSide(config.grayHeight, 2));
  parser.add("rgb-width", "width", readSide(config.rgbWidth, 2, true));
  parser.add("rgb-height", "height", readSide(config.rgbHeight, 2, true));
  OptionParser::Outcome outcome = parser.parse(argc, argv);
  // Checked after parsing because each side may be set by its own option. --rgb-width 0 alone
  // leaves the height at 96 and is rejected, while adding --rgb-height 0 is accepted.
  if (outcome == OptionParser::Outcome::Run && (config.rgbWidth == 0) != (config.rgbHeight == 0)) {
    outcome = parser.reject("the RGB width and height are both 0 (no colour camera) or neither");
  }
  if (outcome != OptionParser::Outcome::Run) return exitStatusOf(outcome);

  line_laser::LineLaserServer server(config);
  std::string error;
  if (!server.start(ip, port, &error)) {
    std::cerr << "cannot listen on " << ip << ":" << port << ": " << error << "\n";
    return 1;
  }
  std::cout << "line-laser camera " << config.grayWidth << "x" << config.grayHeight << " (RGB "
            << config.rgbWidth << "x" << config.rgbHeight << ") on " << ip << ":" << port
            << std::endl;
  waitForStopSignal();
  // Reached only after SIGINT or SIGTERM; server is still in scope here.
  server.stop();
  return 0;
}

}  // namespace pavex::emulator::app
