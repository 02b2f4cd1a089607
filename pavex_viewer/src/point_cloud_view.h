// The point cloud pane: the frame's points in 3D, turned with the left button, moved with the
// right or middle button (or shift and left), brought closer with the wheel.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "cloud_geometry.h"

namespace pavex::viewer {

// Drawn by the processor into an image of the pane's size (drawCloud), not through OpenGL: an
// OpenGL widget makes Qt compose the whole window through OpenGL on every frame, which costs a
// machine without a graphics processor more than the capture can spare, and the pane then
// looks the same on every display, remote and offscreen ones included.
class PointCloudView : public QWidget {
  Q_OBJECT

 public:
  // Points drawn at most: about one for every eight pixels of the pane, within these bounds.
  static constexpr std::size_t kMinPoints = 10000;
  static constexpr std::size_t kMaxPoints = 250000;
  static constexpr QRgb kBackground = 0xff1f1f24;
  std::size_t pointBudget() const;

  explicit PointCloudView(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {420, 320}; }

  // The first frame, and the first after a change of colouring or size, fits the view.
  void showFrame(const pavex::Frame& frame);
  void setColouring(CloudColouring colouring);
  CloudColouring colouring() const { return colouring_; }
  const OrbitView& view() const { return view_; }
  std::size_t pointCount() const { return vertices_.count(); }
  // The cloud as last drawn, at the pane's size in device pixels.
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void rebuild();
  void redraw();

  CloudColouring colouring_ = CloudColouring::kImage;
  pavex::Frame frame_;
  CloudVertices vertices_;
  bool fitted_ = false;
  cv::Size fittedSize_;
  OrbitView view_;
  QPoint lastPointer_;
  QImage picture_;
  std::vector<float> nearest_;
  bool pictureStale_ = true;
  QElapsedTimer sinceRebuild_;
  QTimer rebuildTimer_;
};

}  // namespace pavex::viewer
