/*
 * Keeps the whole state of an emulated camera: session tokens, parameters, calibration, boards and
 * the last rendered frame. One mutex guards that state, and since it is not recursive, methods
 * that call each other do so only after releasing it. Setters that change the picture drop the
 * cached frame, and frame() renders a new one on the next request. captureFrame() also steps
 * through a board sequence, and rawImages() builds its byte stream from the same frame. Parameter
 * reads wait on a condition variable until writes in progress have ended.
 */
#include "pavex/emulator/camera_device.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "pavex/protocol/parameter_commands.h"
#include "pavex/protocol/raw_images.h"

namespace pavex::emulator {

bool parseResolution(const char* text, Resolution& resolution) {
  int width = 0, height = 0;
  char tail = 0;
  // Exactly two conversions means nothing follows the second number: "640x480" gives 2, while
  // "640x480p" also fills tail and gives 3. On failure the caller's resolution is left unchanged.
  if (std::sscanf(text, "%dx%d%c", &width, &height, &tail) != 2) return false;
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return false;
  resolution = {width, height};
  return true;
}
namespace {

using protocol::CommandCode;

// Copies the value's bytes in the host's own byte order, so T must be a trivially copyable type.
template <typename T>
Block blockOf(const T& value) {
  Block block(sizeof(T));
  std::memcpy(block.data(), &value, sizeof(T));
  return block;
}

// Rotation about x by a, then about y by b (R = Ry * Rx), row-major.
std::array<float, 9> rotationXY(double a, double b) {
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  const double m[9] = {cb, sb * sa, sb * ca, 0, ca, -sa, -sb, cb * sa, cb * ca};
  std::array<float, 9> r{};
  for (int i = 0; i < 9; ++i) r[i] = static_cast<float>(m[i]);
  return r;
}

constexpr double kDegree = 3.14159265358979323846 / 180.0;
// The most image bytes an emulated raw set is ever built with.
constexpr std::uint64_t kMaxRawImageBytes = 512ull << 20;

}  // namespace

// Two 32-bit draws fill the upper and lower halves of the seed. The clock is mixed in because
// random_device may be deterministic on some platforms, and the seed can then still differ between
// runs.
std::uint64_t CameraDevice::freshTokenSeed() {
  std::random_device entropy;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return (std::uint64_t{entropy()} << 32) ^ entropy() ^ static_cast<std::uint64_t>(now);
}

// The same seed reproduces the same sequence of drawn token values.
CameraDevice::CameraDevice(CameraConfig config, std::uint64_t seed)
    : config_(std::move(config)), random_(seed) {
  // A fixed pattern, 3, 10, 17 and so on modulo 256, stands in the record until
  // setOriCalibration() replaces it, so a byte that moved in transfer shows up.
  for (std::size_t i = 0; i < sizeof oriCalibration_.bytes; ++i) {
    oriCalibration_.bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  }
  // Settings a fresh camera reports.
  parameters_[protocol::toWire(CommandCode::kSetParamCameraExposure)] = {blockOf(12000.0f)};
  // Values are filed under the wire number of the set command; parameter() translates a get
  // command to that key.
  parameters_[protocol::toWire(CommandCode::kSetParamCameraGain)] = {blockOf(1.0f)};
  parameters_[protocol::toWire(CommandCode::kSetParamCameraGamma)] = {blockOf(1.0f)};
  parameters_[protocol::toWire(CommandCode::kSetParamRGBCameraExposure)] = {blockOf(8000.0f)};
  parameters_[protocol::toWire(CommandCode::kSetParamRGBCameraUseAutoExposure)] = {
      blockOf(static_cast<unsigned char>(1))};
  parameters_[protocol::toWire(CommandCode::kSetParamRGBCameraGain)] = {blockOf(2.0f)};
  parameters_[protocol::toWire(CommandCode::kSetParamLedCurrent)] = {blockOf(std::int32_t{800})};
  parameters_[protocol::toWire(CommandCode::kSetParamCameraConfidence)] = {blockOf(0.3f)};
  // This setting consists of two separate blocks, whose order must be kept.
  parameters_[protocol::toWire(CommandCode::kSetParamBilateralFilter)] = {blockOf(std::int32_t{1}),
                                                                          blockOf(std::int32_t{5})};
}

Token CameraDevice::issueToken() {
  std::lock_guard<std::mutex> hold(mutex_);
  Token token{};
  // Draws again when the value equals a default-constructed token or one that is still live, so
  // two open sessions cannot share a token.
  do {
    const std::uint64_t value = random_();
    // Copies token.size() bytes out of a 64-bit value, so Token must not be longer than eight
    // bytes.
    std::memcpy(token.data(), &value, token.size());
  } while (token == Token{} || tokens_.count(token) != 0);
  tokens_.insert(token);
  // This second set is not touched by revokeToken() or restart(), which lets issuedToken() tell an
  // expired token from one this device never gave out.
  issued_.insert(token);
  return token;
}

bool CameraDevice::knowsToken(const Token& token) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return tokens_.count(token) != 0;
}

