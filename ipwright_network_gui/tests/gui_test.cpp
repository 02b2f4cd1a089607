// The dialog's pure helpers, its texts, the about dialog and the single-instance start-up.
// No network: nothing here starts a search.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include "about_gui.h"
#include "ipwright_network_gui.h"
#include "modal_dialog_watcher.h"
#include "network_segment.h"
#include "single_instance.h"

namespace {

// Both texts are also printed when an expectation fails, since the loop would otherwise not show
// which row was wrong.
struct SegmentCase {
  const char* localAddress;
  const char* cameraIp;
  bool same;
};

// Ordinary addresses must agree in their first three numbers, so a third number of 1 against 2
// gives false. With link-local addresses on both sides two equal numbers are enough, so 1 against
// 7 there gives true.
TEST(NetworkSegment, FirstThreeNumbersOrLinkLocal) {
  const SegmentCase cases[] = {
      {"192.168.1.1", "192.168.1.20", true},
      {"192.168.1.1", "192.168.1.254", true},
      {"192.168.1.1", "192.168.2.20", false},
      {"192.168.1.1", "192.169.1.20", false},
      {"10.0.0.1", "192.168.0.1", false},
      {"169.254.1.1", "169.254.7.9", true},    // link-local: the third number is the camera's own
      {"169.254.1.1", "169.253.1.1", false},   // but the first two must still agree
      {"192.168.7.1", "169.254.7.9", false},   // only a link-local host relaxes the rule
      {"192.168.1.1", "192.168.001.5", true},  // numbers, not texts
      {"192.168.1.1", "192.168.1", true},      // the fourth number is never looked at
      {"192.168.1.1", "", false},
  };
  for (const SegmentCase& c : cases) {
    EXPECT_EQ(isSameSegment(QString::fromLatin1(c.localAddress), QString::fromLatin1(c.cameraIp)),
              c.same)
        << c.localAddress << " / " << c.cameraIp;
  }
}

// The first text holds each of the six once: space, tab, carriage return, line feed, vertical tab
// and form feed. The second checks that Chinese characters around a removed space survive, the
// third that a null string is accepted.
TEST(NetworkSegment, RemovesTheSixWhiteSpaceCharactersOnly) {
  EXPECT_EQ(removeWhiteSpace(QStringLiteral(" Pavex\tX1\r\n\v\f ")), QStringLiteral("PavexX1"));
  EXPECT_EQ(removeWhiteSpace(QStringLiteral("本机 与相机")), QStringLiteral("本机与相机"));
  EXPECT_EQ(removeWhiteSpace(QString()), QString());
}

// The texts a user reads, as Unicode: a code-page slip shows here as garbage.
TEST(MainDialog, ShowsItsTextsAndAnEmptyTableOfFourColumns) {
  ipwright_network_gui dialog;
  EXPECT_EQ(dialog.objectName(), QStringLiteral("ipwright_network_guiClass"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZUNO Configuring IP"));
  EXPECT_EQ(dialog.size(), QSize(850, 435));
  EXPECT_TRUE(dialog.windowIcon().availableSizes().contains(QSize(213, 213)));
  const QImage icon(QStringLiteral(":/ipwright_network_gui/image/zuno_config.png"));
  EXPECT_EQ(icon.size(), QSize(213, 213));
  EXPECT_TRUE(icon.hasAlphaChannel());
  const auto* find = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_find"));
  const auto* automatic = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_auto"));
  const auto* version = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_version"));
  const auto* table =
      dialog.findChild<QTableWidget*>(QStringLiteral("tableWidget_network_message"));
  // The object names are part of what is tested: findChild returns null for a name that does not
  // exist, and the checks below dereference all four pointers.
  ASSERT_TRUE(find && automatic && version && table);
  EXPECT_EQ(find->text(), QStringLiteral("搜索相机"));
  EXPECT_EQ(automatic->text(), QStringLiteral("自动配置"));
  EXPECT_EQ(version->text(), QStringLiteral("?"));
  EXPECT_EQ(version->size(), QSize(30, 30));
  // In a QDialog the Enter key can press an auto-default button, so this pair of checks keeps
  // Enter from starting the automatic configuration.
  EXPECT_TRUE(find->autoDefault());
  EXPECT_FALSE(automatic->autoDefault());
  // Fatal on purpose, because horizontalHeaderItem returns null for a column that does not exist
  // and the loop dereferences it.
  ASSERT_EQ(table->columnCount(), 4);
  const char* headers[] = {"MAC", "IP", "TYPE", "提示"};
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(table->horizontalHeaderItem(column)->text(), QString::fromUtf8(headers[column]));
  }
  EXPECT_EQ(table->rowCount(), 0);
  EXPECT_FALSE(table->verticalHeader()->isVisible());
  EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
}

// A row that names no camera of the last search (here: no search at all) is never acted on
// as if a device entry had been found: the dialog says so and starts no worker.
TEST(MainDialog, ARowUnknownToTheLastSearchIsReportedAndNothingIsSent) {
  ipwright_network_gui dialog;
  dialog.show();
  auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("tableWidget_network_message"));
  auto* automatic = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_auto"));
  auto* version = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_version"));
  ASSERT_TRUE(table && automatic && version);
  // Must exist before the cells are filled: a modal dialog opened during the edit blocks that call
  // until the watcher's timer closes it.
  ModalDialogWatcher watcher;
  table->setRowCount(1);
  // Filling this cell must not raise a dialog of its own; the total at the end leaves room for one
  // from the IP cell and one from each button.
  table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("00:1a:2b:3c:4d:09")));
  // Filling the IP cell is an edit: it would send the address.
  table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("192.168.1.50")));
  ASSERT_TRUE(watcher.waitForCount(1));
  const QString notFound = QStringLiteral("未找到该相机，请重新搜索");
  EXPECT_EQ(watcher.last().text, notFound);

  // visualItemRect answers in viewport coordinates, which is why the click goes to the viewport
  // and not to the table. With whole-row selection the click selects row 0, the row the two
  // buttons then find.
  const QRect cell = table->visualItemRect(table->item(0, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  // Starts at the one dialog already seen for the edit. It is raised before each wait, so the
  // buttons wait for totals of 2 and 3 and an earlier record cannot satisfy a later wait.
  std::size_t shown = 1;
  for (QPushButton* button : {automatic, version}) {
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(watcher.waitForCount(++shown));
    EXPECT_EQ(watcher.last().text, notFound);
    EXPECT_TRUE(table->isEnabled()) << "no worker runs";
  }
  // waitForCount accepts more dialogs than asked for, so the exact total is needed to notice a
  // surplus one.
  EXPECT_EQ(watcher.records().size(), 3u);
}

TEST(AboutDialog, ShowsTheBuildIdentificationAndTheFirmwareText) {
  // The null string stands for a firmware version that is not known; its label must then be empty
  // rather than hold some filler text.
  const struct { QString firmware; } cases[] = {{QStringLiteral("4.2.0")}, {QString()}};
  for (const auto& c : cases) {
    AboutGui about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于"));
    const auto* gui = about.findChild<QLabel*>(QStringLiteral("GUI"));
    const auto* guiVersion = about.findChild<QLabel*>(QStringLiteral("label_gui_version"));
    const auto* firmware = about.findChild<QLabel*>(QStringLiteral("label_firmware_version"));
    ASSERT_TRUE(gui && guiVersion && firmware);
    EXPECT_EQ(gui->text(), QStringLiteral("GUI："));
    // The identification is filled in by showVersions, not by the constructor.
    EXPECT_TRUE(guiVersion->text().isEmpty());
    about.setFirmwareVersion(c.firmware);
    about.showVersions();
    EXPECT_EQ(firmware->text(), c.firmware);
    // The leading space belongs to the text. Version and commit time may each be "unknown", but
    // the build time has no such alternative and must always be a full date and time.
    const QRegularExpression identification(
        QStringLiteral("^ version: ([0-9a-f]{7}|unknown) commit: (\\d{4}-\\d\\d-\\d\\d "
                       "\\d\\d:\\d\\d:\\d\\d|unknown)"
                       " build: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(identification.match(guiVersion->text()).hasMatch())
        << guiVersion->text().toStdString();
  }
}

// Start-up with the temporary directory (where the lock lives) private to the test.
class StartUp : public ::testing::Test {
 protected:
  // The variable has to change before anything asks for the lock path, which is derived from the
  // temporary directory. A failed assertion here makes GoogleTest skip the test body.
  void SetUp() override {
    ASSERT_TRUE(tempDir.isValid());
    previousTmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
  }
  void TearDown() override { qputenv("TMPDIR", previousTmpdir); }

  // Created with the fixture, before SetUp changes TMPDIR, and removed with its contents after
  // TearDown has put the variable back.
  QTemporaryDir tempDir;
  QByteArray previousTmpdir;
};

TEST_F(StartUp, FirstInstanceHoldsTheLockAndReturnsTheEventLoopResult) {
  const QString lockPath = singleInstanceLockPath();
  EXPECT_EQ(lockPath, tempDir.path() + QStringLiteral("/SingleInstance.lock"));
  bool dialogShown = false;
  bool lockHeld = false;
  // Queued before the start-up call because that call blocks in the event loop. The lambda runs
  // once the loop turns, inspects the running program and then ends it.
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<ipwright_network_gui*>(widget) != nullptr && widget->isVisible()) {
        dialogShown = true;
        EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
      }
    }
    // A zero time-out makes the attempt return at once. Should it succeed, the lock is given up
    // again when this object leaves the lambda.
    QLockFile other(lockPath);
    lockHeld = !other.tryLock(0);
    // The value 7 differs from both a normal 0 and the 1 of a refused second instance, so only the
    // loop's own result can match it.
    QApplication::exit(7);
  });
  EXPECT_EQ(runIpwrightNetworkGui(*qApp), 7);
  EXPECT_TRUE(dialogShown);
  EXPECT_TRUE(lockHeld);
  QLockFile after(lockPath);
  EXPECT_TRUE(after.tryLock(0)) << "released when the program ends";
}

