// The viewer's window under the offscreen platform against emulated cameras on loopback
// addresses of their own: the cameras list, connection, live frames in every mode, settings,
// saving, a drop and the reconnection, and closing during a capture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <thread>

#include "depth_readout.h"
#include "image_pane.h"
#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/emulator/replay_camera.h"
#include "pavex/recording/recorder.h"
#include "pavex/settings.hpp"
#include "point_cloud_view.h"
#include "settings_panel.h"
#include "viewer_test_support.h"
#include "viewer_window.h"

namespace {

using pavex::CaptureMode;
using pavex::emulator::CommandServer;
using pavex::protocol::CommandCode;
using pavex::viewer::DiscoveredCamera;
using pavex::viewer::FrameSource;
using pavex::viewer::PaneLayout;
using pavex::viewer::ViewerWindow;
using pavex::viewer::test_helpers::answerNextInputDialog;
using pavex::viewer::test_helpers::child;

// Bounds only keep a broken build from hanging; no test depends on how long anything takes.
constexpr int kPatienceMs = 60000;

pavex::emulator::CameraConfig smallCamera() {
  pavex::emulator::CameraConfig config;
  config.gray = {64, 40};
  config.rgb = {82, 51};
  return config;
}

// Lists what the test gives it; an address change moves the listed camera, or is refused.
class ListedCameras : public pavex::viewer::CameraDiscovery {
 public:
  explicit ListedCameras(std::vector<DiscoveredCamera> cameras) : cameras_(std::move(cameras)) {}
  std::vector<DiscoveredCamera> discover() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return cameras_;
  }
  std::string setAddress(const std::string& mac, const std::string& ip) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ip == kRefusedAddress) throw std::runtime_error("another camera answers at that address");
    for (DiscoveredCamera& camera : cameras_) {
      if (camera.mac != mac) continue;
      camera.ip = ip;
      camera.outsideSubnet = false;
      return ip;
    }
    throw std::runtime_error("no such camera");
  }
  static constexpr char kRefusedAddress[] = "192.168.1.66";

 private:
  std::mutex mutex_;
  std::vector<DiscoveredCamera> cameras_;
};

// Cameras on 127.<thirdOctet>.x; a test that stops and restarts its camera uses an octet of
// its own, so that no camera started meanwhile takes the address.
template <int thirdOctet>
class ViewerOnOctet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_) << "no free loopback address";
    window_.show();
  }
  // The worker disconnects on its own thread after the window closed; the process must not
  // end under it.
  void TearDown() override {
    window_.close();
    EXPECT_TRUE(FrameSource::waitForAllWorkers(std::chrono::milliseconds(kPatienceMs)));
  }

  const std::string& ip() const { return server_->ip(); }
  QString address() const { return QString::fromStdString(ip()); }
  QLabel& connection() { return *child<QLabel>(window_, "connectionLabel"); }
  QLabel& status() { return *child<QLabel>(window_, "statusLabel"); }

  static std::unique_ptr<ListedCameras> noCameras() {
    return std::make_unique<ListedCameras>(std::vector<DiscoveredCamera>{});
  }

  void connectLive() {
    child<QCheckBox>(window_, "liveBox")->setChecked(true);
    window_.connectToAddress(address());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.framesShown() > 0; }, kPatienceMs))
        << status().text().toStdString();
  }

  // Waits for a frame drawn after this call.
  bool waitForNextFrame() {
    const std::uint64_t shown = window_.framesShown();
    return QTest::qWaitFor([&] { return window_.framesShown() > shown; }, kPatienceMs);
  }

  pavex::emulator::CameraDevice device_{smallCamera()};
  std::unique_ptr<CommandServer> server_ = CommandServer::startOnFreeLoopback(device_, thirdOctet);
  ViewerWindow window_{
      noCameras(), nullptr, {std::chrono::milliseconds(10), std::chrono::milliseconds(200), 2.0}};
};
using ViewerTest = ViewerOnOctet<18>;
using RestartedViewerTest = ViewerOnOctet<118>;

