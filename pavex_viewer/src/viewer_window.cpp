#include "viewer_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <opencv2/imgproc.hpp>

#include "depth_readout.h"
#include "image_pane.h"
#include "pavex/imaging/frame_files.h"
#include "point_cloud_view.h"
#include "settings_panel.h"

namespace pavex::viewer {
namespace {

enum CameraColumn { kMacColumn, kIpColumn, kTypeColumn, kInterfaceColumn, kNoteColumn, kColumns };

constexpr char kIpToolProgram[] = "ipwright_network_gui";
constexpr qint64 kRateLabelIntervalMs = 250;

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

ViewerWindow::ViewerWindow(std::unique_ptr<CameraDiscovery> discovery, QWidget* parent,
                           pavex::ReconnectPolicy policy)
    : QMainWindow(parent),
      discovery_(std::move(discovery)),
      search_(this,
              [this](SearchResult result) {
                searchButton_->setEnabled(true);
                if (result.error.empty()) {
                  showCameras(result.cameras);
                } else {
                  showStatus(QString::fromStdString(result.error), true);
                }
              }),
      addressChange_(this,
                     [this](AddressResult result) {
                       setAddressButton_->setEnabled(true);
                       showStatus(QString::fromStdString(result.text), !result.changed);
                       if (result.changed) searchCameras();
                     }),
      source_(std::make_unique<FrameSource>(nullptr, policy)) {
  qRegisterMetaType<std::optional<QPoint>>();
  setObjectName(QStringLiteral("pavexViewer"));
  setWindowTitle(QStringLiteral("Pavex viewer"));

  imagePane_ = new ImagePane;
  imagePane_->setObjectName(QStringLiteral("imagePane"));
  depthPane_ = new ImagePane;
  depthPane_->setObjectName(QStringLiteral("depthPane"));
  cloudView_ = new PointCloudView;
  cloudView_->setObjectName(QStringLiteral("cloudView"));
  depthReadout_ = new QLabel;
  depthReadout_->setObjectName(QStringLiteral("depthReadout"));
  auto* depthColumn = new QWidget;
  auto* depthLayout = new QVBoxLayout(depthColumn);
  depthLayout->setContentsMargins(0, 0, 0, 0);
  depthLayout->addWidget(depthPane_, 1);
  depthLayout->addWidget(depthReadout_);
  auto* panes = new QSplitter(Qt::Horizontal);
  panes->addWidget(imagePane_);
  panes->addWidget(depthColumn);
  panes->addWidget(cloudView_);
  for (int pane = 0; pane < panes->count(); ++pane) panes->setStretchFactor(pane, 1);
  panes->setChildrenCollapsible(false);

  auto* centre = new QWidget;
  auto* centreLayout = new QVBoxLayout(centre);
  centreLayout->addWidget(buildViewControls());
  centreLayout->addWidget(panes, 1);
  statusLabel_ = new QLabel;
  statusLabel_->setObjectName(QStringLiteral("statusLabel"));
  statusLabel_->setWordWrap(true);
  centreLayout->addWidget(statusLabel_);

  settingsPanel_ = new SettingsPanel(*source_);
  settingsPanel_->setObjectName(QStringLiteral("settingsPanel"));
  auto* settingsScroll = new QScrollArea;
  settingsScroll->setWidget(settingsPanel_);
  settingsScroll->setWidgetResizable(true);
  settingsScroll->setMinimumWidth(300);

  auto* main = new QSplitter(Qt::Horizontal);
  main->addWidget(buildCamerasPanel());
  main->addWidget(centre);
  main->addWidget(settingsScroll);
  main->setStretchFactor(0, 0);
  main->setStretchFactor(1, 1);
  main->setStretchFactor(2, 0);
  setCentralWidget(main);

  connect(source_.get(), &FrameSource::frameArrived, this, &ViewerWindow::showFrame);
  connect(source_.get(), &FrameSource::connected, this, &ViewerWindow::onConnected);
  connect(source_.get(), &FrameSource::connectFailed, this,
          [this](const QString& message) { showStatus(message, true); });
  connect(source_.get(), &FrameSource::captureFailed, this,
          [this](const QString& message) { showStatus(message, true); });
  connect(source_.get(), &FrameSource::recordingStarted, this, [this](const QString& folder) {
    const QSignalBlocker quiet(recordButton_);
    recordButton_->setChecked(true);
    showStatus(QStringLiteral("recording to %1").arg(folder), false);
  });
  connect(source_.get(), &FrameSource::recordingStopped, this,
          [this](const QString& folder, qulonglong frames, const QString& error) {
            const QSignalBlocker quiet(recordButton_);
            recordButton_->setChecked(false);
            if (!error.isEmpty()) {
              showStatus(QStringLiteral("recording to %1 failed: %2").arg(folder, error), true);
            } else {
              showStatus(QStringLiteral("recorded %1 frames in %2").arg(frames).arg(folder), false);
            }
          });
  connect(source_.get(), &FrameSource::connectionStateChanged, this,
          &ViewerWindow::onConnectionState);
  connect(source_.get(), &FrameSource::disconnected, this,
          [this] { onConnectionState(QStringLiteral("not connected")); });
  connect(imagePane_, &ImagePane::hovered, this, &ViewerWindow::onHover);
  connect(depthPane_, &ImagePane::hovered, this, &ViewerWindow::onHover);
  onConnectionState(QStringLiteral("not connected"));
  resize(1600, 800);
}

ViewerWindow::~ViewerWindow() { stopBackgroundWork(); }

QWidget* ViewerWindow::buildCamerasPanel() {
  auto* box = new QGroupBox(QStringLiteral("Cameras"));
  auto* layout = new QVBoxLayout(box);
  cameraTable_ = new QTableWidget(0, kColumns);
  cameraTable_->setObjectName(QStringLiteral("cameraTable"));
  cameraTable_->setHorizontalHeaderLabels({QStringLiteral("MAC"), QStringLiteral("IP"),
                                           QStringLiteral("Type"), QStringLiteral("Interface"),
                                           QStringLiteral("Note")});
  cameraTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  cameraTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  cameraTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cameraTable_->verticalHeader()->setVisible(false);
  cameraTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(cameraTable_, 1);

  auto* buttons = new QHBoxLayout;
  searchButton_ = new QPushButton(QStringLiteral("Search"));
  searchButton_->setObjectName(QStringLiteral("searchButton"));
  connectSelectedButton_ = new QPushButton(QStringLiteral("Connect"));
  connectSelectedButton_->setObjectName(QStringLiteral("connectSelectedButton"));
  setAddressButton_ = new QPushButton(QStringLiteral("Set address…"));
  setAddressButton_->setObjectName(QStringLiteral("setAddressButton"));
  setAddressButton_->setToolTip(
      QStringLiteral("Gives the selected camera a static address, found by its MAC"));
  ipToolButton_ = new QPushButton(QStringLiteral("IP tool"));
  ipToolButton_->setObjectName(QStringLiteral("ipToolButton"));
  for (QPushButton* button :
       {searchButton_, connectSelectedButton_, setAddressButton_, ipToolButton_}) {
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);

  auto* direct = new QHBoxLayout;
  addressEdit_ = new QLineEdit;
  addressEdit_->setObjectName(QStringLiteral("addressEdit"));
  addressEdit_->setPlaceholderText(QStringLiteral("camera or emulator address"));
  connectAddressButton_ = new QPushButton(QStringLiteral("Connect to address"));
  connectAddressButton_->setObjectName(QStringLiteral("connectAddressButton"));
  direct->addWidget(addressEdit_, 1);
  direct->addWidget(connectAddressButton_);
  layout->addLayout(direct);

  connect(searchButton_, &QPushButton::clicked, this, &ViewerWindow::searchCameras);
  connect(connectSelectedButton_, &QPushButton::clicked, this, &ViewerWindow::connectSelected);
  connect(cameraTable_, &QTableWidget::cellDoubleClicked, this, &ViewerWindow::connectSelected);
  connect(setAddressButton_, &QPushButton::clicked, this, &ViewerWindow::setSelectedAddress);
  connect(ipToolButton_, &QPushButton::clicked, this, &ViewerWindow::openIpTool);
  connect(connectAddressButton_, &QPushButton::clicked, this,
          [this] { connectToAddress(addressEdit_->text().trimmed()); });
  connect(addressEdit_, &QLineEdit::returnPressed, connectAddressButton_, &QPushButton::click);
  box->setMinimumWidth(340);
  return box;
}

QWidget* ViewerWindow::buildViewControls() {
  auto* bar = new QWidget;
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  modeBox_ = new QComboBox;
  modeBox_->setObjectName(QStringLiteral("modeBox"));
  modeBox_->addItem(QStringLiteral("0: brightness"), static_cast<int>(pavex::CaptureMode::kGray));
  modeBox_->addItem(QStringLiteral("1: colour, half size"),
                    static_cast<int>(pavex::CaptureMode::kHalfColour));
  modeBox_->addItem(QStringLiteral("2: colour, full size"),
                    static_cast<int>(pavex::CaptureMode::kFullColour));
  liveBox_ = new QCheckBox(QStringLiteral("Live"));
  liveBox_->setObjectName(QStringLiteral("liveBox"));
  colouringBox_ = new QComboBox;
  colouringBox_->setObjectName(QStringLiteral("colouringBox"));
  colouringBox_->addItem(QStringLiteral("points coloured by image"));
  colouringBox_->addItem(QStringLiteral("points coloured by depth"));
  saveButton_ = new QPushButton(QStringLiteral("Save frame…"));
  saveButton_->setObjectName(QStringLiteral("saveButton"));
  recordButton_ = new QPushButton(QStringLiteral("Record…"));
  recordButton_->setObjectName(QStringLiteral("recordButton"));
  recordButton_->setCheckable(true);
  recordButton_->setToolTip(
      QStringLiteral("Records frames to a folder that pavex_emulator camera --replay serves"));
  connectionLabel_ = new QLabel;
  connectionLabel_->setObjectName(QStringLiteral("connectionLabel"));
  rateLabel_ = new QLabel;
  rateLabel_->setObjectName(QStringLiteral("rateLabel"));
  // Room for the longest figures from the start: a label that grows with its text would move
  // the panes at every frame.
  rateLabel_->setMinimumWidth(rateLabel_->fontMetrics().horizontalAdvance(
      QStringLiteral("000.0 fps, capture 0000 ms, 0000x0000")));
  layout->addWidget(new QLabel(QStringLiteral("Mode")));
  layout->addWidget(modeBox_);
  layout->addWidget(liveBox_);
  layout->addWidget(colouringBox_);
  layout->addWidget(saveButton_);
  layout->addWidget(recordButton_);
  layout->addStretch(1);
  layout->addWidget(rateLabel_);
  layout->addWidget(connectionLabel_);

  connect(modeBox_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    if (!source_) return;
    source_->setCaptureMode(static_cast<pavex::CaptureMode>(modeBox_->itemData(index).toInt()));
  });
  connect(liveBox_, &QCheckBox::toggled, this, [this](bool live) {
    if (source_) source_->setLive(live);
  });
  connect(colouringBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) {
            cloudView_->setColouring(index == 0 ? CloudColouring::kImage : CloudColouring::kDepth);
          });
  connect(saveButton_, &QPushButton::clicked, this, &ViewerWindow::saveFrame);
  connect(recordButton_, &QPushButton::toggled, this, &ViewerWindow::toggleRecording);
  return bar;
}

