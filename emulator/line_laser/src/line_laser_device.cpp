/*
 * Computes the images of a line-laser camera from plain formulas and holds its calibration and
 * parameters. Each pixel depends on its row, its column and, in a fringe stack, the image number,
 * so a test can work out the expected value itself. The image methods read config_, which is not
 * changed after construction, and need no lock. The calibration and the parameters do change while
 * connections are served, so they are copied in and out under mutex_.
 */
#include "pavex/emulator/line_laser/line_laser_device.h"

#include <algorithm>
#include <cstring>

namespace pavex::emulator::line_laser {

using raysight::wire::Operation;

LineLaserDevice::LineLaserDevice(LineLaserConfig config)
    : config_(config), calibration_(defaultCalibration(config)) {
  // Overrides the count for hdr alone; mixedHdr keeps the defaults of its type.
  parameters_.hdr.count = 1;
}

CameraCalibParam defaultCalibration(const LineLaserConfig& config) {
  CameraCalibParam param{};
  // Fills a row-major 3 x 3 matrix and relies on param being zeroed for the other entries. At 64 x
  // 48 it gives focal lengths of 64 and a centre of (32, 24).
  const auto fillMatrix = [](float* matrix, int width, int height) {
    matrix[0] = static_cast<float>(width);
    matrix[2] = static_cast<float>(width) / 2.0f;
    matrix[4] = static_cast<float>(width);
    matrix[5] = static_cast<float>(height) / 2.0f;
    matrix[8] = 1.0f;
  };
  fillMatrix(param.camera_intrinsic, config.grayWidth, config.grayHeight);
  fillMatrix(param.rgb_camera_intrinsic, config.rgbWidth, config.rgbHeight);
  // Powers of two are exact in float32, so these values can be compared for equality after a round
  // trip.
  param.camera_distortion[0] = -0.125f;
  param.rgb_camera_distortion[0] = 0.0625f;
  param.rotation_matrix[0] = param.rotation_matrix[4] = param.rotation_matrix[8] = 1.0f;
  param.translation_matrix[0] = -50.0f;
  return param;
}

float LineLaserDevice::depthAt(int row, int column) {
  // Marks pixels without a measurement: (2, 5) adds up to 7 and gives 0, while (1, 3) gives 400 +
  // 2 + 0.75 = 402.75.
  if ((row + column) % 7 == 0) return 0.0f;
  return 400.0f + 2.0f * static_cast<float>(row) + static_cast<float>(column) / 4.0f;
}

std::uint8_t LineLaserDevice::brightnessAt(int row, int column) {
  return static_cast<std::uint8_t>((3 * row + 5 * column) % 256);
}

float LineLaserDevice::rgbDepthAt(int row, int column) {
  if ((row + column) % 5 == 0) return 0.0f;
  return 600.0f + static_cast<float>(row) + static_cast<float>(column) / 2.0f;
}

void LineLaserDevice::colourAt(int row, int column, std::uint8_t bgr[3]) {
  bgr[0] = static_cast<std::uint8_t>(column % 256);
  bgr[1] = static_cast<std::uint8_t>(row % 256);
  bgr[2] = static_cast<std::uint8_t>((row + column) % 256);
}

std::vector<float> LineLaserDevice::depth() const {
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(config_.grayWidth) * config_.grayHeight);
  for (int i = 0; i < config_.grayHeight; ++i)
    for (int j = 0; j < config_.grayWidth; ++j) values.push_back(depthAt(i, j));
  return values;
}

std::vector<std::uint8_t> LineLaserDevice::brightness() const {
  std::vector<std::uint8_t> values;
  values.reserve(static_cast<std::size_t>(config_.grayWidth) * config_.grayHeight);
  for (int i = 0; i < config_.grayHeight; ++i)
    for (int j = 0; j < config_.grayWidth; ++j) values.push_back(brightnessAt(i, j));
  return values;
}

std::vector<std::uint8_t> LineLaserDevice::colour() const {
  std::vector<std::uint8_t> values(static_cast<std::size_t>(config_.rgbWidth) * config_.rgbHeight *
                                   3);
  // The pointer moves on by three bytes per pixel, in step with the B, G, R triple that colourAt
  // writes.
  std::uint8_t* out = values.data();
  for (int v = 0; v < config_.rgbHeight; ++v)
    for (int u = 0; u < config_.rgbWidth; ++u, out += 3) colourAt(v, u, out);
  return values;
}

std::vector<std::uint16_t> LineLaserDevice::map() const {
  std::vector<std::uint16_t> values;
  values.reserve(static_cast<std::size_t>(config_.grayWidth) * config_.grayHeight * 2);
  for (int i = 0; i < config_.grayHeight; ++i) {
    for (int j = 0; j < config_.grayWidth; ++j) {
      // Multiplying before dividing keeps the fraction of the scale: with a gray width of 64 and
      // an RGB width of 100, column 10 maps to 1000 / 64 = 15, not to 10 * 1 = 10. The column goes
      // before the row in each pair.
      values.push_back(static_cast<std::uint16_t>(j * config_.rgbWidth / config_.grayWidth));
      values.push_back(static_cast<std::uint16_t>(i * config_.rgbHeight / config_.grayHeight));
    }
  }
  return values;
}