TEST(CamerasList, ListsWhatDiscoveryFindsMarksOutsideTheSubnetAndConnectsTheSelected) {
  pavex::emulator::CameraDevice device(smallCamera());
  const auto server = CommandServer::startOnFreeLoopback(device, 18);
  ASSERT_TRUE(server);
  ViewerWindow window(std::make_unique<ListedCameras>(std::vector<DiscoveredCamera>{
      {"02:50:56:45:58:07", "192.168.9.40", "Pavex-D1", "eth1", true},
      {device.config().macAddress, server->ip(), "Pavex-D1", "lo", false}}));
  window.show();
  window.searchCameras();
  auto* table = child<QTableWidget>(window, "cameraTable");
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, kPatienceMs));
  const char* headers[] = {"MAC", "IP", "Type", "Interface", "Note"};
  for (int column = 0; column < 5; ++column) {
    EXPECT_EQ(table->horizontalHeaderItem(column)->text(), QLatin1String(headers[column]));
  }
  EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("02:50:56:45:58:07"));
  EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("eth1"));
  EXPECT_TRUE(table->item(0, 4)->text().contains(QStringLiteral("outside the subnet")));
  EXPECT_TRUE(table->item(1, 4)->text().isEmpty());

  // A camera outside the subnet is not connected to: it could not answer.
  auto* status = child<QLabel>(window, "statusLabel");
  table->selectRow(0);
  child<QPushButton>(window, "connectSelectedButton")->click();
  EXPECT_TRUE(status->text().contains(QStringLiteral("set its address first")))
      << status->text().toStdString();
  EXPECT_FALSE(window.frameSource()->isConnected());

  // Its address is set by MAC; a refusal is shown and the list keeps what it had.
  answerNextInputDialog(QString::fromLatin1(ListedCameras::kRefusedAddress));
  child<QPushButton>(window, "setAddressButton")->click();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return status->text().contains(QStringLiteral("another camera answers")); },
      kPatienceMs))
      << status->text().toStdString();
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("192.168.9.40"));
  table->selectRow(0);
  answerNextInputDialog(QStringLiteral("192.168.1.41"));
  child<QPushButton>(window, "setAddressButton")->click();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return table->item(0, 1)->text() == QLatin1String("192.168.1.41"); }, kPatienceMs))
      << status->text().toStdString();
  EXPECT_TRUE(table->item(0, 4)->text().isEmpty()) << "found again inside the subnet";

  table->selectRow(1);
  child<QPushButton>(window, "connectSelectedButton")->click();
  auto* connection = child<QLabel>(window, "connectionLabel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return connection->text() == QLatin1String("connected"); },
                              kPatienceMs))
      << connection->text().toStdString() << " / " << status->text().toStdString();
  EXPECT_TRUE(window.frameSource()->isConnected());
  EXPECT_EQ(server->requestsFor(CommandCode::kConnect).size(), 1u);
  window.close();
  EXPECT_TRUE(FrameSource::waitForAllWorkers(std::chrono::milliseconds(kPatienceMs)));
}

void sendMouse(QWidget& widget, QEvent::Type type, const QPoint& position, Qt::MouseButton button,
               Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, position, button, held, modifiers);
  QApplication::sendEvent(&widget, &event);
}

void drag(QWidget& widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
  const QPoint start(100, 100);
  sendMouse(widget, QEvent::MouseButtonPress, start, button, button, modifiers);
  sendMouse(widget, QEvent::MouseMove, start + QPoint(30, 20), Qt::NoButton, button, modifiers);
  sendMouse(widget, QEvent::MouseButtonRelease, start + QPoint(30, 20), button, Qt::NoButton,
            modifiers);
}

