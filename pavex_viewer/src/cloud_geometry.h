// The point cloud pane without a widget: the orbiting view, the vertices and their drawing.
#pragma once

#include <QImage>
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
  // Pixels that a length of 1 at distance 1 from the eye covers in a view `viewportHeight`
  // pixels high.
  float focalPixels(int viewportHeight) const;

 private:
  float yawDegrees_ = 0;
  float pitchDegrees_ = 0;
  float distance_ = 1000;
  QVector3D target_{0, 0, 1000};
};

struct CloudPoint {
  float x, y, z;
  QRgb colour;
};

struct CloudVertices {
  std::vector<CloudPoint> points;
  std::vector<float> depths;  // while colouring by depth, the depth of each point
  QVector3D centre;
  float radius = 0;
  // The distance between neighbouring points drawn, divided by their z (the median over the
  // neighbours of each row): a point's neighbours lie about spacingPerDepth * z away. 0 when
  // no two neighbours were drawn.
  float spacingPerDepth = 0;
  std::vector<float> spacings;  // room for the estimate, kept from frame to frame
  std::size_t count() const { return points.size(); }
};

// The drawable points of a frame: those with depth and finite coordinates, every `step`-th row
// and column so that at most about `maxPoints` remain. Coloured by depth, they take the depth
// pane's colours over the range of the points drawn.
CloudVertices buildCloudVertices(const pavex::Frame& frame, CloudColouring colouring,
                                 std::size_t maxPoints);
// The same into `cloud`, whose memory a live view reuses from frame to frame.
void buildCloudVertices(const pavex::Frame& frame, CloudColouring colouring, std::size_t maxPoints,
                        CloudVertices& cloud);

// Points are drawn at most this many pixels wide, however close the view comes.
constexpr int kMaxPointSize = 16;

// Draws the points into `picture` (Format_RGB32, filled with `background` first) as squares,
// nearer points over farther ones whatever their order. A square is as wide as the spacing of
// the cloud's points appears where it stands (spacingPerDepth, seen through `focalPixels` as
// OrbitView::focalPixels gives it), so that neighbours touch, and never narrower than
// `minPointSize` nor wider than kMaxPointSize; with `focalPixels` 0 every square is
// `minPointSize` wide. `transform` takes a point to clip space as projection times view would
// for OpenGL: a point whose centre lies outside the view volume is not drawn, a square that
// crosses the edge is cut. `nearest` is the depth of every pixel, kept by the caller so that a
// live view does not allocate.
void drawCloud(const CloudVertices& cloud, const QMatrix4x4& transform, int minPointSize,
               float focalPixels, QRgb background, QImage& picture, std::vector<float>& nearest);

}  // namespace pavex::viewer
