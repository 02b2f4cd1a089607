// Streams against raw loopback TCP transfers of the same bytes, in the same run, and the
// request spread of a camera group.
//
// BM_Stream/cameras:N/mode:M: N emulated cameras at 1920 x 1200, each on its own loopback
// address with a stream of its own (queue 4, policy "all"), in capture mode 0 or 1. Each
// iteration lets every stream run at its steady rate for a number of frames (the pipeline full:
// the queue is emptied and three frames taken first), then makes as many raw transfers per
// camera at once, each on a fresh connection. Counters: aggregate MB/s of both and their ratio
// (1.0: streaming as fast as raw TCP).
//
// BM_GroupCapture/cameras:N: a group capture of N cameras; the counters give the mean spread of
// the requests and of the receive times across the cameras.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "pavex/stream.hpp"
#include "pavex/test_support/loopback_station.h"

namespace {

using Clock = std::chrono::steady_clock;
using pavex::test_support::LoopbackStation;
using pavex::test_support::receiveRaw;
using pavex::test_support::startLoopbackStations;
using pavex::test_support::stationFrameBytes;

constexpr int kFramesPerIteration = 12;

// The stations of a run, or none after the benchmark was marked skipped.
std::vector<LoopbackStation> startStations(benchmark::State& state, int cameras,
                                           std::size_t rawBytes) {
  std::vector<LoopbackStation> stations = startLoopbackStations(cameras, rawBytes);
  if (stations.empty()) state.SkipWithError("no free loopback address for an emulated camera");
  return stations;
}

template <typename Body>
void concurrently(int count, const Body& body) {
  std::vector<std::thread> threads;
  for (int k = 0; k < count; ++k) threads.emplace_back(body, k);
  for (auto& thread : threads) thread.join();
}

void BM_Stream(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  const std::size_t bytes = stationFrameBytes(mode);
  std::vector<LoopbackStation> stations = startStations(state, cameras, bytes);
  if (stations.empty()) return;
  std::vector<std::unique_ptr<pavex::Camera>> cameraObjects;
  std::vector<std::unique_ptr<pavex::Stream>> streams;
  try {
    for (LoopbackStation& station : stations) {
      cameraObjects.push_back(std::make_unique<pavex::Camera>(station.server->ip()));
      cameraObjects.back()->setCaptureMode(static_cast<pavex::CaptureMode>(mode));
      pavex::StreamOptions options;
      options.policy = pavex::DropPolicy::kAll;
      streams.push_back(std::make_unique<pavex::Stream>(*cameraObjects.back(), options));
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::atomic<int> failures{0};
  double streamRate = 0, rawRate = 0;  // frames a second, summed over the cameras
  for (auto _ : state) {
    std::vector<double> seconds(static_cast<std::size_t>(cameras));
    concurrently(cameras, [&](int k) {
      pavex::Stream& stream = *streams[static_cast<std::size_t>(k)];
      while (stream.next(std::chrono::milliseconds(0))) {
      }
      for (int warm = 0; warm < 3; ++warm) {
        if (!stream.next(std::chrono::seconds(30))) ++failures;
      }
      const auto start = Clock::now();
      for (int n = 0; n < kFramesPerIteration; ++n) {
        if (!stream.next(std::chrono::seconds(30))) ++failures;
      }
      seconds[static_cast<std::size_t>(k)] =
          std::chrono::duration<double>(Clock::now() - start).count();
    });
    const auto rawStart = Clock::now();
    concurrently(cameras, [&](int k) {
      LoopbackStation& station = stations[static_cast<std::size_t>(k)];
      for (int n = 0; n < kFramesPerIteration; ++n) {
        if (!receiveRaw(station.server->ip(), station.rawBuffer)) ++failures;
      }
    });
    const double raw = std::chrono::duration<double>(Clock::now() - rawStart).count();
    const double slowest = *std::max_element(seconds.begin(), seconds.end());
    streamRate += double(kFramesPerIteration) * cameras / slowest;
    rawRate += double(kFramesPerIteration) * cameras / raw;
    state.SetIterationTime(slowest);
  }
  std::uint64_t dropped = 0;
  for (auto& stream : streams) {
    stream->stop();
    dropped += stream->stats().failed;
  }
  if (failures != 0 || dropped != 0) state.SkipWithError("a frame or raw transfer failed");
  const double iterations = double(state.iterations());
  state.counters["stream_MBps"] = streamRate / iterations * double(bytes) / 1e6;
  state.counters["raw_tcp_MBps"] = rawRate / iterations * double(bytes) / 1e6;
  state.counters["throughput_ratio"] = streamRate / rawRate;
}
BENCHMARK(BM_Stream)
    ->ArgNames({"cameras", "mode"})
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_GroupCapture(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  std::vector<LoopbackStation> stations = startStations(state, cameras, 0);
  if (stations.empty()) return;
  std::vector<std::string> ips;
  for (LoopbackStation& station : stations) ips.push_back(station.server->ip());
  std::unique_ptr<pavex::CameraGroup> group;
  try {
    group = std::make_unique<pavex::CameraGroup>(ips);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  double requestSpread = 0, receiveSpread = 0;
  int incomplete = 0;
  for (auto _ : state) {
    const pavex::FrameSet set = group->capture();
    if (!set.complete()) ++incomplete;
    requestSpread += double(set.requestSpreadNs);
    receiveSpread += double(set.receiveSpreadNs);
  }
  if (incomplete != 0) state.SkipWithError("a group capture was incomplete");
  const double iterations = double(state.iterations());
  state.counters["request_spread_us"] = requestSpread / iterations / 1e3;
  state.counters["receive_spread_ms"] = receiveSpread / iterations / 1e6;
}
BENCHMARK(BM_GroupCapture)
    ->ArgName("cameras")
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