void ViewerWindow::searchCameras() {
  if (search_.isRunning() || !source_) return;
  searchButton_->setEnabled(false);
  showStatus(QStringLiteral("searching…"), false);
  CameraDiscovery* discovery = discovery_.get();
  search_.start([discovery] {
    SearchResult result;
    try {
      result.cameras = discovery->discover();
    } catch (const std::exception& error) {
      result.error = error.what();
    }
    return result;
  });
}

void ViewerWindow::showCameras(const std::vector<DiscoveredCamera>& cameras) {
  cameraTable_->setRowCount(static_cast<int>(cameras.size()));
  for (int row = 0; row < static_cast<int>(cameras.size()); ++row) {
    const DiscoveredCamera& camera = cameras[static_cast<std::size_t>(row)];
    const QString note = camera.outsideSubnet ? QStringLiteral("outside the subnet") : QString();
    const QString cells[kColumns] = {text(camera.mac), text(camera.ip), text(camera.type),
                                     text(camera.interfaceName), note};
    for (int column = 0; column < kColumns; ++column) {
      auto* item = new QTableWidgetItem(cells[column]);
      if (camera.outsideSubnet) item->setForeground(QColor(190, 60, 30));
      cameraTable_->setItem(row, column, item);
    }
  }
  showStatus(QStringLiteral("%1 camera(s) found").arg(cameras.size()), false);
}

