#include "camera_main.h"

#include <getopt.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested = true; }

void printCameraUsage() {
  std::cout << "usage: pavex_emulator camera --ip ADDRESS [--port PORT] [--gray WxH] [--rgb WxH]\n"
               "                              [--chaos SEED]\n"
               "  --ip ADDRESS  IPv4 address to serve on (use a loopback address, 127.0.0.x)\n"
               "  --port PORT   TCP port (default 8080)\n"
               "  --gray WxH    gray (depth) camera resolution (default 1920x1200)\n"
               "  --rgb WxH     colour camera resolution (default 1920x1200)\n"
               "  --chaos SEED  misbehave on some requests, as drawn from SEED (an unsigned\n"
               "                integer): wrong reply codes and lengths, cut blocks, closed\n"
               "                connections, short delays, poisoned records; each is printed\n";
}

}  // namespace

int runCameraEmulator(int argc, char** argv) {
  pavex::emulator::CommandServer::Options options;
  pavex::emulator::CameraConfig config;
  const option longOptions[] = {{"ip", required_argument, nullptr, 'i'},
                                {"port", required_argument, nullptr, 'p'},
                                {"gray", required_argument, nullptr, 'g'},
                                {"rgb", required_argument, nullptr, 'r'},
                                {"chaos", required_argument, nullptr, 'c'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  std::optional<std::uint64_t> chaosSeed;
  optind = 1;
  int choice;
  while ((choice = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
    switch (choice) {
      case 'i':
        options.ip = optarg;
        break;
      case 'p': {
        char* end = nullptr;
        const long port = std::strtol(optarg, &end, 10);
        if (*end != '\0' || port < 1 || port > 65535) {
          std::cerr << "pavex_emulator camera: invalid port '" << optarg << "'\n";
          return 2;
        }
        options.port = static_cast<std::uint16_t>(port);
        break;
      }
      case 'g':
      case 'r':
        if (!parseResolution(optarg, choice == 'g' ? config.gray : config.rgb)) {
          std::cerr << "pavex_emulator camera: invalid resolution '" << optarg
                    << "' (expected WxH, e.g. 1920x1200)\n";
          return 2;
        }
        break;
      case 'c': {
        char* end = nullptr;
        errno = 0;
        const unsigned long long seed = std::strtoull(optarg, &end, 10);
        if (*optarg == '\0' || *optarg == '-' || *end != '\0' || errno == ERANGE) {
          std::cerr << "pavex_emulator camera: invalid chaos seed '" << optarg
                    << "' (expected an unsigned integer)\n";
          return 2;
        }
        chaosSeed = seed;
        break;
      }
      case 'h':
        printCameraUsage();
        return 0;
      default:
        printCameraUsage();
        return 2;
    }
  }

  pavex::emulator::CameraDevice device(config);
  pavex::emulator::CommandServer server(device, options);
  if (chaosSeed) {
    server.enableChaos(*chaosSeed, [](const pavex::emulator::ChaosEvent& event) {
      std::cout << "chaos: command " << event.code << ": " << event.mutation
                << (event.replyBroken ? " (the reply cannot succeed)" : "") << std::endl;
    });
  }
  std::string error;
  if (!server.start(&error)) {
    std::cerr << "pavex_emulator camera: cannot serve on " << options.ip << ":" << options.port
              << ": " << error << "\n";
    return 1;
  }
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  std::cout << "pavex_emulator camera: serving on " << options.ip << ":" << options.port
            << " (gray " << config.gray.width << "x" << config.gray.height << ", colour "
            << config.rgb.width << "x" << config.rgb.height << ")";
  if (chaosSeed) std::cout << ", chaos seed " << *chaosSeed;
  std::cout << std::endl;
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  std::cout << "pavex_emulator camera: stopped" << std::endl;
  return 0;
}
