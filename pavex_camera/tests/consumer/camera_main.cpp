// Captures one frame in each mode through the installed C++ layer, then three from a stream.
//   consumer_camera CAMERA_IP
#include <iostream>

#include "pavex/camera.hpp"
#include "pavex/stream.hpp"

// Checks a live camera end to end: a single capture in each of three modes, then a stream of three
// frames from the same camera. A capture passes only if its depth image has the camera's capture
// resolution and at least one non-zero pixel, so an all-zero image fails. The exit status is 2 for
// a wrong argument count, 1 for a failed check or a pavex::Error, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer_camera CAMERA_IP\n";
    return 2;
  }
  try {
    pavex::Camera camera(argv[1]);
    for (const auto mode : {pavex::CaptureMode::kGray, pavex::CaptureMode::kHalfColour,
                            pavex::CaptureMode::kFullColour}) {
      camera.setCaptureMode(mode);
      const pavex::Frame frame = camera.capture();
      if (frame.depth.size() != camera.captureResolution() || cv::countNonZero(frame.depth) == 0) {
        std::cerr << "mode " << static_cast<int>(mode) << ": unexpected frame\n";
        return 1;
      }
      std::cout << "mode " << static_cast<int>(mode) << ": " << frame.depth.cols << "x"
                << frame.depth.rows << " points " << frame.points().total() << "\n";
    }
    pavex::StreamOptions options;
    options.policy = pavex::DropPolicy::kAll;
    options.frameLimit = 3;
    pavex::Stream stream(camera, options);
    // The loop ends at the first result that tests false, so the count is what tells a full run of
    // three from a stream that ended early.
    int streamed = 0;
    while (stream.next(std::chrono::seconds(30))) ++streamed;
    if (streamed != 3) {
      std::cerr << "the stream gave " << streamed << " frames of 3\n";
      return 1;
    }
    std::cout << "streamed " << streamed << " frames\n";
  } catch (const pavex::Error& error) {
    std::cerr << error.what() << " (code " << error.code() << ")\n";
    return 1;
  }
  return 0;
}
