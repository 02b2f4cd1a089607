// The PLY writer with the depth image deciding which points are kept, against the same writer
// with the coordinates deciding, on the same 1920 x 1200 coloured frame in the same
// iterations. The counter "depth_rule_over_coordinate_rule" is the ratio of the two times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

#include "pavex/imaging/ply_writer.h"

namespace {

constexpr int kRows = 1200;
constexpr int kCols = 1920;

// Every seventh point has no depth, as with real frames.
void makeFrame(cv::Mat& points, cv::Mat& depth) {
  points.create(kRows, kCols, CV_32FC3);
  depth.create(kRows, kCols, CV_32FC1);
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) {
      const float z = (i + j) % 7 == 0 ? 0.0f : 400.0f + static_cast<float>(i + j) * 0.25f;
      depth.at<float>(i, j) = z;
      points.at<cv::Vec3f>(i, j) =
          cv::Vec3f((j - 960.0f) * z / 1900.0f, (i - 600.0f) * z / 1900.0f, z);
    }
  }
}

void BM_DepthRuleAgainstCoordinateRule(benchmark::State& state) {
  cv::Mat points, depth;
  makeFrame(points, depth);
  cv::Mat colours(kRows, kCols, CV_8UC3);
  cv::randu(colours, 0, 256);
  std::string folder = (std::filesystem::temp_directory_path() / "ply-rule-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::string name = folder + "/cloud.ply";
  using Clock = std::chrono::steady_clock;
  double depthSeconds = 0, coordinateSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(pavex::imaging::writeBinaryPly(points, name, colours, depth));
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(pavex::imaging::writeBinaryPly(points, name, colours));
    const auto end = Clock::now();
    const double byDepth = std::chrono::duration<double>(middle - start).count();
    depthSeconds += byDepth;
    coordinateSeconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(byDepth);
  }
  state.counters["depth_rule_over_coordinate_rule"] =
      coordinateSeconds > 0 ? depthSeconds / coordinateSeconds : 0;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DepthRuleAgainstCoordinateRule)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
