/*
 * Ray-traces a fixed scene, a tilted checkerboard plane with a ball in front of it, into the
 * images of a gray and a colour camera. renderScene casts one ray per pixel through castRay and
 * passes each hit to shade. Both cameras view one geometry in gray coordinates, so depth,
 * brightness and colour are tied together by the calibration. Pixels whose ray hits nothing keep
 * the zeros written beforehand.
 */
#include "pavex/emulator/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "half_colour.h"
#include "lens_model.h"

namespace pavex::emulator {
namespace {

constexpr double kTilt = 10.0 * 3.14159265358979323846 / 180.0;

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Hit {
  Vec3 point;
  bool onSphere;
  Vec3 normal;
};

// The nearest surface along the ray origin + t * direction (t > 0), in gray coordinates.
std::optional<Hit> castRay(const SceneGeometry& scene, const Vec3& origin, const Vec3& direction) {
  std::optional<Hit> nearest;
  double nearestT = 1e300;
  const double denominator = dot(scene.planeNormal, direction);
  // A ray parallel to the plane has no single crossing and would divide by almost zero; the ball
  // is still tested for it.
  if (std::abs(denominator) > 1e-12) {
    const double t = (scene.planeOffset - dot(scene.planeNormal, origin)) / denominator;
    if (t > 0) {
      nearestT = t;
      nearest =
          Hit{{origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z},
              false,
              scene.planeNormal};
    }
  }
  const Vec3 toOrigin{origin.x - scene.sphereCentre.x, origin.y - scene.sphereCentre.y,
                      origin.z - scene.sphereCentre.z};
  const double a = dot(direction, direction);
  const double b = 2 * dot(direction, toOrigin);
  const double c = dot(toOrigin, toOrigin) - scene.sphereRadius * scene.sphereRadius;
  const double discriminant = b * b - 4 * a * c;
  if (discriminant >= 0) {
    // The smaller root is the side of the ball that faces the origin. From an origin inside the
    // ball this root is negative, so no ball hit is reported. The direction need not have unit
    // length, since a carries its square.
    const double t = (-b - std::sqrt(discriminant)) / (2 * a);
    if (t > 0 && t < nearestT) {
      const Vec3 p{origin.x + t * direction.x, origin.y + t * direction.y,
                   origin.z + t * direction.z};
      const Vec3 n{(p.x - scene.sphereCentre.x) / scene.sphereRadius,
                   (p.y - scene.sphereCentre.y) / scene.sphereRadius,
                   (p.z - scene.sphereCentre.z) / scene.sphereRadius};
      nearest = Hit{p, true, n};
    }
  }
  return nearest;
}

// Colour of a surface point (R, G, B order as the camera sends it: bytes 0, 1, 2).
void shade(const SceneGeometry& scene, const Hit& hit, unsigned char rgb[3]) {
  if (hit.onSphere) {
    // A normal facing the gray camera (z = -1) gives 1.0, one at right angles to that gives 0.2,
    // and from z = 0.25 upwards the light is clamped to 0.
    const double light = std::clamp(-hit.normal.z * 0.8 + 0.2, 0.0, 1.0);
    rgb[0] = static_cast<unsigned char>(230 * light);
    rgb[1] = static_cast<unsigned char>(210 * light);
    rgb[2] = static_cast<unsigned char>(60 * light);
    return;
  }
  // floor keeps the cells equally wide across zero: x = -30 falls in cell -1 and x = 30 in cell 0,
  // where a plain cast would put both in cell 0.
  const long cellX = static_cast<long>(std::floor(hit.point.x / scene.checkerSize));
  const long cellY = static_cast<long>(std::floor(hit.point.y / scene.checkerSize));
  const bool dark = ((cellX + cellY) & 1) != 0;
  rgb[0] = dark ? 40 : 220;
  rgb[1] = dark ? 70 : 200;
  rgb[2] = dark ? 160 : 180;
}

unsigned char luminance(const unsigned char rgb[3]) {
  // The weights add up to 1000, so the result stays within 0 to 255: a light cell (220, 200, 180)
  // gives 203700 / 1000 = 203.
  return static_cast<unsigned char>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000);
}

}  // namespace

