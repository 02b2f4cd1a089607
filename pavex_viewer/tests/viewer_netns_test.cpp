// The cameras list on a real network: the window searches from a host namespace made by the
// test, emulated cameras answer from a namespace of their own behind a veth pair.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>
#include <memory>

#include "camera_discovery.h"
#include "pavex/test_support/netns_test.h"
#include "viewer_test_support.h"
#include "viewer_window.h"

namespace {

using pavex::viewer::test_helpers::answerNextInputDialog;
using pavex::viewer::test_helpers::child;

// An upper bound for each wait: qWaitFor returns as soon as its condition holds, so only a failing
// run spends the whole minute.
constexpr int kPatienceMs = 60000;
const QString kMacNear = QStringLiteral("00:1a:2b:3c:4d:01");  // 192.168.1.20
const QString kMacFar = QStringLiteral("00:1a:2b:3c:4d:03");   // 192.168.5.7, another /24

// Compares the text of column 0 exactly, letter case included, and gives -1 when no row matches.
// Rows that have no item there yet are skipped.
int rowOf(const QTableWidget& table, const QString& mac) {
  for (int row = 0; row < table.rowCount(); ++row) {
    if (table.item(row, 0) != nullptr && table.item(row, 0)->text() == mac) return row;
  }
  return -1;
}

// Needs an item in every column of the row, as none is checked for null; a cell with nothing to
// say must still hold an empty one.
QStringList rowText(const QTableWidget& table, int row) {
  QStringList cells;
  for (int column = 0; column < table.columnCount(); ++column)
    cells << table.item(row, column)->text();
  return cells;
}

using ViewerNetns = pavex::test_support::NetnsTest;

TEST_F(ViewerNetns, ListsTheCamerasThatAnswerAndMovesOneIntoTheSubnetByItsMac) {
  const std::string cameras = lab_->addNamespace("cams");
  lab_->link(host_, "h0", "192.168.1.1/24", cameras, "c0", "192.168.1.2/24");
  lab_->startEmulator(cameras, {"--camera",
                                "mac=" + kMacNear.toStdString() +
                                    ",ip=192.168.1.20,type=Pavex X1,"
                                    "device=c0",
                                "--camera",
                                "mac=" + kMacFar.toStdString() +
                                    ",ip=192.168.5.7,type=Pavex,"
                                    "reply=broadcast,device=c0"});
  // The window's search and address change run on threads started from here on: in the host.
  becomeHost();
  pavex::viewer::ViewerWindow window(std::make_unique<pavex::viewer::NetworkDiscovery>());
  window.show();
  window.searchCameras();
  auto* table = child<QTableWidget>(window, "cameraTable");
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, kPatienceMs));
  // Looked up by MAC, so the order in which the cameras are listed does not matter.
  const int near = rowOf(*table, kMacNear), far = rowOf(*table, kMacFar);
  ASSERT_GE(near, 0);
  ASSERT_GE(far, 0);
  EXPECT_EQ(rowText(*table, near),
            (QStringList{kMacNear, "192.168.1.20", "Pavex X1", "h0", QString()}));
  EXPECT_EQ(rowText(*table, far),
            (QStringList{kMacFar, "192.168.5.7", "Pavex", "h0", "outside the subnet"}));

  table->selectRow(far);
  // Arranged before the click, which is what asks for the address.
  answerNextInputDialog(QStringLiteral("192.168.1.41"));
  child<QPushButton>(window, "setAddressButton")->click();
  auto* status = child<QLabel>(window, "statusLabel");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The row is looked up afresh at each poll, since the list may change meanwhile; the check
        // for -1 keeps a missing row from yielding a null item.
        const int row = rowOf(*table, kMacFar);
        return row >= 0 && table->item(row, 1)->text() == QLatin1String("192.168.1.41");
      },
      kPatienceMs))
      << status->text().toStdString();
  EXPECT_TRUE(table->item(rowOf(*table, kMacFar), 4)->text().isEmpty())
      << "found again inside the subnet";
  window.close();
}

}  // namespace
