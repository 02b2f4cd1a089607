// Soak of the camera library through its public interface: many connect/capture/disconnect
// cycles, then one long session of many captures, with the process's resident memory, open
// descriptors and threads read from /proc/self, and the heap in use from the allocator, before,
// after a warm-up cycle, after the cycles and at the end. With --check it fails (exit 1) when
// descriptors or threads grew after the warm-up, the heap in use grew by more than
// --max-heap-growth-per-cycle bytes a cycle over the second half of the cycles, or the resident
// memory grew by more than --max-rss-growth-kib.
#include <dirent.h>
#include <getopt.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/pcamera.h"

namespace {

struct ProcessFigures {
  long residentKib = 0;
  long openDescriptors = 0;
  long threads = 0;
  long long heapInUse = 0;  // bytes the allocator has handed out and not got back
};

long long heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

// A "Name:   value kB" line of /proc/self/status, as a number.
long statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    long value = -1;
    fields >> value;
    return value;
  }
  return -1;
}

long countOpenDescriptors() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count - 1;  // the directory stream's own descriptor
}

ProcessFigures measure() {
  // Freed memory the allocator still holds is not growth: hand it back before reading.
  malloc_trim(0);
  return {statusField("VmRSS"), countOpenDescriptors(), statusField("Threads"), heapInUse()};
}

// Threads that end on their own (the emulated camera's per-request threads, a heartbeat
// being joined) need a moment: read again until two readings agree, or until the counts are
// back at `reference`, for at most a few seconds.
ProcessFigures measureSettled(const std::optional<ProcessFigures>& reference = std::nullopt) {
  ProcessFigures figures = measure();
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (reference && figures.threads <= reference->threads &&
        figures.openDescriptors <= reference->openDescriptors) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ProcessFigures again = measure();
    const bool steady =
        again.threads == figures.threads && again.openDescriptors == figures.openDescriptors;
    figures = again;
    if (steady && !reference) break;
  }
  return figures;
}

void print(const char* when, const ProcessFigures& figures) {
  std::printf(
      "%-22s resident %7ld KiB, heap in use %10lld bytes, %3ld open descriptors, %3ld "
      "threads\n",
      when, figures.residentKib, figures.heapInUse, figures.openDescriptors, figures.threads);
  std::fflush(stdout);
}

struct Options {
  std::string ip;  // empty: an emulated camera in this process
  long cycles = 100;
  long captures = 1000;
  pavex::emulator::Resolution gray{320, 240};
  pavex::emulator::Resolution rgb{320, 240};
  bool check = false;
  long maxRssGrowthKib = 8192;
  // The emulated camera in this process remembers every token it issued: 48 bytes a cycle.
  long maxHeapGrowthPerCycle = 128;
};

void printUsage() {
  std::cout
      << "usage: pavex_soak [--ip ADDRESS] [--cycles N] [--captures M] [--gray WxH] [--rgb WxH]\n"
         "                  [--check] [--max-rss-growth-kib K] [--max-heap-growth-per-cycle B]\n"
         "  --ip ADDRESS   camera to use (default: an emulated camera started in this process\n"
         "                 on a free loopback address)\n"
         "  --cycles N     connect/capture/disconnect cycles (default 100)\n"
         "  --captures M   captures in the long session, modes 0, 1 and 2 in turn (default 1000)\n"
         "  --gray WxH     resolutions of the in-process camera (default 320x240 both)\n"
         "  --rgb WxH\n"
         "  --check        exit 1 when descriptors or threads grew after the warm-up cycle, the\n"
         "                 heap in use grew by more than --max-heap-growth-per-cycle bytes a\n"
         "                 cycle over the second half of the cycles (default 128), or resident\n"
         "                 memory grew by more than --max-rss-growth-kib (default 8192)\n";
}