SceneGeometry sceneGeometry() {
  SceneGeometry scene{};
  scene.planeNormal = {0, std::sin(kTilt), std::cos(kTilt)};
  scene.planeOffset = 1000;
  scene.sphereRadius = 90;
  // On the plane's camera side, touching nothing: 250 in front of the plane.
  const Vec3 onPlane = planePointOnRay(0.12, -0.08);
  scene.sphereCentre = {onPlane.x - 250 * scene.planeNormal.x,
                        onPlane.y - 250 * scene.planeNormal.y,
                        onPlane.z - 250 * scene.planeNormal.z};
  scene.checkerSize = 120;
  return scene;
}

Vec3 planePointOnRay(double a, double b) {
  const Vec3 normal{0, std::sin(kTilt), std::cos(kTilt)};
  // The ray has z = 1, so t is also the depth. The tilt and the 1000 repeat the plane of
  // sceneGeometry and must change together with it; for (0.12, -0.08) t is about 1030.
  const double t = 1000 / (normal.x * a + normal.y * b + normal.z);
  return {a * t, b * t, t};
}

RenderedFrame renderScene(const CameraCalibParam& calibration, int grayWidth, int grayHeight,
                          int colourWidth, int colourHeight, float depthNoise,
                          std::uint32_t noiseSeed) {
  const SceneGeometry scene = sceneGeometry();
  RenderedFrame frame;
  const std::size_t grayPixels = static_cast<std::size_t>(grayWidth) * grayHeight;
  frame.depth.assign(grayPixels, 0.0f);
  frame.brightness.assign(grayPixels, 0);
  const float* K = calibration.camera_intrinsic;
  std::mt19937 noise(noiseSeed);
  std::uniform_real_distribution<float> offset(-depthNoise, depthNoise);
  for (int v = 0; v < grayHeight; ++v) {
    for (int u = 0; u < grayWidth; ++u) {
      const Vec3 direction{(u - K[2]) / K[0], (v - K[5]) / K[4], 1.0};
      const auto hit = castRay(scene, {0, 0, 0}, direction);
      if (!hit) continue;
      const std::size_t index = static_cast<std::size_t>(v) * grayWidth + u;
      // Depth is the z coordinate, not the length of the ray. Noise is drawn per hit in row order,
      // so the same seed and inputs repeat the same image.
      frame.depth[index] =
          static_cast<float>(hit->point.z) + (depthNoise > 0 ? offset(noise) : 0.0f);
      unsigned char rgb[3];
      shade(scene, *hit, rgb);
      frame.brightness[index] = luminance(rgb);
    }
  }

  // The colour camera sits at -R^T T in gray coordinates and looks along R^T.
  const float* R = calibration.rotation_matrix;
  const float* T = calibration.translation_matrix;
  const Vec3 centre = colourCameraCentre(R, T);
  const float* C = calibration.rgb_camera_intrinsic;
  const std::size_t colourPixels = static_cast<std::size_t>(colourWidth) * colourHeight;
  frame.colour.assign(colourPixels * 3, 0);
  for (int v = 0; v < colourHeight; ++v) {
    for (int u = 0; u < colourWidth; ++u) {
      double x, y;
      undistortNormalised((u - C[2]) / C[0], (v - C[5]) / C[4], calibration.rgb_camera_distortion,
                          x, y);
      // Multiplies (x, y, 1) by R transposed, hence the indices running down the columns of R;
      // this turns the ray from colour into gray coordinates.
      const Vec3 direction{R[0] * x + R[3] * y + R[6], R[1] * x + R[4] * y + R[7],
                           R[2] * x + R[5] * y + R[8]};
      const auto hit = castRay(scene, centre, direction);
      if (!hit) continue;
      shade(scene, *hit, &frame.colour[(static_cast<std::size_t>(v) * colourWidth + u) * 3]);
    }
  }

  frame.halfColour = halveColour(frame.colour, colourWidth, colourHeight);
  return frame;
}

}  // namespace pavex::emulator
