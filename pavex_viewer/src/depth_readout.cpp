/*
 * Builds the read-out text for one pixel in stages, position, depth, then 3D point, and stops at
 * the first stage the frame has no data for.
 */
#include "depth_readout.h"

#include "pavex/imaging/ply_writer.h"

namespace pavex::viewer {

QString describeDepthAt(const pavex::Frame& frame, const QPoint& pixel) {
  // Release builds of OpenCV check neither type nor bounds in at<float>, so both are settled here:
  // with 640 columns, x = 639 passes and 640 gives an empty text.
  if (frame.depth.type() != CV_32FC1 || pixel.x() < 0 || pixel.y() < 0 ||
      pixel.x() >= frame.depth.cols || pixel.y() >= frame.depth.rows) {
    return {};
  }
  const QString where = QStringLiteral("column %1, row %2: ").arg(pixel.x()).arg(pixel.y());
  // at() takes the row first, hence y before x.
  const float depth = frame.depth.at<float>(pixel.y(), pixel.x());
  if (!pavex::imaging::hasDepth(depth)) return where + QStringLiteral("no depth");
  QString text = where + QStringLiteral("depth %1 mm").arg(static_cast<double>(depth), 0, 'f', 1);
  // Equal sizes let the bounds check above cover this access too.
  if (frame.points().type() == CV_32FC3 && frame.points().size() == frame.depth.size()) {
    const cv::Vec3f& point = frame.points().at<cv::Vec3f>(pixel.y(), pixel.x());
    text += QStringLiteral(", X %1 Y %2 Z %3 mm")
                .arg(static_cast<double>(point[0]), 0, 'f', 1)
                .arg(static_cast<double>(point[1]), 0, 'f', 1)
                .arg(static_cast<double>(point[2]), 0, 'f', 1);
  }
  return text;
}

}  // namespace pavex::viewer
