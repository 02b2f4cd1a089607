// The dialog's worker threads. Each runs one operation of the network configuration library
// per start() and hands its result to the GUI thread through its signal (queued, since the
// dialog lives on the GUI thread). The dialog starts at most one of them at a time: the
// library's state is process-wide and unlocked.
#pragma once

#include <QString>
#include <QThread>
#include <string>
#include <vector>

// Discovery over every configured device entry.
class GetListThread : public QThread {
  Q_OBJECT

 public:
  // The last discovery result; read on the GUI thread only once UpdateSignal has arrived.
  int cameraCount() const { return static_cast<int>(macs_.size()); }
  QString mac(int i) const { return QString::fromStdString(macs_.at(static_cast<size_t>(i))); }
  QString ip(int i) const { return QString::fromStdString(ips_.at(static_cast<size_t>(i))); }
  QString type(int i) const { return QString::fromStdString(types_.at(static_cast<size_t>(i))); }
  QString localAddress(int i) const {
    return QString::fromStdString(localIps_.at(static_cast<size_t>(i)));
  }
  // The device entry of the first camera with this MAC, or -1.
  int findDeviceIndex(const QString& mac) const;

 signals:
  void UpdateSignal();

 protected:
  void run() override;

 private:
  std::vector<std::string> macs_;
  std::vector<std::string> ips_;
  std::vector<std::string> types_;
  std::vector<std::string> localIps_;
  std::vector<int> deviceEntries_;
};

// Switches one camera to DHCP. Set mac, ip and deviceIndex before start().
class AutoThread : public QThread {
  Q_OBJECT

 public:
  QString mac;
  QString ip;
  int deviceIndex = 0;
  int result = 0;

 signals:
  void AutoSignal(QString mac, QString ip, int state);

 protected:
  void run() override;
};

// Sends one camera a new static IP. Set mac, ip and deviceIndex before start().
class ChangeThread : public QThread {
  Q_OBJECT

 public:
  QString mac;
  QString ip;
  int deviceIndex = 0;
  int result = 0;

 signals:
  void ChangeSignal(QString mac, QString ip, int state);

 protected:
  void run() override;
};
