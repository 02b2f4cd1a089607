// The main dialog: a table of the cameras found on the local network, a search button, a
// button that switches the selected camera to DHCP and a "?" button with the firmware version.
// Editing a camera's IP cell sends it the new static IP.
//
// Discovery and the two set operations run on worker threads, one at a time; while one runs
// the dialog is busy (wait cursor, table and buttons disabled), so the network configuration
// library is never used by two threads at once.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

class QTableWidgetItem;
class GetListThread;
class AutoThread;
class ChangeThread;
namespace Ui {
class ipwright_network_guiClass;
}

// Registers the compiled-in image resource (the library is static; nothing else pulls it in).
void initIpwrightGuiResources();

class ipwright_network_gui : public QDialog {
  Q_OBJECT

 public:
  explicit ipwright_network_gui(QWidget* parent = nullptr);
  // Cancels the library's wait of a running worker and waits for it to end; its result is
  // dropped.
  ~ipwright_network_gui() override;

 public slots:
  void SearchCamera();
  void AutoConfig();
  void GetVersion();
  void SelectCamera(QTableWidgetItem* item);
  void ChangeIp(QTableWidgetItem* item);
  void UpdateCameraList();
  void UpdateRow(const QString& mac, const QString& ip, int state);

 private:
  void UpdateColumn(const QString& text, bool same, int row, int column);
  bool checkSelection();
  // False, after saying so, when the selected row names no camera of the last search.
  bool checkSelectedCameraKnown();
  void setBusy(bool busy);
  void connectItemChanged();
  void disconnectItemChanged();
  void waitForWorkers();

  std::unique_ptr<Ui::ipwright_network_guiClass> form;
  Ui::ipwright_network_guiClass& ui;
  QString selectedMac;
  QString selectedIp;
  int selectedDeviceIndex = 0;
  bool busy = false;
  QMetaObject::Connection itemChangedConnection;
  std::unique_ptr<GetListThread> getListThread;
  std::unique_ptr<ChangeThread> changeThread;
  std::unique_ptr<AutoThread> autoThread;
};
