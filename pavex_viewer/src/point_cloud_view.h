// The point cloud pane: the frame's points in 3D, turned with the left button, moved with the
// right or middle button (or shift and left), brought closer with the wheel.
#pragma once

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPoint>
#include <memory>

#include "cloud_geometry.h"

namespace pavex::viewer {

class PointCloudView : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT

 public:
  // Points drawn at most: about one for every four pixels of the pane, within these bounds.
  static constexpr std::size_t kMinPoints = 10000;
  static constexpr std::size_t kMaxPoints = 250000;
  std::size_t pointBudget() const;

  explicit PointCloudView(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {420, 320}; }
  ~PointCloudView() override;

  // The first frame, and the first after a change of colouring or size, fits the view.
  void showFrame(const pavex::Frame& frame);
  void setColouring(CloudColouring colouring);
  CloudColouring colouring() const { return colouring_; }
  const OrbitView& view() const { return view_; }
  std::size_t pointCount() const { return vertices_.count(); }

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void rebuild();

  CloudColouring colouring_ = CloudColouring::kImage;
  pavex::Frame frame_;
  CloudVertices vertices_;
  bool uploadPending_ = false;
  bool fitted_ = false;
  cv::Size fittedSize_;
  OrbitView view_;
  QPoint lastPointer_;
  std::unique_ptr<QOpenGLShaderProgram> program_;
  QOpenGLBuffer buffer_{QOpenGLBuffer::VertexBuffer};
  int uploadedCount_ = 0;
};

}  // namespace pavex::viewer