QString ViewerWindow::selectedColumn(int column) const {
  const int row = cameraTable_->currentRow();
  if (row < 0 || cameraTable_->item(row, column) == nullptr) return {};
  return cameraTable_->item(row, column)->text();
}

void ViewerWindow::connectSelected() {
  const QString ip = selectedColumn(kIpColumn);
  if (ip.isEmpty()) {
    showStatus(QStringLiteral("select a camera first"), true);
    return;
  }
  if (!selectedColumn(kNoteColumn).isEmpty()) {
    showStatus(
        QStringLiteral("%1 is outside this computer's subnet: set its address first").arg(ip),
        true);
    return;
  }
  connectToAddress(ip);
}

void ViewerWindow::connectToAddress(const QString& ip) {
  if (!source_) return;  // closed
  if (ip.isEmpty()) {
    showStatus(QStringLiteral("give the camera's address"), true);
    return;
  }
  showStatus(QStringLiteral("connecting to %1…").arg(ip), false);
  source_->connectTo(ip, static_cast<pavex::CaptureMode>(modeBox_->currentData().toInt()));
  source_->setLive(liveBox_->isChecked());
}

void ViewerWindow::setLive(bool live) { liveBox_->setChecked(live); }

void ViewerWindow::setSelectedAddress() {
  const QString mac = selectedColumn(kMacColumn);
  if (mac.isEmpty() || addressChange_.isRunning() || !source_) {
    if (mac.isEmpty()) showStatus(QStringLiteral("select a camera first"), true);
    return;
  }
  bool accepted = false;
  const QString ip = QInputDialog::getText(this, QStringLiteral("Set address"),
                                           QStringLiteral("New static address of %1:").arg(mac),
                                           QLineEdit::Normal, selectedColumn(kIpColumn), &accepted);
  if (!accepted || ip.trimmed().isEmpty()) return;
  setAddressButton_->setEnabled(false);
  CameraDiscovery* discovery = discovery_.get();
  addressChange_.start(
      [discovery, mac = mac.toStdString(), ip = ip.trimmed().toStdString()]() -> AddressResult {
        try {
          return {"address set: " + mac + " is at " + discovery->setAddress(mac, ip), true};
        } catch (const std::exception& error) {
          return {error.what(), false};
        }
      });
}

