// The subcommands of pavex_emulator; argv[0] is the subcommand's name. Each serves until
// SIGINT or SIGTERM (blocked by main before, see stop_signal.h) and returns the exit status.
#pragma once

namespace pavex::emulator::app {

int runCameraEmulator(int argc, char** argv);
// Options in emulator/udp/README.md.
int runNetconfigEmulator(int argc, char** argv);
int runLineLaserEmulator(int argc, char** argv);

}  // namespace pavex::emulator::app
