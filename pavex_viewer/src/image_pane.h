// A pane that shows one picture scaled to fit, keeping its proportions, and reports the
// picture's pixel under the pointer.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <opencv2/core.hpp>
#include <optional>

namespace pavex::viewer {

// A deep copy of an 8-bit gray or B, G, R picture; a null image for anything else.
QImage toQImage(const cv::Mat& picture);

class ImagePane : public QWidget {
  Q_OBJECT

 public:
  explicit ImagePane(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {420, 320}; }

  void setImage(const QImage& image);
  const QImage& image() const { return image_; }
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
  QImage image_;
};

}  // namespace pavex::viewer

Q_DECLARE_METATYPE(std::optional<QPoint>)
