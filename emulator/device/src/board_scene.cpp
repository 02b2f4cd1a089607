/*
 * Paints a flat printed board into a frame by casting rays from both cameras onto the plane z = 0
 * of the board's own coordinates. BoardRays turns a gray-camera direction into a board point,
 * FeatureIndex says how bright that point is, and renderBoard averages such samples over each
 * pixel. It blends over what the frame already holds, so any background has to be rendered first.
 * The gray images come first, then the colour image, and the half-size image is derived last from
 * the finished colour.
 */
#include "pavex/emulator/board_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "half_colour.h"
#include "lens_model.h"

namespace pavex::emulator {
namespace {

constexpr double kDarkBoard = 0.12, kLightDisc = 0.9;
constexpr double kWhiteBoard = 0.9, kBlackInk = 0.08;
// Sub-samples per pixel side where a pixel sees the board, for anti-aliased edges.
constexpr int kSubsamples = 4;

// Features bucketed on a grid over the board, so a look-up touches a handful of them.
class FeatureIndex {
 public:
  // Keeps a reference to the board, so the board must outlive the index. A board without features
  // leaves the cell list empty, and reflectance() tests for that before any look-up.
  explicit FeatureIndex(const PrintedBoard& board) : board_(board) {
    if (board.features.empty()) return;
    minX_ = maxX_ = board.features[0].x;
    minY_ = maxY_ = board.features[0].y;
    for (const auto& f : board.features) {
      minX_ = std::min(minX_, f.x), maxX_ = std::max(maxX_, f.x);
      minY_ = std::min(minY_, f.y), maxY_ = std::max(maxY_, f.y);
    }
    // The printed sheet ends one radius plus the margin beyond the outermost feature centres. With
    // radius 4 and margin 12, a centre at x = 0 puts the left edge at -16.
    const double reach = board.featureRadius + board.margin;
    minX_ -= reach, minY_ -= reach, maxX_ += reach, maxY_ += reach;
    cell_ = std::max(board.featureRadius * 2, 1e-9);
    columns_ = static_cast<int>((maxX_ - minX_) / cell_) + 1;
    rows_ = static_cast<int>((maxY_ - minY_) / cell_) + 1;
    cells_.resize(static_cast<std::size_t>(columns_) * rows_);
    for (std::size_t i = 0; i < board.features.size(); ++i) {
      const auto& f = board.features[i];
      // A feature is entered in each cell its bounding square touches, not just the one holding
      // its centre. That is why reflectance() can read a single cell and still find a feature
      // whose centre lies in a neighbouring one.
      const int c0 = cellColumn(f.x - board.featureRadius),
                c1 = cellColumn(f.x + board.featureRadius);
      const int r0 = cellRow(f.y - board.featureRadius), r1 = cellRow(f.y + board.featureRadius);
      for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c)
          cells_[static_cast<std::size_t>(r) * columns_ + c].push_back(i);
      }
    }
  }

  // No value means the point is off the sheet; the bare sheet between features still returns its
  // background reflectance. Callers use this difference to work out how much of a pixel the board
  // covers.
  std::optional<double> reflectance(double x, double y) const {
    if (board_.features.empty() || x < minX_ || x > maxX_ || y < minY_ || y > maxY_) {
      return std::nullopt;
    }
    const bool rings = board_.style == PrintedBoard::Style::kRingMarkers;
    for (const std::size_t i :
         cells_[static_cast<std::size_t>(cellRow(y)) * columns_ + cellColumn(x)]) {
      const auto& f = board_.features[i];
      // Distance is scaled so that 1 is the feature's outer edge, the same unit ringRadii uses.
      const double rho = std::hypot(x - f.x, y - f.y) / board_.featureRadius;
      if (rho > 1) continue;
      if (!rings) return kLightDisc;
      // Black disk, then the filled circles alternately white and black.
      const auto inside =
          std::count_if(f.ringRadii.begin(), f.ringRadii.end(), [&](double r) { return rho < r; });
      // The parity of the circles around the point picks the ink. With radii 0.9, 0.8, 0.7, 0.6
      // and 0.5, rho 0.95 is inside none and black, 0.85 is inside one and white, 0.75 is inside
      // two and black.
      return inside % 2 == 0 ? kBlackInk : kWhiteBoard;
    }
    return rings ? kWhiteBoard : kDarkBoard;
  }

 private:
  // A point exactly on the maximum edge, or pushed past it by rounding, would index one column too
  // many without the clamp.
  int cellColumn(double x) const {
    return std::clamp(static_cast<int>((x - minX_) / cell_), 0, columns_ - 1);
  }
  int cellRow(double y) const {
    return std::clamp(static_cast<int>((y - minY_) / cell_), 0, rows_ - 1);
  }

