// Mode-1 post-processing of two builds of the kernels (a and b), frame by frame in turn on the
// same buffers, each frame after the benchmark's copy of the same 20 MB: the machine's load
// changes from minute to minute, and alternating frames meets both builds with the same load.
// Prints each build's median and first-quartile time per frame and b / a.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../mode1_scene.h"

extern "C" {
// The two sets differ only in their suffix. Each build allocates its own state behind the void*,
// so a pointer from buildMode1_a may go only to runMode1_a and freeMode1_a, and likewise for b.
void* buildMode1_a(int, int);
void runMode1_a(void*, const unsigned char*, unsigned char*, const float*, float*, float*, int);
void freeMode1_a(void*);
void* buildMode1_b(int, int);
void runMode1_b(void*, const unsigned char*, unsigned char*, const float*, float*, float*, int);
void freeMode1_b(void*);
}

namespace {

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kWidth = pavex::imaging::bench::kSceneWidth;
  constexpr int kHeight = pavex::imaging::bench::kSceneHeight;
  constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;
  constexpr std::size_t kHalfPixels = kPixels / 4;
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 3;
  // atoi gives 0 for text that is no number, so such arguments end here too. steps is a bit mask:
  // 1 and 2 select one step each, 3 is both.
  if (frames < 1 || steps < 1 || steps > 3) {
    std::fprintf(stderr, "usage: %s [frames (300)] [steps: 1 undistort, 2 re-project, 3 both]\n",
                 argv[0]);
    return 2;
  }
  // The vectors start at zero, so with a single step the output that is not computed stays zero
  // for both builds and compares equal.
  std::vector<unsigned char> colour(kPixels * 3), colourCopy(kPixels * 3), half(kHalfPixels * 3),
      halfSource(kHalfPixels * 3), halfCopy(kHalfPixels * 3);
  std::vector<float> depth(kPixels), depthCopy(kPixels), view(kHalfPixels), viewSource(kHalfPixels),
      viewCopy(kHalfPixels), holeScratch(kHalfPixels);
  pavex::imaging::bench::fillSceneFrame(colour.data(), depth.data());
  void* a = buildMode1_a(kWidth, kHeight);
  void* b = buildMode1_b(kWidth, kHeight);
  using Clock = std::chrono::steady_clock;
  std::vector<double> timesA, timesB, copies;
  std::vector<float> firstViews[2] = {std::vector<float>(kHalfPixels),
                                      std::vector<float>(kHalfPixels)};
  std::vector<unsigned char> firstHalves[2] = {std::vector<unsigned char>(kHalfPixels * 3),
                                               std::vector<unsigned char>(kHalfPixels * 3)};
  for (int frame = 0; frame < frames; ++frame) {
    for (int turn = 0; turn < 2; ++turn) {
      // Frame 0 runs a then b, frame 1 b then a, so neither build always gets the caches as the
      // other one left them.
      const bool runB = ((turn ^ frame) & 1) != 0;  // which goes first alternates too
      const auto copyStart = Clock::now();
      std::memcpy(colourCopy.data(), colour.data(), colour.size());
      std::memcpy(halfCopy.data(), halfSource.data(), halfSource.size());
      std::memcpy(depthCopy.data(), depth.data(), depth.size() * sizeof(float));
      std::memcpy(viewCopy.data(), viewSource.data(), viewSource.size() * sizeof(float));
      const auto start = Clock::now();
      (runB ? runMode1_b : runMode1_a)(runB ? b : a, colour.data(), half.data(), depth.data(),
                                       view.data(), holeScratch.data(), steps);
      const auto end = Clock::now();
      (runB ? timesB : timesA)
          .push_back(std::chrono::duration<double, std::milli>(end - start).count());
      // The copy's span ends at the same clock reading that starts the kernels' span. Two copies
      // are timed per frame, one before each build.
      copies.push_back(std::chrono::duration<double, std::milli>(start - copyStart).count());
      // The inputs never change, so one frame's output serves for the comparison. Saving it here,
      // after end was read, keeps it out of the times.
      if (frame == 0) {
        firstViews[runB] = view;
        firstHalves[runB] = half;
      }
    }
  }
  // The views are compared with float ==, so a NaN in either one counts as a difference.
  const bool same = firstViews[0] == firstViews[1] && firstHalves[0] == firstHalves[1];
  std::printf(
      "a: median %.3f ms, first quartile %.3f | b: median %.3f ms, first quartile %.3f | "
      "copy: median %.3f ms | b / a %.3f | results %s\n",
      quantile(timesA, 0.5), quantile(timesA, 0.25), quantile(timesB, 0.5), quantile(timesB, 0.25),
      quantile(copies, 0.5), quantile(timesB, 0.5) / quantile(timesA, 0.5),
      same ? "equal" : "DIFFER");
  freeMode1_a(a);
  freeMode1_b(b);
  // The exit status lets a script tell equal results (0) from different ones (1) and from wrong
  // arguments (2).
  return same ? 0 : 1;
}