bool CameraDevice::issuedToken(const Token& token) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return issued_.count(token) != 0;
}

void CameraDevice::revokeToken(const Token& token) {
  std::lock_guard<std::mutex> hold(mutex_);
  tokens_.erase(token);
}

// Ends all sessions but keeps parameters, calibration, boards and the history of issued tokens.
void CameraDevice::restart() {
  std::lock_guard<std::mutex> hold(mutex_);
  tokens_.clear();
}

CameraConfig CameraDevice::config() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return config_;
}

// The cached frame has the old size. Unless setCalibration() supplied one, the calibration changes
// too, because its intrinsics are computed from these resolutions.
void CameraDevice::setResolutions(Resolution gray, Resolution rgb) {
  std::lock_guard<std::mutex> hold(mutex_);
  config_.gray = gray;
  config_.rgb = rgb;
  frame_.reset();
}

void CameraDevice::setCalibration(const CameraCalibParam& calibration) {
  std::lock_guard<std::mutex> hold(mutex_);
  calibrationOverride_ = calibration;
  frame_.reset();
}

// Returns the cached frame or renders one outside the lock, so other calls are not held up by a
// slow render. Two threads may both render, and the later one's frame stays cached. A caller's
// shared pointer keeps its frame alive after a setter drops the cache.
std::shared_ptr<const RenderedFrame> CameraDevice::frame() const {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (frame_) return frame_;
  }
  const CameraConfig current = config();
  float noise;
  std::optional<BoardPlacement> board;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    noise = depthNoise_;
    board = board_;
  }
  const CameraCalibParam calib = calibration();
  // A camera may report a resolution without pixels (0 or negative); it has no such images.
  const auto pixelsOf = [](Resolution r) {
    // Both sides become zero together, since a negative side converted to an unsigned size would
    // ask for a huge image.
    return r.width > 0 && r.height > 0 ? r : Resolution{0, 0};
  };
  const Resolution gray = pixelsOf(current.gray), rgb = pixelsOf(current.rgb);
  RenderedFrame scene;
  // A board that replaces the scene would wipe it anyway, so the scene is not rendered and
  // renderBoard sizes the empty images itself.
  if (!board || !board->replacesScene) {
    scene = renderScene(calib, gray.width, gray.height, rgb.width, rgb.height, noise);
  }
  // Noise is passed to both renderers but does not add up, because the board overwrites a pixel's
  // depth instead of adding to it.
  if (board)
    renderBoard(*board, calib, gray.width, gray.height, rgb.width, rgb.height, scene, noise);
  auto rendered = std::make_shared<const RenderedFrame>(std::move(scene));
  std::lock_guard<std::mutex> hold(mutex_);
  frame_ = rendered;
  return rendered;
}

void CameraDevice::setDepthNoise(float amplitude) {
  std::lock_guard<std::mutex> hold(mutex_);
  depthNoise_ = amplitude;
  frame_.reset();
}

// Leaves a board sequence in place; if one is set, the next captureFrame() replaces this board.
void CameraDevice::setBoard(std::optional<BoardPlacement> board) {
  std::lock_guard<std::mutex> hold(mutex_);
  board_ = std::move(board);
  frame_.reset();
}

// Until the first capture no board is shown, since the current one is cleared here. An empty list
// ends the sequence.
void CameraDevice::setBoardSequence(std::vector<BoardPlacement> boards) {
  std::lock_guard<std::mutex> hold(mutex_);
  boardSequence_ = std::move(boards);
  boardSequenceCaptures_ = 0;
  board_.reset();
  frame_.reset();
}

