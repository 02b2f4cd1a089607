/*
 * Runs an emulated line-laser camera from the command line. The options fill a config, an IP
 * address and a port, the server is started on them, and the calling thread then sleeps until
 * SIGINT or SIGTERM arrives and stops the server. The result is 0 after help or a normal stop, 1
 * when the server cannot start, and 2 for bad options.
 */
#include <getopt.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "pavex/emulator/line_laser/line_laser_server.h"
#include "raysight/wire/line_laser_wire.h"

namespace pavex::emulator::line_laser {
namespace {

const char kUsage[] =
    "usage: pavex_emulator line-laser [--ip A.B.C.D] [--port N] [--width W --height H]\n"
    "                                 [--rgb-width W --rgb-height H]\n"
    "Serves an emulated line-laser camera until interrupted. An RGB size of 0 x 0 is a\n"
    "camera without a colour camera.\n";

// `minimum` is 0 for the RGB sides, whose 0 x 0 means no colour camera.
bool parseSide(const char* text, int& side, long minimum = 2) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Text without digits or with anything after them, such as 640px, fails. With a minimum of 0, 0
  // passes but 1 and -3 fail, since below 2 only the minimum itself is let through; side keeps its
  // value on failure.
  if (end == text || *end != '\0' || (value < 2 && value != minimum) ||
      value > raysight::wire::kMaxSensorSide) {
    return false;
  }
  side = static_cast<int>(value);
  return true;
}

}  // namespace

int runLineLaserEmulator(int argc, char** argv) {
  enum { kIp = 1, kPort, kWidth, kHeight, kRgbWidth, kRgbHeight, kHelp };
  static const option kOptions[] = {
      {"ip", required_argument, nullptr, kIp},
      {"port", required_argument, nullptr, kPort},
      {"width", required_argument, nullptr, kWidth},
      {"height", required_argument, nullptr, kHeight},
      {"rgb-width", required_argument, nullptr, kRgbWidth},
      {"rgb-height", required_argument, nullptr, kRgbHeight},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  std::string ip = "127.0.0.1";
  long port = raysight::wire::kCameraPort;
  LineLaserConfig config;
  // getopt_long keeps its place in this global, so an earlier scan in the same process would make
  // this one start past the first options.
  optind = 1;
  int code;
  while ((code = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    bool ok = true;
    switch (code) {
      case kHelp:
        std::cout << kUsage;
        return 0;
      case kIp:
        ip = optarg;
        break;
      case kPort: {
        char* end = nullptr;
        port = std::strtol(optarg, &end, 10);
        ok = end != optarg && *end == '\0' && port > 0 && port <= 65535;
        break;
      }
      case kWidth:
        ok = parseSide(optarg, config.grayWidth);
        break;
      case kHeight:
        ok = parseSide(optarg, config.grayHeight);
        break;
      case kRgbWidth:
        ok = parseSide(optarg, config.rgbWidth, 0);
        break;
      case kRgbHeight:
        ok = parseSide(optarg, config.rgbHeight, 0);
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) {
      std::cerr << kUsage;
      return 2;
    }
  }

  // Checked after the loop because the two options may come in either order: 0 x 0 passes, 640 x 0
  // does not.
  if ((config.rgbWidth == 0) != (config.rgbHeight == 0)) {
    std::cerr << "--rgb-width and --rgb-height are both 0 (no colour camera) or neither\n";
    return 2;
  }

  // Block the stop signals before the serving thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  LineLaserServer server(config);
  std::string error;
  if (!server.start(ip, static_cast<std::uint16_t>(port), &error)) {
    std::cerr << "cannot listen on " << ip << ":" << port << ": " << error << "\n";
    return 1;
  }
  std::cout << "line-laser camera " << config.grayWidth << "x" << config.grayHeight << " (RGB "
            << config.rgbWidth << "x" << config.rgbHeight << ") on " << ip << ":" << port
            << std::endl;
  int signalNumber = 0;
  // A signal that came while the server was starting is still pending and is taken at once. Being
  // taken here, it does not end the process before stop() runs.
  sigwait(&stopSignals, &signalNumber);
  server.stop();
  return 0;
}

}  // namespace pavex::emulator::line_laser
