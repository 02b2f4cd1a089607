// captureData against emulated cameras over loopback, against raw loopback TCP transfers of
// the same bytes on a fresh connection each time, in the same run.
//
// BM_Capture/<cameras>/<mode>: that many cameras, each an emulated camera on its own loopback
// address with its own camera object and thread, all capturing at once in mode 0 (depth and
// brightness) or mode 1 (also the colour image, undistorted, halved and with the depth
// re-projected into the half view). Each iteration is one concurrent round of captures, then
// one concurrent round of as many raw transfers from the same addresses. The counters give the
// aggregate throughput of both and their ratio (1.0: captures as fast as raw TCP).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "pavex/test_support/loopback_station.h"
#include "pcamera_impl.h"

namespace {

using Clock = std::chrono::steady_clock;

using pavex::test_support::LoopbackStation;
using pavex::test_support::receiveRaw;

// Runs body(k) on `count` threads at once and returns the seconds until the last finished.
template <typename Body>
double concurrently(int count, const Body& body) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  const auto start = Clock::now();
  for (int k = 0; k < count; ++k) threads.emplace_back(body, k);
  for (auto& thread : threads) thread.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Capture(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  const std::size_t bytes = pavex::test_support::stationFrameBytes(mode);
  std::vector<LoopbackStation> stations =
      pavex::test_support::startLoopbackStations(cameras, bytes);
  std::vector<std::unique_ptr<PAVEX::PCameraImpl>> cameraObjects;
  if (stations.empty()) {
    state.SkipWithError("no free loopback address for an emulated camera");
    return;
  }
  for (LoopbackStation& station : stations) {
    auto& camera = cameraObjects.emplace_back(std::make_unique<PAVEX::PCameraImpl>());
    if (camera->connect(station.server->ip().c_str()) != 0 || camera->setCaptureMode(mode) != 0) {
      state.SkipWithError("cannot reach the emulated camera");
      return;
    }
  }
  std::atomic<int> failures{0};
  double captureSeconds = 0, rawSeconds = 0;
  for (auto _ : state) {
    const double capture = concurrently(cameras, [&](int k) {
      char timestamp[32];
      if (cameraObjects[static_cast<std::size_t>(k)]->captureData(1, timestamp) != 0) ++failures;
    });
    const double raw = concurrently(cameras, [&](int k) {
      LoopbackStation& station = stations[static_cast<std::size_t>(k)];
      if (!receiveRaw(station.server->ip(), station.rawBuffer)) ++failures;
    });
    captureSeconds += capture;
    rawSeconds += raw;
    state.SetIterationTime(capture);
  }
  for (auto& camera : cameraObjects) camera->disconnect(nullptr);
  if (failures != 0) state.SkipWithError("a capture or raw transfer failed");
  const double megabytes = double(bytes) * cameras * double(state.iterations()) / 1e6;
  state.counters["capture_MBps"] = megabytes / captureSeconds;
  state.counters["raw_tcp_MBps"] = megabytes / rawSeconds;
  state.counters["throughput_ratio"] = rawSeconds / captureSeconds;
}
BENCHMARK(BM_Capture)
    ->ArgNames({"cameras", "mode"})
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

}  // namespace

BENCHMARK_MAIN();
