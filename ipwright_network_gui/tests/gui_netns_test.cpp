// The dialog end to end: it runs in a host namespace made by the test, the emulated cameras in
// a namespace of their own behind two veth pairs (a private /24 and a link-local /16).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <memory>
#include <set>

#include "enumerate/enumerate.h"
#include "ipwright/network.h"
#include "ipwright_network_gui.h"
#include "modal_dialog_watcher.h"
#include "pavex/test_support/netns_test.h"

namespace {

using pavex::test_support::EmulatorProcess;

constexpr int kOperationTimeoutMs = 60000;

const std::string kMacNear = "00:1a:2b:3c:4d:01";       // 192.168.1.20, type with a blank
const std::string kMacHundred = "00:1a:2b:3c:4d:02";    // 192.168.1.100
const std::string kMacFar = "00:1a:2b:3c:4d:03";        // 192.168.5.7, another /24
const std::string kMacLinkLocal = "00:1a:2b:3c:4d:04";  // 169.254.7.9
const std::string kMacMute = "00:1a:2b:3c:4d:05";       // 192.168.1.30, answers requests emptily

QString q(const std::string& text) { return QString::fromStdString(text); }

std::string request(const std::string& text) { return "request [" + text + "]"; }

class GuiNetns : public pavex::test_support::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped()) return;
    cameras = lab_->addNamespace("cams");
    lab_->link(host_, "h0", "192.168.1.1/24", cameras, "c0", "192.168.1.2/24");
    lab_->link(host_, "h1", "169.254.1.1/16", cameras, "c1", "169.254.1.2/16");
    emulator = &lab_->startEmulator(
        cameras,
        {"--camera", "mac=" + kMacNear + ",ip=192.168.1.20,type=Pavex X1,fw=4.2.0,device=c0",
         "--camera", "mac=" + kMacHundred + ",ip=192.168.1.100,type=Pavex,device=c0", "--camera",
         "mac=" + kMacFar + ",ip=192.168.5.7,reply=broadcast,device=c0", "--camera",
         "mac=" + kMacLinkLocal + ",ip=169.254.7.9,type=Pavex,device=c1", "--camera",
         "mac=" + kMacMute + ",ip=192.168.1.30,type=Pavex,answer=,device=c0"});
    // Threads started from here on (the dialog's workers) are in the host namespace too.
    becomeHost();
    dialog = std::make_unique<ipwright_network_gui>();
    dialog->show();
    table = dialog->findChild<QTableWidget*>(QStringLiteral("tableWidget_network_message"));
    find = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_find"));
    automatic = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_auto"));
    version = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_version"));
    ASSERT_TRUE(table && find && automatic && version);
  }

  void TearDown() override {
    dialog.reset();
    // The library's socket set is process-wide; a failed wait leaves it open on this host's
    // namespace, which the next test replaces.
    ipwright::close_sockets();
    NetnsTest::TearDown();
  }

  bool idle() const {
    return table->isEnabled() && find->isEnabled() && automatic->isEnabled() &&
           version->isEnabled() && QApplication::overrideCursor() == nullptr;
  }
  bool busy() const {
    return !table->isEnabled() && !find->isEnabled() && !automatic->isEnabled() &&
           !version->isEnabled() && QApplication::overrideCursor() != nullptr &&
           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  }

  void search() {
    QTest::mouseClick(find, Qt::LeftButton);
    EXPECT_TRUE(busy());
    ASSERT_TRUE(QTest::qWaitFor([this] { return idle(); }, kOperationTimeoutMs));
  }

  int rowOf(const std::string& mac) const {
    for (int row = 0; row < table->rowCount(); ++row) {
      if (table->item(row, 0) != nullptr && table->item(row, 0)->text() == q(mac)) return row;
    }
    return -1;
  }

  void clickRow(const std::string& mac) {
    const int row = rowOf(mac);
    ASSERT_GE(row, 0) << mac;
    const QRect cell = table->visualItemRect(table->item(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  }

  // Opens a cell's editor as a double click does and replaces its text.
  QLineEdit* startTyping(int row, int column, const QString& text) {
    table->setCurrentCell(row, column);
    table->editItem(table->item(row, column));
    auto* editor = table->viewport()->findChild<QLineEdit*>();
    if (editor != nullptr) {
      editor->selectAll();
      QTest::keyClicks(editor, text);
    }
    return editor;
  }

  // Types into a cell as a user does and presses Return.
  void typeIntoCell(int row, int column, const QString& text) {
    QLineEdit* editor = startTyping(row, column, text);
    ASSERT_NE(editor, nullptr) << "cell " << row << "," << column << " opened no editor";
    QTest::keyClick(editor, Qt::Key_Return);
    // Return commits through a queued call; the edit is done once the editor is gone.
    QPointer<QLineEdit> openEditor(editor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openEditor.isNull(); }, kOperationTimeoutMs));
  }

  std::set<std::string> stopAndCollectRequests() {
    const std::vector<std::string> lines = lab_->stopEmulator(*emulator);
    return {lines.begin(), lines.end()};
  }

  std::string cameras;
  EmulatorProcess* emulator = nullptr;
  std::unique_ptr<ipwright_network_gui> dialog;
  QTableWidget* table = nullptr;
  QPushButton* find = nullptr;
  QPushButton* automatic = nullptr;
  QPushButton* version = nullptr;
};