void ViewerWindow::openIpTool() {
  // Beside the viewer when installed together, else wherever PATH finds it.
  const QString beside =
      QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kIpToolProgram);
  const QString program = QFileInfo(beside).isExecutable()
                              ? beside
                              : QStandardPaths::findExecutable(QLatin1String(kIpToolProgram));
  if (program.isEmpty() || !QProcess::startDetached(program, {})) {
    showStatus(QStringLiteral("the IP tool (%1) could not be started").arg(kIpToolProgram), true);
  }
}

void ViewerWindow::onConnected(const QString& ip, const QString& product) {
  showStatus(QStringLiteral("connected to %1 (%2)").arg(ip, product), false);
  settingsPanel_->readAll();
}

void ViewerWindow::onConnectionState(const QString& state) {
  connectionLabel_->setText(state);
  const bool bad = state == QLatin1String("lost") || state == QLatin1String("reconnecting");
  connectionLabel_->setStyleSheet(bad ? QStringLiteral("color: #c0392b; font-weight: bold")
                                      : QString());
  if (state == QLatin1String("reconnected")) settingsPanel_->readAll();
}

void ViewerWindow::showFrame() {
  if (!source_) return;
  const LiveFrame live = source_->latestFrame();
  if (live.number == 0) return;
  frameOnShow_ = live.frame;
  imagePane_->showPicture(live.frame.image, cv::INTER_LINEAR);
  // Reduced before it is coloured, and by picking pixels: a mean of a near and a far depth
  // would be a depth that is nowhere.
  depthPane_->showPicture(live.frame.depth, cv::INTER_NEAREST, pavex::imaging::colourMappedDepth,
                          pavex::imaging::scaleBarColumns());
  cloudView_->showFrame(live.frame);
  const int modeIndex = modeBox_->findData(static_cast<int>(live.frame.mode));
  if (modeIndex >= 0) modeBox_->setCurrentIndex(modeIndex);
  // A few times a second: figures changing with every frame cannot be read.
  if (!sinceRateShown_.isValid() || sinceRateShown_.elapsed() >= kRateLabelIntervalMs) {
    sinceRateShown_.start();
    rateLabel_->setText(QStringLiteral("%1 fps, capture %2 ms, %3x%4")
                            .arg(live.framesPerSecond, 0, 'f', 1)
                            .arg(live.captureMs, 0, 'f', 0)
                            .arg(live.frame.depth.cols)
                            .arg(live.frame.depth.rows));
  }
  ++framesShown_;
}

