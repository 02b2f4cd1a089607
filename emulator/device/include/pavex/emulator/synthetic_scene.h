// The emulated camera's scene: a tilted plane with a checker texture and a sphere standing
// in front of it, all given in gray-camera coordinates, rendered through both cameras.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pavex/camera_records.h"

namespace pavex::emulator {

struct Vec3 {
  double x, y, z;
};

struct SceneGeometry {
  // The plane n . p = planeOffset, n a unit normal pointing away from the camera; it is the
  // camera's standard plane (see CameraDevice::systemConfig).
  Vec3 planeNormal;
  double planeOffset;
  Vec3 sphereCentre;
  double sphereRadius;
  double checkerSize;  // edges of the checker lie on the lines x = k * checkerSize
};

SceneGeometry sceneGeometry();

// The point where the plane crosses the gray camera's ray through (x/z, y/z) = (a, b).
Vec3 planePointOnRay(double a, double b);

// One frame as the camera sends it.
struct RenderedFrame {
  std::vector<float> depth;               // gray width x gray height, gray-camera z; 0: none
  std::vector<unsigned char> brightness;  // gray width x gray height
  std::vector<unsigned char> colour;      // colour width x height x 3, raw (distorted)
  std::vector<unsigned char> halfColour;  // colour width/2 x height/2 x 3, raw
};

// Renders the scene through the gray camera (pinhole, no distortion) and the colour camera
// (its intrinsics, distortion, R and T). depthNoise adds a deterministic uniform noise of
// that amplitude to every valid depth.
RenderedFrame renderScene(const CameraCalibParam& calibration, int grayWidth, int grayHeight,
                          int colourWidth, int colourHeight, float depthNoise = 0.0f,
                          std::uint32_t noiseSeed = 1);

}  // namespace pavex::emulator
