#include "point_cloud_view.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

namespace pavex::viewer {
namespace {

// Plain GLSL that Mesa's software renderer and desktop drivers all accept.
constexpr char kVertexShader[] = R"(
attribute vec3 position;
attribute vec3 colour;
uniform mat4 transform;
varying vec3 pointColour;
void main() {
  gl_Position = transform * vec4(position, 1.0);
  gl_PointSize = 2.0;
  pointColour = colour;
})";
constexpr char kFragmentShader[] = R"(
varying vec3 pointColour;
void main() { gl_FragColor = vec4(pointColour, 1.0); })";

constexpr float kWheelUnitsPerStep = 120.0f;
constexpr int kFloatsPerVertex = 6;
// Points are drawn 2 x 2 pixels: one point for every 4 pixels covers the pane where the cloud
// fills it, and each point more costs a software renderer time the capture needs.
constexpr std::size_t kPixelsPerPoint = 4;

}  // namespace

PointCloudView::PointCloudView(QWidget* parent) : QOpenGLWidget(parent) {
  setMinimumSize(160, 120);
  setFocusPolicy(Qt::StrongFocus);
}

PointCloudView::~PointCloudView() {
  // The buffer and program belong to this widget's context.
  if (context() != nullptr) {
    makeCurrent();
    buffer_.destroy();
    program_.reset();
    doneCurrent();
  }
}

void PointCloudView::showFrame(const pavex::Frame& frame) {
  frame_ = frame;
  if (frame_.points.size() != fittedSize_) fitted_ = false;
  rebuild();
}

void PointCloudView::setColouring(CloudColouring colouring) {
  if (colouring == colouring_) return;
  colouring_ = colouring;
  rebuild();
}

std::size_t PointCloudView::pointBudget() const {
  const double ratio = devicePixelRatioF();
  const auto pixels =
      static_cast<std::size_t>(width() * ratio) * static_cast<std::size_t>(height() * ratio);
  return std::clamp(pixels / kPixelsPerPoint, kMinPoints, kMaxPoints);
}

void PointCloudView::rebuild() {
  buildCloudVertices(frame_, colouring_, pointBudget(), vertices_);
  if (!fitted_ && vertices_.count() > 0) {
    view_.fit(vertices_.centre, vertices_.radius);
    fitted_ = true;
    fittedSize_ = frame_.points.size();
  }
  uploadPending_ = true;
  update();
}

void PointCloudView::initializeGL() {
  initializeOpenGLFunctions();
  program_ = std::make_unique<QOpenGLShaderProgram>();
  program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
  program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
  program_->bindAttributeLocation("position", 0);
  program_->bindAttributeLocation("colour", 1);
  if (!program_->link()) {
    qWarning("point cloud shaders: %s", qPrintable(program_->log()));
    program_.reset();
  }
  buffer_.create();
  uploadPending_ = true;
}

void PointCloudView::resizeGL(int width, int height) { glViewport(0, 0, width, height); }

void PointCloudView::paintGL() {
  glClearColor(0.12f, 0.12f, 0.14f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!program_ || !buffer_.isCreated()) return;
  buffer_.bind();
  if (uploadPending_) {
    buffer_.allocate(vertices_.data.data(),
                     static_cast<int>(vertices_.data.size() * sizeof(float)));
    uploadedCount_ = static_cast<int>(vertices_.count());
    uploadPending_ = false;
  }
  if (uploadedCount_ == 0) {
    buffer_.release();
    return;
  }
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_PROGRAM_POINT_SIZE);
  program_->bind();
  const float aspect = static_cast<float>(width()) / static_cast<float>(std::max(height(), 1));
  program_->setUniformValue("transform", view_.projectionMatrix(aspect) * view_.viewMatrix());
  const int stride = kFloatsPerVertex * static_cast<int>(sizeof(float));
  program_->enableAttributeArray(0);
  program_->enableAttributeArray(1);
  program_->setAttributeBuffer(0, GL_FLOAT, 0, 3, stride);
  program_->setAttributeBuffer(1, GL_FLOAT, 3 * sizeof(float), 3, stride);
  glDrawArrays(GL_POINTS, 0, uploadedCount_);
  program_->disableAttributeArray(0);
  program_->disableAttributeArray(1);
  program_->release();
  buffer_.release();
}

void PointCloudView::mousePressEvent(QMouseEvent* event) { lastPointer_ = event->pos(); }

void PointCloudView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint delta = event->pos() - lastPointer_;
  lastPointer_ = event->pos();
  const bool panning =
      (event->buttons() & (Qt::RightButton | Qt::MiddleButton)) ||
      ((event->buttons() & Qt::LeftButton) && (event->modifiers() & Qt::ShiftModifier));
  if (panning) {
    view_.pan(static_cast<float>(delta.x()), static_cast<float>(delta.y()), height());
  } else if (event->buttons() & Qt::LeftButton) {
    view_.orbit(static_cast<float>(delta.x()), static_cast<float>(delta.y()));
  } else {
    return;
  }
  update();
}

void PointCloudView::wheelEvent(QWheelEvent* event) {
  view_.zoom(static_cast<float>(event->angleDelta().y()) / kWheelUnitsPerStep);
  update();
}

}  // namespace pavex::viewer