TEST_F(GuiNetns, SearchFillsSortsAndMarksTheTable) {
  search();
  const QString notice = QStringLiteral("本机与相机不同网段");
  const struct {
    std::string mac, ip, type;
    bool otherSegment;
  } expected[] = {
      // Sorted by IP as text.
      {kMacLinkLocal, "169.254.7.9", "Pavex", false},
      {kMacHundred, "192.168.1.100", "Pavex", false},
      {kMacNear, "192.168.1.20", "PavexX1", false},
      {kMacMute, "192.168.1.30", "Pavex", false},
      {kMacFar, "192.168.5.7", "DEVICE_NAME", true},
  };
  ASSERT_EQ(table->rowCount(), static_cast<int>(std::size(expected)));
  for (int row = 0; row < table->rowCount(); ++row) {
    const auto& camera = expected[row];
    SCOPED_TRACE("row " + std::to_string(row));
    const QString texts[] = {q(camera.mac), q(camera.ip), q(camera.type),
                             camera.otherSegment ? notice : QString()};
    for (int column = 0; column < 4; ++column) {
      const QTableWidgetItem* item = table->item(row, column);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->text(), texts[column]) << "column " << column;
      EXPECT_EQ(item->textAlignment(), static_cast<int>(Qt::AlignCenter));
      if (camera.otherSegment) {
        EXPECT_EQ(item->background().color(), QColor(255, 255, 0));
      } else {
        EXPECT_EQ(item->background().style(), Qt::NoBrush);
      }
      // Only the IP may be edited: any other edit would send the row's IP unchanged.
      EXPECT_EQ(item->flags().testFlag(Qt::ItemIsEditable), column == 1) << "column " << column;
    }
  }
  EXPECT_LE(table->rowHeight(0) * (table->rowCount() + 2), table->height())
      << "the dialog grows to show every row";

  // A second search that finds nothing empties the table.
  const std::set<std::string> requests = stopAndCollectRequests();
  EXPECT_EQ(requests, std::set<std::string>{request("13000010")});
  search();
  EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(GuiNetns, EditingAnIpCellSendsItAndReportsEachResult) {
  search();
  ModalDialogWatcher watcher;
  // Before a static IP is sent the camera's settings (13000001) and the other cameras'
  // addresses (13000010) are read; after it the camera is looked for at its new address.
  const struct {
    std::string mac;
    QString typed;
    QString message;
    QString cellAfter;
    std::vector<std::string> sent;
  } cases[] = {
      {kMacNear,
       QStringLiteral("192.168.1.21"),
       QStringLiteral("设置IP成功"),
       QStringLiteral("192.168.1.21"),
       {"13000001;" + kMacNear, "13000010", "13000006;" + kMacNear + ";192.168.1.21"}},
      // Another camera answers at it: refused before anything is set.
      {kMacNear,
       QStringLiteral("192.168.1.100"),
       QStringLiteral("该IP已被其他相机使用"),
       QStringLiteral("192.168.1.100"),
       {"13000001;" + kMacNear, "13000010"}},
      // The third number is checked as a number of an address.
      {kMacHundred,
       QStringLiteral("192.168.300.20"),
       QStringLiteral("IP地址格式不正确:192.168.x.[2,254]"),
       QStringLiteral("192.168.300.20"),
       {}},
      {kMacNear,
       QStringLiteral("192.168.1"),
       QStringLiteral("IP地址无效"),
       QStringLiteral("192.168.1"),
       {}},
      {kMacNear,
       QStringLiteral("10.0.0.9"),
       QStringLiteral("IP地址格式不正确:192.168.x.[2,254]"),
       QStringLiteral("10.0.0.9"),
       {}},
      {kMacNear,
       QStringLiteral("192.168.1.255"),
       QStringLiteral("IP地址格式不正确:192.168.x.[2,254]"),
       QStringLiteral("192.168.1.255"),
       {}},
      // A camera that tells nothing of its settings is not changed: the typed text stays.
      {kMacMute,
       QStringLiteral("192.168.1.31"),
       QStringLiteral("设置IP出错"),
       QStringLiteral("192.168.1.31"),
       {"13000001;" + kMacMute}},
  };
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    const int row = rowOf(c.mac);
    ASSERT_GE(row, 0);
    typeIntoCell(row, 1, c.typed);
    ASSERT_TRUE(watcher.waitForCount(++shown));
    EXPECT_EQ(watcher.last().className, QStringLiteral("QMessageBox"));
    EXPECT_EQ(watcher.last().title, QStringLiteral("提示"));
    EXPECT_EQ(watcher.last().icon, QMessageBox::Information);
    EXPECT_EQ(watcher.last().text, c.message);
    EXPECT_TRUE(idle());
    EXPECT_EQ(table->item(rowOf(c.mac), 1)->text(), c.cellAfter);
  }

  const std::set<std::string> requests = stopAndCollectRequests();
  std::set<std::string> expected{request("13000010")};
  for (const auto& c : cases) {
    for (const std::string& sent : c.sent) expected.insert(request(sent));
  }
  EXPECT_EQ(requests, expected);
}

