// Lists the cameras on the local network for another application.
//
// Call KsUpdateDeviceList, allocate `count` records, then KsGetAllDeviceBaseInfo with
// *size = count * sizeof(DeviceBaseInfo). Not thread-safe: one call at a time per process.
#pragma once

#define ENUMERATE_EXPORT __attribute__((visibility("default")))

// One camera: three NUL-terminated texts of at most 63 characters.
struct DeviceBaseInfo {
  char mac[64];
  char ip[64];
  char type[64];  // from the camera's discovery reply, else the configured device name, or ""
};
static_assert(sizeof(DeviceBaseInfo) == 192, "DeviceBaseInfo is a 192-byte record");

// Runs discovery over device entry `index` of ./ipwright_info.cfg, or every entry for -1, and
// keeps the result. 0 with `count` set to the number of cameras; -1 with `count` unchanged
// when none was found (also for an index naming no entry).
ENUMERATE_EXPORT int KsUpdateDeviceList(int index, int& count);

// Copies the kept result into info[0], info[1]...: as many records as *size bytes hold, at
// most one per camera. Always 0; *size is not changed.
ENUMERATE_EXPORT int KsGetAllDeviceBaseInfo(DeviceBaseInfo* info, int* size);
