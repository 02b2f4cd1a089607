/*
 * Runs camera discovery and hands the result to a C-style caller in two steps, with process-wide
 * state in between. The first call replaces the kept lists, and the second copies as many of them
 * as fit into the caller's fixed-size records.
 */
#include "enumerate/enumerate.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ipwright/network.h"

namespace {

// The result of the last discovery, kept for KsGetAllDeviceBaseInfo.
struct KeptDevices {
  // The lists run in parallel: one index means the same camera in each.
  std::vector<std::string> macs;
  std::vector<std::string> ips;
  std::vector<std::string> types;
  std::vector<std::string> localIps;
  std::vector<int> entries;
};

KeptDevices& keptDevices() {
  static KeptDevices kept;
  return kept;
}

// A text longer than the field is cut so that the field still ends with its NUL.
template <std::size_t N>
void copyField(char (&field)[N], const std::string& text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace

int KsUpdateDeviceList(int index, int& count) {
  ipwright::read_config_file("ipwright_info.cfg");
  KeptDevices& kept = keptDevices();
  // Cleared first, so that after a search without cameras the copy call finds nothing old.
  kept = KeptDevices{};
  ipwright::ListCameras(index, kept.macs, kept.ips, kept.types, kept.entries, kept.localIps);
  if (kept.macs.empty()) return -1;
  count = static_cast<int>(kept.macs.size());
  return 0;
}

int KsGetAllDeviceBaseInfo(DeviceBaseInfo* info, int* size) {
  // A negative size must be refused before the cast below, which would turn it into a huge record
  // count.
  if (info == nullptr || size == nullptr || *size < 0) return 0;
  const KeptDevices& kept = keptDevices();
  const std::size_t fitting = static_cast<std::size_t>(*size) / sizeof(DeviceBaseInfo);
  for (std::size_t i = 0; i < fitting && i < kept.macs.size(); ++i) {
    copyField(info[i].mac, kept.macs[i]);
    copyField(info[i].ip, kept.ips[i]);
    copyField(info[i].type, kept.types[i]);
  }
  return 0;
}
