// The colour-view kernels: the cases whose result is known by hand, then the production
// kernels against their plain references, bit for bit, on random and on realistic inputs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "pavex/imaging/kernels/colour_views.h"
#include "pavex/imaging/kernels/instruction_sets.h"
#include "pavex/imaging/kernels/reference_kernels.h"
#include "pavex/imaging/kernels/two_cores.h"
#include "pavex/imaging/kernels/undistortion_maps.h"

namespace pavex::imaging::kernels {
namespace {

using Bytes = std::vector<unsigned char>;
using Floats = std::vector<float>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Index of the first differing element (bit patterns for floats), or -1.
template <typename T>
long firstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::memcmp(&a[k], &b[k], sizeof(T)) != 0) return static_cast<long>(k);
  }
  return -1;
}

Bytes randomBytes(std::size_t count, std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<unsigned char>(byte(random));
  return bytes;
}

// Map positions spread over and beyond the image, with the values an int cannot hold.
Floats randomMap(std::size_t count, int extent, std::mt19937& random) {
  std::uniform_real_distribution<float> position(-2.0f, static_cast<float>(extent) + 2.0f);
  std::uniform_int_distribution<int> pick(0, 99);
  const float odd[] = {kNaN,  kInfinity, -kInfinity, 3e9f,  -3e9f, 2147483648.0f,
                       -0.6f, 0.49f,     0.5f,       -0.5f, 1e-30f};
  Floats map(count);
  for (auto& value : map) {
    const int p = pick(random);
    if (p < 5) {
      value = odd[static_cast<std::size_t>(pick(random)) % (sizeof(odd) / sizeof(odd[0]))];
    } else if (p < 15) {
      value = std::floor(position(random)) + 0.5f;  // exactly on the rounding edge
    } else {
      value = position(random);
    }
  }
  return map;
}

// Depths of every kind: no measurement (0, negative, below 1), "empty" (below 100), far, NaN,
// infinite.
Floats randomDepth(std::size_t count, std::mt19937& random) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_real_distribution<float> near(1.0f, 100.0f), far(100.0f, 3000.0f),
      invalid(-50.0f, 1.0f);
  Floats depth(count);
  for (auto& z : depth) {
    const int p = pick(random);
    z = p < 10   ? 0.0f
        : p < 15 ? invalid(random)
        : p < 25 ? near(random)
        : p < 26 ? kNaN
        : p < 27 ? kInfinity
                 : far(random);
  }
  return depth;
}

// The same without "empty" depths: with the cameras near each other every write is 100 or
// more, which lets the re-projection store its writes in any order.
Floats randomFarDepth(std::size_t count, std::mt19937& random) {
  Floats depth = randomDepth(count, random);
  std::uniform_real_distribution<float> far(200.0f, 3000.0f);
  for (auto& z : depth) {
    if (z >= 1 && z < 200) z = far(random);
  }
  return depth;
}

struct Size {
  int width, height;
};

// Runs body once for each instruction set this processor has, narrowest first, forcing the
// kernels to it, so every dispatched path meets the same expectations.
template <typename Body>
void onEachInstructionSet(const Body& body) {
  for (int set = 0; set <= static_cast<int>(supportedInstructionSet()); ++set) {
    const auto instructions = static_cast<InstructionSet>(set);
    limitInstructionSet(instructions);
    SCOPED_TRACE(instructionSetName(instructions));
    ASSERT_EQ(activeInstructionSet(), instructions);
    body();
  }
  limitInstructionSet(InstructionSet::kAvx512);
  EXPECT_EQ(activeInstructionSet(), supportedInstructionSet());
}

// Small, odd, and large enough for the second core.
const Size kSizes[] = {{1, 1},  {2, 2},   {3, 3},     {4, 2},     {5, 7},
                       {17, 9}, {64, 33}, {301, 257}, {320, 240}, {1031, 5}};

TEST(ResizeRGBImageToHalf, AveragesEachChannelOverItsBlockTruncating) {
  // 4 x 2 pixels into 2 x 1: the left block holds 1, 2, 3, 4 in every channel (mean 2.5).
  const Bytes source = {1, 1, 1, 2, 2, 2, 9, 8, 7, 255, 255, 255,
                        3, 3, 3, 4, 4, 4, 0, 1, 2, 254, 255, 255};
  Bytes destination(6, 0xAA);
  resizeRGBImageToHalf(source.data(), 4, 2, destination.data());
  EXPECT_EQ(destination, (Bytes{2, 2, 2, 129, 129, 129}));
}