TEST(PointCloudPane, LeftDragTurnsOtherDragsMoveTheWheelComesCloser) {
  pavex::Frame frame;
  frame.depth = cv::Mat(40, 64, CV_32FC1, cv::Scalar(800));
  frame.setPoints(cv::Mat(40, 64, CV_32FC3, cv::Scalar(0, 0, 800)));
  frame.image = cv::Mat(40, 64, CV_8UC1, cv::Scalar(90));
  pavex::viewer::PointCloudView cloud;
  cloud.resize(400, 300);
  cloud.showFrame(frame);
  EXPECT_EQ(cloud.pointCount(), 40u * 64u);
  const pavex::viewer::OrbitView fitted = cloud.view();
  // Every point lies at one place, the target: drawn at the pane's centre in the image's gray.
  const QImage drawn = cloud.grab().toImage();
  EXPECT_EQ(drawn.pixel(200, 150), qRgb(90, 90, 90));
  EXPECT_EQ(drawn.pixel(10, 10), pavex::viewer::PointCloudView::kBackground);

  drag(cloud, Qt::LeftButton);
  EXPECT_NE(cloud.view().yawDegrees(), fitted.yawDegrees());
  EXPECT_EQ(cloud.view().target(), fitted.target());
  const struct {
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
  } moves[] = {{Qt::RightButton, {}}, {Qt::MiddleButton, {}}, {Qt::LeftButton, Qt::ShiftModifier}};
  for (const auto& move : moves) {
    const pavex::viewer::OrbitView before = cloud.view();
    drag(cloud, move.button, move.modifiers);
    EXPECT_NE(cloud.view().target(), before.target()) << move.button;
    EXPECT_EQ(cloud.view().yawDegrees(), before.yawDegrees()) << move.button;
  }
  // Moved away, the points are no longer drawn at the centre.
  EXPECT_EQ(cloud.grab().toImage().pixel(200, 150), pavex::viewer::PointCloudView::kBackground);
  const float distance = cloud.view().distance();
  QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&cloud, &wheel);
  EXPECT_LT(cloud.view().distance(), distance);
}

// A pane draws a large picture at its own size, and still answers in the picture's pixels.
TEST(ImagePane, ShowsALargePictureReducedAndPointsIntoItsOwnPixels) {
  pavex::viewer::ImagePane pane;
  pane.resize(200, 100);
  cv::Mat picture(500, 1000, CV_8UC1);
  for (int row = 0; row < picture.rows; ++row) picture.row(row).setTo(row / 5);
  pane.showPicture(picture, cv::INTER_AREA);
  EXPECT_EQ(pane.image().size(), QSize(200, 100));
  EXPECT_EQ(pane.pictureSize(), QSize(1000, 500));
  EXPECT_EQ(pane.image().pixelColor(0, 99).red(), 99) << "rows 495 to 499, averaged";
  const QRect drawn = pane.pictureRect();
  EXPECT_EQ(pane.pixelAt(drawn.topLeft()), QPoint(0, 0));
  EXPECT_EQ(pane.pixelAt(drawn.center()), QPoint(495, 245));
  EXPECT_EQ(pane.pixelAt(drawn.bottomRight()), QPoint(995, 495));
  EXPECT_FALSE(pane.pixelAt(drawn.bottomRight() + QPoint(1, 1)).has_value());

  const cv::Mat small(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));
  pane.showPicture(small, cv::INTER_AREA);
  EXPECT_EQ(pane.image().size(), QSize(40, 30)) << "never enlarged before drawing";
  EXPECT_EQ(pane.image().pixelColor(5, 5), QColor(3, 2, 1)) << "B, G, R";
  EXPECT_EQ(pane.pixelAt(pane.pictureRect().bottomRight()), QPoint(39, 29));
}

// Where `widget` lies inside `area`'s viewport once scrolled to as far as it goes (not
// ensureWidgetVisible, which is content with an editor's text cursor).
QRect shownIn(QScrollArea& area, QWidget& widget) {
  const QRect inside(widget.mapTo(area.widget(), QPoint(0, 0)), widget.size());
  area.ensureVisible(inside.center().x(), inside.center().y(), inside.width() / 2 + 1,
                     inside.height() / 2 + 1);
  return QRect(widget.mapTo(area.viewport(), QPoint(0, 0)), widget.size());
}