TEST_F(GuiNetns, AutoConfigurationNeedsASelectedRow) {
  ModalDialogWatcher watcher;
  const QString selectFirst = QStringLiteral("请从列表中选择地址");
  QTest::mouseClick(automatic, Qt::LeftButton);  // before any search
  ASSERT_TRUE(watcher.waitForCount(1));
  EXPECT_EQ(watcher.last().text, selectFirst);
  EXPECT_EQ(watcher.last().title, QStringLiteral("提示"));

  search();
  clickRow(kMacNear);
  search();  // a search forgets the selection
  QTest::mouseClick(automatic, Qt::LeftButton);
  ASSERT_TRUE(watcher.waitForCount(2));
  EXPECT_EQ(watcher.last().text, selectFirst);
  EXPECT_TRUE(idle());

  clickRow(kMacHundred);
  QTest::mouseClick(automatic, Qt::LeftButton);
  EXPECT_TRUE(busy());
  ASSERT_TRUE(watcher.waitForCount(3));
  EXPECT_EQ(watcher.last().text, QStringLiteral("设置IP成功"));
  EXPECT_EQ(table->item(rowOf(kMacHundred), 1)->text(), QStringLiteral("192.168.1.100"));

  const std::set<std::string> requests = stopAndCollectRequests();
  EXPECT_EQ(requests,
            (std::set<std::string>{request("13000010"),
                                   request("13000011;" + kMacHundred + ";192.168.1.100")}));
}

TEST_F(GuiNetns, VersionButtonShowsTheFirmwareOfTheSelectedCamera) {
  ModalDialogWatcher watcher;
  search();
  QTest::mouseClick(version, Qt::LeftButton);  // nothing selected yet
  ASSERT_TRUE(watcher.waitForCount(1));
  EXPECT_EQ(watcher.last().text, QStringLiteral("请从列表中选择地址"));

  const struct {
    std::string mac;
    QString firmware;
  } cases[] = {{kMacNear, QStringLiteral("4.2.0")},
               {kMacMute, QString()}};  // an empty answer: the FW line stays empty
  std::size_t shown = 1;
  for (const auto& c : cases) {
    clickRow(c.mac);
    QTest::mouseClick(version, Qt::LeftButton);
    ASSERT_TRUE(watcher.waitForCount(++shown));
    EXPECT_EQ(watcher.last().className, QStringLiteral("AboutGui"));
    EXPECT_EQ(watcher.last().title, QStringLiteral("关于"));
    EXPECT_EQ(watcher.last().firmwareVersion, c.firmware);
    EXPECT_TRUE(watcher.last().guiVersion.startsWith(QStringLiteral(" version: ")));
  }
  const std::set<std::string> requests = stopAndCollectRequests();
  EXPECT_EQ(requests, (std::set<std::string>{request("13000010"), request("13000050;" + kMacNear),
                                             request("13000050;" + kMacMute)}));
}

// Closing the dialog while a change waits for a camera that went away: the worker is waited
// for rather than destroyed while running, and its late result opens no message.
TEST_F(GuiNetns, ClosingWhileAChangeRunsWaitsForTheWorker) {
  search();
  lab_->stopEmulator(*emulator);
  ModalDialogWatcher watcher;
  typeIntoCell(rowOf(kMacNear), 1, QStringLiteral("192.168.1.22"));
  ASSERT_TRUE(busy()) << "the change waits for an answer that does not come";
  dialog->close();
  dialog.reset();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  QTest::qWait(100);
  EXPECT_TRUE(watcher.records().empty());
}

// Destroying the dialog commits an open editor on the way (the window is hidden first).
TEST_F(GuiNetns, DestroyingTheDialogWithAnOpenEditorSendsNothing) {
  search();
  ASSERT_NE(startTyping(rowOf(kMacNear), 1, QStringLiteral("192.168.1.23")), nullptr);
  dialog.reset();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  const std::set<std::string> requests = stopAndCollectRequests();
  EXPECT_EQ(requests, std::set<std::string>{request("13000010")});
}