TEST(ResizeRGBImageToHalf, IgnoresTrailingOddRowAndColumn) {
  std::mt19937 random(7);
  Bytes source = randomBytes(5 * 3 * 3, random);
  Bytes even(4 * 2 * 3);
  for (int row = 0; row < 2; ++row) std::memcpy(&even[row * 12], &source[row * 15], 12);
  Bytes fromOdd(6), fromEven(6);
  resizeRGBImageToHalf(source.data(), 5, 3, fromOdd.data());
  resizeRGBImageToHalf(even.data(), 4, 2, fromEven.data());
  EXPECT_EQ(fromOdd, fromEven);
}

TEST(ResizeRGBImageToHalf, EqualsReferenceOnRandomImages) {
  std::mt19937 random(11);
  for (const Size size : kSizes) {
    const Bytes source =
        randomBytes(static_cast<std::size_t>(size.width) * size.height * 3, random);
    const std::size_t outBytes = static_cast<std::size_t>(size.width / 2) * (size.height / 2) * 3;
    Bytes fast(outBytes, 1), plain(outBytes, 1);
    resizeRGBImageToHalf(source.data(), size.width, size.height, fast.data());
    reference::resizeRGBImageToHalf(source.data(), size.width, size.height, plain.data());
    EXPECT_EQ(firstDifference(fast, plain), -1) << size.width << " x " << size.height;
  }
}

// One map entry on a 6 x 5 image whose pixels all differ from 0: does its pixel get a value?
struct BorderCase {
  float mapX, mapY;
  bool copied;
};

TEST(ColourUndistortion, MapEntriesAtTheBordersLeaveThePixelZero) {
  constexpr int kWidth = 6, kHeight = 5;
  const BorderCase cases[] = {
      // Columns: 0 and W - 1 = 5 are out, 1 and W - 2 = 4 are in.
      {2.0f, 2.0f, true},
      {0.4f, 2.0f, false},
      {0.5f, 2.0f, true},
      {4.49f, 2.0f, true},
      {4.5f, 2.0f, false},
      {-0.6f, 2.0f, false},
      // Rows: 0 and H - 1 = 4 are out, 1 and H - 2 = 3 are in.
      {2.0f, 0.49f, false},
      {2.0f, 0.5f, true},
      {2.0f, 3.49f, true},
      {2.0f, 3.5f, false},
      {-1.0f, -1.0f, false},
      // Values an int cannot hold.
      {kNaN, 2.0f, false},
      {2.0f, kNaN, false},
      {kInfinity, 2.0f, false},
      {-kInfinity, 2.0f, false},
      {3e9f, 2.0f, false},
      {2.0f, -3e9f, false},
  };
  for (const BorderCase& c : cases) {
    Floats mapX(kWidth * kHeight, -1.0f), mapY(kWidth * kHeight, -1.0f);
    mapX[7] = c.mapX;  // undistorted pixel (1, 1)
    mapY[7] = c.mapY;
    Bytes image(kWidth * kHeight * 3);
    for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<unsigned char>(k + 1);
    Bytes plain = image, fast = image;
    Bytes scratch(image.size());
    reference::undistortRGBImage(plain.data(), kWidth, kHeight, mapX.data(), mapY.data(),
                                 scratch.data());
    ColourUndistortion undistortion;
    undistortion.build(mapX.data(), mapY.data(), kWidth, kHeight);
    undistortion.undistort(fast.data(), scratch.data());

    Bytes expected(image.size(), 0);
    if (c.copied) {
      const int x = static_cast<int>(c.mapX + 0.5f), y = static_cast<int>(c.mapY + 0.5f);
      std::memcpy(&expected[7 * 3], &image[(y * kWidth + x) * 3], 3);
    }
    EXPECT_EQ(plain, expected) << c.mapX << ", " << c.mapY;
    EXPECT_EQ(fast, expected) << c.mapX << ", " << c.mapY;
  }
}