// On the smallest screen the viewer is meant for and on a common one, every setting's field
// and range can be read: as wide as it asks to be, and inside the panel once scrolled to,
// with no scrolling sideways.
TEST(SettingsPanelLayout, EveryFieldAndRangeIsWhollyShownOnSmallAndCommonScreens) {
  for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
    SCOPED_TRACE(screen.width());
    ViewerWindow window(std::make_unique<ListedCameras>(std::vector<DiscoveredCamera>{}));
    window.resize(screen);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // Nothing made the window wider or taller than the screen.
    EXPECT_EQ(window.size(), screen);
    auto* area = child<QScrollArea>(window, "settingsScroll");
    auto* panel = child<pavex::viewer::SettingsPanel>(window, "settingsPanel");
    ASSERT_TRUE(area->isVisible());
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << "no scrolling sideways";
    const QRect viewport = area->viewport()->rect();
    for (const pavex::SettingInfo& info : pavex::settings()) {
      const QString name = QString::fromStdString(info.name);
      SCOPED_TRACE(info.name);
      QWidget* editor = panel->editor(name);
      ASSERT_NE(editor, nullptr);
      EXPECT_GE(editor->width(), editor->sizeHint().width());
      const QRect shown = shownIn(*area, *editor);
      EXPECT_TRUE(viewport.contains(shown))
          << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
          << " in " << viewport.width() << "x" << viewport.height();
      auto* range = panel->findChild<QLabel*>(QStringLiteral("settingRange_") + name);
      if (range == nullptr) continue;  // the HDR list shows its form in the field
      EXPECT_GE(range->width(), range->sizeHint().width()) << range->text().toStdString();
      EXPECT_TRUE(viewport.contains(shownIn(*area, *range))) << range->text().toStdString();
      // Plain numbers.
      EXPECT_FALSE(range->text().contains(QLatin1Char('e'), Qt::CaseSensitive) &&
                   range->text().contains(QLatin1Char('+')))
          << range->text().toStdString();
    }
    const auto* exposure = panel->findChild<QLabel*>(QStringLiteral("settingRange_exposure"));
    ASSERT_NE(exposure, nullptr);
    EXPECT_TRUE(exposure->text().endsWith(QStringLiteral(" µs"))) << exposure->text().toStdString();
    window.close();
  }
}

TEST(PaneLayouts, TheLayoutChosenIsRememberedByTheNextWindow) {
  const struct {
    PaneLayout layout;
    Qt::Orientation outer;
    int cloudIndex;
  } cases[] = {{PaneLayout::kCloudBelow, Qt::Vertical, 1},
               {PaneLayout::kCloudBeside, Qt::Horizontal, 0}};
  for (const auto& c : cases) {
    {
      ViewerWindow chooser(std::make_unique<ListedCameras>(std::vector<DiscoveredCamera>{}));
      chooser.show();
      chooser.setPaneLayout(c.layout);
      chooser.close();
    }
    ViewerWindow next(std::make_unique<ListedCameras>(std::vector<DiscoveredCamera>{}));
    EXPECT_EQ(next.paneLayout(), c.layout);
    auto* panes = child<QSplitter>(next, "panes");
    ASSERT_NE(panes, nullptr);
    EXPECT_EQ(panes->orientation(), c.outer);
    EXPECT_EQ(panes->widget(c.cloudIndex), child<QWidget>(next, "cloudView"));
  }
}

TEST(RateLine, DroppedFramesShowBesideTheRateOnlyWhenSomeWereLost) {
  ViewerWindow window(std::make_unique<ListedCameras>(std::vector<DiscoveredCamera>{}));
  window.show();
  auto* dropped = child<QLabel>(window, "droppedLabel");
  EXPECT_FALSE(dropped->isVisible());
  window.setDropCount(12);
  EXPECT_TRUE(dropped->isVisible());
  EXPECT_EQ(dropped->text(), QStringLiteral("dropped 12"));
  window.setDropCount(0);
  EXPECT_FALSE(dropped->isVisible());
  window.close();
}

