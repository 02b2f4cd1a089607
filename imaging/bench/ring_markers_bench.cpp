// The ring-marker detectors over a sweep of spoilt views of the six-marker board: blur, marker
// size, tilt, noise and uneven lighting, one at a time from a base view. For each detector the
// build has, a row gives how many of the six markers were found with their identifier near
// their true centre, the largest centre error among them, and the median time per image.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "calibration_board_scenes.h"
#include "pavex/imaging/calibration_board/board_detection.h"

namespace {

namespace board = pavex::imaging::calibration_board;
using pavex::testing::BoardImage;
using pavex::testing::ImageSpoiling;

// Must be a type that findBoardGeometry knows, because renderView dereferences its result
// directly. The figure six in the table heading and in main's comparison also belongs to this
// board.
constexpr int kBoardType = 90;
constexpr int kBaseWidth = 800, kBaseHeight = 600;
// A marker counts as found when its identifier is right and it is this near the truth.
constexpr double kFoundWithinPx = 3.0;
// An odd number, so that the sorted times have a true middle one.
constexpr int kTimedRuns = 3;

// One row of the sweep: the two labels printed for it and the settings to render. The defaults are
// the base view, which main's heading repeats as fixed text, so the two have to change together.
struct View {
  std::string axis, value;
  double outerRadiusPx = 45;
  double tiltDegrees = 0;
  ImageSpoiling spoiling{1.0, 2.0, 0.0, 3};
};

// What one detector achieved on one scene. worstErrorPx covers only the markers counted in found,
// so it stays 0 when none was.
struct Outcome {
  int found = 0;
  double worstErrorPx = 0;
  double milliseconds = 0;
};

struct Scene {
  BoardImage image;
  std::vector<cv::Point2d> truth;
};

// Works back from the wanted marker radius in pixels to the share of the image width the board
// must fill, then renders the board and projects its model points with the same placement and
// camera values.
Scene renderView(const View& view) {
  const auto geometry = *board::findBoardGeometry(kBoardType);
  auto printed = pavex::testing::printedBoard(geometry);
  double minX = 1e300, maxX = -1e300;
  for (const auto& f : printed.features) minX = std::min(minX, f.x), maxX = std::max(maxX, f.x);
  // From the outermost centres, one radius and one margin are added on each side: centres from -90
  // to 90 with radius 27 and margin 10 give 180 + 2 * 37 = 254.
  const double extent = maxX - minX + 2 * (printed.featureRadius + printed.margin);
  // The board's width takes `fraction` of the image; large markers need a larger image.
  int width = kBaseWidth;
  double fraction = view.outerRadiusPx * extent / (printed.featureRadius * width);
  // The fraction falls as the width grows, so a fraction of 1.7 at 800 pixels needs 1600 to come
  // down to 0.85. The marker keeps its radius in pixels; only the image grows.
  if (fraction > 0.85) {
    width =
        static_cast<int>(std::ceil(view.outerRadiusPx * extent / (printed.featureRadius * 0.85)));
    // An odd width goes up by one, and the fraction is then worked out again for the final width,
    // or the radius would be slightly off.
    width += width % 2;
    fraction = view.outerRadiusPx * extent / (printed.featureRadius * width);
  }
  const int height = width * kBaseHeight / kBaseWidth;
  const auto placement = pavex::testing::placeBoard(printed, 0.9 * width, width, view.tiltDegrees,
                                                    view.tiltDegrees / 3, fraction);
  Scene scene{pavex::testing::renderBoardImage(placement, width, height, view.spoiling), {}};
  // Model point i belongs to marker identifier i, so the index into truth serves as the identifier
  // in run.
  for (const auto& p : board::boardModelPoints(geometry)) {
    scene.truth.push_back(pavex::testing::projectBoardPoint(
        placement, p.x, p.y, scene.image.fx, scene.image.fy, scene.image.cx, scene.image.cy));
  }
  return scene;
}

bool verbose = false;

// Times the same image several times and scores the markers of the last call only.
Outcome run(const std::function<std::vector<board::RingMarker>(const cv::Mat&)>& detect,
            const Scene& scene) {
  std::vector<double> times;
  std::vector<board::RingMarker> markers;
  for (int i = 0; i < kTimedRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    markers = detect(scene.image.gray);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  Outcome outcome;
  // With three runs this is times[1], the median, so one slow first call does not count.
  outcome.milliseconds = times[times.size() / 2];
  for (int id = 0; id < static_cast<int>(scene.truth.size()); ++id) {
    // Stays huge when no marker carries this identifier, which fails the distance test below. If
    // several carry it, the nearest to the truth counts.
    double best = 1e300;
    for (const auto& m : markers) {
      if (m.identifier == id)
        best = std::min(best, cv::norm(cv::Point2d(m.centre) - scene.truth[id]));
    }
    if (verbose) std::printf("  marker %d: %.3f px\n", id, best > 1e299 ? -1.0 : best);
    if (best <= kFoundWithinPx) {
      ++outcome.found;
      outcome.worstErrorPx = std::max(outcome.worstErrorPx, best);
    }
  }
  return outcome;
}

// Each view starts from a fresh default View and changes only what its lambda sets, so the rows of
// one axis differ in a single setting.
std::vector<View> sweep() {
  std::vector<View> views;
  const auto add = [&](const std::string& axis, const std::string& value, auto change) {
    View v;
    v.axis = axis, v.value = value;
    change(v);
    views.push_back(v);
  };
  for (const double blur : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0}) {
    add("blur sigma px", cv::format("%.1f", blur), [&](View& v) { v.spoiling.blurSigma = blur; });
  }
  for (const double radius : {15.0, 20.0, 25.0, 35.0, 50.0, 80.0, 120.0}) {
    add("outer radius px", cv::format("%.0f", radius), [&](View& v) { v.outerRadiusPx = radius; });
  }
  for (const double tilt : {0.0, 15.0, 30.0, 45.0, 60.0}) {
    add("tilt degrees", cv::format("%.0f", tilt), [&](View& v) { v.tiltDegrees = tilt; });
  }
  for (const double noise : {0.0, 2.5, 5.0, 7.5, 10.0}) {
    add("noise sigma", cv::format("%.1f", noise), [&](View& v) { v.spoiling.noiseSigma = noise; });
  }
  for (const double falloff : {0.0, 0.4, 0.7}) {
    add("lighting falloff", cv::format("%.1f", falloff),
        [&](View& v) { v.spoiling.lightingFalloff = falloff; });
  }
  // The corners of the sweep together.
  add("blur 2.5 + r 20", "-", [](View& v) { v.spoiling.blurSigma = 2.5, v.outerRadiusPx = 20; });
  add("tilt 60 + r 25", "-", [](View& v) { v.tiltDegrees = 60, v.outerRadiusPx = 25; });
  add("blur 3 + noise 10", "-",
      [](View& v) { v.spoiling.blurSigma = 3, v.spoiling.noiseSigma = 10; });
  add("tilt 45 + falloff 0.7", "-",
      [](View& v) { v.tiltDegrees = 45, v.spoiling.lightingFalloff = 0.7; });
  return views;
}

}  // namespace