TEST(ColourUndistortion, HalfViewUsesHalvedMapAndHalfBorders) {
  // 12 x 8 maps, half image 6 x 4: half pixel (1, 1) comes from map entry (2, 2).
  constexpr int kWidth = 12, kHeight = 8;
  const BorderCase cases[] = {
      {4.0f, 4.0f, true},  {0.9f, 4.0f, false},      {1.0f, 4.0f, true}, {8.9f, 4.0f, true},
      {9.0f, 4.0f, false}, {4.0f, 0.9f, false},      {4.0f, 4.9f, true}, {4.0f, 5.0f, false},
      {kNaN, 4.0f, false}, {4.0f, kInfinity, false},
  };
  for (const BorderCase& c : cases) {
    Floats mapX(kWidth * kHeight, -1.0f), mapY(kWidth * kHeight, -1.0f);
    mapX[2 * kWidth + 2] = c.mapX;
    mapY[2 * kWidth + 2] = c.mapY;
    Bytes image(6 * 4 * 3);
    for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<unsigned char>(k + 1);
    Bytes plain = image, fast = image;
    Bytes scratch(kWidth * kHeight * 3);
    reference::undistortHalfRGBImage(plain.data(), kWidth, kHeight, mapX.data(), mapY.data(),
                                     scratch.data());
    ColourUndistortion undistortion;
    undistortion.build(mapX.data(), mapY.data(), kWidth, kHeight);
    undistortion.undistortHalf(fast.data(), scratch.data());

    Bytes expected(image.size(), 0);
    if (c.copied) {
      const int x = static_cast<int>(c.mapX * 0.5f + 0.5f),
                y = static_cast<int>(c.mapY * 0.5f + 0.5f);
      std::memcpy(&expected[(1 * 6 + 1) * 3], &image[(y * 6 + x) * 3], 3);
    }
    EXPECT_EQ(plain, expected) << c.mapX << ", " << c.mapY;
    EXPECT_EQ(fast, expected) << c.mapX << ", " << c.mapY;
  }
}

// Positions near the pixel's own (as a lens makes them), a few of them outside the image.
void nearOwnPixel(Floats& mapX, Floats& mapY, int width, int reach, std::mt19937& random) {
  std::uniform_real_distribution<float> offset(static_cast<float>(-reach),
                                               static_cast<float>(reach));
  std::uniform_int_distribution<int> pick(0, 99);
  const float outside[] = {kNaN, kInfinity, -1.0f, 3e9f};
  for (std::size_t k = 0; k < mapX.size(); ++k) {
    const int p = pick(random);
    mapX[k] = p < 3 ? outside[p]
                    : static_cast<float>(k % static_cast<std::size_t>(width)) + offset(random);
    mapY[k] = p == 3 ? outside[p]
                     : static_cast<float>(k / static_cast<std::size_t>(width)) + offset(random);
  }
}

// Maps reading anywhere (the image is gathered whole), and maps reading near each pixel's own
// row (the image is undistorted in place through a window of rows).
TEST(ColourUndistortion, EqualsReferenceOnRandomMaps) {
  std::mt19937 random(23);
  for (const Size size : kSizes) {
    for (const int reach : {0, 1, 3, 9}) {
      const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
      Floats mapX = randomMap(pixels, size.width, random);
      Floats mapY = randomMap(pixels, size.height, random);
      if (reach > 0) nearOwnPixel(mapX, mapY, size.width, reach, random);
      SCOPED_TRACE(::testing::Message() << "reach " << reach);
      ColourUndistortion undistortion;
      undistortion.build(mapX.data(), mapY.data(), size.width, size.height);

      const Bytes image = randomBytes(pixels * 3, random);
      Bytes plain = image, fast = image;
      Bytes plainScratch(pixels * 3), fastScratch(pixels * 3);
      reference::undistortRGBImage(plain.data(), size.width, size.height, mapX.data(), mapY.data(),
                                   plainScratch.data());
      undistortion.undistort(fast.data(), fastScratch.data());
      EXPECT_EQ(firstDifference(fast, plain), -1) << "full " << size.width << " x " << size.height;

      // Mode 1's half view in one pass, from the received image: the plain image undistorted,
      // then halved (half widths above 512 come in two stretches).
      const std::size_t halvedBytes =
          static_cast<std::size_t>(size.width / 2) * (size.height / 2) * 3;
      // The runs are copied in steps as wide as the instruction set's registers.
      Bytes plainHalved(halvedBytes);
      reference::resizeRGBImageToHalf(plain.data(), size.width, size.height, plainHalved.data());
      onEachInstructionSet([&] {
        Bytes fused(halvedBytes);
        undistortion.undistortAndHalve(image.data(), fused.data());
        EXPECT_EQ(firstDifference(fused, plainHalved), -1)
            << "undistorted and halved " << size.width << " x " << size.height;
      });

      // The half image is exactly (W/2) x (H/2) pixels, odd sizes too; the fast path gets
      // only the scratch its contract promises, so a write past it shows under the address
      // sanitizer.
      const std::size_t halfBytes =
          static_cast<std::size_t>(size.width / 2) * (size.height / 2) * 3;
      const Bytes half = randomBytes(halfBytes, random);
      Bytes plainHalf = half, fastHalf = half;
      Bytes halfScratch(halfBytes);
      reference::undistortHalfRGBImage(plainHalf.data(), size.width, size.height, mapX.data(),
                                       mapY.data(), plainScratch.data());
      undistortion.undistortHalf(fastHalf.data(), halfScratch.data());
      EXPECT_EQ(firstDifference(fastHalf, plainHalf), -1)
          << "half " << size.width << " x " << size.height;
    }
  }
}