  const PrintedBoard& board_;
  double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0, cell_ = 1;
  int columns_ = 1, rows_ = 1;
  std::vector<std::vector<std::size_t>> cells_;
};

// A camera ray in board coordinates: origin + t * direction meets the board plane at z = 0.
struct BoardRays {
  double R[9];
  Vec3 origin;  // the camera centre in board coordinates

  // The placement maps board points to gray coordinates as R p + translation, so going back
  // subtracts the translation first and then applies R^T. R must be filled before toBoard() is
  // called, because toBoard() reads it.
  BoardRays(const BoardPlacement& placement, const Vec3& cameraCentre) {
    std::copy(placement.rotation.begin(), placement.rotation.end(), R);
    const Vec3 d{cameraCentre.x - placement.translation.x, cameraCentre.y - placement.translation.y,
                 cameraCentre.z - placement.translation.z};
    origin = toBoard(d);
  }
  // R^T v: a gray-camera direction in board coordinates.
  Vec3 toBoard(const Vec3& v) const {
    return {R[0] * v.x + R[3] * v.y + R[6] * v.z, R[1] * v.x + R[4] * v.y + R[7] * v.z,
            R[2] * v.x + R[5] * v.y + R[8] * v.z};
  }
  // The ray parameter where a gray-camera direction meets the board plane, if in front.
  std::optional<double> hit(const Vec3& direction, double& x, double& y) const {
    // For an unrotated board 500 units ahead of the gray camera, origin.z is -500 and the
    // direction (0, 0, 1) stays as it is, so t = 500. A ray parallel to the board or meeting it
    // behind the camera gives no value and leaves x and y untouched.
    const Vec3 d = toBoard(direction);
    if (std::abs(d.z) < 1e-12) return std::nullopt;
    const double t = -origin.z / d.z;
    if (t <= 0) return std::nullopt;
    x = origin.x + t * d.x;
    y = origin.y + t * d.y;
    return t;
  }
};

unsigned char toByte(double reflectance) {
  return static_cast<unsigned char>(std::lround(std::clamp(reflectance, 0.0, 1.0) * 255));
}

}  // namespace

// Builds a whole index for one point, which suits single queries; a loop over many points should
// keep one FeatureIndex, as renderBoard does.
std::optional<double> boardReflectance(const PrintedBoard& board, double x, double y) {
  return FeatureIndex(board).reflectance(x, y);
}

