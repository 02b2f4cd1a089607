// What observing the camera's replies costs a capture: captureData in the full colour mode at
// 1920 x 1200 over loopback, without an observer and with one that only counts the bytes it
// hears (the blocks are copied for it), alternating in the same run; each on a camera object
// of its own, the observed one observed throughout as a recording is. The counter
// observed_per_plain is the ratio of the two times (1.0: observing is free).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pcamera_impl.h"

namespace {

namespace emulator = pavex::emulator;
using Clock = std::chrono::steady_clock;

void countBytes(void* context, int, int blockCount, const unsigned char* const*,
                const int* blockSizes) {
  auto& total = *static_cast<std::size_t*>(context);
  for (int i = 0; i < blockCount; ++i) total += static_cast<std::size_t>(blockSizes[i]);
}

double secondsOfCapture(PAVEX::PCameraImpl& camera) {
  char timestamp[64];
  const auto start = Clock::now();
  camera.captureData(1, timestamp);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ObservedCapture(benchmark::State& state) {
  emulator::CameraDevice device;  // 1920 x 1200 gray and colour
  device.frame();                 // rendered once, outside the measurement
  const auto server = emulator::CommandServer::startOnFreeLoopback(device, 1);
  // Two camera objects on the one emulated camera: one observed throughout, one never.
  PAVEX::PCameraImpl plainCamera, observedCamera;
  for (PAVEX::PCameraImpl* camera : {&plainCamera, &observedCamera}) {
    if (!server || camera->connect(server->ip().c_str()) != 0 || camera->setCaptureMode(2) != 0) {
      state.SkipWithError("cannot reach the emulated camera");
      return;
    }
  }
  std::size_t heard = 0;
  observedCamera.observeReplies(&countBytes, &heard);
  double plain = 0, observed = 0;
  for (auto _ : state) {
    plain += secondsOfCapture(plainCamera);
    observed += secondsOfCapture(observedCamera);
  }
  observedCamera.observeReplies(nullptr, nullptr);
  plainCamera.disconnect(nullptr);
  observedCamera.disconnect(nullptr);
  benchmark::DoNotOptimize(heard);
  state.counters["plain_ms"] = 1000.0 * plain / static_cast<double>(state.iterations());
  state.counters["observed_ms"] = 1000.0 * observed / static_cast<double>(state.iterations());
  state.counters["observed_per_plain"] = observed / plain;
}
BENCHMARK(BM_ObservedCapture)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
