/*
 * Fills the camera table from a discovery thread and turns clicks and cell edits into requests run
 * by two further threads. Each such action starts its thread and marks the dialog busy; the
 * thread's signal leads to UpdateCameraList or UpdateRow, which ends the busy state. A click
 * records the MAC, IP and device entry that the DHCP switch and the version query use later, while
 * an edit takes its data from the edited row. Cells are written only with itemChanged
 * disconnected, since such a write would otherwise be sent to a camera as an edit.
 */
#include "ipwright_network_gui.h"

#include <QApplication>
#include <QColor>
#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidgetItem>
#include <iostream>

#include "about_gui.h"
#include "gui_texts.h"
#include "ipwright/network.h"
#include "network_segment.h"
#include "ui_ipwright_network_gui.h"
#include "workers.h"

// Q_INIT_RESOURCE does not work inside a namespace, so this function has to stay a global one.
void initIpwrightGuiResources() { Q_INIT_RESOURCE(ipwright_network_gui); }

namespace {

enum Column { kMacColumn = 0, kIpColumn = 1, kTypeColumn = 2, kNoticeColumn = 3, kColumnCount };

constexpr int kFirmwareTimeoutMs = 2000;
constexpr int kVersionButtonSide = 30;
constexpr int kTableFontPoints = 14;

const QColor kOtherSegmentBackground(255, 255, 0, 255);

QString cellText(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item != nullptr ? item->text() : QString();
}

}  // namespace

// ui refers to *form, so form must stay declared before ui in the class: members are initialised
// in the order of their declaration.
ipwright_network_gui::ipwright_network_gui(QWidget* parent)
    : QDialog(parent),
      form(std::make_unique<Ui::ipwright_network_guiClass>()),
      ui(*form),
      getListThread(std::make_unique<GetListThread>()),
      changeThread(std::make_unique<ChangeThread>()),
      autoThread(std::make_unique<AutoThread>()) {
  initIpwrightGuiResources();
  ui.setupUi(this);

  ui.gridLayout->setColumnStretch(0, 4);
  ui.gridLayout->setColumnStretch(1, 4);
  ui.gridLayout->setColumnStretch(2, 1);
  // The "?" button sits at the right of both rows of buttons.
  ui.pushButton_version->setFixedSize(kVersionButtonSide, kVersionButtonSide);
  ui.gridLayout->removeWidget(ui.pushButton_version);
  ui.gridLayout->addWidget(ui.pushButton_version, 0, 2, 0, 1);

  QTableWidget* table = ui.tableWidget_network_message;
  const QFont tableFont(QStringLiteral("Microsoft YaHei"), kTableFontPoints);
  table->setColumnCount(kColumnCount);
  table->setFont(tableFont);
  table->setHorizontalHeaderLabels(
      {QStringLiteral("MAC"), QStringLiteral("IP"), QStringLiteral("TYPE"), gui_texts::notice()});
  QHeaderView* header = table->horizontalHeader();
  header->setFont(tableFont);
  header->setStyleSheet(QStringLiteral("QHeaderView::section{background:aliceblue;}"));
  header->setSectionResizeMode(QHeaderView::Stretch);
  header->setLineWidth(1);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);

  // Push buttons in a QDialog are auto-default unless told otherwise, so Return can press them.
  // Turning this off for pushButton_auto keeps a stray Return from starting a DHCP switch.
  ui.pushButton_find->setAutoDefault(true);
  ui.pushButton_auto->setAutoDefault(false);

  connect(ui.pushButton_find, &QPushButton::clicked, this, &ipwright_network_gui::SearchCamera);
  connect(ui.pushButton_auto, &QPushButton::clicked, this, &ipwright_network_gui::AutoConfig);
  connect(ui.pushButton_version, &QPushButton::clicked, this, &ipwright_network_gui::GetVersion);
  connect(table, &QTableWidget::itemClicked, this, &ipwright_network_gui::SelectCamera);
  connectItemChanged();

  connect(getListThread.get(), &GetListThread::UpdateSignal, this,
          &ipwright_network_gui::UpdateCameraList);
  connect(autoThread.get(), &AutoThread::AutoSignal, this, &ipwright_network_gui::UpdateRow);
  connect(changeThread.get(), &ChangeThread::ChangeSignal, this, &ipwright_network_gui::UpdateRow);
}

ipwright_network_gui::~ipwright_network_gui() {
  // QDialog's destructor hides the window, which commits an open cell editor: its itemChanged
  // must not reach this half-destroyed object.
  ui.tableWidget_network_message->disconnect(this);
  // A worker may wait up to a minute for a camera that went away: cut its wait short so the
  // program (and its single-instance lock) ends with the window.
  ipwright::cancel_operations();
  // The wait belongs between cancel and resume: resuming earlier could let a worker go on waiting,
  // and without the resume a later dialog in this process would find its operations cancelled.
  waitForWorkers();
  ipwright::resume_operations();
  // The override cursor belongs to the application and would outlive the window; the result that
  // normally ends the busy state is no longer delivered.
  if (busy) QApplication::restoreOverrideCursor();
}

