// pavex_emulator: runs emulated cameras until interrupted.
//   pavex_emulator camera --ip 127.0.0.2 [--port 8080]
#include <cstring>
#include <iostream>

#include "stop_signal.h"
#include "subcommands.h"

namespace {

using namespace pavex::emulator::app;

struct Subcommand {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

// Both printUsage and main walk this table, so a new entry is listed and dispatched without
// further edits.
const Subcommand kSubcommands[] = {
    {"camera", runCameraEmulator, "a 3D camera serving the TCP command protocol"},
    {"netconfig", runNetconfigEmulator, "cameras answering the UDP network configuration protocol"},
    {"line-laser", runLineLaserEmulator, "a line-laser camera serving the line-laser TCP protocol"},
};

void printUsage() {
  std::cout << "usage: pavex_emulator <subcommand> [options]\n";
  for (const auto& subcommand : kSubcommands) {
    std::cout << "  " << subcommand.name << "  " << subcommand.summary << "\n";
  }
  std::cout << "Run 'pavex_emulator <subcommand> --help' for its options.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Before any serving thread exists, so that only the main thread takes the stop signals.
  blockStopSignals();
  // Only the first argument is checked here; a --help after a subcommand's name is left to that
  // subcommand.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    printUsage();
    return argc < 2 ? 2 : 0;
  }
  for (const auto& subcommand : kSubcommands) {
    // Drops the program name, so the subcommand's name becomes argv[0]: "pavex_emulator camera
    // --port 9000" arrives with argc 3 instead of 4, and its options begin at argv[1].
    if (std::strcmp(argv[1], subcommand.name) == 0) return subcommand.run(argc - 1, argv + 1);
  }
  std::cerr << "pavex_emulator: unknown subcommand '" << argv[1] << "'\n";
  printUsage();
  return 2;
}