// The first instance is a real separate process; the second runs inside the test, where its
// warning can be read.
TEST_F(StartUp, SecondInstanceWarnsAndEndsWithStatusOne) {
  QProcess first;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TMPDIR"), tempDir.path());
  // Lets the child process run without a display.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  first.setProcessEnvironment(environment);
  first.setWorkingDirectory(tempDir.path());
  first.start(QStringLiteral(IPWRIGHT_GUI_PROGRAM), QStringList());
  ASSERT_TRUE(first.waitForStarted());
  // A started process has not necessarily reached its lock yet. Going on before the file exists
  // could let the test itself become the first instance and block in its event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(singleInstanceLockPath()); }, 30000));

  ModalDialogWatcher watcher;
  EXPECT_EQ(runIpwrightNetworkGui(*qApp), 1);
  // Fatal because last() reads the back of the vector, which must not be empty.
  ASSERT_EQ(watcher.records().size(), 1u);
  const ModalRecord& warning = watcher.last();
  EXPECT_EQ(warning.className, QStringLiteral("QMessageBox"));
  EXPECT_EQ(warning.text, QStringLiteral("程序已经运行"));
  EXPECT_EQ(warning.icon, QMessageBox::Warning);
  // The lock is tested before a main dialog is built, so a refused start never has one behind its
  // warning.
  EXPECT_FALSE(warning.mainDialogOpen);

  EXPECT_EQ(first.state(), QProcess::Running) << "the first instance is left alone";
  // The process is ended and waited for before the fixture removes the directory holding its lock.
  // If an assertion returns earlier, the QProcess destructor kills it.
  first.terminate();
  EXPECT_TRUE(first.waitForFinished(30000));
}

}  // namespace
