// Captures a gray frame through the installed slot interface.
//   consumer_pcamera CAMERA_IP
#include <iostream>
#include <vector>

#include "pavex/pcamera.h"

// Connects, takes one gray capture, and counts the pixels whose depth is above zero. The first
// failing call leaves its code in result, which the later steps keep and the last lines report.
// Disconnecting happens only after a successful connect, while destroying the camera happens on
// both paths.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer_pcamera CAMERA_IP\n";
    return 2;
  }
  PAVEX::PCamera* camera = createPCamera();
  int result = camera->connect(argv[1]);
  if (result == 0) {
    int width = 0, height = 0;
    camera->setCaptureMode(0);
    camera->getCaptureResolution(&width, &height);
    // The cast comes before the product, so the multiplication is done in size_t and not in int.
    std::vector<float> depth(static_cast<std::size_t>(width) * height);
    char timestamp[128] = {};
    result = camera->captureData(1, timestamp);
    if (result == 0) result = camera->getDepthDataFloat(depth.data());
    std::size_t withDepth = 0;
    for (const float value : depth) withDepth += value > 0 ? 1 : 0;
    // A capture that succeeds but holds no depth becomes failure 1; an earlier error code is kept.
    if (result == 0 && withDepth == 0) result = 1;
    std::cout << "gray frame " << width << "x" << height << ", " << withDepth
              << " pixels with depth\n";
    camera->disconnect(argv[1]);
  }
  destroyPCamera(camera);
  if (result != 0) std::cerr << "consumer_pcamera: result " << result << "\n";
  return result == 0 ? 0 : 1;
}