// The library keeps a MAC as the camera sent it, the table shows it without white space: the
// row still names the camera, and the switch reaches it.
TEST_F(GuiNetns, WhiteSpaceAroundAMacStillNamesTheCamera) {
  const std::string mac = "00:1a:2b:3c:4d:06";
  EmulatorProcess& padded = lab_->startEmulator(
      cameras, {"--camera", "mac=" + mac + ",ip=192.168.1.40,device=c0,discovery= " + mac +
                                "\t;192.168.1.40;Pavex"});
  ModalDialogWatcher watcher;
  search();
  clickRow(mac);
  QTest::mouseClick(automatic, Qt::LeftButton);
  ASSERT_TRUE(watcher.waitForCount(1));
  EXPECT_EQ(watcher.last().text, QStringLiteral("设置IP成功"));
  EXPECT_EQ(lab_->stopEmulator(padded),
            (std::vector<std::string>{request("13000010"),
                                      request("13000011;" + mac + ";192.168.1.40")}));
}

// Closing the window while a DHCP switch waits (up to a minute per interface) for a camera that
// went away cancels the wait: the program ends, and releases its single-instance lock, with the
// window. A wait that is not cancelled outlasts the test's time-out.
TEST_F(GuiNetns, ClosingDuringADhcpSwitchCancelsTheWait) {
  search();
  clickRow(kMacNear);
  lab_->stopEmulator(*emulator);
  ipwright::logToStandardOutput(true);  // as the program shows it
  ::testing::internal::CaptureStdout();
  QTest::mouseClick(automatic, Qt::LeftButton);
  ASSERT_TRUE(busy());
  dialog->close();
  dialog.reset();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ipwright::logToStandardOutput(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_NE(printed.find(" INFO [default] operation cancelled\n"), std::string::npos) << printed;
  EXPECT_FALSE(ipwright::operations_cancelled()) << "a new window works again";
}

// A host with strict reverse-path filtering, no default route and a card without an address:
// the dialog, the enumeration library and ipwright_cmd list the same cameras.
using GuiFieldHostNetns = pavex::test_support::NetnsTest;

TEST_F(GuiFieldHostNetns, DialogEnumerationAndCommandLineSeeTheSameCameras) {
  lab_->setReversePathFilter(host_, 1);
  const std::string foreign = lab_->addNamespace("foreign");
  const std::string bare = lab_->addNamespace("bare");
  lab_->link(host_, "h0", "10.77.1.1/24", foreign, "c0", "10.99.0.10/24");
  lab_->link(host_, "h1", "", bare, "c0", "192.168.3.20/24");
  const std::string macForeign = "00:1a:2b:3c:4d:21";
  const std::string macBare = "00:1a:2b:3c:4d:22";
  lab_->startEmulator(
      foreign,
      {"--camera", "mac=" + macForeign + ",ip=10.99.0.10,type=Pavex,reply=broadcast,device=c0"});
  lab_->startEmulator(
      bare,
      {"--camera", "mac=" + macBare + ",ip=192.168.3.20,type=Pavex,reply=broadcast,device=c0"});
  const std::set<std::string> expected{macForeign, macBare};

  const auto printed = lab_->run(host_, dir_.path(), {IPWRIGHT_CMD_PROGRAM, "--get-list"});
  std::set<std::string> listedByCommand;
  for (const std::string& mac : expected) {
    if (printed.output.find("mac: " + mac + "  ip: ") != std::string::npos)
      listedByCommand.insert(mac);
  }
  EXPECT_EQ(listedByCommand, expected) << printed.output;

  becomeHost();
  int count = 0;
  ASSERT_EQ(KsUpdateDeviceList(-1, count), 0);
  std::vector<DeviceBaseInfo> records(static_cast<std::size_t>(count));
  int size = count * static_cast<int>(sizeof(DeviceBaseInfo));
  KsGetAllDeviceBaseInfo(records.data(), &size);
  std::set<std::string> enumerated;
  for (const DeviceBaseInfo& record : records) enumerated.insert(record.mac);
  EXPECT_EQ(enumerated, expected);

  ipwright_network_gui dialog;
  dialog.show();
  auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("tableWidget_network_message"));
  auto* find = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_find"));
  ASSERT_TRUE(table && find);
  QTest::mouseClick(find, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return find->isEnabled(); }, kOperationTimeoutMs));
  std::set<std::string> shown;
  for (int row = 0; row < table->rowCount(); ++row)
    shown.insert(table->item(row, 0)->text().toStdString());
  EXPECT_EQ(shown, expected);
}

}  // namespace
