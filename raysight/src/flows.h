#pragma once

#include "command_line.h"

namespace raysight {

// Runs the selected command once: checks, connection, library calls, files, console lines.
void runCommand(const CommandLine& line);

}  // namespace raysight