std::shared_ptr<const RenderedFrame> CameraDevice::captureFrame() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!boardSequence_.empty()) {
      // The sequence wraps around: with three boards, five captures show boards 0, 1, 2, 0, 1. The
      // count itself keeps growing.
      board_ = boardSequence_[boardSequenceCaptures_ % boardSequence_.size()];
      ++boardSequenceCaptures_;
      frame_.reset();
    }
  }
  return frame();
}

std::size_t CameraDevice::boardSequenceCaptures() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return boardSequenceCaptures_;
}

std::int32_t CameraDevice::frameStatus() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frameStatus_;
}

void CameraDevice::setFrameStatus(std::int32_t status) {
  std::lock_guard<std::mutex> hold(mutex_);
  frameStatus_ = status;
}

RawImagesParam CameraDevice::rawImageLayout() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (rawLayoutOverride_) return *rawLayoutOverride_;
  // Describes the stream rawImages() builds: four gray images of one byte per pixel, then one
  // colour image of three. Sizes are stored height first. Change both methods together.
  RawImagesParam layout{};
  layout.count[0] = 4;
  layout.size[0][0] = config_.gray.height;
  layout.size[0][1] = config_.gray.width;
  layout.type[0] = 0;
  layout.count[1] = 1;
  layout.size[1][0] = config_.rgb.height;
  layout.size[1][1] = config_.rgb.width;
  layout.type[1] = 1;
  return layout;
}

// After this call rawImages() sends patterned filler of the given layout instead of pictures of
// the scene.
void CameraDevice::setRawImageLayout(const RawImagesParam& layout) {
  std::lock_guard<std::mutex> hold(mutex_);
  rawLayoutOverride_ = layout;
}

Block CameraDevice::rawImages() const {
  const RawImagesParam layout = rawImageLayout();
  bool standardSet, showsBoard;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    standardSet = !rawLayoutOverride_;
    showsBoard = board_.has_value();
  }
  if (standardSet) {
    // Four phase-shifted fringe images of the scene, then the colour image.
    const auto rendered = frame();
    const CameraConfig current = config();
    const std::size_t grayPixels =
        static_cast<std::size_t>(current.gray.width) * current.gray.height;
    Block images;
    images.reserve(grayPixels * 4 + rendered->colour.size());
    for (int phase = 0; phase < 4; ++phase) {
      for (std::size_t i = 0; i < grayPixels; ++i) {
        const int column = static_cast<int>(i % static_cast<std::size_t>(current.gray.width));
        // The factor stays between 0 and 1 and repeats about every 31 columns. At column 0 the
        // four phases give about 1, 0.5, 0 and 0.5. With a board the factor is 1, so all four
        // images equal the plain brightness and the printed features stay readable.
        const double fringe =
            showsBoard ? 1.0 : 0.5 + 0.5 * std::cos(column * 0.2 + phase * 1.5707963267948966);
        images.push_back(static_cast<unsigned char>(rendered->brightness[i] * fringe));
      }
    }
    images.insert(images.end(), rendered->colour.begin(), rendered->colour.end());
    return images;
  }
  // A set no memory could hold (or with negative sizes) has no images to send.
  const std::size_t total = static_cast<std::size_t>(
      protocol::rawImagesTotalBytes(layout, kMaxRawImageBytes).value_or(0));
  Block images(total);
  // Each byte depends only on its position, 7, 38, 69 and so on modulo 256, so a receiver can
  // detect lost or shifted data.
  for (std::size_t i = 0; i < total; ++i) images[i] = static_cast<unsigned char>(i * 31 + 7);
  return images;
}

