/*
 * Holds the process-wide device tables and fills them from a whitespace-separated text file.
 * Reading has two stages: the file is first parsed into a local set of tables, and only a
 * complete, valid set is moved into the globals, so a bad file cannot leave them half changed. The
 * port pair in force is a copy of one entry's ports, so it has to be selected again whenever the
 * tables change.
 */
#include <easylogging++.h>

#include <fstream>
#include <string>
#include <vector>

#include "ipwright/network.h"

namespace ipcfg {
int DEVICE_COUNT = 1;
int DEVICE_INDEX = 0;
std::vector<std::string> DEVICE_NAMES{"DEVICE_NAME"};
std::vector<std::string> DEVICE_MODELS{"DEVICE_MODEL"};
std::vector<int> CLIENT_PORTS{8081};
std::vector<int> SERVER_PORTS{8082};
int CLIENT_PORT = 8081;
int SERVER_PORT = 8082;
}  // namespace ipcfg

namespace ipwright {
namespace {

constexpr long kMaxPort = 65535;

struct DeviceTables {
  int count = 0;
  int index = 0;
  std::vector<std::string> names;
  std::vector<std::string> models;
  std::vector<int> clientPorts;
  std::vector<int> serverPorts;
};

// Takes a whole token and then its number, and writes `port` only on success: 0 and 65535 pass,
// 65536 does not.
bool readPort(std::istream& in, int& port) {
  std::string token;
  if (!(in >> token)) return false;
  const long value = parseLeadingInteger(token);
  if (value < 0 || value > kMaxPort) return false;
  port = static_cast<int>(value);
  return true;
}

// Reads the whole file before anything is applied; a fault names itself in `problem`.
bool parseTables(std::istream& in, DeviceTables& tables, std::string& problem) {
  std::string countToken;
  std::string indexToken;
  if (!(in >> countToken >> indexToken)) {
    problem = "missing device count or index";
    return false;
  }
  const long count = parseLeadingInteger(countToken);
  const long index = parseLeadingInteger(indexToken);
  if (count < 1) {
    problem = "device count " + std::to_string(count) + " is below 1";
    return false;
  }
  if (index < 0 || index >= count) {
    problem = "device index " + std::to_string(index) + " names no entry";
    return false;
  }
  tables.index = static_cast<int>(index);
  // Tables grow as entries are read rather than being sized from the count, so a count larger than
  // the file holds fails at the first missing entry. Tokens after the last entry are not looked
  // at.
  for (long entry = 0; entry < count; ++entry) {
    std::string name;
    std::string model;
    int clientPort = 0;
    int serverPort = 0;
    if (!(in >> name >> model) || !readPort(in, clientPort) || !readPort(in, serverPort)) {
      problem = "device entry " + std::to_string(entry) + " is incomplete or has a bad port";
      return false;
    }
    tables.names.push_back(std::move(name));
    tables.models.push_back(std::move(model));
    tables.clientPorts.push_back(clientPort);
    tables.serverPorts.push_back(serverPort);
  }
  tables.count = static_cast<int>(count);
  return true;
}

}  // namespace

// The result tells only whether the file could be opened: a file that was read but rejected also
// gives true, with the reason in the log.
bool read_config_file(const std::string& path) {
  std::ifstream in(path);
  if (!in.is_open()) return false;
  DeviceTables tables;
  std::string problem;
  if (!parseTables(in, tables, problem)) {
    configureLogging();
    LOG(INFO) << "config file " << path << " ignored, keeping previous settings: " << problem;
    return true;
  }
  ipcfg::DEVICE_COUNT = tables.count;
  ipcfg::DEVICE_INDEX = tables.index;
  ipcfg::DEVICE_NAMES = std::move(tables.names);
  ipcfg::DEVICE_MODELS = std::move(tables.models);
  ipcfg::CLIENT_PORTS = std::move(tables.clientPorts);
  ipcfg::SERVER_PORTS = std::move(tables.serverPorts);
  // Has to follow the table moves, because it copies the ports out of the new tables.
  select_device_ports(ipcfg::DEVICE_INDEX);
  return true;
}

void select_device_ports(int index) {
  // Both port tables are checked because they are separate globals that other code can resize.
  if (index < 0 || static_cast<std::size_t>(index) >= ipcfg::CLIENT_PORTS.size() ||
      static_cast<std::size_t>(index) >= ipcfg::SERVER_PORTS.size()) {
    return;
  }
  ipcfg::CLIENT_PORT = ipcfg::CLIENT_PORTS[static_cast<std::size_t>(index)];
  ipcfg::SERVER_PORT = ipcfg::SERVER_PORTS[static_cast<std::size_t>(index)];
}

void reset_device_tables() {
  ipcfg::DEVICE_COUNT = 1;
  ipcfg::DEVICE_INDEX = 0;
  ipcfg::DEVICE_NAMES = {"DEVICE_NAME"};
  ipcfg::DEVICE_MODELS = {"DEVICE_MODEL"};
  ipcfg::CLIENT_PORTS = {8081};
  ipcfg::SERVER_PORTS = {8082};
  ipcfg::CLIENT_PORT = 8081;
  ipcfg::SERVER_PORT = 8082;
}

}  // namespace ipwright
