#pragma once

#include "pavex/emulator/command_server.h"

namespace pavex::emulator {

// Registers the handlers of every command an emulated camera serves.
void installCameraCommands(CommandServer& server);

}  // namespace pavex::emulator