std::vector<std::uint8_t> LineLaserDevice::halfColour() const {
  // Integer halving drops the last column or row of an odd size: a width of 5 gives 2 pixels,
  // taken from columns 0 and 2.
  const int width = config_.rgbWidth / 2;
  const int height = config_.rgbHeight / 2;
  std::vector<std::uint8_t> values(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* out = values.data();
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j, out += 3) colourAt(2 * i, 2 * j, out);
  return values;
}

std::vector<float> LineLaserDevice::rgbDepth() const {
  // The same halving as in halfColour, so both images have one pixel grid and can be matched by
  // index. The formula takes the halved row and column, not those of the full image.
  const int width = config_.rgbWidth / 2;
  const int height = config_.rgbHeight / 2;
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(width) * height);
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) values.push_back(rgbDepthAt(i, j));
  return values;
}

std::vector<std::uint8_t> LineLaserDevice::fringes8(int count) const {
  std::vector<std::uint8_t> values;
  // Whole images follow one another, so pixel (i, j) of image k sits at (k * h + i) * w + j.
  values.reserve(static_cast<std::size_t>(config_.grayWidth) * config_.grayHeight * count);
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < config_.grayHeight; ++i)
      for (int j = 0; j < config_.grayWidth; ++j)
        values.push_back(static_cast<std::uint8_t>((8 * j + 7 * k + i) % 256));
  return values;
}

std::vector<std::uint8_t> LineLaserDevice::fringes16() const {
  std::vector<std::uint8_t> values;
  values.reserve(static_cast<std::size_t>(config_.grayWidth) * config_.grayHeight * 2 *
                 raysight::wire::kRawFringeImages);
  for (int k = 0; k < raysight::wire::kRawFringeImages; ++k) {
    for (int i = 0; i < config_.grayHeight; ++i) {
      for (int j = 0; j < config_.grayWidth; ++j) {
        const auto sample = static_cast<std::uint16_t>((16 * j + 100 * k + i) % 4096);
        // The low byte goes first whatever the host's byte order: image 35, row 0, column 63 gives
        // 4508 mod 4096 = 412, stored as 0x9C, 0x01.
        values.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        values.push_back(static_cast<std::uint8_t>(sample >> 8));
      }
    }
  }
  return values;
}

LineLaserDevice::RawSet LineLaserDevice::rawOptional(int model) const {
  RawSet set;
  // Describes one group of equally sized images. The image bytes carry no headers, so the groups
  // must be described in the order in which their bytes are appended, or a reader would split them
  // wrongly.
  const auto addGroup = [&set](int group, int count, int rows, int columns, int type) {
    set.param.count[group] = count;
    set.param.size[group][0] = rows;
    set.param.size[group][1] = columns;
    set.param.type[group] = type;
  };
  const auto appendLe16 = [&set](int sample) {
    set.images.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    set.images.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
  };
  const int w = config_.grayWidth;
  const int h = config_.grayHeight;
  switch (model) {
    case 0: {
      // At the default sizes this is 4 * 64 * 48 = 12288 gray bytes followed by 128 * 96 * 3 =
      // 36864 colour bytes.
      addGroup(0, 4, h, w, 0);
      addGroup(1, 1, config_.rgbHeight, config_.rgbWidth, 1);
      set.images = fringes8(4);
      const std::vector<std::uint8_t> colourImage = colour();
      set.images.insert(set.images.end(), colourImage.begin(), colourImage.end());
      break;
    }
    case 1: {
      addGroup(0, 3, h, w, 2);
      addGroup(1, 1, config_.rgbHeight / 2, config_.rgbWidth / 2, 3);
      // Up to 5000, so that the x16 of the writer saturates on some samples.
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < h; ++i)
          for (int j = 0; j < w; ++j) appendLe16((97 * j + 31 * i + 1500 * k) % 5001);
      for (int i = 0; i < config_.rgbHeight / 2; ++i)
        for (int j = 0; j < config_.rgbWidth / 2; ++j)
          for (int c = 0; c < 3; ++c) appendLe16(1000 * c + i + j);
      break;
    }
    case 2:
      addGroup(0, 101, h, w, 0);
      set.images = fringes8(101);
      break;
    // An unknown model leaves the description zeroed and the images empty; it is not reported as
    // an error.
    default:
      break;
  }
  return set;
}

std::string LineLaserDevice::rawOptionalInfo() {
  // Kept by hand, so a change to the models in rawOptional needs one here too.
  return "model 0: 4 gray 8-bit + 1 colour 8-bit\n"
         "model 1: 3 gray 16-bit + 1 colour 16-bit (half size)\n"
         "model 2: 101 gray 8-bit";
}

CameraCalibParam LineLaserDevice::calibration() const {
  // The copy is made before the lock is released, so a caller holds a consistent set even if
  // another thread replaces it next.
  std::lock_guard<std::mutex> lock(mutex_);
  return calibration_;
}

void LineLaserDevice::setCalibration(const CameraCalibParam& param) {
  std::lock_guard<std::mutex> lock(mutex_);
  calibration_ = param;
}

LineLaserParameters LineLaserDevice::parameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parameters_;
}

void LineLaserDevice::setParameters(const LineLaserParameters& parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_ = parameters;
}

}  // namespace pavex::emulator::line_laser
