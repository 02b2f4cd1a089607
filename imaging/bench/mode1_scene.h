// The mode-1 scene the benchmarks share: the emulated camera's calibration and one 1920 x 1200
// frame. Plain numbers only, so that a build outside the project's (compare_commits/) can use
// it with any commit's headers.
#pragma once

#include <cstddef>
#include <random>

namespace pavex::imaging::bench {

constexpr int kSceneWidth = 1920, kSceneHeight = 1200;

// fx, fy, cx, cy.
constexpr float kGrayCamera[4] = {1440, 1440, 960, 600};
constexpr float kColourCamera[4] = {1536, 1536, 963, 598};
constexpr float kHalfColourCamera[4] = {768, 768, 481.5f, 299};
constexpr float kColourDistortion[5] = {-0.08f, 0.02f, 0.001f, -0.0008f, 0};
constexpr float kRotation[9] = {0.9998f,  -0.0087f, 0.0175f, 0.0089f, 0.9999f,
                                -0.0104f, -0.0174f, 0.0106f, 0.9998f};
constexpr float kTranslation[3] = {-60, 0.5f, 2};

// Random colours (width x height x 3 bytes) and a tilted plane from 600 to 1400 (width x
// height floats) with a scatter of missing measurements; the same every time.
inline void fillSceneFrame(unsigned char* colour, float* depth) {
  constexpr std::size_t kPixels = static_cast<std::size_t>(kSceneWidth) * kSceneHeight;
  std::mt19937 random(5);
  for (std::size_t k = 0; k < kPixels * 3; ++k) colour[k] = static_cast<unsigned char>(random());
  for (int i = 0; i < kSceneHeight; ++i) {
    for (int j = 0; j < kSceneWidth; ++j) {
      const bool missing = random() % 50 == 0;
      depth[static_cast<std::size_t>(i) * kSceneWidth + j] =
          missing ? 0.0f : 600.0f + 600.0f * j / kSceneWidth + 200.0f * i / kSceneHeight;
    }
  }
}

}  // namespace pavex::imaging::bench
