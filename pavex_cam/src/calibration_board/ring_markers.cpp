// Our own detector of the 3-crown concentric-ring markers, written from the marker geometry:
// a black disk of radius 100 holding filled circles r1 > ... > r5, alternately white, black,
// white, black, white, so six circle edges. Circle edges are found as contours of a locally
// thresholded image and fitted with ellipses; nested near-concentric ellipses make a candidate,
// whose identifier is read from the radial profile normalised by the outer ellipse, and whose
// centre is the image of the circles' common centre (from two of its ellipses, exact under
// perspective, where the centre of a single ellipse is not).
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "calibration_board/board_detection.h"

namespace PAVEX::calibration_board {
namespace {

constexpr double kOuterRadius = 100;
constexpr double kNarrowBand = 10, kWideBand = 15;
constexpr int kBands = 5;
constexpr int kEdges = kBands + 1;
// Largest distance, in marker units, between a read radius and the radius its identifier gives.
constexpr double kMaxRadiusDeviation = 3.5;
constexpr int kProfileRays = 96;
constexpr double kProfileEnd = 1.3;  // in outer radii: the white margin around the marker
constexpr double kMinContrast = 20;  // gray levels between the white margin and the black band
constexpr double kMinSemiMinorPx = 2.5;
constexpr double kMinAxisRatio = 0.25;  // tilted up to about 75 degrees
constexpr int kMinContourPoints = 16;
// Threshold offset below the local mean, so flat areas do not break up under noise.
constexpr double kThresholdOffset = 8;
constexpr double kContourOffsetPx = 0.5;

struct Ellipse {
  cv::Point2d centre;
  double semiMajor, semiMinor;
  double angleRadians;  // of the first axis (RotatedRect width)
  double semiFirst, semiSecond;
};

Ellipse ellipseOf(const cv::RotatedRect& box) {
  Ellipse e;
  e.centre = box.center;
  e.semiFirst = box.size.width / 2.0;
  e.semiSecond = box.size.height / 2.0;
  e.semiMajor = std::max(e.semiFirst, e.semiSecond);
  e.semiMinor = std::min(e.semiFirst, e.semiSecond);
  e.angleRadians = box.angle * CV_PI / 180.0;
  return e;
}

// The ellipse as a conic x^T C x = 0 (negative inside) in the frame x' = (x - origin) / scale.
cv::Matx33d conicOf(const Ellipse& e, const cv::Point2d& origin, double scale) {
  const double c = std::cos(e.angleRadians), s = std::sin(e.angleRadians);
  const double cx = (e.centre.x - origin.x) / scale, cy = (e.centre.y - origin.y) / scale;
  const double a = e.semiFirst / scale, b = e.semiSecond / scale;
  const cv::Matx33d toAxes(c, s, -(c * cx + s * cy), -s, c, -(-s * cx + c * cy), 0, 0, 1);
  const cv::Matx33d axes(1 / (a * a), 0, 0, 0, 1 / (b * b), 0, 0, 0, -1);
  return toAxes.t() * axes * toAxes;
}

// Mean distance in pixels of the contour from the ellipse, roughly.
double fitDeviation(const std::vector<cv::Point>& contour, const Ellipse& e) {
  const double c = std::cos(e.angleRadians), s = std::sin(e.angleRadians);
  double sum = 0;
  for (const auto& p : contour) {
    const double dx = p.x - e.centre.x, dy = p.y - e.centre.y;
    const double u = (c * dx + s * dy) / e.semiFirst, v = (-s * dx + c * dy) / e.semiSecond;
    sum += std::abs(std::sqrt(u * u + v * v) - 1) * e.semiMinor;
  }
  return sum / static_cast<double>(contour.size());
}

// The image of the common centre of two concentric circles seen as these conics: the
// eigenvector of outer^-1 * inner for its single (non-repeated) eigenvalue.
std::optional<cv::Point2d> commonCentre(const cv::Matx33d& outer, const cv::Matx33d& inner) {
  const cv::Matx33d M = outer.inv() * inner;
  const double trace = M(0, 0) + M(1, 1) + M(2, 2);
  const double minors = M(0, 0) * M(1, 1) - M(0, 1) * M(1, 0) + M(0, 0) * M(2, 2) -
                        M(0, 2) * M(2, 0) + M(1, 1) * M(2, 2) - M(1, 2) * M(2, 1);
  const double det = cv::determinant(M);
  cv::Mat roots;
  const int realRoots = cv::solveCubic(cv::Mat(cv::Vec4d(1, -trace, minors, -det)), roots);
  if (realRoots < 1) return std::nullopt;
  double distinct = roots.at<double>(0);
  if (realRoots == 3) {
    double bestSeparation = -1;
    for (int i = 0; i < 3; ++i) {
      const double r = roots.at<double>(i);
      double separation = 1e300;
      for (int j = 0; j < 3; ++j) {
        if (j != i) separation = std::min(separation, std::abs(r - roots.at<double>(j)));
      }
      if (separation > bestSeparation) bestSeparation = separation, distinct = r;
    }
  }
  const cv::Matx33d N = M - distinct * cv::Matx33d::eye();
  // The null vector: the longest cross product of two rows.
  cv::Vec3d best(0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    const cv::Vec3d a(N(i, 0), N(i, 1), N(i, 2));
    const int k = (i + 1) % 3;
    const cv::Vec3d b(N(k, 0), N(k, 1), N(k, 2));
    const cv::Vec3d candidate = a.cross(b);
    if (cv::norm(candidate) > cv::norm(best)) best = candidate;
  }
  if (std::abs(best[2]) < 1e-12 * cv::norm(best) || cv::norm(best) == 0) return std::nullopt;
  return cv::Point2d(best[0] / best[2], best[1] / best[2]);
}

bool sampleBilinear(const cv::Mat& gray, double x, double y, double& value) {
  if (!(x >= 0 && y >= 0 && x <= gray.cols - 1 && y <= gray.rows - 1)) return false;
  const int x0 = std::min(static_cast<int>(x), gray.cols - 2 < 0 ? 0 : gray.cols - 2);
  const int y0 = std::min(static_cast<int>(y), gray.rows - 2 < 0 ? 0 : gray.rows - 2);
  const int x1 = std::min(x0 + 1, gray.cols - 1), y1 = std::min(y0 + 1, gray.rows - 1);
  const double ax = x - x0, ay = y - y0;
  const unsigned char* top = gray.ptr<unsigned char>(y0);
  const unsigned char* bottom = gray.ptr<unsigned char>(y1);
  value = (1 - ax) * (1 - ay) * top[x0] + ax * (1 - ay) * top[x1] + (1 - ax) * ay * bottom[x0] +
          ax * ay * bottom[x1];
  return true;
}

// Reads the identifier from the brightness along rays from the centre, each ray scaled so the
// outer ellipse lies at 1 (conic in the frame of `origin` and `scale`).
std::optional<int> readIdentifier(const cv::Mat& gray, const cv::Matx33d& outer,
                                  const cv::Point2d& centreLocal, const cv::Point2d& origin,
                                  double scale, double semiMajorPx) {
  const cv::Vec3d c(centreLocal.x, centreLocal.y, 1);
  const double inside = (c.t() * outer * c)[0];
  if (inside >= 0) return std::nullopt;
  const int samples = std::max(80, static_cast<int>(std::ceil(2 * kProfileEnd * semiMajorPx)));
  std::vector<double> sum(samples + 1, 0.0);
  std::vector<int> count(samples + 1, 0);
  for (int ray = 0; ray < kProfileRays; ++ray) {
    const double phi = 2 * CV_PI * ray / kProfileRays;
    const cv::Vec3d d(std::cos(phi), std::sin(phi), 0);
    const double A = (d.t() * outer * d)[0], B = (d.t() * outer * c)[0];
    if (A <= 0) return std::nullopt;
    const double reach = (-B + std::sqrt(B * B - A * inside)) / A;  // to the outer ellipse
    for (int j = 0; j <= samples; ++j) {
      const double t = reach * kProfileEnd * j / samples;
      double value;
      if (sampleBilinear(gray, origin.x + scale * (c[0] + t * d[0]),
                         origin.y + scale * (c[1] + t * d[1]), value)) {
        sum[j] += value;
        ++count[j];
      }
    }
  }
  std::vector<double> profile(samples + 1);
  for (int j = 0; j <= samples; ++j) {
    // Most rays must see the whole marker and its margin.
    if (count[j] < kProfileRays * 3 / 4) return std::nullopt;
    profile[j] = sum[j] / count[j];
  }
  const auto at = [&](double rho) {
    return static_cast<int>(std::lround(rho / kProfileEnd * samples));
  };
  const double white = *std::max_element(profile.begin() + at(1.05), profile.end());
  const double black = *std::min_element(profile.begin() + at(0.8), profile.begin() + at(1.05));
  if (white - black < kMinContrast) return std::nullopt;
  const double level = (white + black) / 2;

  // Edges from the outside in, where the profile crosses the middle level.
  std::vector<double> edges;
  bool light = profile[samples] > level;
  if (!light) return std::nullopt;
  for (int j = samples - 1; j >= 0; --j) {
    const bool nowLight = profile[j] > level;
    if (nowLight == light) continue;
    const double fraction = (level - profile[j + 1]) / (profile[j] - profile[j + 1]);
    edges.push_back(kProfileEnd * (j + 1 - fraction) / samples);
    light = nowLight;
  }
  if (edges.size() != static_cast<std::size_t>(kEdges) || !light) return std::nullopt;
  if (edges[0] < 0.8 || edges[0] > 1.2) return std::nullopt;

  int identifier = 0;
  std::array<double, kBands> radii{};
  double previous = kOuterRadius;
  for (int k = 0; k < kBands; ++k) {
    radii[k] = kOuterRadius * edges[k + 1] / edges[0];
    const bool wide = previous - radii[k] > (kNarrowBand + kWideBand) / 2;
    identifier = identifier * 2 + (wide ? 1 : 0);
    previous = radii[k];
  }
  const auto expected = ringMarkerRadii(identifier);
  for (int k = 0; k < kBands; ++k) {
    if (std::abs(radii[k] - expected[k]) > kMaxRadiusDeviation) return std::nullopt;
  }
  return identifier;
}

}  // namespace

std::array<double, 5> ringMarkerRadii(int identifier) {
  std::array<double, kBands> radii{};
  double radius = kOuterRadius;
  for (int k = 0; k < kBands; ++k) {
    const bool wide = ((identifier >> (kBands - 1 - k)) & 1) != 0;
    radius -= wide ? kWideBand : kNarrowBand;
    radii[k] = radius;
  }
  return radii;
}

std::vector<RingMarker> detectRingMarkers(const cv::Mat& gray) {
  CV_Assert(gray.type() == CV_8UC1);
  std::vector<RingMarker> markers;
  if (gray.rows < 8 || gray.cols < 8) return markers;

  const int block = (std::max(15, std::min(gray.rows, gray.cols) / 8)) | 1;
  cv::Mat binary;
  cv::adaptiveThreshold(gray, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, block,
                        kThresholdOffset);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(binary, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);

  std::vector<Ellipse> ellipses;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    const auto& contour = contours[i];
    if (contour.size() < static_cast<std::size_t>(kMinContourPoints)) continue;
    Ellipse e = ellipseOf(cv::fitEllipse(contour));
    // Contours run along the light pixels of an edge, half a pixel off the edge itself: out
    // from a light region (top level), in from a dark hole.
    const double offset = hierarchy[i][3] < 0 ? kContourOffsetPx : -kContourOffsetPx;
    e.semiFirst += offset, e.semiSecond += offset, e.semiMajor += offset, e.semiMinor += offset;
    if (!(e.semiMinor >= kMinSemiMinorPx) || e.semiMinor < kMinAxisRatio * e.semiMajor ||
        e.semiMajor > std::max(gray.rows, gray.cols)) {
      continue;
    }
    // A closed contour that follows its ellipse all round.
    const double perimeter =
        CV_PI * (3 * (e.semiMajor + e.semiMinor) -
                 std::sqrt((3 * e.semiMajor + e.semiMinor) * (e.semiMajor + 3 * e.semiMinor)));
    if (static_cast<double>(contour.size()) < 0.6 * perimeter) continue;
    if (fitDeviation(contour, e) > std::max(0.8, 0.03 * e.semiMajor)) continue;
    ellipses.push_back(e);
  }
  std::sort(ellipses.begin(), ellipses.end(), [](const Ellipse& a, const Ellipse& b) {
    return a.semiMajor * a.semiMinor > b.semiMajor * b.semiMinor;
  });