void ViewerWindow::onHover(std::optional<QPoint> pixel) {
  depthReadout_->setText(pixel ? describeDepthAt(frameOnShow_, *pixel) : QString());
}

QStringList ViewerWindow::saveFrameTo(const QString& folder) {
  if (frameOnShow_.depth.empty()) {
    showStatus(QStringLiteral("no frame to save"), true);
    return {};
  }
  pavex::imaging::FrameFormats formats;
  formats.pcd = true;
  const QString stem = QStringLiteral("frame_%1")
                           .arg(QString::fromStdString(frameOnShow_.timestamp)
                                    .remove(QRegularExpression(QStringLiteral("[^0-9A-Za-z_-]"))));
  try {
    QStringList written;
    for (const pavex::imaging::WrittenFile& file : pavex::imaging::writeFrameFiles(
             {frameOnShow_.depth, frameOnShow_.image, frameOnShow_.points()}, folder.toStdString(),
             stem.toStdString(), formats)) {
      written << QString::fromStdString(file.path.string());
    }
    showStatus(QStringLiteral("saved %1 files in %2").arg(written.size()).arg(folder), false);
    return written;
  } catch (const std::exception& error) {
    showStatus(QString::fromStdString(error.what()), true);
    return {};
  }
}

void ViewerWindow::saveFrame() {
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Save frame to"));
  if (!folder.isEmpty()) saveFrameTo(folder);
}

void ViewerWindow::startRecordingTo(const QString& folder) {
  if (source_) source_->startRecording(folder);
}

void ViewerWindow::stopRecording() {
  if (source_) source_->stopRecording();
}

void ViewerWindow::toggleRecording(bool on) {
  if (!on) {
    stopRecording();
    return;
  }
  const QString parent =
      QFileDialog::getExistingDirectory(this, QStringLiteral("Record into a new folder in"));
  if (parent.isEmpty()) {
    const QSignalBlocker quiet(recordButton_);
    recordButton_->setChecked(false);
    return;
  }
  const QString name = QStringLiteral("recording_") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
  startRecordingTo(QDir(parent).filePath(name));
}

void ViewerWindow::showStatus(const QString& message, bool error) {
  statusLabel_->setText(message);
  statusLabel_->setStyleSheet(error ? QStringLiteral("color: #c0392b") : QString());
}

void ViewerWindow::stopBackgroundWork() {
  // The worker finishes a capture in progress on its own; nothing here waits for the camera.
  if (source_) {
    source_->disconnect(this);
    source_.reset();
  }
  settingsPanel_->detachSource();
  discovery_->cancel();
  search_.wait();
  addressChange_.wait();
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  stopBackgroundWork();
  QMainWindow::closeEvent(event);
}

}  // namespace pavex::viewer
