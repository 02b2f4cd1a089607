// The user-visible texts of the graphical tool that are not in its forms. Held as Unicode
// (this file is UTF-8), so they read the same whatever the system's 8-bit code page is.
#pragma once

#include <QString>

namespace gui_texts {

inline QString notice() { return QStringLiteral("提示"); }
inline QString differentSegment() { return QStringLiteral("本机与相机不同网段"); }
inline QString selectFromList() { return QStringLiteral("请从列表中选择地址"); }
inline QString setIpSucceeded() { return QStringLiteral("设置IP成功"); }
inline QString ipAddressInvalid() { return QStringLiteral("IP地址无效"); }
inline QString ipAddressFormat() { return QStringLiteral("IP地址格式不正确:192.168.x.[2,254]"); }
inline QString setIpFailed() { return QStringLiteral("设置IP出错"); }
inline QString alreadyRunning() { return QStringLiteral("程序已经运行"); }
inline QString cameraNotFound() { return QStringLiteral("未找到该相机，请重新搜索"); }
inline QString networkOrBroadcastAddress() {
  return QStringLiteral("IP地址是相机网段的网络地址或广播地址");
}
inline QString gatewayOutsideSubnet() { return QStringLiteral("相机网关不在新IP的网段内"); }
inline QString addressInUse() { return QStringLiteral("该IP已被其他相机使用"); }
inline QString newAddressNotConfirmed() {
  return QStringLiteral("已发送新IP，但在新地址未找到相机");
}

}  // namespace gui_texts
