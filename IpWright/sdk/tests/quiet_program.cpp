// A program that runs every operation of the network library on the camera whose MAC it is
// given, and prints nothing itself: whatever reaches its console came from the library.
// Exit status 0 when every operation succeeded.
#include <string>
#include <vector>

#include "ipwright/network.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mac = argv[1];
  const std::string newIp = argv[2];
  int failures = 0;
  std::vector<std::string> macs, ips, types, localIps, names;
  std::vector<int> entries;
  failures += ipwright::GetCameraList(macs, ips, types, localIps, &names) != 0 || macs.empty();
  failures += ipwright::ListCameras(-1, macs, ips, types, entries, localIps) != 0;
  std::string reply;
  failures += ipwright::GetCameraNetwork(0, ipwright::CMD_GET_ADDRESS, mac, reply, 3000) != 0;
  std::string version;
  failures +=
      ipwright::GetFirmwareVersion(0, ipwright::CMD_GET_FIRMWARE_VERSION, mac, version, 3000) != 0;
  std::string value = newIp;
  failures += ipwright::ChangeCameraIp(0, mac, value, 3000) != 0;
  std::string type = "Pavex";
  failures += ipwright::SetCameraNetwork(0, ipwright::CMD_SET_TYPE, mac, type, 3000) != 0;
  ipwright::NetworkDiagnosis diagnosis;
  failures += ipwright::DiagnoseNetwork(diagnosis) != 0;
  // A refusal and an unanswered request say why only in the log.
  std::string refused = "10.0.0.1";
  failures += ipwright::ChangeCameraIp(0, mac, refused, 3000) == 0;
  failures +=
      ipwright::GetCameraNetwork(0, ipwright::CMD_GET_IP, "99:99:99:99:99:99", reply, 100) == 0;
  return failures == 0 ? 0 : 1;
}
