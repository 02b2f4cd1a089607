// Frames of the C++ layer: buffers made ready for a capture, and the points and heights derived
// from a frame's depth on first use. Internal to the C++ layer.
#pragma once

#include "pavex/camera.hpp"

namespace pavex::detail {

// Sizes depth and image for a capture of `mode`, writing in place into buffers nobody else
// holds, and forgets what was derived from the frame before.
void prepareFrame(Frame& frame, CaptureMode mode, int rows, int columns, int channels);

// A stream's capture into `job` and `frame` (see CameraAccess in camera.cpp): 0 when a frame
// arrived and finishPCameraFrame(job) completes it, else the interface's result.
int receiveStreamFrame(Camera& camera, PCameraFrameJob* job, Frame& frame, int exposures);

// X = (j - cx) * z / fx, Y = (i - cy) * z / fy, Z = z where z > 0, else (0, 0, 0): the camera
// library's own kernel, so the results are equal.
void depthToPoints(const cv::Mat& depth, const FrameGeometry& geometry, cv::Mat& points);
// The height of each point above the standard plane (the z of R * p + T), 0 without depth.
void pointsToHeights(const cv::Mat& depth, const cv::Mat& points, const FrameGeometry& geometry,
                     cv::Mat& heights);

}  // namespace pavex::detail
