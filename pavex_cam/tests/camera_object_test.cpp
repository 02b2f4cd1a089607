// The camera object's local state: factory, slots 41 and 42, the not-connected guard.
#include <gtest/gtest.h>

#include <memory>

#include "pavex/pcamera.h"

namespace {

// Exercises camera objects that never connect: the two setters answer 0 inside their range and -7
// outside it, and a data getter answers -4. Each test holds its object in a unique_ptr whose
// deleter calls destroyPCamera, so the object is released through the library that made it.
struct CameraDeleter {
  void operator()(PAVEX::PCamera* camera) const { destroyPCamera(camera); }
};
using CameraPtr = std::unique_ptr<PAVEX::PCamera, CameraDeleter>;

struct RangeCase {
  int value;
  int expected;
};

TEST(CameraObject, CaptureSelectorAcceptsOneOrTwo) {
  CameraPtr camera(createPCamera());
  for (const RangeCase c : {RangeCase{1, 0}, {2, 0}, {0, -7}, {3, -7}, {-1, -7}}) {
    EXPECT_EQ(camera->setCaptureSelector(c.value), c.expected) << c.value;
  }
}

TEST(CameraObject, CaptureCountAcceptsTwoToTen) {
  CameraPtr camera(createPCamera());
  for (const RangeCase c : {RangeCase{2, 0}, {10, 0}, {1, -7}, {11, -7}, {-5, -7}}) {
    EXPECT_EQ(camera->setCaptureCount(c.value), c.expected) << c.value;
  }
}

TEST(CameraObject, DataGettersRefuseBeforeConnecting) {
  CameraPtr camera(createPCamera());
  // Non-zero start values make a stray write visible.
  float depth[4] = {1, 2, 3, 4};
  EXPECT_EQ(camera->getDepthDataFloat(depth), -4);
  EXPECT_EQ(depth[0], 1) << "nothing copied";
}

}  // namespace