void renderBoard(const BoardPlacement& placement, const CameraCalibParam& calibration,
                 int grayWidth, int grayHeight, int colourWidth, int colourHeight,
                 RenderedFrame& frame, float depthNoise, std::uint32_t noiseSeed) {
  const FeatureIndex index(placement.board);
  const std::size_t grayPixels = static_cast<std::size_t>(grayWidth) * grayHeight;
  const std::size_t colourPixels = static_cast<std::size_t>(colourWidth) * colourHeight;
  // Resizing keeps pixels that are already there and zero-fills only new ones, so a rendered scene
  // survives as background while an empty frame becomes black with no depth.
  frame.depth.resize(grayPixels, 0.0f);
  frame.brightness.resize(grayPixels, 0);
  frame.colour.resize(colourPixels * 3, 0);
  if (placement.replacesScene) {
    std::fill(frame.depth.begin(), frame.depth.end(), 0.0f);
    std::fill(frame.brightness.begin(), frame.brightness.end(), 0);
    std::fill(frame.colour.begin(), frame.colour.end(), 0);
  }
  // Mean reflectance over a pixel's sub-samples; `direction` maps a pixel position to a ray.
  const auto pixelReflectance = [&](const BoardRays& rays, auto&& direction, double u, double v,
                                    double& covered) {
    double sum = 0;
    int hits = 0;
    for (int sy = 0; sy < kSubsamples; ++sy) {
      for (int sx = 0; sx < kSubsamples; ++sx) {
        double x = 0, y = 0;
        // With four sub-samples per side the offsets from the pixel centre are -0.375, -0.125,
        // 0.125 and 0.375.
        const double su = u - 0.5 + (sx + 0.5) / kSubsamples;
        const double sv = v - 0.5 + (sy + 0.5) / kSubsamples;
        if (!rays.hit(direction(su, sv), x, y)) continue;
        if (const auto r = index.reflectance(x, y)) sum += *r, ++hits;
      }
    }
    covered = static_cast<double>(hits) / (kSubsamples * kSubsamples);
    // The sum is divided by all samples, not just the hits, so the result is already weighted by
    // coverage. If 8 of 16 samples hit reflectance 0.9, this returns 0.45 with covered 0.5; a
    // background of 0.4 then adds 0.2 for a final 0.65.
    return sum / (kSubsamples * kSubsamples);
  };

  const float* K = calibration.camera_intrinsic;
  const BoardRays grayRays(placement, {0, 0, 0});
  const auto grayDirection = [&](double u, double v) {
    return Vec3{(u - K[2]) / K[0], (v - K[5]) / K[4], 1.0};
  };
  std::mt19937 noise(noiseSeed);
  std::uniform_real_distribution<float> offset(-depthNoise, depthNoise);
  for (int v = 0; v < grayHeight; ++v) {
    for (int u = 0; u < grayWidth; ++u) {
      const std::size_t i = static_cast<std::size_t>(v) * grayWidth + u;
      double x = 0, y = 0;
      const Vec3 centreRay = grayDirection(u, v);
      const auto t = grayRays.hit(centreRay, x, y);
      // Depth follows the centre ray alone, because averaging depths across an edge would invent a
      // surface between board and background. An edge pixel can therefore take some board
      // brightness and keep its old depth.
      const bool onBoard = t && index.reflectance(x, y);
      double covered = 0;
      const double reflectance = pixelReflectance(grayRays, grayDirection, u, v, covered);
      if (covered == 0) continue;
      // Partly covered pixels blend with what lies behind the board.
      const double behind = frame.brightness[i] / 255.0;
      frame.brightness[i] = toByte(reflectance + (1 - covered) * behind);
      if (onBoard) {
        // The ray has z = 1, so t is itself the gray-camera depth.
        const float z = static_cast<float>(*t * centreRay.z);
        if (placement.replacesScene || frame.depth[i] <= 0 || z < frame.depth[i]) {
          frame.depth[i] = z + (depthNoise > 0 ? offset(noise) : 0.0f);
        }
      }
    }
  }

  // The colour camera sits at -R^T T in gray coordinates and looks along R^T. Pixel corners
  // are undistorted once; sub-samples interpolate between them.
  const float* R = calibration.rotation_matrix;
  const float* T = calibration.translation_matrix;
  const Vec3 colourCentre = colourCameraCentre(R, T);
  const float* C = calibration.rgb_camera_intrinsic;
  const int cornerColumns = colourWidth + 1;
  // One more corner than pixels in each direction, so neighbouring pixels share corners and the
  // iterative undistortion runs once per corner instead of once per sub-sample.
  std::vector<double> cornerX(static_cast<std::size_t>(cornerColumns) * (colourHeight + 1));
  std::vector<double> cornerY(cornerX.size());
  for (int v = 0; v <= colourHeight; ++v) {
    for (int u = 0; u <= colourWidth; ++u) {
      const std::size_t k = static_cast<std::size_t>(v) * cornerColumns + u;
      undistortNormalised((u - 0.5 - C[2]) / C[0], (v - 0.5 - C[5]) / C[4],
                          calibration.rgb_camera_distortion, cornerX[k], cornerY[k]);
    }
  }
  const BoardRays colourRays(placement, colourCentre);
  const auto colourDirection = [&](double su, double sv) {
    // Bilinear between the corners of the pixel that holds (su, sv).
    const int u0 = std::clamp(static_cast<int>(std::floor(su + 0.5)), 0, colourWidth - 1);
    const int v0 = std::clamp(static_cast<int>(std::floor(sv + 0.5)), 0, colourHeight - 1);
    // Pixel u spans u - 0.5 to u + 0.5. For su = 2.375 the pixel is 2 and fu is 0.875, close to
    // its right-hand corners.
    const double fu = su + 0.5 - u0, fv = sv + 0.5 - v0;
    const std::size_t k = static_cast<std::size_t>(v0) * cornerColumns + u0;
    const auto mix = [&](const std::vector<double>& c) {
      return (1 - fu) * (1 - fv) * c[k] + fu * (1 - fv) * c[k + 1] +
             (1 - fu) * fv * c[k + cornerColumns] + fu * fv * c[k + cornerColumns + 1];
    };
    const double x = mix(cornerX), y = mix(cornerY);
    // Applies R^T to (x, y, 1), because BoardRays::hit() expects gray-camera directions even for
    // rays that start at the colour camera.
    return Vec3{R[0] * x + R[3] * y + R[6], R[1] * x + R[4] * y + R[7], R[2] * x + R[5] * y + R[8]};
  };
  for (int v = 0; v < colourHeight; ++v) {
    for (int u = 0; u < colourWidth; ++u) {
      double covered = 0;
      const double reflectance = pixelReflectance(colourRays, colourDirection, u, v, covered);
      if (covered == 0) continue;
      unsigned char* pixel = &frame.colour[(static_cast<std::size_t>(v) * colourWidth + u) * 3];
      for (int channel = 0; channel < 3; ++channel) {
        pixel[channel] = toByte(reflectance + (1 - covered) * pixel[channel] / 255.0);
      }
    }
  }

  frame.halfColour = halveColour(frame.colour, colourWidth, colourHeight);
}

}  // namespace pavex::emulator