  std::vector<bool> used(ellipses.size(), false);
  std::vector<Ellipse> accepted;
  for (std::size_t i = 0; i < ellipses.size(); ++i) {
    if (used[i]) continue;
    const Ellipse& outer = ellipses[i];
    const bool insideEarlier = std::any_of(accepted.begin(), accepted.end(), [&](const Ellipse& a) {
      return cv::norm(a.centre - outer.centre) < a.semiMajor;
    });
    if (insideEarlier) continue;
    std::vector<std::size_t> nested;
    for (std::size_t j = i + 1; j < ellipses.size(); ++j) {
      const Ellipse& inner = ellipses[j];
      if (cv::norm(inner.centre - outer.centre) < 0.2 * outer.semiMinor &&
          inner.semiMajor < 0.97 * outer.semiMajor && inner.semiMajor > 0.2 * outer.semiMajor) {
        nested.push_back(j);
      }
    }
    if (nested.size() < 2) continue;

    // Work in a frame around the outer ellipse, so the conics are well scaled.
    const cv::Point2d origin = outer.centre;
    const double scale = outer.semiMajor;
    const cv::Matx33d outerConic = conicOf(outer, origin, scale);
    cv::Point2d centreSum(0, 0);
    int centres = 0;
    for (const std::size_t j : nested) {
      const Ellipse& inner = ellipses[j];
      if (inner.semiMajor > 0.85 * outer.semiMajor) continue;  // too close to tell apart
      const auto centre = commonCentre(outerConic, conicOf(inner, origin, scale));
      if (centre && cv::norm(*centre) < 0.3 * outer.semiMinor / scale) {
        centreSum += *centre;
        ++centres;
      }
    }
    const cv::Point2d centreLocal =
        centres > 0 ? centreSum / centres : (ellipses[nested.back()].centre - origin) / scale;
    const auto identifier =
        readIdentifier(gray, outerConic, centreLocal, origin, scale, outer.semiMajor);
    if (!identifier) continue;
    const cv::Point2d centre = origin + scale * centreLocal;
    markers.push_back(
        {cv::Point2f(static_cast<float>(centre.x), static_cast<float>(centre.y)), *identifier});
    accepted.push_back(outer);
    used[i] = true;
    for (const std::size_t j : nested) used[j] = true;
  }
  return markers;
}

std::vector<cv::Point2f> markerBoardCentres(const std::vector<RingMarker>& markers) {
  constexpr int kBoardMarkers = 6;
  std::vector<cv::Point2f> centres(kBoardMarkers);
  std::array<bool, kBoardMarkers> seen{};
  int kept = 0;
  for (const auto& marker : markers) {
    if (marker.identifier < 0 || marker.identifier >= kBoardMarkers) continue;
    // A repeated identifier means a seventh marker or a misread one: the pairing is unsure.
    if (seen[marker.identifier]) return {};
    seen[marker.identifier] = true;
    centres[marker.identifier] = marker.centre;
    ++kept;
  }
  if (kept != kBoardMarkers) return {};
  return centres;
}

#if !defined(PAVEX_WITH_CCTAG)
bool ringMarkerLibraryAvailable() { return false; }
std::vector<RingMarker> detectRingMarkersWithLibrary(const cv::Mat&) { return {}; }
#endif

}  // namespace PAVEX::calibration_board
