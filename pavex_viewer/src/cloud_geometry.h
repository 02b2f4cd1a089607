// The point cloud pane's geometry without OpenGL: the orbiting view and the vertices drawn.
#pragma once

#include <QMatrix4x4>
#include <QVector3D>
#include <vector>

#include "pavex/camera.hpp"

namespace pavex::viewer {

enum class CloudColouring { kImage, kDepth };

// Points are in the camera's frame (x right, y down, z away from the camera, millimetres).
// The eye circles `target` at `distance`; yaw and pitch 0 look from the camera towards +z.
class OrbitView {
 public:
  float yawDegrees() const { return yawDegrees_; }
  float pitchDegrees() const { return pitchDegrees_; }
  float distance() const { return distance_; }
  QVector3D target() const { return target_; }
  QVector3D eye() const;

  // Looks at a cloud around `centre` of about `radius` from the camera's side.
  void fit(const QVector3D& centre, float radius);
  // A drag of (dx, dy) pixels turns the view; pitch stops short of straight up or down.
  void orbit(float dxPixels, float dyPixels);
  // A drag of (dx, dy) pixels moves the target so the cloud follows the pointer.
  void pan(float dxPixels, float dyPixels, int viewportHeight);
  // Positive steps come closer; the distance never reaches zero.
  void zoom(float steps);

  QMatrix4x4 viewMatrix() const;
  QMatrix4x4 projectionMatrix(float aspect) const;

 private:
  float yawDegrees_ = 0;
  float pitchDegrees_ = 0;
  float distance_ = 1000;
  QVector3D target_{0, 0, 1000};
};

struct CloudVertices {
  std::vector<float> data;  // x, y, z, r, g, b per point; colours in 0..1
  QVector3D centre;
  float radius = 0;
  std::size_t count() const { return data.size() / 6; }
};

// The drawable points of a frame: those with depth and finite coordinates, every `step`-th row
// and column so that at most about `maxPoints` remain. Coloured by depth, they take the depth
// pane's colours over the range of the points drawn.
CloudVertices buildCloudVertices(const pavex::Frame& frame, CloudColouring colouring,
                                 std::size_t maxPoints);
// The same into `cloud`, whose memory a live view reuses from frame to frame.
void buildCloudVertices(const pavex::Frame& frame, CloudColouring colouring, std::size_t maxPoints,
                        CloudVertices& cloud);

}  // namespace pavex::viewer
