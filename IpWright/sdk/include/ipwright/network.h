// Discovery and network settings of cameras over UDP broadcast.
//
// All state (device tables, port pair, socket set) is process-wide and unlocked: run one
// operation at a time per process. Any thread may run it; nothing is tied to the thread
// that ran the previous one. Every operation blocks its caller for its wait.
#pragma once

#include <string>
#include <vector>

#include "ipwright/netconfig_codec.h"

// The device tables, filled from the configuration file.
namespace ipcfg {
extern int DEVICE_COUNT;
extern int DEVICE_INDEX;
extern std::vector<std::string> DEVICE_NAMES;
extern std::vector<std::string> DEVICE_MODELS;
extern std::vector<int> CLIENT_PORTS;
extern std::vector<int> SERVER_PORTS;
// The local UDP port every socket is bound to, and the camera's port requests are sent to.
extern int CLIENT_PORT;
extern int SERVER_PORT;
}  // namespace ipcfg

namespace ipwright {

// Looked up in the working directory.
inline constexpr char kConfigFilePath[] = "./ipwright_info.cfg";

// Configures the logger "default" (file "ipwright.log" and standard output). Idempotent;
// every operation calls it, programs call it first thing so that it holds from the start.
void configureLogging();

// Reads the device tables. False when the file cannot be opened (everything keeps its
// value). A file that names no entry, selects an entry it does not hold, lacks tokens or
// holds a port outside 0 to 65535 is logged and ignored: everything keeps its value.
bool read_config_file(const std::string& path);
// Makes the ports of entry `index` the ones in force. Ignores an index outside the tables.
void select_device_ports(int index);
// Back to the built-in single entry (8081/8082, "DEVICE_NAME").
void reset_device_tables();

// Opens one UDP channel per local IPv4 interface (up, broadcast-capable, not loopback),
// bound to ipcfg::CLIENT_PORT; when already open only applies the new receive time-out.
// 0 or -1.
int bind_server_port(int timeout_ms);
// Sends the text to 255.255.255.255:ipcfg::SERVER_PORT once through every channel. 0 or -1.
int send_broadcast(const std::string& text);
// Closes the socket set.
void close_sockets();
// The local addresses of the open socket set, one per channel, in channel order.
std::vector<std::string> local_ips();

// Discovery on the ports in force. The four lists are cleared and filled; index i of each
// describes one camera. 0, or -1 when the socket set could not be opened.
int GetCameraList(std::vector<std::string>& macs, std::vector<std::string>& ips,
                  std::vector<std::string>& types, std::vector<std::string>& localIps);

// Discovery over device entry `index`, or over every entry for -1; `entries` receives the
// entry that found each camera. 0, or -1 for an index naming no entry.
int ListCameras(int index, std::vector<std::string>& macs, std::vector<std::string>& ips,
                std::vector<std::string>& types, std::vector<int>& entries,
                std::vector<std::string>& localIps);

// Asks one camera for one setting and prints its reply. 0, or -1 without a reply; 0 with
// nothing sent when `index` names no device entry.
int GetCameraNetwork(int index, long command, const std::string& mac, long timeout_ms);

// Changes one setting; on success `value` becomes the camera's confirmed value. 0, -1 (no
// socket set, no reply, or a reply without the field that confirms the value), -1000 or
// -1001 (a static IP refused before anything is sent).
int SetCameraNetwork(int index, long command, const std::string& mac, std::string& value,
                     long timeout_ms);

// Reads the firmware version into `version`. 0, or -1 without a usable reply.
int GetFirmwareVersion(int index, long command, const std::string& mac, std::string& version,
                       long timeout_ms);

}  // namespace ipwright