TEST_F(ViewerTest, InEitherLayoutTheImagePanesShowTheFrameAtTheirFullWidthOrHeight) {
  window_.resize(1366, 768);
  connectLive();
  auto* image = child<pavex::viewer::ImagePane>(window_, "imagePane");
  auto* depth = child<pavex::viewer::ImagePane>(window_, "depthPane");
  auto* cloud = child<QWidget>(window_, "cloudView");
  for (const PaneLayout layout : {PaneLayout::kCloudBeside, PaneLayout::kCloudBelow}) {
    SCOPED_TRACE(static_cast<int>(layout));
    window_.setPaneLayout(layout);
    ASSERT_TRUE(waitForNextFrame());
    ASSERT_TRUE(waitForNextFrame());  // drawn at the panes' new sizes
    for (pavex::viewer::ImagePane* pane : {image, depth}) {
      const QRect drawn = pane->pictureRect();
      EXPECT_TRUE(drawn.width() == pane->width() || drawn.height() == pane->height())
          << pane->objectName().toStdString() << " " << drawn.width() << "x" << drawn.height()
          << " in " << pane->width() << "x" << pane->height();
    }
    // The pane has the frame's proportions: the frame fills most of it, not a band across a
    // tall narrow column.
    const QRect drawn = image->pictureRect();
    EXPECT_GT(drawn.width() * drawn.height(), image->width() * image->height() * 8 / 10)
        << drawn.width() << "x" << drawn.height() << " in " << image->width() << "x"
        << image->height();
    // The cloud gets at least as much room as an image pane.
    EXPECT_GE(cloud->width() * cloud->height(), image->width() * image->height());
  }
}

TEST_F(ViewerTest, ConnectingToNobodyShowsTheError) {
  // No emulated camera serves here: they take addresses 127.0.x.y.
  window_.connectToAddress(QStringLiteral("127.255.255.254"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return status().text().contains(QStringLiteral("unreachable")); }, kPatienceMs))
      << status().text().toStdString();
  EXPECT_FALSE(window_.frameSource()->isConnected());
}

// A GUI thread that is busy for a while misses frames; the status line counts them, and the
// frame shown next is a new one, not one kept from before.
TEST_F(ViewerTest, FramesTheGuiWasTooBusyForAreCountedAsDropped) {
  connectLive();
  ASSERT_TRUE(waitForNextFrame());
  const std::uint64_t sequenceBefore = window_.frameOnShow().sequence;
  const std::uint64_t shownBefore = window_.framesShown();
  // The GUI thread is busy while the camera serves four more frames, however slow this machine
  // is: the worker holds at most one of them for the window, and the stream keeps only the newest
  // of the others.
  server_->clearRequests();
  ASSERT_TRUE(
      server_->waitForRequests(CommandCode::kGetFrame01, 4, std::chrono::milliseconds(kPatienceMs)))
      << "the camera was not asked for frames";
  // The first frame shown after the busy spell may be the one the worker held through it; the
  // second comes from the stream, past the skipped ones.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window_.framesShown() >= shownBefore + 2; }, kPatienceMs));
  // The status line shows the count a few times a second.
  auto* dropped = child<QLabel>(window_, "droppedLabel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return dropped->isVisible(); }, kPatienceMs));
  EXPECT_TRUE(dropped->text().startsWith(QStringLiteral("dropped ")));
  EXPECT_GT(dropped->text().mid(8).toULongLong(), 0u);
  // Fewer frames were shown than the camera numbered: the others were skipped.
  EXPECT_LT(window_.framesShown() - shownBefore, window_.frameOnShow().sequence - sequenceBefore);
}

TEST_F(ViewerTest, ALiveFrameInEveryModeReachesTheThreePanes) {
  struct Case {
    CaptureMode mode;
    cv::Size size;
    QImage::Format imageFormat;
  };
  const Case cases[] = {{CaptureMode::kGray, {64, 40}, QImage::Format_Grayscale8},
                        {CaptureMode::kHalfColour, {41, 25}, QImage::Format_BGR888},
                        {CaptureMode::kFullColour, {82, 51}, QImage::Format_BGR888}};
  connectLive();
  auto* mode = child<QComboBox>(window_, "modeBox");
  auto* image = child<pavex::viewer::ImagePane>(window_, "imagePane");
  auto* depth = child<pavex::viewer::ImagePane>(window_, "depthPane");
  auto* cloud = child<pavex::viewer::PointCloudView>(window_, "cloudView");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const int index = mode->findData(static_cast<int>(c.mode));
    ASSERT_GE(index, 0);
    mode->setCurrentIndex(index);
    emit mode->activated(index);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.frameOnShow().mode == c.mode; }, kPatienceMs));
    const pavex::Frame& frame = window_.frameOnShow();
    EXPECT_EQ(frame.depth.size(), c.size);
    EXPECT_EQ(image->pictureSize(), QSize(c.size.width, c.size.height));
    EXPECT_EQ(image->image().format(), c.imageFormat);
    // The colour map may add a scale bar, never take away from the depth.
    EXPECT_GE(depth->pictureSize().width(), c.size.width);
    EXPECT_EQ(depth->pictureSize().height(), c.size.height);
    // The cloud is rebuilt at most 30 times a second, so it may show this mode a moment later.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return cloud->pointCount() ==
                 static_cast<std::size_t>(cv::countNonZero(window_.frameOnShow().depth));
        },
        kPatienceMs));
    EXPECT_GT(cloud->pointCount(), 0u);
  }
  EXPECT_TRUE(
      child<QLabel>(window_, "rateLabel")->text().contains(QStringLiteral(" fps, capture ")));
}

