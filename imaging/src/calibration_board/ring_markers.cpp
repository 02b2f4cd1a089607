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

#include "pavex/imaging/calibration_board/board_detection.h"

namespace pavex::imaging::calibration_board {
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
// Reading a blurred or small marker by fitting the brightness profile of every identifier,
// blurred by a Gaussian of one of these widths (in outer radii), at one of these scales.
constexpr int kTemplateSamples = 131;  // 0 to kProfileEnd outer radii
constexpr std::array<double, 12> kTemplateBlurs = {0.004, 0.012, 0.024, 0.036, 0.05, 0.065,
                                                   0.08,  0.1,   0.12,  0.145, 0.17, 0.2};
// Under blur the threshold contour lies outside the marker's edge: read at scales below 1.
constexpr double kSmallestTemplateScale = 0.75, kLargestTemplateScale = 1.05;
constexpr double kCoarseTemplateScaleStep = 0.03;
// Root-mean-square misfit allowed, as a fraction of the fitted black-to-white contrast, and how
// much worse the best other identifier must fit.
constexpr double kMaxTemplateMisfit = 0.12;
constexpr double kMinTemplateMargin = 1.4;
constexpr double kMinTemplateSemiMinorPx = 5;
constexpr int kEdgeRays = 72;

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

// The mean brightness at `samples` + 1 radii from 0 to kProfileEnd along rays from the centre,
// each ray scaled so the outer ellipse lies at 1 (conic in the frame of `origin` and `scale`);
// nothing when the centre is outside or too few rays see the whole marker and its margin.
std::optional<std::vector<double>> radialProfile(const cv::Mat& gray, const cv::Matx33d& outer,
                                                 const cv::Point2d& centreLocal,
                                                 const cv::Point2d& origin, double scale,
                                                 int samples) {
  const cv::Vec3d c(centreLocal.x, centreLocal.y, 1);
  const double inside = (c.t() * outer * c)[0];
  if (inside >= 0) return std::nullopt;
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
    if (count[j] < kProfileRays * 3 / 4) return std::nullopt;
    profile[j] = sum[j] / count[j];
  }
  return profile;
}

