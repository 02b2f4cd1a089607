// pavex_capture: connects to a camera, captures one frame in each view (gray, half-resolution
// colour, full-resolution colour) and writes what it got, through the public interface of
// pavexcam only.
//   pavex_capture CAMERA_IP [OUTPUT_FOLDER]
// For each mode N it writes depth_modeN.tiff (float32 depth), brightness_mode0.png or
// colour_modeN.png, and points_modeN.ply (binary PLY, coloured).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "pavex/imaging/ply_writer.h"
#include "pavex/pcamera.h"

namespace {

struct CameraDeleter {
  void operator()(PAVEX::PCamera* camera) const { destroyPCamera(camera); }
};

void describeCamera(PAVEX::PCamera& camera) {
  std::string text;
  camera.getFirmwareVersionString(&text);
  std::cout << "firmware:    " << text << "\n";
  camera.getProductInfoString(&text);
  std::cout << "product:     " << text << "\n";
  camera.getDeviceMacAddr(&text);
  std::cout << "MAC address: " << text << "\n";
  float temperature = 0;
  if (camera.getDeviceTemperature(temperature) == 0)
    std::cout << "temperature: " << temperature << "\n";
}

bool write(const std::filesystem::path& path, const cv::Mat& image) {
  const bool written = cv::imwrite(path.string(), image);
  std::cout << (written ? "  wrote " : "  could not write ") << path.string() << "\n";
  return written;
}

// Captures one frame in `mode` and writes its depth, image and point cloud.
bool captureMode(PAVEX::PCamera& camera, int mode, const std::filesystem::path& folder) {
  camera.setCaptureMode(mode);
  int width = 0, height = 0, channels = 0;
  camera.getCaptureResolution(&width, &height);
  camera.getBrightnessChannels(&channels);
  char timestamp[32] = {};
  const auto start = std::chrono::steady_clock::now();
  const int status = camera.captureData(1, timestamp);
  const auto captured = std::chrono::steady_clock::now();
  if (status == 1) {
    std::cerr << "mode " << mode << ": capture failed\n";
    return false;
  }
  cv::Mat depth(height, width, CV_32FC1), image(height, width, channels == 1 ? CV_8UC1 : CV_8UC3);
  cv::Mat points(height, width, CV_32FC3);
  if (camera.getDepthDataFloat(depth.ptr<float>()) != 0 ||
      camera.getBrightnessData(image.ptr<unsigned char>()) != 0 ||
      camera.getPointcloudData(points.ptr<float>()) != 0) {
    std::cerr << "mode " << mode << ": reading the capture failed\n";
    return false;
  }
  const auto copied = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf(
      "mode %d: %d x %d at %s, frame status %d, capture %.1f ms, depth+image+points %.1f ms\n",
      mode, width, height, timestamp, status, ms(captured - start), ms(copied - captured));

  // The camera sends colour as R, G, B; image files and the PLY writer take B, G, R.
  cv::Mat bgr = image;
  if (channels == 3) cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
  const std::string suffix = "_mode" + std::to_string(mode);
  bool ok = write(folder / ("depth" + suffix + ".tiff"), depth);
  ok &= write(folder / ((channels == 1 ? "brightness" : "colour") + suffix + ".png"), bgr);
  const auto ply = folder / ("points" + suffix + ".ply");
  // Every point with depth is kept, those on the camera's centre row and column too.
  const auto result = pavex::imaging::writeBinaryPly(points, ply.string(), bgr, depth);
  const bool plyOk = result.status == pavex::imaging::PlyWriteStatus::kWritten;
  std::cout << (plyOk ? "  wrote " : "  could not write ") << ply.string() << " ("
            << result.vertexCount << " points)\n";
  return ok && plyOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: pavex_capture CAMERA_IP [OUTPUT_FOLDER]\n";
    return 2;
  }
  const char* ip = argv[1];
  const std::filesystem::path folder = argc == 3 ? argv[2] : "pavex_capture_out";

  std::unique_ptr<PAVEX::PCamera, CameraDeleter> camera(createPCamera());
  const auto start = std::chrono::steady_clock::now();
  const int connected = camera->connect(ip);
  if (connected != 0) {
    std::cerr << "pavex_capture: cannot connect to " << ip << " (result " << connected << ")\n";
    return 1;
  }
  std::printf(
      "connected to %s in %.1f ms\n", ip,
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  describeCamera(*camera);
  // Made only once the camera answered, so a failed connect leaves no empty folder.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::cerr << "pavex_capture: cannot create " << folder << ": " << error.message() << "\n";
    camera->disconnect(ip);
    return 1;
  }

  bool ok = true;
  for (int mode = 0; mode <= 2; ++mode) ok &= captureMode(*camera, mode, folder);

  const int disconnected = camera->disconnect(ip);
  std::cout << "disconnected (result " << disconnected << ")\n";
  return ok && disconnected == 0 ? 0 : 1;
}
