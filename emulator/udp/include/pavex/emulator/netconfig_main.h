#pragma once

// The "netconfig" subcommand of pavex_emulator: argv[0] is "netconfig". Runs until SIGINT or
// SIGTERM; options in emulator/udp/README.md.
int runNetconfigEmulator(int argc, char** argv);