// Every valid gray pixel lands on colour pixel (2, 2) of a 5 x 5 view with Z' = its depth.
struct Collision {
  Floats depth;
  float stays;
};

class MapDepthToRGB : public ::testing::Test {
 protected:
  static constexpr int kOut = 5;
  const float rotation_[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  const float translation_[3] = {0, 0, 0};
  const PinholeMatrix gray_{100, 100, 1, 0};
  const PinholeMatrix target_{500, 500, 2, 2};

  // Both the production and the plain form; expects them equal and returns the result.
  Floats project(const Floats& depth, int grayWidth, int grayHeight) {
    Floats fast(kOut * kOut, -7.0f), plain(kOut * kOut, -7.0f), scratch(kOut * kOut);
    DepthReprojection reprojection;
    reprojection.build(grayWidth, grayHeight, gray_, target_, rotation_, translation_, kOut, kOut);
    reference::mapDepthToRGB(depth.data(), grayWidth, grayHeight, gray_, target_, rotation_,
                             translation_, plain.data(), kOut, kOut);
    onEachInstructionSet([&] {
      std::fill(fast.begin(), fast.end(), -7.0f);
      reprojection.apply(depth.data(), fast.data(), scratch.data());
      EXPECT_EQ(firstDifference(fast, plain), -1);
    });
    return fast;
  }
};

TEST_F(MapDepthToRGB, NearestWinsAndBelow100CountsAsEmpty) {
  // 41 pixels, within vectors and across them: every third below 100 (nearest when it comes,
  // replaced by the next), the last one, 860, replaces 51.
  Floats many(41);
  for (std::size_t k = 0; k < many.size(); ++k) {
    many[k] = static_cast<float>(k % 3 == 0 ? 90 - static_cast<int>(k) : 900 - static_cast<int>(k));
  }
  // The last values of 16 pixels (one vector at the widest), the others without a
  // measurement: neighbours that can be written as one.
  auto lastOf16 = [](Floats last) {
    Floats depth(16 - last.size(), 0.0f);
    depth.insert(depth.end(), last.begin(), last.end());
    return depth;
  };
  const Collision cases[] = {
      {many, 860},
      {lastOf16({50, 400}), 400},  // below 100 first: the second stays, though farther
      {lastOf16({400, 50}), 50},
      {lastOf16({500, 400}), 400},
      {lastOf16({300, 500, 400}), 300},  // what was there before the pair still counts
      {lastOf16({50, 500, 400}), 400},   // ... unless it is below 100        {{500, 400}, 400},
      {{400, 500}, 400},                 // the nearer surface, in either order
      {{50, 80}, 80},
      {{80, 50}, 50},  // below 100: the later one
      {{50, 400}, 400},
      {{400, 50}, 50},  // empty is replaced; 50 is nearer than 400
      {{0, 0.5f}, 0},
      {{-300, 700}, 700},  // no measurement below 1
      {{kNaN, 300}, 300},
  };
  for (const Collision& c : cases) {
    const Floats result = project(c.depth, static_cast<int>(c.depth.size()), 1);
    Floats expected(kOut * kOut, 0.0f);
    expected[2 * kOut + 2] = c.stays;
    EXPECT_EQ(result, expected) << c.depth[0] << " then " << c.depth[1];
  }
}

TEST_F(MapDepthToRGB, AllZeroDepthGivesAllZeroView) {
  const Floats depth(6 * 4, 0.0f);
  EXPECT_EQ(project(depth, 6, 4), Floats(kOut * kOut, 0.0f));
}

TEST(MapDepthToRGBRandom, EqualsReference) {
  std::mt19937 random(31);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Widths that leave every remainder of a 4-, 8- and 16-pixel step to the plain loop.
  const Size grays[] = {{3, 2}, {17, 9}, {160, 120}, {331, 203}};
  const Size outs[] = {{5, 5}, {16, 11}, {128, 96}, {257, 199}};
  // Trials 8 to 15 with far depths only: near the identity, no write is below 100.
  for (int trial = 0; trial < 16; ++trial) {
    const Size gray = grays[trial % 4], out = outs[(trial + trial / 4) % 4];
    const std::size_t grayPixels = static_cast<std::size_t>(gray.width) * gray.height;
    const Floats depth =
        trial < 8 ? randomDepth(grayPixels, random) : randomFarDepth(grayPixels, random);
    // Half the trials near the identity, half with any rotation (surfaces behind the camera).
    float rotation[9], translation[3];
    for (int k = 0; k < 9; ++k) {
      rotation[k] = trial % 2 ? unit(random) : (k % 4 == 0 ? 1.0f : 0.05f * unit(random));
    }
    for (float& t : translation) t = 60 * unit(random);
    const PinholeMatrix grayMatrix{gray.width * 0.9f, gray.width * 0.9f + 1,
                                   gray.width / 2.0f + 0.3f, gray.height / 2.0f - 0.7f};
    const PinholeMatrix targetMatrix{out.width * 0.8f, out.width * 0.8f, out.width / 2.0f + 1.1f,
                                     out.height / 2.0f + 0.4f};
    const std::size_t outPixels = static_cast<std::size_t>(out.width) * out.height;
    Floats plain(outPixels, 5.0f), scratch(outPixels);
    DepthReprojection reprojection;
    reprojection.build(gray.width, gray.height, grayMatrix, targetMatrix, rotation, translation,
                       out.width, out.height);
    reference::mapDepthToRGB(depth.data(), gray.width, gray.height, grayMatrix, targetMatrix,
                             rotation, translation, plain.data(), out.width, out.height);
    onEachInstructionSet([&] {
      Floats fast(outPixels, 5.0f);
      reprojection.apply(depth.data(), fast.data(), scratch.data());
      EXPECT_EQ(firstDifference(fast, plain), -1) << "trial " << trial;
    });
  }
}

// A 5 x 5 map with the centre block given, everything else 1000.
Floats centreBlock(const float block[9]) {
  Floats map(25, 1000.0f);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) map[(r + 1) * 5 + c + 1] = block[r * 3 + c];
  }
  return map;
}

