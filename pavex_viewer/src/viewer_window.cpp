/*
 * Puts the camera list, settings, image, depth and cloud panes into one window and carries signals
 * between them and the frame source. A search fills the table, a row or typed address starts a
 * connection, and each arriving frame is fetched from the source, kept in frameOnShow_ and handed
 * to the panes; hovering and saving then work on that same kept frame. Searches and address
 * changes run as background jobs whose callbacks report in the status line. Closing resets
 * source_, and the methods that need it test for null, so stopBackgroundWork has to come before
 * the window's members go.
 */
#include "viewer_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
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
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "depth_readout.h"
#include "image_pane.h"
#include "pavex/imaging/frame_files.h"
#include "point_cloud_view.h"
#include "settings_panel.h"
#include "viewer_log.h"

namespace pavex::viewer {
namespace {

// The order must match the header labels in buildCamerasPanel and the cells in showCameras; the
// last entry is the number of columns.
enum CameraColumn { kMacColumn, kIpColumn, kTypeColumn, kInterfaceColumn, kNoteColumn, kColumns };

constexpr char kIpToolProgram[] = "ipwright_network_gui";
constexpr qint64 kRateLabelIntervalMs = 250;

// What the window remembers between runs.
const QString kLayoutKey = QStringLiteral("panes/layout");
const QString kSidesKey = QStringLiteral("window/sides");
// Each name serves twice: as the value stored in the settings and as the ending of the menu
// action's object name, which setPaneLayout looks for.
constexpr char kCloudBesideName[] = "cloud-beside";
constexpr char kCloudBelowName[] = "cloud-below";
// The proportions the panes are sized for until a frame tells the camera's: 1920 x 1200.
constexpr double kUsualAspect = 1.6;
// Neither the cloud nor the image panes take less than this share of the room.
constexpr double kLeastShare = 0.35;

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// The two background jobs get their callbacks before the widgets those use exist. That holds
// because a job is started only by searchCameras or setSelectedAddress, never during construction.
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
  // Lets Qt carry the optional pixel of the hovered signal in a queued connection or a QVariant.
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
  depthColumn_ = new QWidget;
  auto* depthLayout = new QVBoxLayout(depthColumn_);
  depthLayout->setContentsMargins(0, 0, 0, 0);
  depthLayout->addWidget(depthPane_, 1);
  depthLayout->addWidget(depthReadout_);
  panesHolder_ = new QWidget;
  auto* holderLayout = new QVBoxLayout(panesHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  // Resizes of the holder then reach eventFilter, which shares the room out again; until
  // arrangePanes has run, balancePanes finds no splitter and returns.
  panesHolder_->installEventFilter(this);

  auto* centre = new QWidget;
  auto* centreLayout = new QVBoxLayout(centre);
  // Has to run before the status line is put together, since it also creates the rate, dropped and
  // connection labels added there.
  centreLayout->addWidget(buildViewControls());
  centreLayout->addWidget(panesHolder_, 1);
  statusLabel_ = new QLabel;
  statusLabel_->setObjectName(QStringLiteral("statusLabel"));
  statusLabel_->setWordWrap(true);
  // The figures share the status line, so that the controls above fit a small screen.
  auto* statusLine = new QHBoxLayout;
  statusLine->addWidget(statusLabel_, 1);
  statusLine->addWidget(rateLabel_);
  statusLine->addWidget(droppedLabel_);
  statusLine->addWidget(connectionLabel_);
  centreLayout->addLayout(statusLine);

  // Takes a reference to the frame source, so the source must exist by now; stopBackgroundWork
  // detaches the panel when the source goes.
  settingsPanel_ = new SettingsPanel(*source_);
  settingsPanel_->setObjectName(QStringLiteral("settingsPanel"));
  settingsScroll_ = new QScrollArea;
  settingsScroll_->setObjectName(QStringLiteral("settingsScroll"));
  settingsScroll_->setWidget(settingsPanel_);
  settingsScroll_->setWidgetResizable(true);
  // As wide as the fields and their ranges need: the panel scrolls down, never cuts them off.
  settingsScroll_->setMinimumWidth(settingsPanel_->sizeHint().width() +
                                   settingsScroll_->verticalScrollBar()->sizeHint().width() +
                                   2 * settingsScroll_->frameWidth());

  // The cameras and the settings share one column, so that the panes get the window's width.
  auto* side = new QSplitter(Qt::Vertical);
  side->setObjectName(QStringLiteral("sideColumn"));
  side->addWidget(buildCamerasPanel());
  side->addWidget(settingsScroll_);
  side->setStretchFactor(0, 0);
  side->setStretchFactor(1, 1);
  side->setChildrenCollapsible(false);

  sides_ = new QSplitter(Qt::Horizontal);
  sides_->setObjectName(QStringLiteral("sides"));
  sides_->addWidget(side);
  sides_->addWidget(centre);
  sides_->setStretchFactor(0, 0);
  sides_->setStretchFactor(1, 1);
  sides_->setChildrenCollapsible(false);
  setCentralWidget(sides_);

  const QSettings remembered{QLatin1String(kSettingsOrganisation),
                             QLatin1String(kSettingsApplication)};
  // Read before buildMenus, which ticks the action of the current layout. A missing or unknown
  // value gives the layout with the cloud beside the images.
  paneLayout_ = remembered.value(kLayoutKey).toString() == QLatin1String(kCloudBelowName)
                    ? PaneLayout::kCloudBelow
                    : PaneLayout::kCloudBeside;
  // On the first run the stored state is empty; restoreState then refuses it and the splitter
  // keeps its own sizes.
  sides_->restoreState(remembered.value(kSidesKey).toByteArray());
  buildMenus();
  arrangePanes();

  connect(source_.get(), &FrameSource::frameArrived, this, &ViewerWindow::showFrame);
  connect(source_.get(), &FrameSource::connected, this, &ViewerWindow::onConnected);
  connect(source_.get(), &FrameSource::connectFailed, this,
          [this](const QString& message) { showStatus(message, true); });
  connect(source_.get(), &FrameSource::captureFailed, this,
          [this](const QString& message) { showStatus(message, true); });
  connect(source_.get(), &FrameSource::recordingStarted, this, [this](const QString& folder) {
    // The button follows the source here. Without the blocker, checking it would emit toggled, and
    // toggleRecording would ask for a folder although a recording already runs.
    const QSignalBlocker quiet(recordButton_);
    recordButton_->setChecked(true);
    showStatus(QStringLiteral("recording to %1").arg(folder), false);
  });
  connect(source_.get(), &FrameSource::recordingStopped, this,
          [this](const QString& folder, qulonglong frames, const QString& error) {
            // A recording can also end by itself, for example with an error; unchecking without
            // the blocker would send a second stop request.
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
  // Sets the label's first text; from here on it changes with the source's signals.
  onConnectionState(QStringLiteral("not connected"));
  resize(1600, 800);
}

void ViewerWindow::buildMenus() {
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  layoutActions_ = new QActionGroup(this);
  // A choice in the menu, its object name and its layout stand in one row, so that a further
  // layout needs one more line here besides its handling in the other methods.
  const struct {
    PaneLayout layout;
    const char* text;
    const char* name;
  } layouts[] = {
      {PaneLayout::kCloudBeside, "Cloud large, image and depth beside it", kCloudBesideName},
      {PaneLayout::kCloudBelow, "Image and depth above the cloud", kCloudBelowName}};
  for (const auto& choice : layouts) {
    QAction* action = view->addAction(QLatin1String(choice.text));
    action->setObjectName(QStringLiteral("layout_") + QLatin1String(choice.name));
    action->setCheckable(true);
    action->setChecked(choice.layout == paneLayout_);
    action->setActionGroup(layoutActions_);
    // Connected to triggered, not toggled: setPaneLayout ticks the actions with setChecked, which
    // emits only toggled and so does not call back into it.
    connect(action, &QAction::triggered, this,
            [this, layout = choice.layout] { setPaneLayout(layout); });
  }

  QMenu* log = menuBar()->addMenu(QStringLiteral("&Log"));
  QMenu* levels = log->addMenu(QStringLiteral("Camera library's log level"));
  logLevelActions_ = new QActionGroup(this);
  for (const QString& name : logLevelNames()) {
    // Dereferenced without a test, because parseLogLevel searches the same table that
    // logLevelNames lists.
    const pavex::LogLevel level = *parseLogLevel(name);
    QAction* action = levels->addAction(name);
    action->setObjectName(QStringLiteral("logLevel_") + name);
    action->setCheckable(true);
    action->setChecked(level == currentLogLevel());
    action->setActionGroup(logLevelActions_);
    connect(action, &QAction::triggered, this,
            [this, level] { chooseLogLevel(static_cast<int>(level)); });
  }
  QAction* folder = log->addAction(QStringLiteral("Open the log folder (%1)").arg(logFolder()));
  connect(folder, &QAction::triggered, this, [this] {
    // The folder is made first, since it may be missing when the log could not be started; the
    // opening is tried only if that worked.
    if (!QDir().mkpath(logFolder()) ||
        !QDesktopServices::openUrl(QUrl::fromLocalFile(logFolder()))) {
      showStatus(QStringLiteral("cannot open %1").arg(logFolder()), true);
    }
  });
}

// Takes the level as an int and casts it back. It starts the log afresh at that level and then
// sets the menu from the level in force, not from the one asked for.
void ViewerWindow::chooseLogLevel(int level) {
  const auto chosen = static_cast<pavex::LogLevel>(level);
  const QString problem = startLog(chosen);
  if (problem.isEmpty()) {
    showStatus(QStringLiteral("the camera library's log: %1 and above, in %2")
                   .arg(QLatin1String(pavex::toString(chosen)), logFolder()),
               false);
  } else {
    showStatus(problem, true);
  }
  // The menu shows the level in force, which a refusal left as it was.
  const QString current = QLatin1String(pavex::toString(currentLogLevel()));
  for (QAction* action : logLevelActions_->actions()) {
    action->setChecked(action->text() == current);
  }
}

void ViewerWindow::setPaneLayout(PaneLayout layout) {
  // The ticks are set before the early return, so the menu is right even when the layout asked for
  // is already shown or the call did not come from the menu.
  for (QAction* action : layoutActions_->actions()) {
    action->setChecked(action->objectName().endsWith(
        QLatin1String(layout == PaneLayout::kCloudBelow ? kCloudBelowName : kCloudBesideName)));
  }
  // Rebuilding the same layout would throw away the handle positions the user has dragged.
  if (layout == paneLayout_) return;
  paneLayout_ = layout;
  arrangePanes();
  saveWindowSettings();
}

// Builds two new nested splitters for the current layout and moves the three existing panes into
// them, so that the panes keep their picture, view and connections. Beside: cloud left, image over
// depth right. Below: image and depth side by side, cloud underneath.
void ViewerWindow::arrangePanes() {
  const bool beside = paneLayout_ == PaneLayout::kCloudBeside;
  auto* outer = new QSplitter(beside ? Qt::Horizontal : Qt::Vertical);
  outer->setObjectName(QStringLiteral("panes"));
  auto* inner = new QSplitter(beside ? Qt::Vertical : Qt::Horizontal);
  inner->setObjectName(QStringLiteral("imagePanes"));
  // Adding a pane to a new splitter takes it out of the old one.
  inner->addWidget(imagePane_);
  inner->addWidget(depthColumn_);
  if (beside) {
    outer->addWidget(cloudView_);
    outer->addWidget(inner);
  } else {
    outer->addWidget(inner);
    outer->addWidget(cloudView_);
  }
  for (QSplitter* splitter : {outer, inner}) {
    splitter->setChildrenCollapsible(false);
    // Emitted only when the user drags a handle.
    connect(splitter, &QSplitter::splitterMoved, this, [this] { panesMovedByUser_ = true; });
  }
  panesHolder_->layout()->addWidget(outer);
  // Must come after the panes have moved, or they would be deleted with their parent. The old
  // inner splitter is still its child and goes with it.
  delete panes_;  // empty now
  panes_ = outer;
  stacked_ = inner;
  // Handles dragged in the old arrangement say nothing about the new one, so automatic sizing is
  // switched on again.
  panesMovedByUser_ = false;
  balancedAspect_ = 0;
  balancePanes();
}

// Shares the room between the panes so that image and depth fit the frame's proportions with
// little empty border. It runs on a new arrangement, on a resize and when the frame's proportions
// change, and does nothing once the user has dragged a handle.
void ViewerWindow::balancePanes() {
  if (panesMovedByUser_ || panes_ == nullptr) return;
  panes_->resize(panesHolder_->size());  // its layout may not have run yet
  const double aspect = frameOnShow_.depth.empty() ? kUsualAspect
                                                   : static_cast<double>(frameOnShow_.depth.cols) /
                                                         frameOnShow_.depth.rows;
  // Remembered so that showFrame calls this again only when a frame with other proportions
  // arrives.
  balancedAspect_ = aspect;
  const int width = panes_->width(), height = panes_->height();
  // Without room beyond the handle the sizes below would be zero or negative.
  if (width <= panes_->handleWidth() || height <= panes_->handleWidth()) return;  // not laid out
  const int readout = depthReadout_->sizeHint().height();
  if (paneLayout_ == PaneLayout::kCloudBeside) {
    // The stacked panes as wide as two frames of the column's height need.
    const int paneHeight = (height - stacked_->handleWidth() - readout) / 2;
    const int room = width - panes_->handleWidth();
    // At aspect 1.6, 390 rows ask for a column of 624. In a room of 1200 the limits are about 420
    // and 780, so 624 stands and the cloud gets 576.
    const int column = std::clamp(static_cast<int>(std::lround(paneHeight * aspect)),
                                  static_cast<int>(room * kLeastShare),
                                  static_cast<int>(room * (1 - kLeastShare)));
    panes_->setSizes({room - column, column});
    // The lower part takes what is left, 405 in the example above, because the readout under the
    // depth pane needs its 15.
    stacked_->setSizes({paneHeight, height - stacked_->handleWidth() - paneHeight});
  } else {
    // The row of image panes as high as two frames side by side need.
    const int paneWidth = (width - stacked_->handleWidth()) / 2;
    const int room = height - panes_->handleWidth();
    // 600 columns at aspect 1.6 need 375 rows, and a readout of 15 makes 390. In a room of 800 the
    // limits are about 280 and 520, so the cloud keeps 410.
    const int row = std::clamp(static_cast<int>(std::lround(paneWidth / aspect)) + readout,
                               static_cast<int>(room * kLeastShare),
                               static_cast<int>(room * (1 - kLeastShare)));
    panes_->setSizes({row, room - row});
    stacked_->setSizes({paneWidth, width - stacked_->handleWidth() - paneWidth});
  }
}

bool ViewerWindow::eventFilter(QObject* watched, QEvent* event) {
  // The window or the side column changed the panes' room.
  if (watched == panesHolder_ && event->type() == QEvent::Resize) balancePanes();
  // The event is passed on, so the holder still lays out its content after the panes were
  // balanced.
  return QMainWindow::eventFilter(watched, event);
}

// The label is hidden at zero, so its red text appears only once frames were dropped.
void ViewerWindow::setDropCount(std::uint64_t dropped) {
  droppedLabel_->setText(QStringLiteral("dropped %1").arg(dropped));
  droppedLabel_->setVisible(dropped > 0);
}

// Stores the layout's name and the position of the handle between side column and panes. The
// handles among the panes are not stored; they are worked out anew by balancePanes.
void ViewerWindow::saveWindowSettings() const {
  QSettings remembered{QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication)};
  remembered.setValue(
      kLayoutKey,
      QLatin1String(paneLayout_ == PaneLayout::kCloudBelow ? kCloudBelowName : kCloudBesideName));
  remembered.setValue(kSidesKey, sides_->saveState());
}

// Covers a window that is destroyed without having been closed. After closeEvent the call finds no
// source and no running job.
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
  // One row at a time, because selectedColumn reads the current row only.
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
  // The double click has already made its row current, so connectSelected needs neither row nor
  // column.
  connect(cameraTable_, &QTableWidget::cellDoubleClicked, this, &ViewerWindow::connectSelected);
  connect(setAddressButton_, &QPushButton::clicked, this, &ViewerWindow::setSelectedAddress);
  connect(ipToolButton_, &QPushButton::clicked, this, &ViewerWindow::openIpTool);
  connect(connectAddressButton_, &QPushButton::clicked, this,
          [this] { connectToAddress(addressEdit_->text().trimmed()); });
  // Return goes through the button, so both ways trim the text in one place and a disabled button
  // would block both.
  connect(addressEdit_, &QLineEdit::returnPressed, connectAddressButton_, &QPushButton::click);
  box->setMinimumWidth(340);
  return box;
}

// Makes the row of controls above the panes, and also the connection, rate and dropped labels,
// which do not join this row: the constructor places them in the status line.
QWidget* ViewerWindow::buildViewControls() {
  auto* bar = new QWidget;
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  modeBox_ = new QComboBox;
  modeBox_->setObjectName(QStringLiteral("modeBox"));
  // The capture mode travels as the item's data, so code that needs it reads the data and does not
  // depend on the item's position or text.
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
  droppedLabel_ = new QLabel;
  droppedLabel_->setObjectName(QStringLiteral("droppedLabel"));
  droppedLabel_->setStyleSheet(QStringLiteral("color: #c0392b"));
  // Stays hidden until setDropCount gets a number above zero.
  droppedLabel_->hide();
  layout->addWidget(new QLabel(QStringLiteral("Mode")));
  layout->addWidget(modeBox_);
  layout->addWidget(liveBox_);
  layout->addWidget(colouringBox_);
  layout->addWidget(saveButton_);
  layout->addWidget(recordButton_);
  layout->addStretch(1);

  // activated is emitted only for a user's choice. showFrame moves the box to the frame's mode
  // with setCurrentIndex, and with currentIndexChanged that would be sent back to the camera.
  connect(modeBox_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    if (!source_) return;
    source_->setCaptureMode(static_cast<pavex::CaptureMode>(modeBox_->itemData(index).toInt()));
  });
  // toggled also fires when setLive ticks the box from code, so both ways end in the source; after
  // closing there is no source left to tell.
  connect(liveBox_, &QCheckBox::toggled, this, [this](bool live) {
    if (source_) source_->setLive(live);
  });
  connect(colouringBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) {
            // Index 0 is the image colouring because it was added first above; changing the order
            // of the items means changing this test.
            cloudView_->setColouring(index == 0 ? CloudColouring::kImage : CloudColouring::kDepth);
          });
  connect(saveButton_, &QPushButton::clicked, this, &ViewerWindow::saveFrame);
  // Fires for changes made by code too, which is why code that sets this button blocks its
  // signals.
  connect(recordButton_, &QPushButton::toggled, this, &ViewerWindow::toggleRecording);
  return bar;
}