// To the widget itself: QTest::mouseMove goes through the cursor, which the offscreen platform
// may deliver to another widget.
void movePointer(QWidget& widget, const QPoint& position) {
  QMouseEvent move(QEvent::MouseMove, position, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &move);
}

TEST_F(ViewerTest, TheDepthUnderThePointerIsShown) {
  connectLive();
  auto* depth = child<pavex::viewer::ImagePane>(window_, "depthPane");
  const QRect drawn = depth->pictureRect();
  ASSERT_FALSE(drawn.isEmpty());
  // The middle of the depth pixels; the scale bar lies to their right.
  const int depthColumns = window_.frameOnShow().depth.cols;
  const QPoint middle(
      drawn.left() + drawn.width() * depthColumns / 2 / depth->pictureSize().width(),
      drawn.center().y());
  movePointer(*depth, middle);
  const auto pixel = depth->pixelAt(middle);
  ASSERT_TRUE(pixel.has_value());
  EXPECT_LT(pixel->x(), depthColumns);
  const QString readout = child<QLabel>(window_, "depthReadout")->text();
  EXPECT_EQ(readout, pavex::viewer::describeDepthAt(window_.frameOnShow(), *pixel));
  EXPECT_TRUE(readout.contains(QStringLiteral(" mm, X "))) << readout.toStdString();
  // Over the scale bar there is no depth to tell.
  movePointer(*depth, QPoint(drawn.right() - 1, drawn.center().y()));
  EXPECT_TRUE(child<QLabel>(window_, "depthReadout")->text().isEmpty())
      << child<QLabel>(window_, "depthReadout")->text().toStdString();
}

float sentFloat(const pavex::emulator::ReceivedRequest& request) {
  float sent = 0;
  EXPECT_EQ(request.payloadBlocks.size(), 1u);
  if (request.payloadBlocks.size() == 1 && request.payloadBlocks[0].size() == sizeof sent) {
    std::memcpy(&sent, request.payloadBlocks[0].data(), sizeof sent);
  }
  return sent;
}