struct HoleCase {
  const char* what;
  float block[9];
  float centreAfter;
};

TEST(FillDepthHoles, FillsPitsAndGapsWithTheMeanOfTheirBlock) {
  const HoleCase cases[] = {
      // 25 nearer than its four neighbours: mean of the nine, (975 + 4000 + 4007) / 9.
      {"25 nearer", {1000, 1000, 1000, 1000, 975, 1000, 1000, 1000, 1007}, 998},
      {"15 nearer", {1000, 1000, 1000, 1000, 985, 1000, 1000, 1000, 1007}, 985},
      {"one neighbour only 15 above", {1000, 1000, 1000, 990, 975, 1000, 1000, 1000, 1000}, 975},
      // Empty centre: the values above 1 around it, here 4 of them.
      {"empty, 4 valid", {0, 800, 0, 900, 0, 1000, 0, 1100, 0}, 950},
      {"empty, 3 valid", {0, 800, 0, 900, 0.5f, 1, 0, 1100, 0}, 0.5f},
  };
  for (const HoleCase& c : cases) {
    // Pixels around the block are holes too; only the centre is looked at.
    Floats plain = centreBlock(c.block), fast = plain, scratch(25);
    reference::fillDepthHoles(plain.data(), 5, 5);
    fillDepthHoles(fast.data(), 5, 5, scratch.data());
    EXPECT_EQ(plain[12], c.centreAfter) << c.what;
    EXPECT_EQ(firstDifference(fast, plain), -1) << c.what;
  }
}

