// The emulated line-laser camera without networking: its parameter and calibration stores,
// and a deterministic synthetic scene. Thread-safe: the front end serves on its own threads
// while a test reads the stores.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "raysight/wire/line_laser_wire.h"

namespace pavex::emulator::line_laser {

// An RGB size of 0 x 0 is a camera without a colour camera: it refuses colour requests.
struct LineLaserConfig {
  int grayWidth = 64;
  int grayHeight = 48;
  int rgbWidth = 128;
  int rgbHeight = 96;
};

struct LineLaserParameters {
  float exposureUs = 12000.0f;
  float gain = 1.0f;
  float gamma = 1.0f;
  std::int32_t brightnessModel = 0;
  float brightnessExposureUs = 12000.0f;
  raysight::wire::HdrSettings hdr;
  raysight::wire::HdrSettings mixedHdr;
};

// The deterministic scene. Pixel (row i, column j) of the gray camera:
//   depth:      0 where (i + j) % 7 == 0, else 400 + 2 i + j / 4 (exact in float32)
//   brightness: (3 i + 5 j) mod 256
//   map:        u = j * W / w, v = i * H / h (0 in row or column 0: no colour pixel)
// Colour pixel (row v, column u) of the RGB camera: B = u mod 256, G = v mod 256,
// R = (u + v) mod 256. The half-resolution colour is every other colour pixel; the RGB
// depth at (i, j) is 0 where (i + j) % 5 == 0, else 600 + i + j / 2.
class LineLaserDevice {
 public:
  explicit LineLaserDevice(LineLaserConfig config = {});

  const LineLaserConfig& config() const { return config_; }

  static float depthAt(int row, int column);
  static std::uint8_t brightnessAt(int row, int column);
  static float rgbDepthAt(int row, int column);
  static void colourAt(int row, int column, std::uint8_t bgr[3]);

  std::vector<float> depth() const;
  std::vector<std::uint8_t> brightness() const;
  std::vector<std::uint8_t> colour() const;  // W x H x 3, B,G,R
  std::vector<std::uint16_t> map() const;    // w x h pairs: column, row
  std::vector<std::uint8_t> halfColour() const;
  std::vector<float> rgbDepth() const;
  // `count` 8-bit gray fringe images: image k at (i, j) is (8 j + 7 k + i) mod 256.
  std::vector<std::uint8_t> fringes8(int count) const;
  // 36 16-bit gray fringe images: image k at (i, j) is (16 j + 100 k + i) mod 4096.
  std::vector<std::uint8_t> fringes16() const;

  // The raw-image set of a model: 0 = four gray images and one colour image; 1 = three
  // 16-bit gray images with values up to 5000 and one 16-bit colour image at half RGB
  // size; 2 = 101 gray images; any other model = no images.
  struct RawSet {
    RawImagesParam param{};
    std::vector<std::uint8_t> images;
  };
  RawSet rawOptional(int model) const;
  static std::string rawOptionalInfo();

  CameraCalibParam calibration() const;
  void setCalibration(const CameraCalibParam& param);
  LineLaserParameters parameters() const;
  void setParameters(const LineLaserParameters& parameters);

 private:
  LineLaserConfig config_;
  mutable std::mutex mutex_;
  CameraCalibParam calibration_{};
  LineLaserParameters parameters_;
};

// A calibration that fits the scene: fx = fy = w, cx = w / 2, cy = h / 2 for the gray
// camera and the same form at W x H for the RGB camera.
CameraCalibParam defaultCalibration(const LineLaserConfig& config);

}  // namespace pavex::emulator::line_laser
