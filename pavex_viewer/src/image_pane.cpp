/*
 * Scales a picture down to what fits the widget, keeps the pixels to draw in shown_ with a QImage
 * over them in image_, and maps pointer positions back to pixels of the full picture. Painting and
 * pixelAt both take their rectangle from pictureRect, so the reported pixel is the one drawn
 * there. The reduction factors in scale_ link the two sizes and must be set together with image_.
 */
#include "image_pane.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace pavex::viewer {

cv::Size fittedSize(cv::Size picture, QSize room) {
  if (picture.empty() || room.isEmpty()) return picture;
  // The 1.0 keeps a small picture from being enlarged: 1920 x 1200 in 480 x 480 gives min(1, 0.25,
  // 0.4) = 0.25, so 480 x 300.
  const double scale = std::min({1.0, static_cast<double>(room.width()) / picture.width,
                                 static_cast<double>(room.height()) / picture.height});
  return {std::max(1, static_cast<int>(picture.width * scale)),
          std::max(1, static_cast<int>(picture.height * scale))};
}

ImagePane::ImagePane(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setMinimumSize(160, 120);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImagePane::showPicture(const cv::Mat& picture, int interpolation, const Drawing& draw,
                            int extraColumns) {
  const QSize room = size() * devicePixelRatioF() - QSize(extraColumns, 0);
  const cv::Size reducedSize = fittedSize(picture.size(), room);
  cv::Mat reduced = picture;
  if (reducedSize != picture.size()) {
    cv::resize(picture, reduced, reducedSize, 0, 0, interpolation);
  }
  shown_ = draw ? draw(reduced) : reduced;
  scale_ = {static_cast<double>(picture.cols) / reducedSize.width,
            static_cast<double>(picture.rows) / reducedSize.height};
  // The QImage below borrows the pixels of shown_ without copying them, so shown_ must live as
  // long as image_. With another depth or channel count image_ stays null and only the background
  // is painted.
  image_ = QImage();
  if (!shown_.empty() && shown_.depth() == CV_8U) {
    const int bytesPerLine = static_cast<int>(shown_.step[0]);
    if (shown_.channels() == 1) {
      image_ =
          QImage(shown_.data, shown_.cols, shown_.rows, bytesPerLine, QImage::Format_Grayscale8);
    } else if (shown_.channels() == 3) {
      image_ = QImage(shown_.data, shown_.cols, shown_.rows, bytesPerLine, QImage::Format_BGR888);
    }
  }
  update();
}

QSize ImagePane::pictureSize() const {
  if (image_.isNull()) return {};
  // Columns added by the drawing count too: 480 + 60 columns at scale 4 give 2160.
  return {static_cast<int>(std::lround(image_.width() * scale_.width)),
          static_cast<int>(std::lround(image_.height() * scale_.height))};
}

QRect ImagePane::pictureRect() const {
  if (image_.isNull()) return {};
  const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

std::optional<QPoint> ImagePane::pixelAt(const QPoint& position) const {
  const QRect drawn = pictureRect();
  if (drawn.isEmpty() || !drawn.contains(position)) return std::nullopt;
  const QSize picture = pictureSize();
  const int x = (position.x() - drawn.left()) * picture.width() / drawn.width();
  const int y = (position.y() - drawn.top()) * picture.height() / drawn.height();
  return QPoint(std::min(x, picture.width() - 1), std::min(y, picture.height() - 1));
}

void ImagePane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(30, 30, 34));
  if (!image_.isNull()) painter.drawImage(pictureRect(), image_);
}

void ImagePane::mouseMoveEvent(QMouseEvent* event) { emit hovered(pixelAt(event->pos())); }

void ImagePane::leaveEvent(QEvent*) { emit hovered(std::nullopt); }

}  // namespace pavex::viewer