// Starts a search unless one is running or the window has been closed. The button stays disabled
// until the callback given to search_ in the constructor enables it again.
void ViewerWindow::searchCameras() {
  if (search_.isRunning() || !source_) return;
  searchButton_->setEnabled(false);
  showStatus(QStringLiteral("searching…"), false);
  // The job gets the bare pointer and not the window, so it touches no widget. The pointer stays
  // valid because stopBackgroundWork waits for the job before discovery_ is destroyed.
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

// Replaces the table's content with the cameras found. Rows beyond the new count are dropped, and
// setItem deletes the item it replaces and takes ownership of the new one.
void ViewerWindow::showCameras(const std::vector<DiscoveredCamera>& cameras) {
  cameraTable_->setRowCount(static_cast<int>(cameras.size()));
  for (int row = 0; row < static_cast<int>(cameras.size()); ++row) {
    const DiscoveredCamera& camera = cameras[static_cast<std::size_t>(row)];
    // This note is more than a text for the user: connectSelected refuses a row whose note is not
    // empty, so a note for another purpose would block connecting too.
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

// Gives the text of one column in the current row, or an empty text when no row is current or the
// cell has no item. Callers take empty as nothing selected.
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
  // A camera with a note lies outside the subnet, so the user is sent to the address change and no
  // connection is tried.
  if (!selectedColumn(kNoteColumn).isEmpty()) {
    showStatus(
        QStringLiteral("%1 is outside this computer's subnet: set its address first").arg(ip),
        true);
    return;
  }
  connectToAddress(ip);
}

// Both the table and the address field end here, as does an address from the command line. The
// answer comes later through the connected or connectFailed signals, so the status text set here
// is only provisional.
void ViewerWindow::connectToAddress(const QString& ip) {
  if (!source_) return;  // closed
  if (ip.isEmpty()) {
    showStatus(QStringLiteral("give the camera's address"), true);
    return;
  }
  showStatus(QStringLiteral("connecting to %1…").arg(ip), false);
  source_->connectTo(ip, static_cast<pavex::CaptureMode>(modeBox_->currentData().toInt()));
  // The box may have been ticked before there was a connection, so its state is handed over each
  // time.
  source_->setLive(liveBox_->isChecked());
}

// Goes through the box so that display and source agree; the source hears of it only if the state
// changes.
void ViewerWindow::setLive(bool live) { liveBox_->setChecked(live); }

void ViewerWindow::setSelectedAddress() {
  const QString mac = selectedColumn(kMacColumn);
  // A change already under way is passed over silently, since its result will take over the status
  // line; only a missing selection gets a message.
  if (mac.isEmpty() || addressChange_.isRunning() || !source_) {
    if (mac.isEmpty()) showStatus(QStringLiteral("select a camera first"), true);
    return;
  }
  bool accepted = false;
  // The field starts with the camera's present address, so often only a part has to be retyped.
  const QString ip = QInputDialog::getText(this, QStringLiteral("Set address"),
                                           QStringLiteral("New static address of %1:").arg(mac),
                                           QLineEdit::Normal, selectedColumn(kIpColumn), &accepted);
  if (!accepted || ip.trimmed().isEmpty()) return;
  setAddressButton_->setEnabled(false);
  CameraDiscovery* discovery = discovery_.get();
  // The texts are copied into the job, which therefore does not depend on the table or the dialog.
  // After a success the callback in the constructor searches again, so that the table shows the
  // new address.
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
  // Started detached, so the tool goes on running when the viewer is closed.
  if (program.isEmpty() || !QProcess::startDetached(program, {})) {
    showStatus(QStringLiteral("the IP tool (%1) could not be started").arg(kIpToolProgram), true);
  }
}

void ViewerWindow::onConnected(const QString& ip, const QString& product) {
  showStatus(QStringLiteral("connected to %1 (%2)").arg(ip, product), false);
  // The panel's values are read only now, as there was no camera to ask before.
  settingsPanel_->readAll();
}

// Shows the state's text as it comes and compares it with fixed words, so the words here must stay
// the same as those the source sends.
void ViewerWindow::onConnectionState(const QString& state) {
  connectionLabel_->setText(state);
  const bool bad = state == QLatin1String("lost") || state == QLatin1String("reconnecting");
  connectionLabel_->setStyleSheet(bad ? QStringLiteral("color: #c0392b; font-weight: bold")
                                      : QString());
  // The values on the panel date from before the break and the camera may hold others now.
  if (state == QLatin1String("reconnected")) settingsPanel_->readAll();
}

// The signal carries no frame; the newest one is fetched here. If several arrived before this ran,
// the panes go straight to the latest and do not work through a backlog.
void ViewerWindow::showFrame() {
  if (!source_) return;
  const LiveFrame live = source_->latestFrame();
  // Number 0 stands for no frame yet, so the panes and the kept frame are left as they are.
  if (live.number == 0) return;
  // Kept so that the readout, the saved files and the panes' proportions refer to the frame on the
  // screen and not to a newer one in the source.
  frameOnShow_ = live.frame;
  imagePane_->showPicture(live.frame.image, cv::INTER_LINEAR);
  // Reduced before it is coloured, and by picking pixels: a mean of a near and a far depth
  // would be a depth that is nowhere.
  depthPane_->showPicture(live.frame.depth, cv::INTER_NEAREST, pavex::imaging::colourMappedDepth,
                          pavex::imaging::scaleBarColumns());
  cloudView_->showFrame(live.frame);
  // The max avoids a division by zero for an empty depth picture. Comparing doubles exactly works
  // here, because equal sizes give the same quotient: 1920 / 1200 is the same 1.6 each time.
  if (static_cast<double>(live.frame.depth.cols) / std::max(live.frame.depth.rows, 1) !=
      balancedAspect_) {
    balancePanes();
  }
  // The box follows the mode the frame was really taken in; findData gives -1 for a mode not in
  // the list, and the box then stays as it is.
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
    setDropCount(live.dropped);
  }
  ++framesShown_;
}

// Both panes are connected to this, so pointing at the image also reads the depth at that pixel of
// the kept frame. Without a pixel the readout is emptied.
void ViewerWindow::onHover(std::optional<QPoint> pixel) {
  depthReadout_->setText(pixel ? describeDepthAt(frameOnShow_, *pixel) : QString());
}

// Writes the kept frame's depth, image and points into the folder and returns the paths written.
// The list is empty when there is no frame or when writing failed, with the reason in the status
// line.
QStringList ViewerWindow::saveFrameTo(const QString& folder) {
  if (frameOnShow_.depth.empty()) {
    showStatus(QStringLiteral("no frame to save"), true);
    return {};
  }
  pavex::imaging::FrameFormats formats;
  formats.pcd = true;
  // Only letters, digits, underscore and hyphen survive in the file name, since a colon, for
  // instance, is not allowed everywhere: 12:30:45.5 becomes frame_1230455.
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
  // A cancelled dialog returns an empty folder, and then nothing is written.
  if (!folder.isEmpty()) saveFrameTo(folder);
}

void ViewerWindow::startRecordingTo(const QString& folder) {
  if (source_) source_->startRecording(folder);
}

void ViewerWindow::stopRecording() {
  if (source_) source_->stopRecording();
}

// Runs when the user presses the button. Its checked state is provisional: the source's
// recordingStarted and recordingStopped signals set it to what really happens.
void ViewerWindow::toggleRecording(bool on) {
  if (!on) {
    stopRecording();
    return;
  }
  const QString parent =
      QFileDialog::getExistingDirectory(this, QStringLiteral("Record into a new folder in"));
  if (parent.isEmpty()) {
    // After a cancelled dialog the button must come up again; without the blocker this would call
    // the method once more and stop a recording that never began.
    const QSignalBlocker quiet(recordButton_);
    recordButton_->setChecked(false);
    return;
  }
  // The time makes the name differ from one recording to the next, down to the second.
  const QString name = QStringLiteral("recording_") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
  startRecordingTo(QDir(parent).filePath(name));
}

void ViewerWindow::showStatus(const QString& message, bool error) {
  statusLabel_->setText(message);
  // The empty style matters: it takes the red of an earlier error off the next ordinary message.
  statusLabel_->setStyleSheet(error ? QStringLiteral("color: #c0392b") : QString());
}

void ViewerWindow::stopBackgroundWork() {
  // The worker finishes a capture in progress on its own; nothing here waits for the camera.
  if (source_) {
    // Cut off first, so that no signal from the source reaches a window that is closing. The null
    // source_ left by the reset then marks the window as closed for the other methods.
    source_->disconnect(this);
    source_.reset();
  }
  settingsPanel_->detachSource();
  // Asked to cancel before the waits, so that a running search need not be sat out in full. The
  // waits must follow, because both jobs hold a bare pointer to discovery_.
  discovery_->cancel();
  search_.wait();
  addressChange_.wait();
}

// After this the window object still exists but has no source, so a late call such as
// searchCameras or connectToAddress returns without doing anything.
void ViewerWindow::closeEvent(QCloseEvent* event) {
  saveWindowSettings();
  stopBackgroundWork();
  QMainWindow::closeEvent(event);
}

}  // namespace pavex::viewer
