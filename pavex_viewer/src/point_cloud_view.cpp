#include "point_cloud_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace pavex::viewer {
namespace {

constexpr float kWheelUnitsPerStep = 120.0f;
// About one point for every 8 pixels of the pane: each point more costs time the capture
// needs. A point is drawn at least 2 x 2 pixels and as large as the spacing of the points
// drawn appears at its distance, so that neighbours touch wherever the view comes from.
constexpr int kMinPointSize = 2;
constexpr std::size_t kPixelsPerPoint = 8;
// The cloud is rebuilt from new frames at most this often (30 a second): a view turned by hand
// needs no more, and each rebuild costs the capture time. The image panes show every frame.
constexpr qint64 kMinimumRebuildMs = 33;

}  // namespace

PointCloudView::PointCloudView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(160, 120);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  rebuildTimer_.setSingleShot(true);
  connect(&rebuildTimer_, &QTimer::timeout, this, &PointCloudView::rebuild);
}

void PointCloudView::showFrame(const pavex::Frame& frame) {
  frame_ = frame;
  if (frame_.points().size() != fittedSize_) fitted_ = false;
  if (sinceRebuild_.isValid() && sinceRebuild_.elapsed() < kMinimumRebuildMs) {
    if (!rebuildTimer_.isActive()) {
      rebuildTimer_.start(static_cast<int>(kMinimumRebuildMs - sinceRebuild_.elapsed()));
    }
    return;
  }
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
  rebuildTimer_.stop();
  sinceRebuild_.start();
  buildCloudVertices(frame_, colouring_, pointBudget(), vertices_);
  if (!fitted_ && vertices_.count() > 0) {
    view_.fit(vertices_.centre, vertices_.radius);
    fitted_ = true;
    fittedSize_ = frame_.points().size();
  }
  redraw();
}

void PointCloudView::redraw() {
  pictureStale_ = true;
  update();
}

void PointCloudView::paintEvent(QPaintEvent*) {
  const QSize device = size() * devicePixelRatioF();
  if (picture_.size() != device) {
    picture_ = QImage(device, QImage::Format_RGB32);
    picture_.setDevicePixelRatio(devicePixelRatioF());
    pictureStale_ = true;
  }
  if (pictureStale_) {
    const float aspect =
        static_cast<float>(device.width()) / static_cast<float>(std::max(device.height(), 1));
    drawCloud(vertices_, view_.projectionMatrix(aspect) * view_.viewMatrix(), kMinPointSize,
              view_.focalPixels(device.height()), kBackground, picture_, nearest_);
    pictureStale_ = false;
  }
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), picture_);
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
  redraw();
}

void PointCloudView::wheelEvent(QWheelEvent* event) {
  view_.zoom(static_cast<float>(event->angleDelta().y()) / kWheelUnitsPerStep);
  redraw();
}

}  // namespace pavex::viewer
