// pavex_capture: connects to a camera, reports what it is and how it is calibrated, and
// exercises a setting, through the public interface of pavexcam only.
//   pavex_capture CAMERA_IP
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "pavex/pcamera.h"

namespace {

struct CameraDeleter {
  void operator()(PAVEX::PCamera* camera) const { destroyPCamera(camera); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pavex_capture CAMERA_IP\n";
    return 2;
  }
  const char* ip = argv[1];
  std::unique_ptr<PAVEX::PCamera, CameraDeleter> camera(createPCamera());
  const int connected = camera->connect(ip);
  if (connected != 0) {
    std::cerr << "pavex_capture: cannot connect to " << ip << " (result " << connected << ")\n";
    return 1;
  }
  std::cout << "connected to " << ip << "\n";

  std::string text;
  camera->getFirmwareVersionString(&text);
  std::cout << "firmware:    " << text << "\n";
  camera->getProductInfoString(&text);
  std::cout << "product:     " << text << "\n";
  camera->getDeviceMacAddr(&text);
  std::cout << "MAC address: " << text << "\n";
  float temperature = 0;
  camera->getDeviceTemperature(temperature);
  std::cout << "temperature: " << temperature << "\n";

  for (int mode = 0; mode <= 2; ++mode) {
    camera->setCaptureMode(mode);
    int width = 0, height = 0, channels = 0;
    camera->getCaptureResolution(&width, &height);
    camera->getBrightnessChannels(&channels);
    PAVEX::CalibrationParam calibration{};
    camera->getCalibrationParam(&calibration);
    std::printf("mode %d: %d x %d, %d channel(s), fx %.2f fy %.2f cx %.2f cy %.2f\n", mode, width,
                height, channels, calibration.intrinsic[0], calibration.intrinsic[4],
                calibration.intrinsic[2], calibration.intrinsic[5]);
  }

  const float exposure = 15000.0f;
  float readBack = 0;
  const int set = camera->setParamCameraExposure(exposure);
  const int get = camera->getParamCameraExposure(readBack);
  std::cout << "exposure set to " << exposure << " (result " << set << "), read back " << readBack
            << " (result " << get << ")\n";

  double megabits = 0;
  if (camera->testNetworkSpeed(&megabits) == 0) {
    std::cout << "network speed: " << megabits << " Mbps\n";
  }

  const int disconnected = camera->disconnect(ip);
  std::cout << "disconnected (result " << disconnected << ")\n";
  return disconnected == 0 ? 0 : 1;
}
