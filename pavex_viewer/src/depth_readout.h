// The text under the depth pane: the value of the pixel under the pointer.
#pragma once

#include <QPoint>
#include <QString>

#include "pavex/camera.hpp"

namespace pavex::viewer {

// "column 12, row 40: depth 812.5 mm, X -20.1 Y 3.0 Z 812.5 mm", "... no depth" where the
// camera saw nothing, and an empty text outside the frame.
QString describeDepthAt(const pavex::Frame& frame, const QPoint& pixel);

}  // namespace pavex::viewer
