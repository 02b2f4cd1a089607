// A pane that shows one picture scaled to fit, keeping its proportions, and reports the
// picture's pixel under the pointer.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <opencv2/core.hpp>
#include <optional>

namespace pavex::viewer {

// The size, never larger than `picture`, at which it fits into `room` keeping its proportions.
cv::Size fittedSize(cv::Size picture, QSize room);

class ImagePane : public QWidget {
  Q_OBJECT

 public:
  explicit ImagePane(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {420, 320}; }

  // Shows `picture` (8-bit gray or B, G, R), reduced to the pane's size by `interpolation`
  // (a cv::InterpolationFlags): a live view draws what fits on the screen, not every pixel.
  void showPicture(const cv::Mat& picture, int interpolation);
  // Shows `shown` (8-bit gray or B, G, R) as it is, standing for a picture `scale` times its
  // size: pixelAt() answers in that picture's pixels.
  void showReduced(const cv::Mat& shown, cv::Size2d scale);

  // What is drawn, and the size of the picture it stands for.
  const QImage& image() const { return image_; }
  QSize pictureSize() const;
  // Where the picture is drawn inside the widget.
  QRect pictureRect() const;
  // The picture's pixel drawn at `position`, if the picture is drawn there.
  std::optional<QPoint> pixelAt(const QPoint& position) const;

 signals:
  // The pixel under the pointer, or no value when the pointer left the picture.
  void hovered(std::optional<QPoint> pixel);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  cv::Mat shown_;  // the pixels image_ draws
  QImage image_;
  cv::Size2d scale_{1, 1};
};

}  // namespace pavex::viewer

Q_DECLARE_METATYPE(std::optional<QPoint>)
