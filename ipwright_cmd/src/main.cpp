// ipwright_cmd: lists the cameras on the local network and reads or changes one camera's
// network settings, type and firmware version. Run without options for examples.
#include "command_line.h"
#include "ipwright/network.h"

int main(int argc, char** argv) {
  ipwright::configureLogging();
  // The tool's users read the network library's log on the console, as they always have.
  ipwright::logToStandardOutput(true);
  return ipwright_cmd::runCommandLine(ipwright_cmd::parseCommandLine(argc, argv));
}
