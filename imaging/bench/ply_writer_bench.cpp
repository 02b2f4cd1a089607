// The PLY writer on a 1920 x 1200 point image with gray colours, against a plain write of
// the same number of bytes to the same place, timed in the same iterations: with the count
// filled in after the vertices (any file but raysight's), and with the plain count, counted
// first (raysight's files, and pipes). The counters "ply_over_plain_write" and
// "counted_first_over_plain_write" are the ratios of the times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "pavex/imaging/ply_writer.h"

namespace {

constexpr int kRows = 1200;
constexpr int kCols = 1920;

// Every seventh point has no depth, as with real frames.
cv::Mat makePoints() {
  cv::Mat points(kRows, kCols, CV_32FC3);
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) {
      const float z = (i + j) % 7 == 0 ? 0.0f : 400.0f + static_cast<float>(i + j) * 0.25f;
      points.at<cv::Vec3f>(i, j) =
          cv::Vec3f((j - 960.0f) * z / 1900.0f, (i - 600.0f) * z / 1900.0f, z);
    }
  }
  return points;
}

void writePlain(const std::string& fileName, const std::vector<unsigned char>& bytes) {
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

void BM_PlyWriterAgainstPlainWrite(benchmark::State& state) {
  const cv::Mat points = makePoints();
  cv::Mat brightness(kRows, kCols, CV_8UC1);
  cv::randu(brightness, 0, 256);
  std::string folder = (std::filesystem::temp_directory_path() / "ply-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::string plyName = folder + "/cloud.ply";
  const std::string plainName = folder + "/plain.bin";

  // The plain write carries exactly as many bytes as the PLY file.
  pavex::imaging::writeBinaryPly(points, plyName, brightness);
  const std::vector<unsigned char> plainBytes(std::filesystem::file_size(plyName), 0x5A);

  using Clock = std::chrono::steady_clock;
  double plySeconds = 0;
  double countedFirstSeconds = 0;
  double plainSeconds = 0;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  for (auto _ : state) {
    const auto start = Clock::now();
    const pavex::imaging::PlyWriteResult result =
        pavex::imaging::writeBinaryPly(points, plyName, brightness);
    const auto afterPly = Clock::now();
    writePlain(plainName, plainBytes);
    const auto afterPlain = Clock::now();
    const pavex::imaging::PlyWriteResult countedFirst = pavex::imaging::writeBinaryPly(
        points, plyName, brightness, pavex::imaging::PlyVertexCount::kPlain);
    const auto end = Clock::now();
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(countedFirst);
    plySeconds += seconds(afterPly - start);
    plainSeconds += seconds(afterPlain - afterPly);
    countedFirstSeconds += seconds(end - afterPlain);
    state.SetIterationTime(seconds(afterPly - start));
  }
  state.counters["ply_over_plain_write"] = plainSeconds > 0 ? plySeconds / plainSeconds : 0;
  state.counters["counted_first_over_plain_write"] =
      plainSeconds > 0 ? countedFirstSeconds / plainSeconds : 0;
  state.counters["bytes"] = static_cast<double>(plainBytes.size());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PlyWriterAgainstPlainWrite)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
