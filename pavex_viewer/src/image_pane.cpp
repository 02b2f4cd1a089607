#include "image_pane.h"

#include <QMouseEvent>
#include <QPainter>

namespace pavex::viewer {

QImage toQImage(const cv::Mat& picture) {
  if (picture.empty() || picture.depth() != CV_8U) return {};
  const int bytesPerLine = static_cast<int>(picture.step[0]);
  if (picture.type() == CV_8UC1) {
    return QImage(picture.data, picture.cols, picture.rows, bytesPerLine, QImage::Format_Grayscale8)
        .copy();
  }
  if (picture.type() == CV_8UC3) {
    return QImage(picture.data, picture.cols, picture.rows, bytesPerLine, QImage::Format_BGR888)
        .copy();
  }
  return {};
}

ImagePane::ImagePane(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setMinimumSize(160, 120);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImagePane::setImage(const QImage& image) {
  image_ = image;
  update();
}

QRect ImagePane::pictureRect() const {
  if (image_.isNull()) return {};
  const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

std::optional<QPoint> ImagePane::pixelAt(const QPoint& position) const {
  const QRect drawn = pictureRect();
  if (drawn.isEmpty() || !drawn.contains(position)) return std::nullopt;
  const int x = (position.x() - drawn.left()) * image_.width() / drawn.width();
  const int y = (position.y() - drawn.top()) * image_.height() / drawn.height();
  return QPoint(std::min(x, image_.width() - 1), std::min(y, image_.height() - 1));
}

void ImagePane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(30, 30, 34));
  if (!image_.isNull()) painter.drawImage(pictureRect(), image_);
}

void ImagePane::mouseMoveEvent(QMouseEvent* event) { emit hovered(pixelAt(event->pos())); }

void ImagePane::leaveEvent(QEvent*) { emit hovered(std::nullopt); }

}  // namespace pavex::viewer
