// The configuration file ipwright_info.cfg: a device count, the selected entry, then per
// entry a name, a model and two ports. Whatever the file holds, the tables stay consistent:
// one name, model and port pair per entry, the selected entry inside them, ports in range,
// and the ports in force those of the selected entry.
#include <easylogging++.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "ipwright/network.h"

namespace {

std::string configPath;

bool validPort(int port) { return port >= 0 && port <= 65535; }

bool tablesConsistent() {
  const auto count = static_cast<std::size_t>(ipcfg::DEVICE_COUNT);
  if (ipcfg::DEVICE_COUNT < 1 || ipcfg::DEVICE_NAMES.size() != count ||
      ipcfg::DEVICE_MODELS.size() != count || ipcfg::CLIENT_PORTS.size() != count ||
      ipcfg::SERVER_PORTS.size() != count) {
    return false;
  }
  if (ipcfg::DEVICE_INDEX < 0 || ipcfg::DEVICE_INDEX >= ipcfg::DEVICE_COUNT) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!validPort(ipcfg::CLIENT_PORTS[i]) || !validPort(ipcfg::SERVER_PORTS[i])) return false;
  }
  const auto index = static_cast<std::size_t>(ipcfg::DEVICE_INDEX);
  return ipcfg::CLIENT_PORT == ipcfg::CLIENT_PORTS[index] &&
         ipcfg::SERVER_PORT == ipcfg::SERVER_PORTS[index];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library logs an ignored file; configured once, then silenced for speed.
  ipwright::configureLogging();
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");
  configPath = "/tmp/ipwright_config_fuzz_" + std::to_string(getpid()) + ".cfg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream file(configPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ipwright::reset_device_tables();
  if (!ipwright::read_config_file(configPath)) __builtin_trap();  // the file exists
  if (!tablesConsistent()) __builtin_trap();
  return 0;
}