TEST_F(ViewerTest, ASettingIsAppliedAndReadBackAndARefusalIsShown) {
  connectLive();
  auto* panel = child<pavex::viewer::SettingsPanel>(window_, "settingsPanel");
  auto* exposure = qobject_cast<QDoubleSpinBox*>(panel->editor(QStringLiteral("exposure")));
  ASSERT_NE(exposure, nullptr);
  EXPECT_GT(exposure->maximum(), exposure->minimum());
  server_->clearRequests();
  QSignalSpy applied(&panel->model(), &pavex::viewer::SettingsModel::applied);
  const double wanted = exposure->minimum() + (exposure->maximum() - exposure->minimum()) / 4;
  exposure->setValue(wanted);
  ASSERT_TRUE(QTest::qWaitFor([&] { return applied.count() == 1; }, kPatienceMs));
  EXPECT_EQ(applied.at(0).at(0).toString(), QStringLiteral("exposure"));
  // What the camera answered to the read after the change, as the editor shows it.
  EXPECT_FLOAT_EQ(applied.at(0).at(1).toString().toFloat(), static_cast<float>(wanted));
  EXPECT_EQ(exposure->value(), applied.at(0).at(1).toString().toDouble());
  // The camera records a request once answered, possibly after the client went on.
  ASSERT_TRUE(server_->waitForRequests(CommandCode::kSetParamCameraExposure, 1,
                                       std::chrono::milliseconds(kPatienceMs)));
  const auto sets = server_->requestsFor(CommandCode::kSetParamCameraExposure);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_FLOAT_EQ(sentFloat(sets[0]), static_cast<float>(wanted));
  EXPECT_TRUE(panel->errorText(QStringLiteral("exposure")).isEmpty());

  pavex::emulator::Fault refuse;
  refuse.replyCode = 20000002;
  server_->injectFault(CommandCode::kSetParamCameraGain, refuse);
  auto* gain = qobject_cast<QDoubleSpinBox*>(panel->editor(QStringLiteral("gain")));
  ASSERT_NE(gain, nullptr);
  // The panel shows what the camera holds once it has read it.
  QSignalSpy read(&panel->model(), &pavex::viewer::SettingsModel::valueRead);
  panel->readAll();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::any_of(read.begin(), read.end(), [](const QList<QVariant>& arguments) {
          return arguments.at(0).toString() == QLatin1String("gain");
        });
      },
      kPatienceMs));
  const double before = gain->value();
  gain->setValue(gain->maximum());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->errorText(QStringLiteral("gain")).isEmpty(); },
                              kPatienceMs));
  EXPECT_TRUE(panel->errorText(QStringLiteral("gain")).contains(QStringLiteral("rejected")))
      << panel->errorText(QStringLiteral("gain")).toStdString();
  EXPECT_TRUE(panel->findChild<QLabel*>(QStringLiteral("settingError_gain"))->isVisible());
  // The editor shows what the camera still holds.
  EXPECT_EQ(gain->value(), before);

  // A later accepted change clears the error.
  server_->clearFaults();
  gain->setValue(gain->minimum());
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->errorText(QStringLiteral("gain")).isEmpty(); },
                              kPatienceMs));
  EXPECT_EQ(gain->value(), gain->minimum());
}

TEST_F(ViewerTest, SavesTheFrameOnShowAndReportsAFolderThatCannotBeMade) {
  connectLive();
  child<QCheckBox>(window_, "liveBox")->setChecked(false);
  QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  const QString folder = temporary.filePath(QStringLiteral("saved"));
  const QStringList written = window_.saveFrameTo(folder);
  const char* endings[] = {"_depth.tiff", "_image.png", "_depth_colour.png", "_points.ply",
                           "_points.pcd"};
  ASSERT_EQ(written.size(), 5);
  for (const char* ending : endings) {
    const auto found = std::find_if(written.begin(), written.end(), [&](const QString& path) {
      return path.endsWith(QLatin1String(ending));
    });
    ASSERT_NE(found, written.end()) << ending;
    EXPECT_GT(QFile(*found).size(), 0) << ending;
    EXPECT_TRUE(found->startsWith(folder));
  }

  // A plain file where the folder should go.
  const QString blocked = temporary.filePath(QStringLiteral("file"));
  QFile file(blocked);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_TRUE(window_.saveFrameTo(blocked + QStringLiteral("/inside")).isEmpty());
  EXPECT_TRUE(status().text().contains(blocked)) << status().text().toStdString();
}

