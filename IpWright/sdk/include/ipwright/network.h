// Discovery and network settings of cameras over UDP broadcast.
//
// All state (device tables, port pair, socket set) is process-wide and unlocked: run one
// operation at a time per process. Any thread may run it; nothing is tied to the thread
// that ran the previous one. Every operation blocks its caller for its wait.
#pragma once

#include <optional>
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

// Configures the logger "default" (file "ipwright.log", never the console). Idempotent;
// every operation calls it, programs call it first thing so that it holds from the start.
void configureLogging();
// Also shows the log on standard output, for a console tool whose users read it there
// (ipwright_cmd). The library itself never writes to standard output or standard error.
void logToStandardOutput(bool show);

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
// each interface where that can happen is named once in the log. 0 or -1; after -1,
// socket_set_failure() says why.
int bind_server_port(int timeout_ms);
// Why the last bind_server_port() failed ("cannot bind a UDP socket to 0.0.0.0:8081: Address
// already in use"); empty after a success.
std::string socket_set_failure();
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

// Asks one camera for one setting; `reply` receives its reply text whole (for CMD_GET_ADDRESS
// "IP;netmask;gateway"). 0, or -1 without a reply (`reply` then empty).
int GetCameraNetwork(int index, long command, const std::string& mac, std::string& reply,
                     long timeout_ms);

// Changes one setting; on success `value` becomes the camera's confirmed value. 0, -1 (no
// socket set, no reply, or a reply without the field that confirms the value), -1000 or
// -1001 (a static IP refused before anything is sent).
int SetCameraNetwork(int index, long command, const std::string& mac, std::string& value,
                     long timeout_ms);

// Reads the firmware version into `version`. 0, or -1 without a usable reply. `wholeReply`,
// when given, receives the reply text as it came, also one that holds no version, and stays
// empty when no reply came.
int GetFirmwareVersion(int index, long command, const std::string& mac, std::string& version,
                       long timeout_ms, std::optional<std::string>* wholeReply = nullptr);

// A camera's whole address, as the camera reads and confirms it.
struct CameraAddress {
  std::string ip;
  std::string netmask;
  std::string gateway;  // "0.0.0.0": none
};

// A static address change, with the netmask and gateway taken along when given (empty: the
// camera's own). It cannot cut the camera off: on top of the static-IP check (-1000, -1001)
// the netmask must be a netmask (-1006), the address neither the network nor the broadcast
// address of the new subnet (-1002), a given gateway must lie in the new subnet (-1003), and
// no other camera of device entry `index` may answer at the address (-1004). The camera's own
// gateway, when none is given and it would fall outside the new subnet, is cleared (0.0.0.0)
// with a log line saying so. The settings are sent in an order whose every step leaves the
// camera a consistent address (planAddressChange), then the camera must be found again at the
// new address (-1005 when it is not). 0 on success with `confirmed` the camera's new address;
// -1 when the camera does not answer or refuses a step; `confirmed` is untouched on failure.
int ChangeCameraAddress(int index, const std::string& mac, const CameraAddress& wanted,
                        CameraAddress& confirmed, long timeout_ms);

// ChangeCameraAddress of the address alone; on success `value` becomes the confirmed address,
// on every failure it is unchanged.
int ChangeCameraIp(int index, const std::string& mac, std::string& value, long timeout_ms);

// One set request of an address change.
struct AddressStep {
  long command;  // CMD_SET_IP, CMD_SET_NETMASK or CMD_SET_GATEWAY
  std::string value;
};
// The requests that take a camera from `current` to `wanted` (every field given, all valid),
// in an order that never leaves it with a gateway outside its subnet nor with an address that
// is the network or broadcast address of its netmask: a gateway that will not stay is cleared
// first, the address and the netmask follow in the order that keeps the address usable, the new
// gateway comes last. Settings that do not change are not sent.
std::vector<AddressStep> planAddressChange(const CameraAddress& current,
                                           const CameraAddress& wanted);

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
    std::string remedy;   // the one command that makes it reachable; empty when it is
    int deviceEntry = 0;  // the device entry whose ports found it
  };
  std::vector<Camera> cameras;
};
struct NetworkDiagnosis {
  bool linkLayer = false;  // replies were read at the link layer
  std::vector<InterfaceDiagnosis> interfaces;
};
// Lists the interfaces and runs discovery over every device entry, each camera once. 0, or -1
// when the socket set could not be opened for an entry (socket_set_failure() says why).
int DiagnoseNetwork(NetworkDiagnosis& diagnosis);

}  // namespace ipwright
