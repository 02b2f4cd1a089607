// The viewer's main window: the cameras list, the live view in three panes (image, depth as
// a colour map, point cloud) and the settings panel, over a FrameSource that does every camera
// call on its own thread.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "background_call.h"
#include "camera_discovery.h"
#include "frame_source.h"

class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTableWidget;

namespace pavex::viewer {

class ImagePane;
class PointCloudView;
class SettingsPanel;

// How the three panes share the window: the cloud large with the image and the depth stacked
// beside it, or the image and the depth side by side above a wide cloud.
enum class PaneLayout { kCloudBeside, kCloudBelow };

class ViewerWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit ViewerWindow(std::unique_ptr<CameraDiscovery> discovery, QWidget* parent = nullptr,
                        pavex::ReconnectPolicy policy = FrameSource::defaultReconnectPolicy());
  ~ViewerWindow() override;

  // Null once the window has closed.
  FrameSource* frameSource() const { return source_.get(); }

  void searchCameras();
  void connectToAddress(const QString& ip);
  // As the "Live" box: capture in a loop while connected.
  void setLive(bool live);
  // Writes the frame on show into `folder` (TIFF, PNG, PLY and PCD); returns the paths written,
  // or an empty list with the reason in the status line.
  QStringList saveFrameTo(const QString& folder);
  // Frames drawn into the panes since the window opened.
  std::uint64_t framesShown() const { return framesShown_; }
  const pavex::Frame& frameOnShow() const { return frameOnShow_; }
  // Records what the camera sends into `folder` (created with the first frame) until
  // stopRecording(); the status line says how it went.
  void startRecordingTo(const QString& folder);
  void stopRecording();

  // Rearranges the panes; the choice is kept for the next run.
  void setPaneLayout(PaneLayout layout);
  PaneLayout paneLayout() const { return paneLayout_; }
  // Frames the camera sent that the viewer did not receive, shown beside the rate when some
  // were lost.
  void setDropCount(std::uint64_t dropped);

  // Where the window keeps what it remembers between runs.
  static constexpr char kSettingsOrganisation[] = "pavex";
  static constexpr char kSettingsApplication[] = "pavex_viewer";

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildCamerasPanel();
  QWidget* buildViewControls();
  void buildMenus();
  void arrangePanes();
  void balancePanes();
  void chooseLogLevel(int level);
  void saveWindowSettings() const;
  void showCameras(const std::vector<DiscoveredCamera>& cameras);
  void showFrame();
  void showStatus(const QString& text, bool error);
  void onConnected(const QString& ip, const QString& product);
  void onConnectionState(const QString& state);
  void onHover(std::optional<QPoint> pixel);
  void connectSelected();
  void setSelectedAddress();
  void openIpTool();
  void saveFrame();
  void toggleRecording(bool on);
  QString selectedColumn(int column) const;
  void stopBackgroundWork();

  std::unique_ptr<CameraDiscovery> discovery_;
  // What a search found, or why it could not be made.
  struct SearchResult {
    std::vector<DiscoveredCamera> cameras;
    std::string error;
  };
  // The outcome of an address change, and whether it was made.
  struct AddressResult {
    std::string text;
    bool changed = false;
  };
  BackgroundCall<SearchResult> search_;
  BackgroundCall<AddressResult> addressChange_;
  std::unique_ptr<FrameSource> source_;

  QTableWidget* cameraTable_ = nullptr;
  QPushButton* searchButton_ = nullptr;
  QPushButton* setAddressButton_ = nullptr;
  QPushButton* ipToolButton_ = nullptr;
  QPushButton* connectSelectedButton_ = nullptr;
  QLineEdit* addressEdit_ = nullptr;
  QPushButton* connectAddressButton_ = nullptr;
  QComboBox* modeBox_ = nullptr;
  QCheckBox* liveBox_ = nullptr;
  QComboBox* colouringBox_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* recordButton_ = nullptr;
  QLabel* connectionLabel_ = nullptr;
  QLabel* rateLabel_ = nullptr;
  QLabel* droppedLabel_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QLabel* depthReadout_ = nullptr;
  ImagePane* imagePane_ = nullptr;
  ImagePane* depthPane_ = nullptr;
  PointCloudView* cloudView_ = nullptr;
  SettingsPanel* settingsPanel_ = nullptr;
  QScrollArea* settingsScroll_ = nullptr;
  QWidget* depthColumn_ = nullptr;
  QWidget* panesHolder_ = nullptr;
  QSplitter* sides_ = nullptr;
  QSplitter* panes_ = nullptr;
  QSplitter* stacked_ = nullptr;  // the inner splitter of the two image panes
  QActionGroup* layoutActions_ = nullptr;
  QActionGroup* logLevelActions_ = nullptr;
  PaneLayout paneLayout_ = PaneLayout::kCloudBeside;
  // Until the user moves a splitter between the panes, they follow the window's size.
  bool panesMovedByUser_ = false;
  double balancedAspect_ = 0;  // the frame's width / height the panes were last sized for

  pavex::Frame frameOnShow_;
  std::uint64_t framesShown_ = 0;
  QElapsedTimer sinceRateShown_;
};

}  // namespace pavex::viewer