TEST_F(ViewerTest, RecordsFramesThatTheReplayingCameraServes) {
  connectLive();
  QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  const QString folder = temporary.filePath(QStringLiteral("recording"));
  window_.startRecordingTo(folder);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return status().text().startsWith(QStringLiteral("recording to ")); }, kPatienceMs))
      << status().text().toStdString();
  EXPECT_TRUE(child<QPushButton>(window_, "recordButton")->isChecked());
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(waitForNextFrame());
  window_.stopRecording();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return status().text().startsWith(QStringLiteral("recorded ")); }, kPatienceMs))
      << status().text().toStdString();
  EXPECT_FALSE(child<QPushButton>(window_, "recordButton")->isChecked());
  EXPECT_NO_THROW(pavex::recording::checkRecording(folder.toStdString()));

  // A second viewer shows what the replaying camera serves from the folder.
  pavex::emulator::ReplayCamera replay(folder.toStdString());
  const auto replaying = CommandServer::startOnFreeLoopback(replay.device(), 18);
  ASSERT_TRUE(replaying);
  replay.serveOn(*replaying);
  {
    ViewerWindow second(noCameras());
    second.show();
    child<QCheckBox>(second, "liveBox")->setChecked(true);
    second.connectToAddress(QString::fromStdString(replaying->ip()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.framesShown() > 0; }, kPatienceMs))
        << child<QLabel>(second, "statusLabel")->text().toStdString();
    EXPECT_EQ(second.frameOnShow().depth.size(), cv::Size(64, 40));
    EXPECT_GT(cv::countNonZero(second.frameOnShow().depth), 0);
    const pavex::viewer::WorkerStatus worker = second.frameSource()->status();
    second.close();
    // It disconnects from the replaying camera before that goes.
    EXPECT_TRUE(worker.waitFinished(std::chrono::milliseconds(kPatienceMs)));
  }
}

TEST_F(RestartedViewerTest, ADroppedCameraShowsLostAndLiveViewResumesAfterTheReconnection) {
  connectLive();
  // Every state the label was given: "reconnecting" may follow "lost" before the test looks.
  QSignalSpy states(window_.frameSource(), &FrameSource::connectionStateChanged);
  server_->stop();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::any_of(states.begin(), states.end(), [](const QList<QVariant>& arguments) {
          return arguments.at(0).toString() == QLatin1String("lost");
        });
      },
      kPatienceMs))
      << connection().text().toStdString();
  EXPECT_TRUE(connection().text() == QLatin1String("lost") ||
              connection().text() == QLatin1String("reconnecting"))
      << connection().text().toStdString();
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(QTest::qWaitFor([&] { return connection().text() == QLatin1String("reconnected"); },
                              kPatienceMs))
      << connection().text().toStdString();
  EXPECT_TRUE(waitForNextFrame());
  // The same session: reconnecting is the SDK's, the viewer did not open a second camera.
  EXPECT_TRUE(window_.frameSource()->isConnected());
}

// Holds every frame request until released, so that a capture is certainly in progress.
struct CaptureGate {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool released = false;
};

TEST_F(ViewerTest, ClosingDuringACaptureReturnsAndTheWorkerStopsOnceTheCaptureEnds) {
  auto gate = std::make_shared<CaptureGate>();
  server_->setHandler(CommandCode::kGetFrame01, [gate](pavex::emulator::RequestSession&) {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ++gate->entered;
    gate->changed.notify_all();
    // Returning without a reply closes the connection: the client's capture fails.
    gate->changed.wait(lock, [&] { return gate->released; });
  });
  child<QCheckBox>(window_, "liveBox")->setChecked(true);
  window_.connectToAddress(address());
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                       [&] { return gate->entered == 1; }));
  }
  const pavex::viewer::WorkerStatus worker = window_.frameSource()->status();
  window_.close();
  // close() returned while the camera still holds the capture: it did not wait for it.
  EXPECT_FALSE(worker.finished());
  EXPECT_EQ(window_.frameSource(), nullptr);
  {
    std::lock_guard<std::mutex> hold(gate->mutex);
    gate->released = true;
  }
  gate->changed.notify_all();
  EXPECT_TRUE(worker.waitFinished(std::chrono::milliseconds(kPatienceMs)));
  std::lock_guard<std::mutex> hold(gate->mutex);
  EXPECT_EQ(gate->entered, 1) << "no capture after the window closed";
  // The worker disconnected on its way out.
  EXPECT_TRUE(server_->waitForRequests(CommandCode::kDisconnect, 1,
                                       std::chrono::milliseconds(kPatienceMs)));
}

}  // namespace