TEST(FillDepthHoles, BorderPixelsNeverChange) {
  Floats map(4 * 6, 1000.0f);
  map[0] = 0;      // corner
  map[3] = 0;      // top row
  map[2 * 6] = 0;  // left column
  map[23] = 950;   // bottom-right, 50 nearer
  const Floats before = map;
  Floats scratch(map.size());
  fillDepthHoles(map.data(), 4, 6, scratch.data());
  EXPECT_EQ(map, before);
}

TEST(FillDepthHoles, EqualsReferenceOnRandomMaps) {
  std::mt19937 random(41);
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_real_distribution<float> surface(900.0f, 1000.0f);
  for (const Size size : kSizes) {
    Floats map(static_cast<std::size_t>(size.width) * size.height);
    for (auto& value : map) {
      const int p = pick(random);
      value = p == 0 ? 0.0f : p == 1 ? 0.5f : p == 2 ? 60.0f : p == 3 ? kNaN : surface(random);
    }
    Floats plain = map, fast = map, scratch(map.size());
    reference::fillDepthHoles(plain.data(), size.height, size.width);
    fillDepthHoles(fast.data(), size.height, size.width, scratch.data());
    EXPECT_EQ(firstDifference(fast, plain), -1) << size.width << " x " << size.height;
  }
}

TEST(DepthMapToPoints, NoMeasurementGivesTheOrigin) {
  const Floats depth = {0, -5, kNaN, 1000};
  Floats points(12, 9.0f);
  depthMapToPoints(depth.data(), 2, 2, PinholeMatrix{500, 400, 0.5f, 0.5f}, points.data());
  // (1 - 0.5) * 1000 / 500 = 1 and (1 - 0.5) * 1000 / 400 = 1.25.
  EXPECT_EQ(points, (Floats{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1.25f, 1000}));
}

TEST(DepthMapToPoints, EqualsReferenceAndTransformToo) {
  std::mt19937 random(53);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (const Size size : kSizes) {
    const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
    const Floats depth = randomDepth(pixels, random);
    const PinholeMatrix camera{size.width * 1.1f + 3, size.width * 1.1f + 2.5f,
                               size.width / 2.0f - 0.2f, size.height / 2.0f + 0.6f};
    Floats fast(pixels * 3, 1.0f), plain(pixels * 3, 1.0f);
    depthMapToPoints(depth.data(), size.width, size.height, camera, fast.data());
    reference::depthMapToPoints(depth.data(), size.width, size.height, camera, plain.data());
    EXPECT_EQ(firstDifference(fast, plain), -1) << size.width << " x " << size.height;

    float rotation[9], translation[3];
    for (float& r : rotation) r = unit(random);
    for (float& t : translation) t = 100 * unit(random);
    Floats fastMoved(pixels * 3, 1.0f), plainMoved(pixels * 3, 1.0f);
    transformPointCloud(plain.data(), pixels, rotation, translation, fastMoved.data());
    reference::transformPointCloud(plain.data(), pixels, rotation, translation, plainMoved.data());
    EXPECT_EQ(firstDifference(fastMoved, plainMoved), -1) << size.width << " x " << size.height;
  }
}

