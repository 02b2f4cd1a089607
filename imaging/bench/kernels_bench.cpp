// The colour-view kernels on a 1920 x 1200 frame of the emulated camera's calibration, each
// against its baseline in the same run; the summary at the end gives baseline time / ours.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <vector>

#include "mode1_scene.h"
#include "pavex/imaging/kernels/colour_views.h"
#include "pavex/imaging/kernels/instruction_sets.h"
#include "pavex/imaging/kernels/reference_kernels.h"
#include "pavex/imaging/kernels/undistortion_maps.h"
#ifdef PAVEX_HAVE_OPENCV_RGBD
#include <opencv2/rgbd.hpp>
#endif

namespace {

using namespace pavex::imaging::kernels;

constexpr int kWidth = pavex::imaging::bench::kSceneWidth;
constexpr int kHeight = pavex::imaging::bench::kSceneHeight;
constexpr int kHalfWidth = kWidth / 2, kHalfHeight = kHeight / 2;
// The cast comes before the product, so the multiplication is done in size_t. At 1920 x 1200 this
// is 2,304,000 pixels, and the half view has 960 x 600 = 576,000.
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;
constexpr std::size_t kHalfPixels = static_cast<std::size_t>(kHalfWidth) * kHalfHeight;

// The arrays hold fx, fy, cx, cy in that order, not the row order of a 3 x 3 matrix.
PinholeMatrix pinhole(const float (&camera)[4]) {
  return {camera[0], camera[1], camera[2], camera[3]};
}

// One frame and calibration, built once.
struct Scene {
  PinholeMatrix gray = pinhole(pavex::imaging::bench::kGrayCamera);
  PinholeMatrix colour = pinhole(pavex::imaging::bench::kColourCamera);
  PinholeMatrix halfColour = pinhole(pavex::imaging::bench::kHalfColourCamera);
  const float* rotation = pavex::imaging::bench::kRotation;
  const float* translation = pavex::imaging::bench::kTranslation;
  // The maps stay here after undistortion is built from them, because the cv::remap and reference
  // benchmarks read them directly.
  std::vector<float> mapX = std::vector<float>(kPixels), mapY = std::vector<float>(kPixels);
  std::vector<unsigned char> colourImage = std::vector<unsigned char>(kPixels * 3);
  std::vector<float> depth = std::vector<float>(kPixels);
  ColourUndistortion undistortion;
  DepthReprojection halfReprojection;

