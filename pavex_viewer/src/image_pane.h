// A pane that shows one picture scaled to fit, keeping its proportions, and reports the
// picture's pixel under the pointer.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>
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

  // Turns the reduced picture into what is drawn (8-bit gray or B, G, R), which may add
  // columns to its right, as the depth's scale bar does.
  using Drawing = std::function<cv::Mat(const cv::Mat& reduced)>;

  // Shows `picture`, reduced to the pane's size by `interpolation` (a cv::InterpolationFlags):
  // a live view draws what fits on the screen, not every pixel. Without `draw` the picture is
  // drawn as it is (8-bit gray or B, G, R); with it, `extraColumns` are kept free for what it
  // adds. pixelAt() answers in the picture's own pixels.
  void showPicture(const cv::Mat& picture, int interpolation, const Drawing& draw = {},
                   int extraColumns = 0);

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