bool parseCount(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && value >= 0;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  const option longOptions[] = {{"ip", required_argument, nullptr, 'i'},
                                {"cycles", required_argument, nullptr, 'n'},
                                {"captures", required_argument, nullptr, 'm'},
                                {"gray", required_argument, nullptr, 'g'},
                                {"rgb", required_argument, nullptr, 'r'},
                                {"check", no_argument, nullptr, 'c'},
                                {"max-rss-growth-kib", required_argument, nullptr, 'k'},
                                {"max-heap-growth-per-cycle", required_argument, nullptr, 'p'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  int choice;
  while ((choice = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
    bool valid = true;
    switch (choice) {
      case 'i':
        options.ip = optarg;
        break;
      case 'n':
        valid = parseCount(optarg, options.cycles);
        break;
      case 'm':
        valid = parseCount(optarg, options.captures);
        break;
      case 'g':
        valid = parseResolution(optarg, options.gray);
        break;
      case 'r':
        valid = parseResolution(optarg, options.rgb);
        break;
      case 'c':
        options.check = true;
        break;
      case 'k':
        valid = parseCount(optarg, options.maxRssGrowthKib);
        break;
      case 'p':
        valid = parseCount(optarg, options.maxHeapGrowthPerCycle);
        break;
      case 'h':
        printUsage();
        std::exit(0);
      default:
        valid = false;
    }
    if (!valid) {
      if (choice != '?') std::cerr << "pavex_soak: invalid value '" << optarg << "'\n";
      printUsage();
      return std::nullopt;
    }
  }
  return options;
}

struct CameraDeleter {
  void operator()(PAVEX::PCamera* camera) const { destroyPCamera(camera); }
};
using CameraPtr = std::unique_ptr<PAVEX::PCamera, CameraDeleter>;

// One capture in `mode` and a read of every view of it. False when a call failed.
bool captureAndRead(PAVEX::PCamera& camera, int mode, std::vector<float>& floats,
                    std::vector<unsigned char>& bytes) {
  if (camera.setCaptureMode(mode) != 0) return false;
  int width = 0, height = 0, channels = 0;
  if (camera.getCaptureResolution(&width, &height) != 0 ||
      camera.getBrightnessChannels(&channels) != 0) {
    return false;
  }
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  floats.resize(pixels * 3);
  bytes.resize(pixels * static_cast<std::size_t>(channels));
  char timestamp[32] = {};
  if (camera.captureData(1, timestamp) != 0) return false;
  return camera.getDepthDataFloat(floats.data()) == 0 &&
         camera.getBrightnessData(bytes.data()) == 0 &&
         camera.getPointcloudData(floats.data()) == 0;
}

// One connect, capture and disconnect on a fresh camera object.
bool cycle(const std::string& ip, std::vector<float>& floats, std::vector<unsigned char>& bytes) {
  CameraPtr camera(createPCamera());
  if (camera->connect(ip.c_str()) != 0) return false;
  const bool captured = captureAndRead(*camera, 0, floats, bytes);
  return camera->disconnect(ip.c_str()) == 0 && captured;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = parseOptions(argc, argv);
  if (!parsed) return 2;
  const Options& options = *parsed;

  const ProcessFigures atStart = measure();
  print("start", atStart);

  std::unique_ptr<pavex::emulator::CameraDevice> device;
  std::unique_ptr<pavex::emulator::CommandServer> server;
  std::string ip = options.ip;
  if (ip.empty()) {
    pavex::emulator::CameraConfig config;
    config.gray = options.gray;
    config.rgb = options.rgb;
    device = std::make_unique<pavex::emulator::CameraDevice>(config);
    server = pavex::emulator::CommandServer::startOnFreeLoopback(*device);
    if (!server) {
      std::cerr << "pavex_soak: no free loopback address for the emulated camera\n";
      return 1;
    }
    ip = server->ip();
    std::printf("emulated camera on %s (gray %dx%d, colour %dx%d)\n", ip.c_str(),
                options.gray.width, options.gray.height, options.rgb.width, options.rgb.height);
  }

  // The emulated camera keeps a record of the last 10,000 requests for tests; in this process
  // it would count as growth (about 1.3 KiB a cycle until it is full), so it is emptied as
  // the soak goes.
  const auto forgetRequests = [&server] {
    if (server) server->clearRequests();
  };

  // The first cycle sets up what lives as long as the process (the log file, the kernels'
  // worker thread); growth is counted from after it.
  std::vector<float> floats;
  std::vector<unsigned char> bytes;
  long failures = 0;
  if (!cycle(ip, floats, bytes)) ++failures;
  forgetRequests();
  const ProcessFigures afterWarmUp = measureSettled();
  print("after warm-up cycle", afterWarmUp);

  // Growth per cycle is taken over the second half of the cycles: the first ones after the
  // warm-up still grow what grows once (the allocator's bins, containers reaching their size).
  const long halfway = options.cycles / 2;
  std::optional<ProcessFigures> atHalfway;
  const auto cyclesStarted = std::chrono::steady_clock::now();
  for (long i = 1; i < options.cycles; ++i) {
    if (i == halfway) atHalfway = measure();
    if (!cycle(ip, floats, bytes)) ++failures;
    forgetRequests();
  }
  const std::chrono::duration<double> cyclesTime = std::chrono::steady_clock::now() - cyclesStarted;
  const ProcessFigures afterCycles = measureSettled(afterWarmUp);
  print("after cycles", afterCycles);
  const ProcessFigures& slopeFrom = atHalfway ? *atHalfway : afterWarmUp;
  const long slopeCycles = options.cycles - std::max(halfway, 1L);
  const auto perCycle = [&](double growth) {
    return slopeCycles > 0 ? growth / static_cast<double>(slopeCycles) : 0.0;
  };
  const double heapGrowthPerCycle =
      perCycle(static_cast<double>(afterCycles.heapInUse - slopeFrom.heapInUse));
  std::printf(
      "over the last %ld cycles: heap in use grew by %.1f bytes a cycle, resident memory "
      "by %.2f KiB a cycle\n",
      slopeCycles, heapGrowthPerCycle,
      perCycle(static_cast<double>(afterCycles.residentKib - slopeFrom.residentKib)));

  const auto sessionStarted = std::chrono::steady_clock::now();
  {
    CameraPtr camera(createPCamera());
    if (camera->connect(ip.c_str()) != 0) {
      std::cerr << "pavex_soak: the long session could not connect\n";
      return 1;
    }
    for (long i = 0; i < options.captures; ++i) {
      if (!captureAndRead(*camera, static_cast<int>(i % 3), floats, bytes)) ++failures;
      forgetRequests();
    }
    if (camera->disconnect(ip.c_str()) != 0) ++failures;
  }
  const std::chrono::duration<double> sessionTime =
      std::chrono::steady_clock::now() - sessionStarted;
  // Released first, so what is left is what the camera objects left behind.
  floats = {};
  bytes = {};
  const ProcessFigures atEnd = measureSettled(afterWarmUp);
  print("end", atEnd);
  std::printf("%ld cycles in %.1f s, %ld captures in one session in %.1f s, %ld failed calls\n",
              options.cycles, cyclesTime.count(), options.captures, sessionTime.count(), failures);

  if (!options.check) return failures == 0 ? 0 : 1;
  bool sound = failures == 0;
  if (atEnd.openDescriptors > afterWarmUp.openDescriptors) {
    std::printf("FAIL: open descriptors grew from %ld to %ld\n", afterWarmUp.openDescriptors,
                atEnd.openDescriptors);
    sound = false;
  }
  if (atEnd.threads > afterWarmUp.threads) {
    std::printf("FAIL: threads grew from %ld to %ld\n", afterWarmUp.threads, atEnd.threads);
    sound = false;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine keeps freed memory resident; its leak check at exit stands in.
  std::printf("memory not checked under AddressSanitizer\n");
#else
  if (heapGrowthPerCycle > static_cast<double>(options.maxHeapGrowthPerCycle)) {
    std::printf("FAIL: heap in use grew by %.1f bytes a cycle, more than %ld\n", heapGrowthPerCycle,
                options.maxHeapGrowthPerCycle);
    sound = false;
  }
  if (atEnd.residentKib - afterWarmUp.residentKib > options.maxRssGrowthKib) {
    std::printf("FAIL: resident memory grew by %ld KiB, more than %ld KiB\n",
                atEnd.residentKib - afterWarmUp.residentKib, options.maxRssGrowthKib);
    sound = false;
  }
#endif
  if (failures != 0) std::printf("FAIL: %ld calls failed\n", failures);
  if (sound) std::printf("no growth beyond the bounds\n");
  return sound ? 0 : 1;
}
