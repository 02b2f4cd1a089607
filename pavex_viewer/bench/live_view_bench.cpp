// Frames per second of the viewer's live view at 1920 x 1200 against pavex::Camera capturing
// alone from the same emulated camera, in one run, phases alternating so that a change in the
// machine's load touches both. The viewer's figure counts frames drawn into its image and depth
// panes (the cloud is rebuilt at most 30 times a second).
// Usage: pavex_viewer_live_bench [seconds per phase] [--without-cloud] [--mode 0|1|2]
// (under xvfb-run for a real X display; --without-cloud hides the point cloud pane, to tell its
// cost from the rest of the viewer's). The processor time of the viewer's GUI thread per frame
// shown tells the viewer's own cost even on a busy machine.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "viewer_window.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1200;
constexpr int kRounds = 3;
constexpr double kDefaultPhaseSeconds = 6;

class NoCameras : public pavex::viewer::CameraDiscovery {
 public:
  std::vector<pavex::viewer::DiscoveredCamera> discover() override { return {}; }
  std::string setAddress(const std::string&, const std::string& ip) override { return ip; }
};

// The SDK's fastest loop: one frame captured into again and again.
double captureAlone(const std::string& ip, pavex::CaptureMode mode, double seconds) {
  pavex::Camera camera(ip);
  camera.setCaptureMode(mode);
  pavex::Frame frame;
  camera.capture(frame);  // the first frame fills caches; not counted
  int frames = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double> elapsed{0};
  while (elapsed.count() < seconds) {
    camera.capture(frame);
    frame.points();  // what the viewer's worker derives for its panes
    ++frames;
    elapsed = std::chrono::steady_clock::now() - start;
  }
  return frames / elapsed.count();
}

cv::Size expectedSize(pavex::CaptureMode mode) {
  return mode == pavex::CaptureMode::kHalfColour ? cv::Size(kWidth / 2, kHeight / 2)
                                                 : cv::Size(kWidth, kHeight);
}

struct ViewerRates {
  double shown = 0;          // frames drawn into the panes per second
  double captured = 0;       // frames the viewer's worker captured per second
  double guiMsPerFrame = 0;  // processor time of the GUI thread per frame shown
};

// Processor time the calling thread has used: unlike the rates, it hardly depends on what
// else the machine runs.
double threadCpuMs() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
}

ViewerRates viewerLive(const std::string& ip, pavex::CaptureMode mode, double seconds,
                       bool withCloud) {
  pavex::viewer::ViewerWindow window(std::make_unique<NoCameras>());
  if (!withCloud) window.findChild<QWidget*>(QStringLiteral("cloudView"))->hide();
  window.show();
  auto* modeBox = window.findChild<QComboBox*>(QStringLiteral("modeBox"));
  modeBox->setCurrentIndex(modeBox->findData(static_cast<int>(mode)));
  window.setLive(true);
  window.connectToAddress(QString::fromStdString(ip));
  if (!QTest::qWaitFor([&] { return window.framesShown() > 0; }, 60000)) {
    std::fprintf(stderr, "no live frame\n");
    std::exit(1);
  }
  const std::uint64_t first = window.framesShown();
  const std::uint64_t firstCaptured = window.frameSource()->latestFrame().number;
  QElapsedTimer timer;
  timer.start();
  const double guiCpuStart = threadCpuMs();
  // The viewer's own event loop, idle between events as in the program: a loop of
  // processEvents() calls would keep a core busy that the capture needs.
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  const pavex::Frame& shown = window.frameOnShow();
  if (shown.mode != mode || shown.depth.size() != expectedSize(mode)) {
    std::fprintf(stderr, "the viewer showed mode %d at %dx%d\n", static_cast<int>(shown.mode),
                 shown.depth.cols, shown.depth.rows);
    std::exit(1);
  }
  ViewerRates rates;
  rates.shown = static_cast<double>(window.framesShown() - first) / elapsed;
  rates.guiMsPerFrame = (threadCpuMs() - guiCpuStart) / static_cast<double>(std::max<std::uint64_t>(
                                                            window.framesShown() - first, 1));
  rates.captured =
      static_cast<double>(window.frameSource()->latestFrame().number - firstCaptured) / elapsed;
  window.close();
  pavex::viewer::FrameSource::waitForAllWorkers(std::chrono::seconds(60));
  return rates;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The windows remember their layout in a folder of the run's own, never the user's.
  const QTemporaryDir remembered;
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, remembered.path());
  }
  double seconds = kDefaultPhaseSeconds;
  bool withCloud = true;
  int onlyMode = -1;
  for (int at = 1; at < argc; ++at) {
    if (std::strcmp(argv[at], "--without-cloud") == 0) {
      withCloud = false;
    } else if (std::strcmp(argv[at], "--mode") == 0 && at + 1 < argc &&
               std::strlen(argv[at + 1]) == 1 && argv[at + 1][0] >= '0' && argv[at + 1][0] <= '2') {
      onlyMode = argv[++at][0] - '0';
    } else if (std::atof(argv[at]) > 0) {
      seconds = std::atof(argv[at]);
    } else {
      std::fprintf(stderr, "usage: %s [seconds per phase] [--without-cloud] [--mode 0|1|2]\n",
                   argv[0]);
      return 2;
    }
  }
  pavex::emulator::CameraConfig config;
  config.gray = {kWidth, kHeight};
  config.rgb = {kWidth, kHeight};
  pavex::emulator::CameraDevice device(config);
  device.frame();  // render the scene once, outside the measurement
  const auto server = pavex::emulator::CommandServer::startOnFreeLoopback(device, 19);
  if (!server) {
    std::fprintf(stderr, "no free loopback address\n");
    return 1;
  }
  std::printf("platform %s, %.0f s per phase, %d rounds, %s\n",
              qPrintable(QGuiApplication::platformName()), seconds, kRounds,
              withCloud ? "all panes" : "point cloud pane hidden");
  std::printf("%-22s %12s %12s %8s %16s %14s\n", "mode", "capture fps", "viewer fps", "ratio",
              "viewer captured", "GUI ms/frame");
  const struct {
    pavex::CaptureMode mode;
    const char* name;
  } modes[] = {{pavex::CaptureMode::kGray, "0 brightness"},
               {pavex::CaptureMode::kHalfColour, "1 colour, half size"},
               {pavex::CaptureMode::kFullColour, "2 colour, full size"}};
  for (const auto& m : modes) {
    if (onlyMode >= 0 && static_cast<int>(m.mode) != onlyMode) continue;
    double alone = 0, viewer = 0, captured = 0, guiMs = 0;
    for (int round = 0; round < kRounds; ++round) {
      alone += captureAlone(server->ip(), m.mode, seconds);
      const ViewerRates rates = viewerLive(server->ip(), m.mode, seconds, withCloud);
      viewer += rates.shown;
      captured += rates.captured;
      guiMs += rates.guiMsPerFrame;
    }
    alone /= kRounds;
    viewer /= kRounds;
    captured /= kRounds;
    guiMs /= kRounds;
    std::printf("%-22s %12.2f %12.2f %8.3f %16.2f %14.2f\n", m.name, alone, viewer, viewer / alone,
                captured, guiMs);
  }
  return 0;
}
