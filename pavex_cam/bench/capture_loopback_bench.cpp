// captureData in mode 0 against an emulated camera over loopback, against a raw loopback TCP
// transfer of the same bytes on a fresh connection each time, in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/net/socket.h"
#include "pavex_camera.h"

namespace {

namespace net = pavex::net;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1200;
constexpr std::uint16_t kRawPort = 8081;

// Serves `bytes` to every client that connects, as one block, then closes.
class RawSender {
 public:
  RawSender(const std::string& ip, std::size_t bytes) : payload_(bytes, 0x5A) {
    listener_ = net::listenTcp(ip.c_str(), kRawPort, nullptr);
    thread_ = std::thread([this] {
      while (running_) {
        const auto client = net::acceptWithTimeout(listener_, 50);
        if (client == net::kInvalidSocket) continue;
        net::sendAll(client, payload_.data(), payload_.size());
        net::shutdownSend(client);
        net::closeSocket(client);
      }
    });
  }
  ~RawSender() {
    running_ = false;
    thread_.join();
    net::closeSocket(listener_);
  }
  bool ok() const { return listener_ != net::kInvalidSocket; }

 private:
  std::vector<unsigned char> payload_;
  net::SocketHandle listener_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

bool receiveRaw(const std::string& ip, std::vector<unsigned char>& buffer) {
  const auto socket = net::createTcpSocket();
  bool ok = net::connectIpv4(socket, ip.c_str(), kRawPort) &&
            net::receiveAll(socket, buffer.data(), buffer.size());
  net::closeSocket(socket);
  return ok;
}

void BM_CaptureMode0VersusRawLoopback(benchmark::State& state) {
  pavex::emulator::CameraConfig config;
  config.gray = {kWidth, kHeight};
  config.rgb = {kWidth, kHeight};
  pavex::emulator::CameraDevice device(config);
  device.frame();  // render once, outside the measurement
  auto server = pavex::emulator::CommandServer::startOnFreeLoopback(device, 1);
  if (!server) {
    state.SkipWithError("no free loopback address");
    return;
  }
  const std::size_t frameBytes = std::size_t(kWidth) * kHeight * (sizeof(float) + 1);
  RawSender raw(server->ip(), frameBytes);
  PAVEX::PavexCamera camera;
  if (!raw.ok() || camera.connect(server->ip().c_str()) != 0) {
    state.SkipWithError("cannot reach the emulated camera");
    return;
  }
  camera.setCaptureMode(0);
  std::vector<unsigned char> rawBuffer(frameBytes);
  char timestamp[32];
  double captureSeconds = 0, rawSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (camera.captureData(1, timestamp) == 1) state.SkipWithError("capture failed");
    const auto t1 = Clock::now();
    if (!receiveRaw(server->ip(), rawBuffer)) state.SkipWithError("raw transfer failed");
    const auto t2 = Clock::now();
    captureSeconds += std::chrono::duration<double>(t1 - t0).count();
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  camera.disconnect(nullptr);
  const double megabytes = double(frameBytes) * state.iterations() / 1e6;
  state.counters["capture_MBps"] = megabytes / captureSeconds;
  state.counters["raw_tcp_MBps"] = megabytes / rawSeconds;
  state.counters["throughput_ratio"] = rawSeconds / captureSeconds;  // 1.0: as fast as raw TCP
}
BENCHMARK(BM_CaptureMode0VersusRawLoopback)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