// Returns at once for threads that are not running and otherwise blocks the GUI thread. It
// delivers no queued signals, so no slot runs in between.
void ipwright_network_gui::waitForWorkers() {
  getListThread->wait();
  changeThread->wait();
  autoThread->wait();
}

// The kept handle lets disconnectItemChanged cut just this connection. Calls must alternate with
// it: two live connections would handle each edit twice.
void ipwright_network_gui::connectItemChanged() {
  itemChangedConnection = connect(ui.tableWidget_network_message, &QTableWidget::itemChanged, this,
                                  &ipwright_network_gui::ChangeIp);
}

void ipwright_network_gui::disconnectItemChanged() { disconnect(itemChangedConnection); }

// Override cursors form a stack, so one is pushed or popped only when the state really changes; a
// repeated call with the same value leaves the stack balanced.
void ipwright_network_gui::setBusy(bool nowBusy) {
  if (nowBusy && !busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!nowBusy && busy) QApplication::restoreOverrideCursor();
  busy = nowBusy;
  // The "?" button too: its firmware query must not overlap a worker's use of the library.
  for (QWidget* widget :
       {static_cast<QWidget*>(ui.tableWidget_network_message),
        static_cast<QWidget*>(ui.pushButton_find), static_cast<QWidget*>(ui.pushButton_auto),
        static_cast<QWidget*>(ui.pushButton_version)}) {
    widget->setEnabled(!nowBusy);
  }
}

// Both strings start empty and UpdateCameraList clears them, so a row must be clicked again after
// each search.
bool ipwright_network_gui::checkSelection() {
  if (!selectedMac.isEmpty() && !selectedIp.isEmpty()) return true;
  QMessageBox::information(this, gui_texts::notice(), gui_texts::selectFromList(), QMessageBox::Ok);
  return false;
}

void ipwright_network_gui::SearchCamera() {
  ui.tableWidget_network_message->clearSelection();
  // A worker whose signal has arrived may still be returning from run(); start() would
  // otherwise do nothing and leave the dialog busy.
  waitForWorkers();
  getListThread->start();
  // Setting this after start() is no race: the worker's signal is queued and cannot be handled
  // before this slot has returned.
  setBusy(true);
}

void ipwright_network_gui::UpdateCameraList() {
  disconnectItemChanged();
  QTableWidget* table = ui.tableWidget_network_message;
  const int count = getListThread->cameraCount();
  table->setRowCount(count);
  for (int i = 0; i < count; ++i) {
    const QString mac = getListThread->mac(i);
    const QString ip = getListThread->ip(i);
    const QString type = getListThread->type(i);
    std::cout << mac.toStdString() << '\n'
              << ip.toStdString() << '\n'
              << type.toStdString() << '\n';
    const bool same = isSameSegment(getListThread->localAddress(i), ip);
    UpdateColumn(mac, same, i, kMacColumn);
    UpdateColumn(ip, same, i, kIpColumn);
    UpdateColumn(type, same, i, kTypeColumn);
    UpdateColumn(QString(), same, i, kNoticeColumn);
  }
  std::cout.flush();

  // Grow (never shrink) so that every row and the header fit.
  const int wanted = table->rowHeight(0) * (count + 2);
  // With 5 cameras and rows 30 pixels high, wanted is 210; a table 150 high makes the dialog 60
  // taller. Without rows rowHeight(0) is 0, so nothing grows.
  if (table->height() < wanted) {
    const QRect frame = geometry();
    setGeometry(frame.x(), frame.y(), frame.width(), frame.height() + wanted - table->height());
  }

  selectedMac.clear();
  selectedIp.clear();
  table->sortItems(kIpColumn, Qt::AscendingOrder);
  connectItemChanged();
  setBusy(false);
}

void ipwright_network_gui::UpdateColumn(const QString& text, bool same, int row, int column) {
  std::cout << "UpdateColumn: " << text.toStdString() << '\n';
  auto* item = new QTableWidgetItem(removeWhiteSpace(text));
  item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // Only the IP is the user's to edit; every other cell would send the row's IP unchanged.
  if (column != kIpColumn) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  if (!same) {
    item->setBackground(kOtherSegmentBackground);
    if (column == kNoticeColumn) item->setText(gui_texts::differentSegment());
  }
  // The table takes ownership of the item and deletes the one it replaces.
  ui.tableWidget_network_message->setItem(row, column, item);
}

