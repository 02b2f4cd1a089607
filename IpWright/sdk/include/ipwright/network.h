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

// Opens one UDP channel per local IPv4 address of an interface that is up, broadcast-capable
// and not loopback, and one per such interface without an address, all bound to
// ipcfg::CLIENT_PORT; when already open only applies the new receive time-out. Where the
// process may open a packet socket (root, CAP_NET_RAW), replies are read at the link layer,
// so reverse-path filtering, a missing route or a missing address hides no camera; otherwise
// each interface where that can happen is named once in the log. 0 or -1.
int bind_server_port(int timeout_ms);
// Drops whatever was received and not read (late replies), then sends the text to
// 255.255.255.255:ipcfg::SERVER_PORT once through every channel. 0 or -1.
int send_broadcast(const std::string& text);
// Closes the socket set.
void close_sockets();
// The local addresses of the open socket set, one per channel, in channel order (empty for an
// interface without an address).
std::vector<std::string> local_ips();
// True when the open socket set reads replies at the link layer.
bool receives_at_link_layer();

// Makes every wait of a running or later operation end within 20 ms, the operation failing
// with -1, until resume_operations(). Any thread may call them, e.g. a window that closes
// while its worker waits for a camera.
void cancel_operations();
void resume_operations();
bool operations_cancelled();

// Discovery on the ports in force. The four lists are cleared and filled; index i of each
// describes one camera: the local address of the interface it answered on (empty for an
// interface without an address) and, when asked for, that interface's name. Only replies whose
// first field is a MAC count. 0, or -1 when the socket set could not be opened.
int GetCameraList(std::vector<std::string>& macs, std::vector<std::string>& ips,
                  std::vector<std::string>& types, std::vector<std::string>& localIps,
                  std::vector<std::string>* interfaceNames = nullptr);

// Discovery over device entry `index`, or over every entry for -1; `entries` receives the
// entry that found each camera. 0, or -1 for an index naming no entry.
int ListCameras(int index, std::vector<std::string>& macs, std::vector<std::string>& ips,
                std::vector<std::string>& types, std::vector<int>& entries,
                std::vector<std::string>& localIps,
                std::vector<std::string>* interfaceNames = nullptr);

// Get, set and firmware requests go out through every interface (with or without an address)
// and take the first reply from any of them, waiting at most `timeout_ms`. An `index` that
// names no device entry sends nothing and gives -1.

// Asks one camera for one setting and prints its reply. 0, or -1 without a reply.
int GetCameraNetwork(int index, long command, const std::string& mac, long timeout_ms);

// Changes one setting; on success `value` becomes the camera's confirmed value. 0, -1 (no
// socket set, no reply, or a reply without the field that confirms the value), -1000 or
// -1001 (a static IP refused before anything is sent).
int SetCameraNetwork(int index, long command, const std::string& mac, std::string& value,
                     long timeout_ms);

// Reads the firmware version into `version`. 0, or -1 without a usable reply.
int GetFirmwareVersion(int index, long command, const std::string& mac, std::string& version,
                       long timeout_ms);

// A static IP change that cannot cut a camera off: on top of the static-IP check
// (-1000, -1001) the address must be neither the network nor the broadcast address of the
// camera's netmask (-1002), the camera's gateway, when set, must lie in the new subnet
// (-1003), and no other camera of device entry `index` may answer at it (-1004). After the set
// the camera must be found again at the new address (-1005 when it is not). 0 on success with
// `value` the confirmed address; -1 when the camera does not answer; `value` is unchanged on
// every failure.
int ChangeCameraIp(int index, const std::string& mac, std::string& value, long timeout_ms);

// What one local interface address (or interface without one) sees.
struct InterfaceDiagnosis {
  std::string name;
  std::string address;  // empty: none
  std::string netmask;
  bool hasCarrier = false;
  int reversePathFilter = -1;  // 0 off, 1 strict, 2 loose, -1 unknown
  bool defaultRoute = false;   // a default route leaves through it
  struct Camera {
    std::string mac, ip, type;
    bool outsideSubnet = false;
    std::string remedy;  // the one command that makes it reachable; empty when it is
  };
  std::vector<Camera> cameras;
};
struct NetworkDiagnosis {
  bool linkLayer = false;  // replies were read at the link layer
  std::vector<InterfaceDiagnosis> interfaces;
};
// Lists the interfaces and runs discovery over every device entry. 0, or -1 when the socket
// set could not be opened.
int DiagnoseNetwork(NetworkDiagnosis& diagnosis);

}  // namespace ipwright