CameraCalibParam CameraDevice::calibration() const {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (calibrationOverride_) return *calibrationOverride_;
  }
  const CameraConfig current = config();
  CameraCalibParam calib{};
  const float gw = static_cast<float>(current.gray.width);
  const float gh = static_cast<float>(current.gray.height);
  const float cw = static_cast<float>(current.rgb.width);
  const float ch = static_cast<float>(current.rgb.height);
  // Both focal lengths scale with the width, which gives square pixels: a 1000-pixel-wide image
  // has a focal length of 750 in x and y.
  const float gray[9] = {0.75f * gw, 0, gw / 2, 0, 0.75f * gw, gh / 2, 0, 0, 1};
  const float rgb[9] = {0.8f * cw, 0, cw / 2 + 3, 0, 0.8f * cw, ch / 2 - 2, 0, 0, 1};
  const float grayDistortion[5] = {-0.02f, 0.005f, 0.0003f, -0.0002f, 0.0f};
  const float rgbDistortion[5] = {-0.08f, 0.02f, 0.001f, -0.0008f, 0.0f};
  // Part of the map from gray to colour coordinates, so the sign is opposite to the camera's
  // position: the colour camera sits about 60 units along positive x.
  const float translation[3] = {-60.0f, 0.5f, 2.0f};
  const auto rotation = rotationXY(0.5 * kDegree, 1.5 * kDegree);
  std::memcpy(calib.camera_intrinsic, gray, sizeof gray);
  std::memcpy(calib.camera_distortion, grayDistortion, sizeof grayDistortion);
  std::memcpy(calib.rgb_camera_intrinsic, rgb, sizeof rgb);
  std::memcpy(calib.rgb_camera_distortion, rgbDistortion, sizeof rgbDistortion);
  std::memcpy(calib.rotation_matrix, rotation.data(), sizeof calib.rotation_matrix);
  std::memcpy(calib.translation_matrix, translation, sizeof translation);
  return calib;
}

SystemConfigParam CameraDevice::systemConfig() const {
  SystemConfigParam system{};
  // Each word carries its own index, so a misplaced word can be recognised.
  for (std::uint32_t i = 0; i < 11; ++i) system.leading_words[i] = 0xA0000000u + i;
  for (std::uint32_t i = 0; i < 8; ++i) system.trailing_words[i] = 0xB0000000u + i;
  // The standard plane: the working plane 1000 units in front of the camera, tilted 10
  // degrees about x, as a frame whose z axis is the plane normal.
  const auto rotation = rotationXY(10 * kDegree, 0);
  // With the second angle zero, the third column is about (0, -0.174, 0.985), the tilted z axis.
  std::memcpy(system.plane_rotation, rotation.data(), sizeof system.plane_rotation);
  system.plane_translation[0] = 0;
  system.plane_translation[1] = 0;
  system.plane_translation[2] = -1000;
  return system;
}

CameraCalibParamOri CameraDevice::oriCalibration() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return oriCalibration_;
}

void CameraDevice::setOriCalibration(const CameraCalibParamOri& record) {
  std::lock_guard<std::mutex> hold(mutex_);
  oriCalibration_ = record;
}

void CameraDevice::storeParameter(CommandCode setter, std::vector<Block> blocks) {
  std::lock_guard<std::mutex> hold(mutex_);
  parameters_[protocol::toWire(setter)] = std::move(blocks);
}

// Each call needs a matching endParameterWrite(); a missing one makes later parameter() calls wait
// out their full limit.
void CameraDevice::beginParameterWrite() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++parameterWritesInFlight_;
}

void CameraDevice::endParameterWrite() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    --parameterWritesInFlight_;
  }
  // Several readers may be waiting on the same condition, so all are woken and each checks the
  // count again.
  parameterWritten_.notify_all();
}

std::vector<Block> CameraDevice::parameter(CommandCode getter) const {
  // Bounds a set whose client never sends the value; that set's own time-out ends it sooner.
  constexpr std::chrono::seconds kLongestWriteWait{2};
  for (const auto& setting : protocol::kParameterSettings) {
    if (setting.get != getter) continue;
    // The wait releases this lock while it sleeps, which is what lets a writer store its value and
    // finish. A write to any setting delays the read, and after a time-out the value held at that
    // moment is returned.
    std::unique_lock<std::mutex> hold(mutex_);
    parameterWritten_.wait_for(hold, kLongestWriteWait,
                               [&] { return parameterWritesInFlight_ == 0; });
    const auto found = parameters_.find(protocol::toWire(setting.set));
    if (found != parameters_.end()) return found->second;
    // A known setting that was never stored reads as zero-filled blocks of the table's sizes; a
    // getter missing from the table returns no blocks at all.
    std::vector<Block> zeros;
    for (std::size_t i = 0; i < setting.blockCount; ++i)
      zeros.emplace_back(setting.blockSizes[i], 0);
    return zeros;
  }
  return {};
}

}  // namespace pavex::emulator
