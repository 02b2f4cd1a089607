#include "workers.h"

#include "ipwright/network.h"

namespace {

constexpr int kAllDeviceEntries = -1;
constexpr long kSetStaticIpTimeoutMs = 10000;
constexpr long kSetDhcpTimeoutMs = 60000;

}  // namespace

int GetListThread::findDeviceIndex(const QString& mac) const {
  // The table shows MACs without white space; the library keeps them as received.
  const std::string wanted = ipwright::canonicalMac(mac.toStdString());
  for (std::size_t i = 0; i < macs_.size() && i < deviceEntries_.size(); ++i) {
    if (ipwright::canonicalMac(macs_[i]) == wanted) return deviceEntries_[i];
  }
  return -1;
}

void GetListThread::run() {
  ipwright::ListCameras(kAllDeviceEntries, macs_, ips_, types_, deviceEntries_, localIps_);
  emit UpdateSignal();
}

void AutoThread::run() {
  // The camera's current IP goes with the request as its value.
  std::string value = ip.toStdString();
  result = ipwright::SetCameraNetwork(deviceIndex, ipwright::CMD_SET_AUTO, mac.toStdString(), value,
                                      kSetDhcpTimeoutMs);
  ip = QString::fromStdString(value);
  emit AutoSignal(mac, ip, result);
}

void ChangeThread::run() {
  // On success the value becomes the IP the camera is found at again; otherwise it stays as
  // typed.
  std::string value = ip.toStdString();
  result = ipwright::ChangeCameraIp(deviceIndex, mac.toStdString(), value, kSetStaticIpTimeoutMs);
  emit ChangeSignal(mac, QString::fromStdString(value), result);
}