// The emulated camera's calibration at full size: the whole colour post-processing of both
// colour views, production against plain.
TEST(ColourViews, RealisticFramesEqualReference) {
  constexpr int kWidth = 1920, kHeight = 1200;
  CameraCalibParam calibration{};
  const float grayMatrix[9] = {1440, 0, 960, 0, 1440, 600, 0, 0, 1};
  const float rgbMatrix[9] = {1536, 0, 963, 0, 1536, 598, 0, 0, 1};
  const float rgbDistortion[5] = {-0.08f, 0.02f, 0.001f, -0.0008f, 0};
  const float rotation[9] = {0.9998f,  -0.0087f, 0.0175f, 0.0089f, 0.9999f,
                             -0.0104f, -0.0174f, 0.0106f, 0.9998f};
  const float translation[3] = {-60, 0.5f, 2};
  std::memcpy(calibration.camera_intrinsic, grayMatrix, sizeof grayMatrix);
  std::memcpy(calibration.rgb_camera_intrinsic, rgbMatrix, sizeof rgbMatrix);
  std::memcpy(calibration.rgb_camera_distortion, rgbDistortion, sizeof rgbDistortion);
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
  Floats mapX(pixels), mapY(pixels);
  computeUndistortionMaps(calibration, kWidth, kHeight, mapX.data(), mapY.data());
  ColourUndistortion undistortion;
  undistortion.build(mapX.data(), mapY.data(), kWidth, kHeight);

  std::mt19937 random(61);
  const Bytes colour = randomBytes(pixels * 3, random);
  Floats depth(pixels);
  for (int i = 0; i < kHeight; ++i) {
    for (int j = 0; j < kWidth; ++j) {
      depth[static_cast<std::size_t>(i) * kWidth + j] =
          (i * 7 + j * 3) % 97 == 0 ? 0.0f : 600.0f + 800.0f * j / kWidth + 0.01f * i;
    }
  }
  const PinholeMatrix gray{1440, 1440, 960, 600};
  const PinholeMatrix full{1536, 1536, 963, 598};
  const PinholeMatrix half{768, 768, 481.5f, 299};
  Bytes scratch(pixels * 3);

  // Half-resolution view: undistort, halve, re-project into the half view.
  Bytes plainColour = colour, fastColour = colour;
  reference::undistortRGBImage(plainColour.data(), kWidth, kHeight, mapX.data(), mapY.data(),
                               scratch.data());
  undistortion.undistort(fastColour.data(), scratch.data());
  ASSERT_EQ(firstDifference(fastColour, plainColour), -1);
  Bytes plainHalf(pixels * 3 / 4), fastHalf(pixels * 3 / 4), fusedHalf(pixels * 3 / 4);
  reference::resizeRGBImageToHalf(plainColour.data(), kWidth, kHeight, plainHalf.data());
  resizeRGBImageToHalf(fastColour.data(), kWidth, kHeight, fastHalf.data());
  EXPECT_EQ(firstDifference(fastHalf, plainHalf), -1);
  undistortion.undistortAndHalve(colour.data(), fusedHalf.data());
  EXPECT_EQ(firstDifference(fusedHalf, plainHalf), -1);

  for (const auto& [matrix, outWidth, outHeight] :
       {std::tuple{half, kWidth / 2, kHeight / 2}, std::tuple{full, kWidth, kHeight}}) {
    const std::size_t outPixels = static_cast<std::size_t>(outWidth) * outHeight;
    Floats plainDepth(outPixels), fastDepth(outPixels), holeScratch(outPixels);
    DepthReprojection reprojection;
    reprojection.build(kWidth, kHeight, gray, matrix, rotation, translation, outWidth, outHeight);
    reference::mapDepthToRGB(depth.data(), kWidth, kHeight, gray, matrix, rotation, translation,
                             plainDepth.data(), outWidth, outHeight);
    onEachInstructionSet([&] {
      reprojection.apply(depth.data(), fastDepth.data(), holeScratch.data());
      EXPECT_EQ(firstDifference(fastDepth, plainDepth), -1) << outWidth << " x " << outHeight;
    });
    // The scene fills the view: a re-projection that dropped everything would also match.
    EXPECT_GT(plainDepth[outPixels / 2 + outWidth / 2], 600.0f);
  }

  // getBrightness: the half image undistorted with the halved maps.
  Bytes plainBrightness = plainHalf, fastBrightness = plainHalf;
  reference::undistortHalfRGBImage(plainBrightness.data(), kWidth, kHeight, mapX.data(),
                                   mapY.data(), scratch.data());
  undistortion.undistortHalf(fastBrightness.data(), scratch.data());
  EXPECT_EQ(firstDifference(fastBrightness, plainBrightness), -1);
}