  Scene() {
    CameraCalibParam calibration{};
    // Row by row: fx 0 cx, 0 fy cy, 0 0 1. The same colour intrinsics feed the distortion maps,
    // while the re-projection below gets the half-size ones.
    const float rgbMatrix[9] = {colour.fx, 0, colour.cx, 0, colour.fy, colour.cy, 0, 0, 1};
    std::memcpy(calibration.rgb_camera_intrinsic, rgbMatrix, sizeof rgbMatrix);
    std::memcpy(calibration.rgb_camera_distortion, pavex::imaging::bench::kColourDistortion,
                sizeof pavex::imaging::bench::kColourDistortion);
    // The maps must be computed before undistortion.build reads them. Both builds happen here, so
    // their cost stays out of the per-frame times.
    computeUndistortionMaps(calibration, kWidth, kHeight, mapX.data(), mapY.data());
    undistortion.build(mapX.data(), mapY.data(), kWidth, kHeight);
    halfReprojection.build(kWidth, kHeight, gray, halfColour, rotation, translation, kHalfWidth,
                           kHalfHeight);
    pavex::imaging::bench::fillSceneFrame(colourImage.data(), depth.data());
  }
};

// The static is constructed on the first call and shared by the benchmarks from then on. It is
// const, so a benchmark that changes its input has to work on a copy.
const Scene& scene() {
  static const Scene instance;
  return instance;
}

// Must be called after the loop, when state.iterations() holds the final count. The callers pass
// the size of the input frame, not of the output, so undistorting and halving both count 1920 x
// 1200 x 3 = 6,912,000 bytes per iteration and their rates can be compared.
void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Undistort_Ours(benchmark::State& state) {
  const Scene& s = scene();
  // undistort changes the image in place, hence the copy of the scene's frame. It is not restored
  // between iterations: each one starts from the pixels the last one left, with the same maps.
  std::vector<unsigned char> image = s.colourImage, scratch(kPixels * 3);
  for (auto _ : state) {
    s.undistortion.undistort(image.data(), scratch.data());
    // Makes the compiler assume that memory is read here, so it cannot drop the kernel's writes as
    // unused.
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 3);
}

void BM_Undistort_CvRemapNearest(benchmark::State& state) {
  const Scene& s = scene();
  // These Mat headers point at the scene's buffers without copying them. The constructor wants a
  // non-const pointer, hence the casts; remap only reads the source and the maps.
  const cv::Mat source(kHeight, kWidth, CV_8UC3, const_cast<unsigned char*>(s.colourImage.data()));
  const cv::Mat mapX(kHeight, kWidth, CV_32FC1, const_cast<float*>(s.mapX.data()));
  const cv::Mat mapY(kHeight, kWidth, CV_32FC1, const_cast<float*>(s.mapY.data()));
  // Allocated with the final size and type, so remap reuses the buffer and no allocation falls
  // into the timed loop.
  cv::Mat target(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::remap(source, target, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 3);
}

void BM_Undistort_Reference(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<unsigned char> image = s.colourImage, scratch(kPixels * 3);
  for (auto _ : state) {
    // Works from the raw maps on each call, where the kernel above uses what Scene built from them
    // beforehand.
    reference::undistortRGBImage(image.data(), kWidth, kHeight, s.mapX.data(), s.mapY.data(),
                                 scratch.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 3);
}

// Mode 1's half colour view in one pass from the received image.
void BM_UndistortAndHalve_Ours(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<unsigned char> half(kHalfPixels * 3);
  for (auto _ : state) {
    // Reads the scene's image directly: the source is const and the result goes to a separate
    // buffer, so no copy is needed.
    s.undistortion.undistortAndHalve(s.colourImage.data(), half.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 3);
}

void BM_Halve_Ours(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<unsigned char> half(kHalfPixels * 3);
  for (auto _ : state) {
    resizeRGBImageToHalf(s.colourImage.data(), kWidth, kHeight, half.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 3);
}

void BM_Halve_CvResizeArea(benchmark::State& state) {
  const Scene& s = scene();
  const cv::Mat source(kHeight, kWidth, CV_8UC3, const_cast<unsigned char*>(s.colourImage.data()));
  cv::Mat half(kHalfHeight, kHalfWidth, CV_8UC3);
  for (auto _ : state) {
    // The target size is given, so the two scale factors stay 0 and are derived from it. At
    // exactly 2:1, INTER_AREA averages each 2 x 2 block of pixels.
    cv::resize(source, half, half.size(), 0, 0, cv::INTER_AREA);
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 3);
}

void BM_Halve_Reference(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<unsigned char> half(kHalfPixels * 3);
  for (auto _ : state) {
    reference::resizeRGBImageToHalf(s.colourImage.data(), kWidth, kHeight, half.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 3);
}

void BM_Points_Ours(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> points(kPixels * 3);
  for (auto _ : state) {
    depthMapToPoints(s.depth.data(), kWidth, kHeight, s.colour, points.data());
    benchmark::ClobberMemory();
  }
  // Counts the depth read, one 4-byte float per pixel or 9,216,000 bytes per frame, and not the
  // three floats written for it.
  setBytes(state, kPixels * 4);
}

#ifdef PAVEX_HAVE_OPENCV_RGBD
// Compiled only with OpenCV's rgbd module. Without it this benchmark is never registered, and its
// line in the summary reads "not measured in this run".
void BM_Points_CvDepthTo3d(benchmark::State& state) {
  const Scene& s = scene();
  const cv::Mat depth(kHeight, kWidth, CV_32FC1, const_cast<float*>(s.depth.data()));
  const cv::Matx33f camera(s.colour.fx, 0, s.colour.cx, 0, s.colour.fy, s.colour.cy, 0, 0, 1);
  cv::Mat points(kHeight, kWidth, CV_32FC3);
  for (auto _ : state) {
    cv::rgbd::depthTo3d(depth, cv::Mat(camera), points);
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 4);
}
#endif

void BM_Points_Reference(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> points(kPixels * 3);
  for (auto _ : state) {
    reference::depthMapToPoints(s.depth.data(), kWidth, kHeight, s.colour, points.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 4);
}

void BM_Transform_Ours(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> points(kPixels * 3), moved(kPixels * 3);
  // The points are made once, before the loop, so only the transform is timed. The reference
  // benchmark below prepares the same input with the same kernel.
  depthMapToPoints(s.depth.data(), kWidth, kHeight, s.colour, points.data());
  for (auto _ : state) {
    transformPointCloud(points.data(), kPixels, s.rotation, s.translation, moved.data());
    benchmark::ClobberMemory();
  }
  // Three floats are read per point, so 12 bytes each.
  setBytes(state, kPixels * 12);
}

void BM_Transform_Reference(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> points(kPixels * 3), moved(kPixels * 3);
  depthMapToPoints(s.depth.data(), kWidth, kHeight, s.colour, points.data());
  for (auto _ : state) {
    reference::transformPointCloud(points.data(), kPixels, s.rotation, s.translation, moved.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 12);
}

// Runs the kernels on at most `set` while it lives; skips the benchmark when the processor
// lacks it.
class InstructionSetLimit {
 public:
  // The comparison relies on the InstructionSet values rising with the width of the set: where
  // AVX2 is the widest supported, kAvx512 is skipped while kAvx2 and kSse2 run. SkipWithError does
  // not leave the benchmark function, so the caller has to test ok() and return.
  InstructionSetLimit(benchmark::State& state, InstructionSet set) {
    ok_ = static_cast<int>(set) <= static_cast<int>(supportedInstructionSet());
    if (!ok_) state.SkipWithError("instruction set not supported here");
    limitInstructionSet(set);
  }
  // Lifts the limit to the widest set instead of restoring the previous one, so two of these
  // objects must not be nested. Without this the limit would stay in force for the benchmarks that
  // run later.
  ~InstructionSetLimit() { limitInstructionSet(InstructionSet::kAvx512); }
  // A copy would lift the limit when it died, while the first object was still in use.
  InstructionSetLimit(const InstructionSetLimit&) = delete;
  InstructionSetLimit& operator=(const InstructionSetLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

void BM_MapDepthToHalfView_Ours(benchmark::State& state, InstructionSet set) {
  const Scene& s = scene();
  // Has to be a named variable: a temporary would be destroyed at the end of this line and lift
  // the limit before the loop starts.
  const InstructionSetLimit limit(state, set);
  if (!limit.ok()) return;
  std::vector<float> view(kHalfPixels), scratch(kHalfPixels);
  for (auto _ : state) {
    s.halfReprojection.apply(s.depth.data(), view.data(), scratch.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 4);
}

// The hole filling alone, on the half view as the re-projection leaves it.
void BM_FillHalfViewHoles_Ours(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> projected(kHalfPixels), view(kHalfPixels), scratch(kHalfPixels);
  // The input is made once by the reference form, outside the loop, so it does not depend on the
  // kernel being measured.
  reference::mapDepthToRGB(s.depth.data(), kWidth, kHeight, s.gray, s.halfColour, s.rotation,
                           s.translation, projected.data(), kHalfWidth, kHalfHeight);
  for (auto _ : state) {
    // The filling works in place, so each run needs the unfilled view again; otherwise the second
    // iteration would meet holes that are already filled. The copy is part of the measured time,
    // and printShares subtracts it.
    std::memcpy(view.data(), projected.data(), kHalfPixels * sizeof(float));
    // The height comes before the width here, the other way round from the other kernels in these
    // benchmarks.
    fillDepthHoles(view.data(), kHalfHeight, kHalfWidth, scratch.data());
    benchmark::ClobberMemory();
  }
}

// The copy the hole-filling benchmark makes before each run, to subtract.
void BM_FillHalfViewHoles_CopyOnly(benchmark::State& state) {
  // The value does not matter to memcpy; what counts is the size, the same 960 x 600 x 4 =
  // 2,304,000 bytes as in the benchmark above.
  std::vector<float> projected(kHalfPixels, 700.0f), view(kHalfPixels);
  for (auto _ : state) {
    std::memcpy(view.data(), projected.data(), kHalfPixels * sizeof(float));
    benchmark::ClobberMemory();
  }
}

void BM_MapDepthToHalfView_Reference(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> view(kHalfPixels);
  for (auto _ : state) {
    reference::mapDepthToRGB(s.depth.data(), kWidth, kHeight, s.gray, s.halfColour, s.rotation,
                             s.translation, view.data(), kHalfWidth, kHalfHeight);
    benchmark::ClobberMemory();
  }
  setBytes(state, kPixels * 4);
}

// Copies each buffer the post-processing reads or writes once (colour A, colour B, the gray
// depth and the colour-view depth): the floor mode 1 is measured against.
struct Mode1Copies {
  // The outputs have no counterpart in the scene, so halfSource and viewSource serve as something
  // of equal size to copy from. One run moves 6,912,000 + 1,728,000 + 9,216,000 + 2,304,000 bytes,
  // about 20 MB.
  std::vector<unsigned char> colourA = std::vector<unsigned char>(kPixels * 3),
                             colourB = std::vector<unsigned char>(kHalfPixels * 3),
                             halfSource = std::vector<unsigned char>(kHalfPixels * 3);
  std::vector<float> depth = std::vector<float>(kPixels),
                     viewDepth = std::vector<float>(kHalfPixels),
                     viewSource = std::vector<float>(kHalfPixels);

  // The lengths come from the targets, so each source must be at least as long. The sizes set in
  // the fields above and in Scene keep this true.
  void run(const Scene& s) {
    std::memcpy(colourA.data(), s.colourImage.data(), colourA.size());
    std::memcpy(colourB.data(), halfSource.data(), colourB.size());
    std::memcpy(depth.data(), s.depth.data(), depth.size() * sizeof(float));
    std::memcpy(viewDepth.data(), viewSource.data(), viewDepth.size() * sizeof(float));
  }
};

// User plus system time of the whole process, summed over its threads: two threads busy for 5 ms
// each add 10 ms. The result can therefore exceed the elapsed time.
double processSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// How mode 1 makes its half colour view.
enum class HalfView {
  kOnePass,   // undistortAndHalve: the full image is never written undistorted
  kTwoPasses  // undistort in place, then halve (the way before the one pass)
};

// Mode 1 after the blocks arrived: undistort colour A and halve it into colour B, re-project
// the depth into the half view (hole filling included). Each iteration also copies the same
// bytes just before, timed apart, so the ratio to memcpy (counter x_memcpy, our time / copy
// time) compares the two under the same load; cpu_ms counts both cores' time per frame.
void BM_Mode1PostProcessing_Ours(benchmark::State& state, InstructionSet set, HalfView halfView) {
  const Scene& s = scene();
  const InstructionSetLimit limit(state, set);
  if (!limit.ok()) return;
  // The two-pass way undistorts colourA in place, so it needs its own copy of the frame. scratch
  // is used by that way alone.
  std::vector<unsigned char> colourA = s.colourImage, colourB(kHalfPixels * 3),
                             scratch(kPixels * 3);
  std::vector<float> viewDepth(kHalfPixels), holeScratch(kHalfPixels);
  Mode1Copies copies;
  double copySeconds = 0, ourSeconds = 0, cpuSeconds = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto copyStart = Clock::now();
    copies.run(s);
    benchmark::ClobberMemory();
    // This one reading ends the copy's span and starts the kernels', so nothing falls between the
    // two.
    const auto start = Clock::now();
    const double cpuStart = processSeconds();
    if (halfView == HalfView::kOnePass) {
      s.undistortion.undistortAndHalve(colourA.data(), colourB.data());
    } else {
      // The order matters: undistort leaves its result in colourA, which the halving then reads.
      s.undistortion.undistort(colourA.data(), scratch.data());
      resizeRGBImageToHalf(colourA.data(), kWidth, kHeight, colourB.data());
    }
    s.halfReprojection.apply(s.depth.data(), viewDepth.data(), holeScratch.data());
    benchmark::ClobberMemory();
    // The elapsed time is taken before processSeconds is called again, so that second system call
    // is not counted in it.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpuSeconds += processSeconds() - cpuStart;
    copySeconds += std::chrono::duration<double>(start - copyStart).count();
    ourSeconds += seconds;
    // The benchmark is registered with UseManualTime, so only this value counts as the iteration's
    // time and the copy inside the loop stays out of the table.
    state.SetIterationTime(seconds);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["memcpy_ms"] = 1e3 * copySeconds / iterations;
  // A ratio of the two sums, not a mean of per-frame ratios: 6 s of kernels over 3 s of copies
  // gives 2. It is the inverse of the summary's "memcpy / ours", which also takes its copy time
  // from a separate benchmark.
  state.counters["x_memcpy"] = copySeconds > 0 ? ourSeconds / copySeconds : 0;
  state.counters["cpu_ms"] = 1e3 * cpuSeconds / iterations;
}

// The floor alone.
void BM_Mode1PostProcessing_Memcpy(benchmark::State& state) {
  const Scene& s = scene();
  Mode1Copies copies;
  for (auto _ : state) {
    copies.run(s);
    benchmark::ClobberMemory();
  }
}

// UseRealTime reports elapsed time. The library's default is the CPU time of the benchmark's own
// thread, which would miss work done on other threads.
BENCHMARK(BM_Undistort_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Undistort_CvRemapNearest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Undistort_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UndistortAndHalve_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Halve_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Halve_CvResizeArea)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Halve_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Points_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef PAVEX_HAVE_OPENCV_RGBD
BENCHMARK(BM_Points_CvDepthTo3d)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_Points_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transform_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transform_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
// The second argument becomes part of the name, here BM_MapDepthToHalfView_Ours/AVX512. main and
// printShares look the results up by these names, so a renamed case has to be changed there too.
BENCHMARK_CAPTURE(BM_MapDepthToHalfView_Ours, AVX512, InstructionSet::kAvx512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_MapDepthToHalfView_Ours, AVX2, InstructionSet::kAvx2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_MapDepthToHalfView_Ours, SSE2, InstructionSet::kSse2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FillHalfViewHoles_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillHalfViewHoles_CopyOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapDepthToHalfView_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
// These cases use UseManualTime because their loop also holds the copy; the time reported is the
// one handed to SetIterationTime.
BENCHMARK_CAPTURE(BM_Mode1PostProcessing_Ours, AVX512, InstructionSet::kAvx512, HalfView::kOnePass)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode1PostProcessing_Ours, AVX512_TwoPasses, InstructionSet::kAvx512,
                  HalfView::kTwoPasses)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode1PostProcessing_Ours, AVX2, InstructionSet::kAvx2, HalfView::kOnePass)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode1PostProcessing_Ours, SSE2, InstructionSet::kSse2, HalfView::kOnePass)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_Mode1PostProcessing_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table and keeps each benchmark's real time for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the median stands for the benchmark.
    for (const Run& run : runs) {
      // A benchmark skipped for its instruction set arrives here as an error. Leaving it out of
      // the map makes the summary say "not measured" instead of dividing by a meaningless time.
      if (run.error_occurred) continue;
      // The function name alone, without suffixes such as /real_time that the table shows, so that
      // the plain names used in main match.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[name] = run.GetAdjustedRealTime();
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
        seconds_[name] = run.GetAdjustedRealTime();
      }
    }
    // Overriding this method replaces the console output, so the base class has to be called for
    // the table to appear.
    ConsoleReporter::ReportRuns(runs);
  }

  // baseline time / our time; above 1 means ours is faster.
  void printRatio(const char* what, const std::string& baseline, const std::string& ours) const {
    const auto b = seconds_.find(baseline), o = seconds_.find(ours);
    // A name can be absent because of a filter, a skipped instruction set or a build without rgbd.
    // The test of o->second also prevents a division by zero.
    if (b == seconds_.end() || o == seconds_.end() || o->second <= 0) {
      std::printf("  %-44s not measured in this run\n", what);
      return;
    }
    // For example, a baseline of 6 ms against our 2 ms prints 3.00.
    std::printf("  %-44s %6.2f  (%s %.3f / %s %.3f ms)\n", what, b->second / o->second,
                baseline.c_str(), b->second, ours.c_str(), o->second);
  }

  // Each step's share of mode-1 post-processing, from the steps measured alone (widest set).
  void printShares() const {
    // -1 marks a name without a result; a measured time is never negative, so the checks below can
    // test for < 0.
    auto time = [this](const std::string& name) {
      const auto found = seconds_.find(name);
      return found == seconds_.end() ? -1.0 : found->second;
    };
    const double undistortAndHalve = time("BM_UndistortAndHalve_Ours");
    const double reprojection = time("BM_MapDepthToHalfView_Ours/AVX512");
    // Takes off the copy that the hole-filling loop makes in each iteration: 1.5 ms with the copy
    // and 0.3 ms for the copy alone leave 1.2 ms.
    const double holes = time("BM_FillHalfViewHoles_Ours") - time("BM_FillHalfViewHoles_CopyOnly");
    const double whole = time("BM_Mode1PostProcessing_Ours/AVX512");
    if (undistortAndHalve < 0 || reprojection < 0 || whole <= 0 ||
        time("BM_FillHalfViewHoles_Ours") < 0) {
      std::printf("Step shares of mode 1: not measured in this run\n");
      return;
    }
    // The re-projection was timed with its hole filling included, so holes is subtracted to avoid
    // counting it twice: 3.0 ms in total with 1.2 ms of filling leaves 1.8 ms for projection and
    // stores.
    const double steps[] = {undistortAndHalve, reprojection - holes, holes};
    const char* names[] = {"undistortion and halving (one pass)",
                           "re-projection (projection and stores)", "hole filling"};
    double sum = 0;
    for (const double step : steps) sum += step;
    std::printf("Step shares of mode-1 post-processing (AVX-512, steps timed alone):\n");
    for (int k = 0; k < 3; ++k) {
      // The shares are parts of the sum of the steps, so they add up to 100 %. Steps of 2.0, 1.8
      // and 1.2 ms sum to 5.0 ms and print 40, 36 and 24 %.
      std::printf("  %-44s %6.3f ms  %5.1f %%\n", names[k], steps[k], 100.0 * steps[k] / sum);
    }
    // Prints both totals, because steps timed alone need not add up to the time of the whole run,
    // where they follow one another on shared caches.
    std::printf("  %-44s %6.3f ms (whole, timed together: %.3f ms)\n", "sum of the steps", sum,
                whole);
  }

 private:
  // Holds milliseconds per iteration, whatever the name says: GetAdjustedRealTime returns the unit
  // of the registration, and each benchmark above is registered with kMillisecond. One registered
  // with another unit would distort the ratios.
  std::map<std::string, double> seconds_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the library's own flags from argv, so whatever is left is unknown and ends
  // the program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  scene();  // built before any timing
  RatioReporter reporter;
  // The reporter has to outlive this call, as the summary below is printed from the times it
  // collected.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (baseline time / ours, same run):\n");
  reporter.printRatio("undistortion vs cv::remap nearest", "BM_Undistort_CvRemapNearest",
                      "BM_Undistort_Ours");
  reporter.printRatio("halving vs cv::resize INTER_AREA", "BM_Halve_CvResizeArea", "BM_Halve_Ours");
  reporter.printRatio("depth to points vs cv::rgbd::depthTo3d", "BM_Points_CvDepthTo3d",
                      "BM_Points_Ours");
  for (const char* set : {"AVX512", "AVX512_TwoPasses", "AVX2", "SSE2"}) {
    // The joined string is a temporary that lives until the end of this statement, so its c_str()
    // stays valid throughout the call. A ratio below 1 here means that the kernels take longer
    // than copying their buffers.
    reporter.printRatio((std::string("mode-1 post-processing: memcpy / ours, ") + set).c_str(),
                        "BM_Mode1PostProcessing_Memcpy",
                        std::string("BM_Mode1PostProcessing_Ours/") + set);
  }
  std::printf("Against the plain reference forms:\n");
  reporter.printRatio("undistortion", "BM_Undistort_Reference", "BM_Undistort_Ours");
  reporter.printRatio("halving", "BM_Halve_Reference", "BM_Halve_Ours");
  reporter.printRatio("depth to points", "BM_Points_Reference", "BM_Points_Ours");
  reporter.printRatio("plane transform", "BM_Transform_Reference", "BM_Transform_Ours");
  // There is no two-pass case in this list, since that choice concerns the colour view and not the
  // depth.
  for (const char* set : {"AVX512", "AVX2", "SSE2"}) {
    reporter.printRatio((std::string("depth into the half view, ") + set).c_str(),
                        "BM_MapDepthToHalfView_Reference",
                        std::string("BM_MapDepthToHalfView_Ours/") + set);
  }
  reporter.printShares();
  benchmark::Shutdown();
  return 0;
}
