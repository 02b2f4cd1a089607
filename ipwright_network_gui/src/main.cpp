// ipwright_network_gui: finds the cameras on the local network, changes their static IP or
// switches them to DHCP, and shows their firmware version.
#include <QApplication>

#include "ipwright/network.h"
#include "single_instance.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ipwright::configureLogging();
  // The tool shows the network library's log on its console, as it always has.
  ipwright::logToStandardOutput(true);
  return runIpwrightNetworkGui(application);
}