// Two cameras' frames post-processed at the same time on one built pair of lookups, as the
// streaming layer does: the calls share the lookups and the second core (the one that finds
// it busy runs alone), and every result stays exact. One frame has "empty" depths (stored in
// the plain order), the other only far ones (stored in any order); each thread alternates.
TEST(ColourViews, ConcurrentCallersOnOneBuiltLookupGetExactResults) {
  constexpr int kWidth = 320, kHeight = 240, kRounds = 20;
  std::mt19937 random(71);
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
  const Floats mapX = randomMap(pixels, kWidth, random), mapY = randomMap(pixels, kHeight, random);
  const Bytes images[2] = {randomBytes(pixels * 3, random), randomBytes(pixels * 3, random)};
  const Floats depths[2] = {randomDepth(pixels, random), randomFarDepth(pixels, random)};
  const PinholeMatrix gray{300, 300, 160, 120}, target{280, 280, 161, 119};
  const float rotation[9] = {1, 0.01f, 0, -0.01f, 1, 0, 0, 0, 1}, translation[3] = {-20, 1, 2};

  Bytes expectedImages[2] = {images[0], images[1]}, scratch(pixels * 3);
  Bytes expectedHalves[2] = {Bytes(pixels * 3 / 4), Bytes(pixels * 3 / 4)};
  Floats expectedDepths[2] = {Floats(pixels), Floats(pixels)};
  for (int frame = 0; frame < 2; ++frame) {
    reference::undistortRGBImage(expectedImages[frame].data(), kWidth, kHeight, mapX.data(),
                                 mapY.data(), scratch.data());
    reference::resizeRGBImageToHalf(expectedImages[frame].data(), kWidth, kHeight,
                                    expectedHalves[frame].data());
    reference::mapDepthToRGB(depths[frame].data(), kWidth, kHeight, gray, target, rotation,
                             translation, expectedDepths[frame].data(), kWidth, kHeight);
  }
  ColourUndistortion undistortion;
  undistortion.build(mapX.data(), mapY.data(), kWidth, kHeight);
  DepthReprojection reprojection;
  reprojection.build(kWidth, kHeight, gray, target, rotation, translation, kWidth, kHeight);

  auto camera = [&](int firstFrame, int& mismatches) {
    Bytes ownScratch(pixels * 3), half(pixels * 3 / 4);
    Floats view(pixels), holeScratch(pixels);
    for (int round = 0; round < kRounds; ++round) {
      const int frame = (firstFrame + round) % 2;
      undistortion.undistortAndHalve(images[frame].data(), half.data());
      mismatches += half != expectedHalves[frame];
      Bytes colour = images[frame];
      undistortion.undistort(colour.data(), ownScratch.data());
      reprojection.apply(depths[frame].data(), view.data(), holeScratch.data());
      mismatches += colour != expectedImages[frame];
      mismatches += firstDifference(view, expectedDepths[frame]) != -1;
    }
  };
  int first = 0, second = 0;
  std::thread other(camera, 1, std::ref(second));
  camera(0, first);
  other.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

TEST(TwoCores, EveryRowRunsExactlyOnceWhateverTheCountAndTheMinimum) {
  const struct {
    int count, minimumRows;
  } cases[] = {{1, 1}, {2, 2}, {2, 3}, {15, 2}, {16, 2}, {17, 2}, {63, 64}, {1000, 64}, {1201, 64}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.count));
    std::atomic<int> outOfRange{0};
    forRowsOnTwoCores(c.count, c.minimumRows, [&](int begin, int end) {
      if (begin < 0 || end > c.count || begin >= end) ++outOfRange;
      for (int row = std::max(begin, 0); row < std::min(end, c.count); ++row) ++runs[row];
    });
    EXPECT_EQ(outOfRange.load(), 0) << c.count << " rows";
    for (int row = 0; row < c.count; ++row) {
      ASSERT_EQ(runs[row].load(), 1) << "row " << row << " of " << c.count;
    }
  }
}

// A worker that another thread keeps from running must not hold the loop up: the caller takes
// the rows the worker has not started. Here the worker, once it has a chunk, waits until every
// other row is done; it ends with that one chunk at most.
TEST(TwoCores, TheCallerTakesOverTheRowsOfAWorkerThatIsHeldUp) {
  constexpr int kRows = 1600;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> done{0}, rowsOnTheWorker{0};
  forRowsOnTwoCores(kRows, 2, [&](int begin, int end) {
    const int rows = end - begin;
    if (std::this_thread::get_id() != caller) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (done.load() < kRows - rows && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      rowsOnTheWorker += rows;
    }
    done += rows;
  });
  EXPECT_EQ(done.load(), kRows);
  EXPECT_LE(rowsOnTheWorker.load(), kRows / 16);
}

}  // namespace
}  // namespace pavex::imaging::kernels