// Reads the identifier from where the profile crosses half-way between the white margin and the
// black band: exact on sharp, large markers.
std::optional<int> readIdentifier(const cv::Mat& gray, const cv::Matx33d& outer,
                                  const cv::Point2d& centreLocal, const cv::Point2d& origin,
                                  double scale, double semiMajorPx) {
  const int samples = std::max(80, static_cast<int>(std::ceil(2 * kProfileEnd * semiMajorPx)));
  const auto read = radialProfile(gray, outer, centreLocal, origin, scale, samples);
  if (!read) return std::nullopt;
  const std::vector<double>& profile = *read;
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

// The white-to-black profile every identifier would show, blurred, sampled like the templates.
struct TemplateBank {
  static constexpr int kIdentifiers = 32;
  // [identifier][blur][sample], with each template's sum and sum of squares.
  std::vector<double> models, sums, sumsOfSquares;
  const double* model(int identifier, std::size_t blur) const {
    return &models[(identifier * kTemplateBlurs.size() + blur) * kTemplateSamples];
  }
};

TemplateBank makeTemplateBank() {
  TemplateBank bank;
  bank.models.resize(TemplateBank::kIdentifiers * kTemplateBlurs.size() * kTemplateSamples);
  for (int id = 0; id < TemplateBank::kIdentifiers; ++id) {
    const auto radii = ringMarkerRadii(id);
    // Edges from the centre out: white inside r5, then black, white, ..., black up to 1.
    const std::array<double, kEdges> edges = {radii[4] / kOuterRadius, radii[3] / kOuterRadius,
                                              radii[2] / kOuterRadius, radii[1] / kOuterRadius,
                                              radii[0] / kOuterRadius, 1.0};
    for (std::size_t b = 0; b < kTemplateBlurs.size(); ++b) {
      double* model = &bank.models[(id * kTemplateBlurs.size() + b) * kTemplateSamples];
      double sum = 0, squares = 0;
      for (int j = 0; j < kTemplateSamples; ++j) {
        const double rho = kProfileEnd * j / (kTemplateSamples - 1);
        double value = 1;
        for (int k = 0; k < kEdges; ++k) {
          const double step = 0.5 * std::erfc(-(rho - edges[k]) / (kTemplateBlurs[b] * M_SQRT2));
          value += (k % 2 == 0 ? -1 : 1) * step;
        }
        model[j] = value;
        sum += value, squares += value * value;
      }
      bank.sums.push_back(sum);
      bank.sumsOfSquares.push_back(squares);
    }
  }
  return bank;
}

const TemplateBank& templateBank() {
  static const TemplateBank bank = makeTemplateBank();
  return bank;
}

struct TemplateMatch {
  int identifier;
  double scale;  // the marker's outer edge in outer radii of the ellipse it was read in
  double contrast;
};

struct TemplateScores {
  std::array<double, TemplateBank::kIdentifiers> misfit;
  std::array<TemplateMatch, TemplateBank::kIdentifiers> match;
  TemplateScores() { misfit.fill(1e300); }
};

// Fits the templates of `identifiers` (every `blurStride`-th blur) to the profile read at scale
// s, keeping each identifier's best fit.
template <typename Identifiers>
void scoreScale(const std::vector<double>& profile, double s, const Identifiers& identifiers,
                std::size_t blurStride, TemplateScores& scores) {
  const TemplateBank& bank = templateBank();
  constexpr double n = kTemplateSamples;
  // The profile read at s times each template radius: the template at scale s.
  std::array<double, kTemplateSamples> scaled;
  double sum = 0, squares = 0;
  for (int j = 0; j < kTemplateSamples; ++j) {
    const double x = std::min(s * j, kTemplateSamples - 1.0);
    const int j0 = std::min(static_cast<int>(x), kTemplateSamples - 2);
    const double value = profile[j0] + (x - j0) * (profile[j0 + 1] - profile[j0]);
    scaled[j] = value;
    sum += value, squares += value * value;
  }
  const double profileVariance = squares - sum * sum / n;
  for (const int id : identifiers) {
    for (std::size_t b = 0; b < kTemplateBlurs.size(); b += blurStride) {
      const double* model = bank.model(id, b);
      // Four running sums, so the compiler may keep them in vector registers.
      double dot[4] = {0, 0, 0, 0};
      int j = 0;
      for (; j + 4 <= kTemplateSamples; j += 4) {
        for (int k = 0; k < 4; ++k) dot[k] += model[j + k] * scaled[j + k];
      }
      for (; j < kTemplateSamples; ++j) dot[0] += model[j] * scaled[j];
      const double product = (dot[0] + dot[1]) + (dot[2] + dot[3]);
      const std::size_t t = id * kTemplateBlurs.size() + b;
      const double modelVariance = bank.sumsOfSquares[t] - bank.sums[t] * bank.sums[t] / n;
      const double covariance = product - bank.sums[t] * sum / n;
      if (covariance <= 0) continue;
      const double misfit = profileVariance - covariance * covariance / modelVariance;
      if (misfit < scores.misfit[id]) {
        scores.misfit[id] = misfit;
        scores.match[id] = {id, s, covariance / modelVariance};
      }
    }
  }
}

// The identifier whose blurred profile fits best (brightness a + b * template), when it fits
// well and clearly better than any other identifier; or, for an identifier already read, the
// scale at which it fits. Coarse scales and blurs first, then fine ones around the best few.
std::optional<TemplateMatch> matchTemplates(const std::vector<double>& profile,
                                            std::optional<int> knownIdentifier) {
  constexpr int kRefined = 4;
  std::vector<int> all;
  for (int id = 0; id < TemplateBank::kIdentifiers; ++id) {
    if (!knownIdentifier || *knownIdentifier == id) all.push_back(id);
  }
  TemplateScores scores;
  for (int step = 0;
       kSmallestTemplateScale + step * kCoarseTemplateScaleStep <= kLargestTemplateScale + 1e-9;
       ++step) {
    scoreScale(profile, kSmallestTemplateScale + step * kCoarseTemplateScaleStep, all, 2, scores);
  }
  std::vector<int> order = all;
  const int refined = std::min<int>(kRefined, static_cast<int>(order.size()));
  std::partial_sort(order.begin(), order.begin() + refined, order.end(),
                    [&](int a, int b) { return scores.misfit[a] < scores.misfit[b]; });
  for (int r = 0; r < refined; ++r) {
    const int id = order[r];
    if (scores.misfit[id] >= 1e300) continue;
    const double coarse = scores.match[id].scale;
    const std::array<int, 1> one = {id};
    for (int step = -3; step <= 3; ++step) {
      scoreScale(profile, coarse + step * kCoarseTemplateScaleStep / 3, one, 1, scores);
    }
  }
  int best = order.front();
  for (const int id : all) {
    if (scores.misfit[id] < scores.misfit[best]) best = id;
  }
  double runnerUp = 1e300;
  for (int id = 0; id < TemplateBank::kIdentifiers; ++id) {
    if (id != best) runnerUp = std::min(runnerUp, scores.misfit[id]);
  }
  const double misfit = scores.misfit[best];
  const TemplateMatch& match = scores.match[best];
  if (misfit >= 1e300 || match.contrast < kMinContrast) return std::nullopt;
  if (std::sqrt(std::max(0.0, misfit) / kTemplateSamples) > kMaxTemplateMisfit * match.contrast) {
    return std::nullopt;
  }
  if (!knownIdentifier && runnerUp < kMinTemplateMargin * misfit) return std::nullopt;
  return match;
}

// Where an edge between a dark band (centred at `darkRho` outer radii) and a light band (at
// `lightRho`) crosses rays from `centre`, half-way between the two bands' brightness on each
// ray; the ellipse through those points, or nothing when too few rays show the edge.
std::optional<Ellipse> fitEdgeAlongRays(const cv::Mat& gray, const cv::Matx33d& outer,
                                        const cv::Point2d& centreLocal, const cv::Point2d& origin,
                                        double scale, double darkRho, double darkHalfWidth,
                                        double lightRho, double lightHalfWidth) {
  const cv::Vec3d c(centreLocal.x, centreLocal.y, 1);
  const double inside = (c.t() * outer * c)[0];
  if (inside >= 0) return std::nullopt;
  std::vector<cv::Point2f> points;
  std::vector<double> values;
  for (int ray = 0; ray < kEdgeRays; ++ray) {
    const double phi = 2 * CV_PI * (ray + 0.5) / kEdgeRays;
    const cv::Vec3d d(std::cos(phi), std::sin(phi), 0);
    const double A = (d.t() * outer * d)[0], B = (d.t() * outer * c)[0];
    if (A <= 0) return std::nullopt;
    const double reach = (-B + std::sqrt(B * B - A * inside)) / A;
    const double reachPx = reach * scale;
    // Half-pixel steps from the inner band's inner side to the outer band's outer side.
    const double from = std::min(darkRho - darkHalfWidth, lightRho - lightHalfWidth);
    const double to = std::max(darkRho + darkHalfWidth, lightRho + lightHalfWidth);
    const int steps = std::max(8, static_cast<int>(std::ceil((to - from) * reachPx * 2)));
    values.assign(steps + 1, 0.0);
    bool complete = true;
    for (int i = 0; i <= steps && complete; ++i) {
      const double t = reach * (from + (to - from) * i / steps);
      complete = sampleBilinear(gray, origin.x + scale * (c[0] + t * d[0]),
                                origin.y + scale * (c[1] + t * d[1]), values[i]);
    }
    if (!complete) continue;
    const auto index = [&](double rho) {
      return std::clamp(static_cast<int>(std::lround((rho - from) / (to - from) * steps)), 0,
                        steps);
    };
    const auto bandExtreme = [&](double rho, double halfWidth, bool darkest) {
      const int lo = index(rho - halfWidth), hi = index(rho + halfWidth);
      int pick = lo;
      for (int i = lo; i <= hi; ++i) {
        if (darkest ? values[i] < values[pick] : values[i] > values[pick]) pick = i;
      }
      return pick;
    };
    const int darkAt = bandExtreme(darkRho, darkHalfWidth, true);
    const int lightAt = bandExtreme(lightRho, lightHalfWidth, false);
    const double level = (values[darkAt] + values[lightAt]) / 2;
    if (values[lightAt] - values[darkAt] < kMinContrast / 2) continue;
    // The crossing nearest the dark band, walking towards the light one.
    const int direction = lightAt > darkAt ? 1 : -1;
    for (int i = darkAt; i != lightAt; i += direction) {
      if (values[i + direction] >= level) {
        const double fraction = (level - values[i]) / (values[i + direction] - values[i]);
        const double rho = from + (to - from) * (i + direction * fraction) / steps;
        const double t = reach * rho;
        points.emplace_back(static_cast<float>(origin.x + scale * (c[0] + t * d[0])),
                            static_cast<float>(origin.y + scale * (c[1] + t * d[1])));
        break;
      }
    }
  }
  if (points.size() < static_cast<std::size_t>(kEdgeRays * 3 / 4)) return std::nullopt;
  return ellipseOf(cv::fitEllipse(points));
}

// Reads and places the marker whose outer edge the contour ellipse follows (roughly: under blur
// the threshold contour lies outside the edge). Its identifier is the one already read from
// sharp rings, or the template that fits its brightness profile; its centre is the common centre
// of its circle edges, each found again along rays half-way between its two bands.
std::optional<RingMarker> readMarker(const cv::Mat& gray, const Ellipse& contourEllipse,
                                     std::optional<int> knownIdentifier) {
  if (contourEllipse.semiMinor < kMinTemplateSemiMinorPx) return std::nullopt;
  const cv::Point2d origin = contourEllipse.centre;
  const double scale = contourEllipse.semiMajor;
  const cv::Matx33d contourConic = conicOf(contourEllipse, origin, scale);
  const cv::Point2d rayOrigin(0, 0);
  const auto profile =
      radialProfile(gray, contourConic, rayOrigin, origin, scale, kTemplateSamples - 1);
  if (!profile) return std::nullopt;
  const auto match = matchTemplates(*profile, knownIdentifier);
  if (!match) return std::nullopt;
  const auto radii = ringMarkerRadii(match->identifier);
  const double s = match->scale;
  // Band k lies between edges k + 1 and k: black, white, black, white, black, then the white
  // disk (only its outer part is looked at).
  std::array<double, kEdges + 1> edges{};
  edges[0] = s;
  for (int k = 0; k < kBands; ++k) edges[k + 1] = s * radii[k] / kOuterRadius;
  edges[kEdges] = edges[kBands] - s * kWideBand / kOuterRadius;
  const auto bandCentre = [&](int k) { return (edges[k] + edges[k + 1]) / 2; };
  const auto bandHalfWidth = [&](int k) { return (edges[k] - edges[k + 1]) / 2; };
  const double marginHalfWidth = 0.1 * s;
  const auto outerEdge =
      fitEdgeAlongRays(gray, contourConic, rayOrigin, origin, scale, bandCentre(0),
                       bandHalfWidth(0), s * 1.15, marginHalfWidth);
  if (!outerEdge) return std::nullopt;
  // The common centre of the outer edge with every inner edge that shows, averaged. Where the
  // rings have melted into one grey no inner edge shows: then the outer edge's centre, off by
  // about (radius^2 / focal length) * tan(tilt) pixels.
  const cv::Matx33d outerConic = conicOf(*outerEdge, origin, scale);
  const cv::Point2d edgeCentre = (outerEdge->centre - origin) / scale;
  cv::Point2d centreSum(0, 0);
  int centres = 0;
  for (int k = 1; k <= kBands; ++k) {
    const int dark = k % 2 == 0 ? k : k - 1, light = k % 2 == 0 ? k - 1 : k;
    const auto inner =
        fitEdgeAlongRays(gray, contourConic, rayOrigin, origin, scale, bandCentre(dark),
                         bandHalfWidth(dark), bandCentre(light), bandHalfWidth(light));
    if (!inner) continue;
    const auto common = commonCentre(outerConic, conicOf(*inner, origin, scale));
    if (common && cv::norm(*common - edgeCentre) < 0.3 * outerEdge->semiMinor / scale) {
      centreSum += *common;
      ++centres;
    }
  }
  const cv::Point2d centreLocal = centres > 0 ? centreSum / centres : edgeCentre;
  const cv::Point2d centre = origin + scale * centreLocal;
  return RingMarker{cv::Point2f(static_cast<float>(centre.x), static_cast<float>(centre.y)),
                    match->identifier};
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

    // Sharp rings: the identifier from where the profile crosses its middle level, around the
    // common centre of the nested contour ellipses.
    std::optional<int> sharpIdentifier;
    cv::Point2d sharpCentre;
    if (nested.size() >= 2) {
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
      sharpIdentifier =
          readIdentifier(gray, outerConic, centreLocal, origin, scale, outer.semiMajor);
      sharpCentre = origin + scale * centreLocal;
    }
    auto marker = readMarker(gray, outer, sharpIdentifier);
    if (!marker && sharpIdentifier) {
      // Too small for the rays to find its edges: the contours' common centre will do.
      marker = RingMarker{
          cv::Point2f(static_cast<float>(sharpCentre.x), static_cast<float>(sharpCentre.y)),
          *sharpIdentifier};
    }
    if (!marker) continue;
    markers.push_back(*marker);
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

std::vector<RingMarker> locateRingMarkers(const cv::Mat& gray) {
  std::vector<RingMarker> markers = detectRingMarkers(gray);
  if (!ringMarkerLibraryAvailable()) return markers;
  // The library's centres move from run to run (it draws random samples): they only say which
  // marker is where. A marker of ours that the library reads differently is dropped.
  constexpr double kSamePlacePx = 3.0;
  const std::vector<RingMarker> library = detectRingMarkersWithLibrary(gray);
  const auto contradicted = [&](const RingMarker& ours) {
    return std::any_of(library.begin(), library.end(), [&](const RingMarker& theirs) {
      return cv::norm(theirs.centre - ours.centre) < kSamePlacePx &&
             theirs.identifier != ours.identifier;
    });
  };
  markers.erase(std::remove_if(markers.begin(), markers.end(), contradicted), markers.end());
  return markers;
}

std::string ringMarkerDetectorName() {
  return ringMarkerLibraryAvailable()
             ? "ring markers: placed by our detector, identifiers checked by CCTag"
             : "ring markers: our detector (built without CCTag)";
}

#if !defined(PAVEX_WITH_CCTAG)
bool ringMarkerLibraryAvailable() { return false; }
std::vector<RingMarker> detectRingMarkersWithLibrary(const cv::Mat&) { return {}; }
#endif

}  // namespace pavex::imaging::calibration_board
