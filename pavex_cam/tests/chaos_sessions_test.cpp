// Seeded sessions of the whole public interface against the chaos camera: every slot from
// createPCamera to destroyPCamera, each session on a camera of its own. A session must not
// crash or hang, and no call may report success (0) when the camera broke a reply that the
// call depends on. The chaos camera says which replies it broke.
//
// PAVEX_CHAOS_FIRST_SEED and PAVEX_CHAOS_SESSIONS choose other seeds, e.g. to replay one;
// PAVEX_CHAOS_VERBOSE=1 prints every call and what the camera did to it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/chaos_plan.h"
#include "pavex/emulator/command_server.h"
#include "pavex/pcamera.h"

namespace {

using pavex::emulator::ChaosEvent;
using pavex::emulator::CommandServer;
using pavex::protocol::CommandCode;
using pavex::protocol::toWire;

#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kDefaultSessions = 80;  // each session runs several times slower there
#else
constexpr std::uint64_t kDefaultSessions = 300;
#endif
// Far past the client's 60 s time-out: a call still running then hangs.
constexpr std::chrono::seconds kHangLimit{150};
// Getters are given buffers for the capture resolution; beyond this it is not a camera.
constexpr long long kMaxBufferPixels = 16LL * 1024 * 1024;
[[maybe_unused]] constexpr rlim_t kAddressSpaceLimit = rlim_t{8} << 30;

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

// Ends the process with the seed and the call when a call outlives kHangLimit.
class HangWatch {
 public:
  HangWatch() : thread_([this] { watch(); }) {}
  ~HangWatch() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void enter(std::uint64_t seed, const char* call) {
    std::lock_guard<std::mutex> hold(mutex_);
    seed_ = seed;
    call_ = call;
    ++serial_;
    changed_.notify_all();
  }
  void leave() {
    std::lock_guard<std::mutex> hold(mutex_);
    call_ = nullptr;
    ++serial_;
    changed_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stopping_) {
      const std::uint64_t serial = serial_;
      const bool inCall = call_ != nullptr;
      const bool moved =
          changed_.wait_for(hold, kHangLimit, [&] { return stopping_ || serial_ != serial; });
      if (!moved && inCall) {
        std::fprintf(stderr, "chaos seed %llu: %s still running after %lld s: hang\n",
                     static_cast<unsigned long long>(seed_), call_,
                     static_cast<long long>(kHangLimit.count()));
        std::abort();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::uint64_t serial_ = 0;
  std::uint64_t seed_ = 0;
  const char* call_ = nullptr;
  std::thread thread_;
};

struct CameraDeleter {
  void operator()(PAVEX::PCamera* camera) const { destroyPCamera(camera); }
};
using CameraPtr = std::unique_ptr<PAVEX::PCamera, CameraDeleter>;

struct SessionTally {
  std::uint64_t calls = 0;
  std::uint64_t brokenReplies = 0;
  std::uint64_t refusedBrokenReplies = 0;
  std::uint64_t connected = 0;
};

class ChaosSession {
 public:
  ChaosSession(std::uint64_t seed, CommandServer& server, HangWatch& watch, SessionTally& tally)
      : seed_(seed), server_(server), watch_(watch), tally_(tally) {}

  // Runs one call and checks it against the replies the camera broke meanwhile. A broken
  // reply to a command in `survivable` may legitimately end in success (the library goes on
  // without that answer, as it is meant to).
  int call(const char* name, const std::function<int()>& body,
           std::initializer_list<CommandCode> survivable = {}) {
    return call(name, body, survivable, false);
  }
  // The same, for a call that reports a rejected or declined query as success with a
  // default value (the smoothing read does: it answers level 0).
  int callTakingRejectionAsSuccess(const char* name, const std::function<int()>& body) {
    return call(name, body, {}, true);
  }

 private:
  int call(const char* name, const std::function<int()>& body,
           std::initializer_list<CommandCode> survivable, bool rejectionIsSuccess) {
    server_.clearChaosEvents();
    if (verbose_) {
      std::printf("  %s ...\n", name);
      std::fflush(stdout);
    }
    watch_.enter(seed_, name);
    int result = 0;
    try {
      result = body();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "seed " << seed_ << ": " << name
                    << " let an exception out: " << error.what();
      result = -1;
    }
    watch_.leave();
    ++tally_.calls;
    bool givenBrokenReply = false;
    const std::vector<ChaosEvent> events = server_.chaosEvents();
    if (verbose_) {
      std::printf("  %s: %d\n", name, result);
      for (const ChaosEvent& event : events) {
        std::printf("    %d: %s%s\n", event.code, event.mutation.c_str(),
                    event.replyBroken ? " (broken)" : "");
      }
    }
    for (const ChaosEvent& event : events) {
      // The heartbeat runs beside the calls; its replies belong to no call.
      if (event.code == toWire(CommandCode::kHeartBeat) || !event.replyBroken) continue;
      const bool survives =
          std::any_of(survivable.begin(), survivable.end(),
                      [&](CommandCode code) { return toWire(code) == event.code; }) ||
          (rejectionIsSuccess && event.replyCode.has_value());
      if (survives) continue;
      givenBrokenReply = true;
      EXPECT_NE(result, 0) << "seed " << seed_ << ": " << name
                           << " reported success although the camera broke its reply to "
                           << event.code << " (" << event.mutation << ")";
    }
    if (givenBrokenReply) {
      ++tally_.brokenReplies;
      if (result != 0) ++tally_.refusedBrokenReplies;
    }
    return result;
  }

  std::uint64_t seed_;
  CommandServer& server_;
  HangWatch& watch_;
  SessionTally& tally_;
  const bool verbose_ = environmentNumber("PAVEX_CHAOS_VERBOSE", 0) != 0;
};

pavex::emulator::CameraConfig sessionConfig(std::uint64_t seed) {
  // Small frames keep a session short; odd sizes and sizes that are not multiples of 4
  // are where view buffers go wrong.
  const pavex::emulator::Resolution gray[] = {{64, 48}, {33, 17}, {40, 30}, {16, 12}, {21, 15}};
  const pavex::emulator::Resolution rgb[] = {{64, 48}, {65, 49}, {17, 13},
                                             {32, 24}, {31, 23}, {8, 6}};
  pavex::emulator::CameraConfig config;
  config.gray = gray[seed % std::size(gray)];
  config.rgb = rgb[(seed / std::size(gray)) % std::size(rgb)];
  return config;
}

// Every slot of the interface, in an order an application might use them.
void runSession(std::uint64_t seed, CommandServer& server, HangWatch& watch, SessionTally& tally) {
  ChaosSession session(seed, server, watch, tally);
  const pavex::emulator::CameraConfig config = sessionConfig(seed);
  const std::string ip = server.ip();
  CameraPtr camera(createPCamera());
  ASSERT_NE(camera, nullptr);
  PAVEX::PCamera& c = *camera;

  std::atomic<int> drops{0};
  session.call("registerOnDropped", [&] {
    return c.registerOnDropped([&drops](void*) {
      ++drops;
      return 0;
    });
  });

  // Connect, retrying a couple of times: the chaos draws differ from one request to the next.
  int connected = -1;
  for (int attempt = 0; attempt < 3 && connected != 0; ++attempt) {
    connected = session.call("connect", [&] { return c.connect(ip.c_str()); },
                             {CommandCode::kGetGrayCameraResolution});
  }
  if (connected == 0) ++tally.connected;

  const int mode = static_cast<int>((seed / 7) % 3);
  session.call("setCaptureMode", [&] { return c.setCaptureMode(mode); });
  int currentMode = -1, channels = 0, width = 0, height = 0;
  session.call("getCaptureMode", [&] { return c.getCaptureMode(&currentMode); });
  session.call("getBrightnessChannels", [&] { return c.getBrightnessChannels(&channels); });
  session.call("getCaptureResolution", [&] { return c.getCaptureResolution(&width, &height); });

  const float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float translation[3] = {10, -5, 600};
  float rotationOut[9], translationOut[3];
  session.call("transformPoseGrayToRGB", [&] {
    return c.transformPoseGrayToRGB(rotation, translation, rotationOut, translationOut);
  });
  session.call("transformPoseRGBToGray", [&] {
    return c.transformPoseRGBToGray(rotation, translation, rotationOut, translationOut);
  });
  int queriedWidth = 0, queriedHeight = 0;
  session.call("getGrayCameraResolution",
               [&] { return c.getGrayCameraResolution(&queriedWidth, &queriedHeight); });
  session.call("getRGBCameraResolution",
               [&] { return c.getRGBCameraResolution(&queriedWidth, &queriedHeight); });
  PAVEX::CalibrationParam calibration{};
  session.call("getCalibrationParam", [&] { return c.getCalibrationParam(&calibration); });

  float value = 0;
  bool flag = false;
  int number = 0, count = 0, minPoints = 0;
  float threshold = 0, radius = 0;
  int exposures[6] = {1000, 2000, 3000, 4000, 5000, 6000};
  int currents[6] = {1, 2, 3, 4, 5, 6};
  float plane[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 500};
  session.call("setParamCameraExposure", [&] { return c.setParamCameraExposure(12000.0f); });
  session.call("getParamCameraExposure", [&] { return c.getParamCameraExposure(value); });
  session.call("setParamCameraGain", [&] { return c.setParamCameraGain(2.0f); });
  session.call("getParamCameraGain", [&] { return c.getParamCameraGain(value); });
  session.call("setParamCameraGamma", [&] { return c.setParamCameraGamma(0.8f); });
  session.call("getParamCameraGamma", [&] { return c.getParamCameraGamma(value); });
  session.call("setParamRGBCameraExposure", [&] { return c.setParamRGBCameraExposure(8000.0f); });
  session.call("getParamRGBCameraExposure", [&] { return c.getParamRGBCameraExposure(value); });
  session.call("setParamRGBCameraUseAutoExposure",
               [&] { return c.setParamRGBCameraUseAutoExposure(true); });
  session.call("getParamRGBCameraUseAutoExposure",
               [&] { return c.getParamRGBCameraUseAutoExposure(flag); });
  session.call("setParamRGBCameraGain", [&] { return c.setParamRGBCameraGain(1.5f); });
  session.call("getParamRGBCameraGain", [&] { return c.getParamRGBCameraGain(value); });
  session.call("setParamHDR", [&] { return c.setParamHDR(3, exposures, currents); });
  session.call("setParamSmoothing", [&] { return c.setParamSmoothing(2); });
  session.callTakingRejectionAsSuccess("getParamSmoothing",
                                       [&] { return c.getParamSmoothing(number); });
  session.call("setParamDepthFilter", [&] { return c.setParamDepthFilter(1, 0.5f); });
  session.call("getParamDepthFilter", [&] { return c.getParamDepthFilter(number, threshold); });
  session.call("setParamCameraConfidence", [&] { return c.setParamCameraConfidence(0.3f); });
  session.call("getParamCameraConfidence", [&] { return c.getParamCameraConfidence(value); });
  session.call("setParamLedCurrent", [&] { return c.setParamLedCurrent(3); });
  session.call("getParamLedCurrent", [&] { return c.getParamLedCurrent(number); });
  session.call("setParamMixedHdr", [&] { return c.setParamMixedHdr(2, exposures, currents); });
  session.call("getParamMixedHdr", [&] { return c.getParamMixedHdr(count, exposures, currents); });
  session.call("setParamStandardPlaneExternal",
               [&] { return c.setParamStandardPlaneExternal(plane, plane + 9); });
  session.call("getParamStandardPlaneExternal",
               [&] { return c.getParamStandardPlaneExternal(plane, plane + 9); });
  session.call("setParamRadiusFilter", [&] { return c.setParamRadiusFilter(1, 2.5f, 4); });
  session.call("getParamRadiusFilter",
               [&] { return c.getParamRadiusFilter(number, radius, minPoints); });
  session.call("setCaptureSelector", [&] { return c.setCaptureSelector(1); });
  session.call("setCaptureCount", [&] { return c.setCaptureCount(3); });

  // Buffers for the resolution the object reports, as an application sizes them.
  session.call("getCaptureResolution", [&] { return c.getCaptureResolution(&width, &height); });
  session.call("getBrightnessChannels", [&] { return c.getBrightnessChannels(&channels); });
  const long long pixels = static_cast<long long>(width) * height;
  const bool buffersFit =
      width > 0 && height > 0 && pixels <= kMaxBufferPixels && channels >= 1 && channels <= 3;
  char timestamp[32] = {};
  for (const int exposureCount : {1, 2}) {
    session.call("captureData", [&] { return c.captureData(exposureCount, timestamp); },
                 {CommandCode::kGetFrameStatus});
    if (!buffersFit) continue;
    const auto size = static_cast<std::size_t>(pixels);
    std::vector<unsigned char> brightness(size * static_cast<std::size_t>(channels));
    std::vector<float> depth(size), heights(size), points(size * 3);
    float planeRotation[9], planeTranslation[3];
    session.call("getBrightnessData", [&] { return c.getBrightnessData(brightness.data()); });
    session.call("getDepthDataFloat", [&] { return c.getDepthDataFloat(depth.data()); });
    session.call("getHeightMapData", [&] { return c.getHeightMapData(heights.data()); });
    session.call("getStandardPlaneParam",
                 [&] { return c.getStandardPlaneParam(planeRotation, planeTranslation); });
    session.call("getHeightMapDataBaseParam", [&] {
      return c.getHeightMapDataBaseParam(planeRotation, planeTranslation, heights.data());
    });
    session.call("getPointcloudData", [&] { return c.getPointcloudData(points.data()); });
  }

  // The half colour image of the camera's real colour resolution.
  std::vector<unsigned char> half(static_cast<std::size_t>(config.rgb.width / 2) *
                                  static_cast<std::size_t>(config.rgb.height / 2) * 3);
  session.call("getBrightness",
               [&] { return c.getBrightness(half.data(), static_cast<int>(half.size())); });

  const cv::Mat grayImage(config.gray.height, config.gray.width, CV_8UC1, cv::Scalar(255));
  const cv::Mat colourImage(config.rgb.height, config.rgb.width, CV_8UC3, cv::Scalar(0, 128, 255));
  const cv::Mat depthImage(config.gray.height, config.gray.width, CV_32FC1, cv::Scalar(800.0f));
  cv::Mat marked, drawn;
  double meanError = 0;
  session.call("markOverexposedPixels", [&] { return c.markOverexposedPixels(grayImage, marked); });
  session.call("markOverexposedPixelsGray",
               [&] { return c.markOverexposedPixelsGray(grayImage, marked); });
  session.call("markOverexposedPixelsRGB",
               [&] { return c.markOverexposedPixelsRGB(colourImage, marked); });
  session.call("testCalibBoardAccuracy", [&] {
    return c.testCalibBoardAccuracy(static_cast<int>(seed % 3), 0, grayImage, depthImage,
                                    &meanError, drawn);
  });

  // The speed test moves 125 MB when it is served in full: one session in 25 is enough.
  if (seed % 25 == 3) {
    double megabits = 0;
    session.call("testNetworkSpeed", [&] { return c.testNetworkSpeed(&megabits); });
  }
  std::string text;
  float temperature = 0;
  session.call("getDeviceMacAddr", [&] { return c.getDeviceMacAddr(&text); });
  session.call("getProductInfoString", [&] { return c.getProductInfoString(&text); });
  session.call("getDeviceTemperature", [&] { return c.getDeviceTemperature(temperature); });
  session.call("getFirmwareVersionString", [&] { return c.getFirmwareVersionString(&text); });
  cv::Mat gray1, gray2, colour;
  session.call("getCalibFrame", [&] { return c.getCalibFrame(gray1, gray2, colour); });
  CameraCalibParamOri ori{};
  session.call("getOriCalibParam", [&] { return c.getOriCalibParam(ori); });
  session.call("setOriCalibParam", [&] { return c.setOriCalibParam(ori); });

  session.call("disconnect", [&] { return c.disconnect(ip.c_str()); });
  watch.enter(seed, "destroyPCamera");
  camera.reset();
  watch.leave();
}

// The extreme resolutions a camera can report: every size computed from them must stay in
// 64 bits (the sanitizer build stops on an overflow), and a cache too large is refused.
TEST(ChaosSessions, ExtremeResolutionsAreRefusedOrServedWithoutOverflow) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    pavex::emulator::Resolution gray, rgb;
    bool connects;
  };
  const Case cases[] = {
      {{kMax, kMax}, {64, 48}, false},
      {{64, 48}, {kMax, kMax}, false},
      {{64, 48}, {kMin, kMin}, true},  // a colour camera without pixels
      {{64, 48}, {kMax, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gray.width) + "x" + std::to_string(c.gray.height) + ", " +
                 std::to_string(c.rgb.width) + "x" + std::to_string(c.rgb.height));
    pavex::emulator::CameraConfig config;
    config.gray = c.gray;
    config.rgb = c.rgb;
    pavex::emulator::CameraDevice device(config);
    // A well-formed calibration image set of a 64 x 48 camera, whatever the resolutions say.
    RawImagesParam layout{};
    layout.count[0] = 4;
    layout.size[0][0] = 48;
    layout.size[0][1] = 64;
    layout.count[1] = 1;
    layout.size[1][0] = 48;
    layout.size[1][1] = 64;
    layout.type[1] = 1;
    device.setRawImageLayout(layout);
    const auto server = CommandServer::startOnFreeLoopback(device, 61);
    ASSERT_NE(server, nullptr);
    CameraPtr camera(createPCamera());
    int width = 0, height = 0;
    const int connected = camera->connect(server->ip().c_str());
    if (c.connects) {
      EXPECT_EQ(connected, 0);
      EXPECT_EQ(camera->getRGBCameraResolution(&width, &height), 0);
      EXPECT_EQ(width, c.rgb.width);
      cv::Mat gray1, gray2, colour;
      EXPECT_EQ(camera->getCalibFrame(gray1, gray2, colour), -1) << "no colour image to cut out";
      EXPECT_TRUE(colour.empty());
      EXPECT_EQ(camera->disconnect(server->ip().c_str()), 0);
    } else {
      EXPECT_LT(connected, 0);
      EXPECT_EQ(camera->disconnect(server->ip().c_str()), -4) << "left unconnected";
    }
  }
}

TEST(ChaosSessions, WholeInterfaceSurvivesTheChaosCamera) {
  const std::uint64_t firstSeed = environmentNumber("PAVEX_CHAOS_FIRST_SEED", 1);
  const std::uint64_t sessions = environmentNumber("PAVEX_CHAOS_SESSIONS", kDefaultSessions);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A library that believed an absurd resolution would fill gigabytes; fail its allocation
  // instead of the machine. (The sanitizer builds get max_allocation_size_mb from ctest.)
  const rlimit addressSpace{kAddressSpaceLimit, kAddressSpaceLimit};
  setrlimit(RLIMIT_AS, &addressSpace);
#endif
  HangWatch watch;
  SessionTally tally;
  for (std::uint64_t seed = firstSeed; seed < firstSeed + sessions; ++seed) {
    SCOPED_TRACE("chaos seed " + std::to_string(seed));
    // A line per session before it starts, so a crash names its seed.
    std::printf("chaos seed %llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    pavex::emulator::CameraDevice device(sessionConfig(seed), seed);
    const auto server = CommandServer::startOnFreeLoopback(device, 61);
    ASSERT_NE(server, nullptr) << "no free loopback address for the chaos camera";
    server->enableChaos(seed);
    runSession(seed, *server, watch, tally);
    server->stop();
  }
  std::printf(
      "chaos sessions run: %llu (seeds %llu to %llu), connected in %llu, %llu calls, "
      "%llu calls given a broken reply, %llu of them refused it\n",
      static_cast<unsigned long long>(sessions), static_cast<unsigned long long>(firstSeed),
      static_cast<unsigned long long>(firstSeed + sessions - 1),
      static_cast<unsigned long long>(tally.connected),
      static_cast<unsigned long long>(tally.calls),
      static_cast<unsigned long long>(tally.brokenReplies),
      static_cast<unsigned long long>(tally.refusedBrokenReplies));
  // A plan that never broke a reply, or never let a session connect, tests nothing (a
  // replay of one seed may do either).
  if (sessions >= 20) {
    EXPECT_GT(tally.brokenReplies, 0u);
    EXPECT_GT(tally.connected, 0u);
  }
}

}  // namespace