// These fields, not the table's highlight, decide which camera AutoConfig and GetVersion address.
// A MAC missing from the last search gives the index -1, which checkSelectedCameraKnown reports.
void ipwright_network_gui::SelectCamera(QTableWidgetItem* item) {
  if (item == nullptr) return;
  const QTableWidget* table = ui.tableWidget_network_message;
  selectedMac = cellText(table, item->row(), kMacColumn);
  selectedIp = cellText(table, item->row(), kIpColumn);
  selectedDeviceIndex = getListThread->findDeviceIndex(selectedMac);
}

// The cell already holds the typed text when this runs. If the camera is unknown nothing is sent,
// and the text stays.
void ipwright_network_gui::ChangeIp(QTableWidgetItem* item) {
  if (item == nullptr || item->column() != kIpColumn) return;
  const QTableWidget* table = ui.tableWidget_network_message;
  // The thread's fields have no lock, so its previous run must be over before they are
  // overwritten.
  waitForWorkers();
  changeThread->mac = cellText(table, item->row(), kMacColumn);
  changeThread->ip = cellText(table, item->row(), kIpColumn);
  changeThread->deviceIndex = getListThread->findDeviceIndex(changeThread->mac);
  if (changeThread->deviceIndex < 0) {
    QMessageBox::information(this, gui_texts::notice(), gui_texts::cameraNotFound(),
                             QMessageBox::Ok);
    return;
  }
  changeThread->start();
  setBusy(true);
}

void ipwright_network_gui::AutoConfig() {
  // The order matters: selectedDeviceIndex starts at 0, which the second check accepts, so it
  // means something only once a row is selected. The short circuit also limits this to one
  // message.
  if (!checkSelection() || !checkSelectedCameraKnown()) return;
  waitForWorkers();
  autoThread->mac = selectedMac;
  autoThread->ip = selectedIp;
  autoThread->deviceIndex = selectedDeviceIndex;
  autoThread->start();
  setBusy(true);
}

void ipwright_network_gui::UpdateRow(const QString& mac, const QString& ip, int state) {
  // Comes before the message box, which blocks in its own event loop until closed and would
  // otherwise keep the wait cursor and the disabled table.
  setBusy(false);
  QTableWidget* table = ui.tableWidget_network_message;
  if (table->rowCount() > 0) {
    disconnectItemChanged();
    for (int row = 0; row < table->rowCount(); ++row) {
      QTableWidgetItem* ipItem = table->item(row, kIpColumn);
      // Plain comparison is enough, as the worker's MAC was itself read from this table. After a
      // failed static change ip is still the typed text.
      if (ipItem != nullptr && cellText(table, row, kMacColumn) == mac) ipItem->setText(ip);
    }
    connectItemChanged();
  }
  QString text;
  // Both set operations report here; a code without a case of its own gets the general failure
  // text.
  switch (state) {
    case 0:
      text = gui_texts::setIpSucceeded();
      break;
    case ipwright::kStaticIpNotFourParts:
      text = gui_texts::ipAddressInvalid();
      break;
    case ipwright::kStaticIpOutOfRange:
      text = gui_texts::ipAddressFormat();
      break;
    case ipwright::kStaticIpNetworkOrBroadcast:
      text = gui_texts::networkOrBroadcastAddress();
      break;
    case ipwright::kStaticIpGatewayOutside:
      text = gui_texts::gatewayOutsideSubnet();
      break;
    case ipwright::kStaticIpInUse:
      text = gui_texts::addressInUse();
      break;
    case ipwright::kStaticIpNotConfirmed:
      text = gui_texts::newAddressNotConfirmed();
      break;
    default:
      text = gui_texts::setIpFailed();
      break;
  }
  QMessageBox::information(this, gui_texts::notice(), text, QMessageBox::Ok);
}

bool ipwright_network_gui::checkSelectedCameraKnown() {
  if (selectedDeviceIndex >= 0) return true;
  QMessageBox::information(this, gui_texts::notice(), gui_texts::cameraNotFound(), QMessageBox::Ok);
  return false;
}

// The query runs on the GUI thread, so the window does not react until it returns. It needs no
// waitForWorkers: the button is disabled while a worker is busy, and workers emit their signal
// after their library call.
void ipwright_network_gui::GetVersion() {
  if (!checkSelection() || !checkSelectedCameraKnown()) return;
  AboutGui about(this);
  std::string version;
  // A camera that does not answer leaves the version empty; the dialog shows it so.
  ipwright::GetFirmwareVersion(selectedDeviceIndex, ipwright::CMD_GET_FIRMWARE_VERSION,
                               selectedMac.toStdString(), version, kFirmwareTimeoutMs);
  about.setFirmwareVersion(QString::fromStdString(version));
  about.showVersions();
  about.setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  about.exec();
}