int main(int argc, char** argv) {
  // --verbose: each marker's error under its row (-1: not found).
  verbose = argc > 1 && std::string(argv[1]) == "--verbose";
  const bool library = board::ringMarkerLibraryAvailable();
  std::printf(
      "Ring markers on board %d; base view: outer radius 45 px, blur 1, noise 2, tilt 0, "
      "even light, %dx%d (larger for large markers).\n",
      kBoardType, kBaseWidth, kBaseHeight);
  std::printf(
      "Found: of 6 with the right identifier within %.0f px; error: largest centre error "
      "of those found (px); time: median of %d (ms).\n\n",
      kFoundWithinPx, kTimedRuns);
  std::printf("| varied | value | image | ours: found | error | ms |%s\n",
              library ? " CCTag: found | error | ms | speed-up |" : "");
  std::printf("|---|---|---|---|---|---|%s\n", library ? "---|---|---|---|" : "");
  int oursMissed = 0, oursWorse = 0;
  for (const auto& view : sweep()) {
    const Scene scene = renderView(view);
    const Outcome ours = run(board::detectRingMarkers, scene);
    std::printf("| %s | %s | %dx%d | %d | %.3f | %.1f |", view.axis.c_str(), view.value.c_str(),
                scene.image.gray.cols, scene.image.gray.rows, ours.found, ours.worstErrorPx,
                ours.milliseconds);
    // Both detectors get the same rendered scene. These cells must match the extra columns that
    // the heading and separator add under the same condition.
    if (library) {
      const Outcome theirs = run(board::detectRingMarkersWithLibrary, scene);
      // The floor of 0.001 ms keeps the speed-up from dividing by zero.
      std::printf(" %d | %.3f | %.0f | %.0fx |", theirs.found, theirs.worstErrorPx,
                  theirs.milliseconds, theirs.milliseconds / std::max(ours.milliseconds, 1e-3));
      if (ours.found < theirs.found) ++oursMissed;
      // Worst errors are compared only when both found all six; otherwise they would cover
      // different markers. With 5 against 6 found, the view counts as missed and not as worse.
      if (ours.found == 6 && theirs.found == 6 && ours.worstErrorPx > theirs.worstErrorPx) {
        ++oursWorse;
      }
    }
    std::printf("\n");
  }
  if (library) {
    std::printf(
        "\nViews where ours found fewer markers than CCTag: %d; with a larger worst "
        "error: %d.\n",
        oursMissed, oursWorse);
  }
  return 0;
}
