// The calibration-board pieces on their own: board models, the rigid fit, over-exposure
// marking, point sampling, and both detectors on boards rendered at known poses.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "calibration_board_scenes.h"
#include "pavex/imaging/calibration_board/board_accuracy.h"
#include "pavex/imaging/calibration_board/overexposure.h"
#include "pavex/imaging/calibration_board/rigid_fit.h"

namespace pavex::imaging {
namespace {

// An unknown type is reported through EXPECT_TRUE, which records the failure without leaving the
// function, and value_or then hands back a default geometry. The caller carries on with that
// instead of dereferencing an empty optional. ASSERT_TRUE would not compile here, because it
// returns void.
board::BoardGeometry geometryOf(int type) {
  const auto geometry = board::findBoardGeometry(type);
  EXPECT_TRUE(geometry) << "board " << type;
  return geometry.value_or(board::BoardGeometry{});
}

TEST(BoardModel, TypesOfTheTableAndTheirPoints) {
  struct Case {
    int type;
    std::size_t count;
    std::size_t index;
    cv::Point3f point;
  };
  // Points run row by row, so index / points per row gives the row and the remainder the position.
  // Board 40 has 11 rows of 7: index 76 is 10 * 7 + 6, at x = 6 * 40 = 240 and y = 10 * 20 = 200.
  // Index 7 starts row 1, which is shifted by half a step to x = 20.
  const Case cases[] = {
      {40, 77, 7, {20, 20, 0}},       // row 1, position 0
      {40, 77, 76, {240, 200, 0}},    // row 10, position 6
      {4, 77, 8, {6, 2, 0}},          // row 1, position 1: 4 + 2
      {80, 117, 9, {40, 40, 0}},      // nine per row
      {80, 117, 116, {640, 480, 0}},  // row 12, position 8
      {45, 6, 3, {67.5f, 22.5f, 0}},  // the literal list
      {130, 6, 5, {130, 130, 0}},    {180, 6, 2, {90, 90, 0}},
  };
  for (const auto& c : cases) {
    const auto points = board::boardModelPoints(geometryOf(c.type));
    // The count has to stop the test, because the next line indexes the list and a shorter one
    // would be read past its end.
    ASSERT_EQ(points.size(), c.count) << "board " << c.type;
    EXPECT_EQ(points[c.index], c.point) << "board " << c.type << " point " << c.index;
  }
  // Comparing the whole list fixes the order as well as the positions. The detection tests below
  // rely on it: they look up the model point of marker id as model[id].
  const std::vector<cv::Point3f> board90{{0, 0, 0},    {90, 0, 0}, {45, 45, 0},
                                         {135, 45, 0}, {0, 90, 0}, {90, 90, 0}};
  EXPECT_EQ(board::boardModelPoints(geometryOf(90)), board90);
  for (const int unknown : {0, 5, 41, 100, -40}) {
    EXPECT_FALSE(board::findBoardGeometry(unknown)) << unknown;
  }
}

// The move is computed in double and rounded to float only at the end. Measured points therefore
// carry float rounding: between 512 and 1024 neighbouring floats are about 6e-5 apart.
std::vector<cv::Point3f> transformed(const std::vector<cv::Point3f>& points, const cv::Matx33d& R,
                                     const cv::Vec3d& T) {
  std::vector<cv::Point3f> out;
  for (const auto& p : points) {
    const cv::Vec3d q = R * cv::Vec3d(p.x, p.y, p.z) + T;
    out.emplace_back(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]));
  }
  return out;
}

TEST(RigidFit, AShiftedBoardFitsWithIdentityAndTheOppositeShift) {
  const auto model = board::boardModelPoints(geometryOf(40));
  const auto measured = transformed(model, cv::Matx33d::eye(), {5, 0, 0});
  // The fit maps the first argument onto the second, measured onto model. A board measured at +5
  // in x therefore needs a translation of -5; swapping the arguments would flip the sign.
  const auto fit = board::fitRigidTransform(measured, model);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(fit.rotation(r, c), r == c ? 1 : 0, 1e-12);
  }
  EXPECT_NEAR(fit.translation[0], -5, 1e-9);
  EXPECT_NEAR(fit.translation[1], 0, 1e-9);
  EXPECT_NEAR(fit.translation[2], 0, 1e-9);
  EXPECT_NEAR(board::meanFitError(measured, model, fit), 0.0, 1e-9);
}

TEST(RigidFit, RotatedBoardsFitWithAProperRotation) {
  // A planar board leaves the sign of the plane normal to the fit: the reflection fix must
  // still give a rotation.
  const cv::Matx33d aboutZ(0, -1, 0, 1, 0, 0, 0, 0, 1);
  // The length of a Rodrigues vector is its angle in radians: sqrt(0.09 + 0.25 + 0.64) is about
  // 0.99, or 57 degrees, around an axis that is none of the board's own.
  const cv::Vec3d axis(0.3, -0.5, 0.8);
  cv::Matx33d general;
  cv::Rodrigues(axis, general);
  for (const int type : {90, 40, 80}) {
    const auto model = board::boardModelPoints(geometryOf(type));
    for (const auto& R : {aboutZ, general}) {
      const auto measured = transformed(model, R, {12, -7, 950});
      const auto fit = board::fitRigidTransform(measured, model);
      // The error below cannot replace this check. Mirroring a flat board through its own plane
      // leaves all its points where they are, so a reflection with determinant -1 would fit just
      // as closely.
      EXPECT_NEAR(cv::determinant(fit.rotation), 1.0, 1e-9) << "board " << type;
      const double error = board::meanFitError(measured, model, fit);
      EXPECT_LT(error, 1e-3) << "board " << type;  // float rounding at a depth of ~1000
      // The fit undoes the pose, so its rotation times R has to be the identity. This also catches
      // a fit that pairs the points well but turns the board another way.
      const cv::Matx33d back = fit.rotation * R;
      EXPECT_LT(cv::norm(back - cv::Matx33d::eye()), 1e-5) << "board " << type;
    }
  }
}

TEST(RigidFit, TheMeanErrorIsTheMeanDistanceThatRemains) {
  // Two points pushed apart along z by +-1 around a fixed pair: the best fit cannot remove it.
  const std::vector<cv::Point3f> model{{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}};
  std::vector<cv::Point3f> measured = model;
  // The two ends of one diagonal go up and those of the other go down. The mean of z stays 0, and
  // its products with the centred x and y cancel (-50 - 50 + 50 + 50), so neither a shift nor a
  // tilt helps. Each corner keeps a distance of 1, and so does the mean.
  measured[0].z = 1, measured[3].z = 1, measured[1].z = -1, measured[2].z = -1;
  const auto fit = board::fitRigidTransform(measured, model);
  EXPECT_NEAR(board::meanFitError(measured, model, fit), 1.0, 1e-6);
  // One measured point against four model points cannot be paired. The result is -1, which no mean
  // distance can be.
  EXPECT_EQ(board::meanFitError({{0, 0, 0}}, model, fit), -1.0);
}

TEST(Overexposure, GrayAndColourPixelsAreMarkedRed) {
  const cv::Mat gray = (cv::Mat_<unsigned char>(2, 2) << 255, 0, 128, 255);
  const cv::Mat marked = board::markOverexposedGray(gray);
  ASSERT_EQ(marked.type(), CV_8UC3);
  // OpenCV keeps colours as blue, green, red, so (0, 0, 255) is pure red.
  EXPECT_EQ(marked.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(marked.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(marked.at<cv::Vec3b>(1, 0), cv::Vec3b(128, 128, 128));
  EXPECT_EQ(marked.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 255));

  cv::Mat colour(1, 3, CV_8UC3);
  colour.at<cv::Vec3b>(0, 0) = {255, 10, 20};
  // The first channel decides in these cases: 255 there marks pixel 0 although its other values
  // are 10 and 20, while 254 followed by two 255s stays as it is.
  colour.at<cv::Vec3b>(0, 1) = {254, 255, 255};
  colour.at<cv::Vec3b>(0, 2) = {7, 8, 9};
  const cv::Mat markedColour = board::markOverexposedColour(colour);
  EXPECT_EQ(markedColour.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(markedColour.at<cv::Vec3b>(0, 1), cv::Vec3b(254, 255, 255));
  EXPECT_EQ(markedColour.at<cv::Vec3b>(0, 2), cv::Vec3b(7, 8, 9));
}

TEST(PointSampling, BilinearInsideAndClampedAtTheLastRowAndColumn) {
  cv::Mat map(3, 4, CV_32FC3);
  for (int r = 0; r < 3; ++r) {
    // Each channel is linear in column and row, so bilinear interpolation has to reproduce it
    // exactly. At column 1.25 and row 0.5 the third channel is 10 * 0.5 + 1.25 = 6.25.
    for (int c = 0; c < 4; ++c) map.at<cv::Vec3f>(r, c) = {float(c), float(r), float(10 * r + c)};
  }
  // Positions are (column, row). The fractions used are exact in binary, which is why the results
  // can be compared with EXPECT_EQ.
  const auto points = board::samplePoints(map, {{1.25f, 0.5f}, {3.0f, 2.0f}, {3.5f, 1.5f}, {0, 0}});
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0], cv::Point3f(1.25f, 0.5f, 6.25f));
  EXPECT_EQ(points[1], cv::Point3f(3, 2, 23));  // last pixel: no neighbour to read
  // Column 3.5 lies past the last column and is clamped to 3, while row 1.5 is still interpolated:
  // 10 * 1.5 + 3 = 18.
  EXPECT_EQ(points[2], cv::Point3f(3, 1.5f, 18));
  EXPECT_EQ(points[3], cv::Point3f(0, 0, 0));
}

// Cases that give five values keep the default fraction. Only the ring marker views read it; the
// circle grid test passes its own 0.6.
struct ViewCase {
  int type;
  double tiltX, tiltY, blur, noise;
  double fraction = 0.6;  // of the image width the board takes: 0.6 gives markers of 50 px
};

// The instantiated cases are registered as Views/RingMarkerDetection, so the plain TESTs further
// down can use the same suite name without a clash.
class RingMarkerDetection : public ::testing::TestWithParam<ViewCase> {};

TEST_P(RingMarkerDetection, FindsAndIdentifiesTheSixMarkersAtTheirCentres) {
  const ViewCase view = GetParam();
  const auto geometry = geometryOf(view.type);
  const auto placement =
      placeBoard(printedBoard(geometry), 0.9 * 800, 800, view.tiltX, view.tiltY, view.fraction);
  const auto image = renderBoardImage(placement, 800, 600, view.blur, view.noise);
  const auto markers = board::detectRingMarkers(image.gray);
  const auto centres = board::markerBoardCentres(markers);
  // The board check gives either all six centres or none, and the loop below indexes them. The
  // marker count in the message tells a marker that was missed from a set that was refused.
  ASSERT_EQ(centres.size(), 6u) << markers.size() << " markers";
  const auto model = board::boardModelPoints(geometry);
  for (int id = 0; id < 6; ++id) {
    // Centre id, identifier id and model point id are the same marker, so a mix-up of identifiers
    // shows as an error of many pixels.
    const cv::Point2d truth = projectBoardPoint(placement, model[id].x, model[id].y, image.fx,
                                                image.fy, image.cx, image.cy);
    // The common centre of the rings, not an ellipse centre: within a fifth of a pixel or so
    // even at 30 degrees, where an ellipse centre is off by several pixels.
    EXPECT_LT(cv::norm(cv::Point2d(centres[id]) - truth), 0.3) << "marker " << id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Views, RingMarkerDetection,
    ::testing::Values(ViewCase{90, 0, 0, 0, 0}, ViewCase{90, 25, 0, 1, 5},
                      ViewCase{45, 20, -25, 1, 5}, ViewCase{130, 0, 30, 1, 5},
                      ViewCase{180, -30, 10, 1.2, 5},
                      // Blurred until the inner rings melt, and markers of 20 to 25 pixels,
                      // where the rings are read by their blurred profile.
                      ViewCase{90, 10, 5, 2.0, 3}, ViewCase{90, 0, 0, 3.0, 3},
                      ViewCase{90, 15, 0, 1, 3, 0.3}, ViewCase{90, 0, 10, 1.5, 2, 0.24},
                      ViewCase{90, 30, 10, 2.5, 2, 0.4}));

TEST(RingMarkerDetection, EveryIdentifierReadsBack) {
  // Identifiers 0 to 31 on a board of their own, six at a time.
  const auto geometry = geometryOf(90);
  // 32 is no multiple of six, so the last pass, starting at 30, prints only markers 30 and 31.
  for (int first = 0; first < 32; first += 6) {
    std::vector<int> identifiers;
    for (int id = first; id < first + 6 && id < 32; ++id) identifiers.push_back(id);
    const auto placement =
        placeBoard(printedBoard(geometry, identifiers), 0.9 * 800, 800, 15, 10, 0.6);
    const auto image = renderBoardImage(placement, 800, 600, 1, 5);
    // A multiset keeps duplicates, so a marker reported twice fails the comparison; a set would
    // hide it.
    std::multiset<int> found;
    for (const auto& marker : board::detectRingMarkers(image.gray)) found.insert(marker.identifier);
    EXPECT_EQ(found, std::multiset<int>(identifiers.begin(), identifiers.end()));
  }
}

TEST(RingMarkerDetection, ASeventhMarkerOrForeignIdentifiersLoseTheBoard) {
  const auto geometry = geometryOf(90);
  struct Case {
    std::vector<int> identifiers;
    std::size_t expectedMarkers;
  };
  // The detector has to report every printed marker in each case. It is the board check that then
  // needs each of 0 to 5 exactly once: a second 2 makes the board ambiguous and 17 leaves 5
  // missing, while an extra 9 takes nobody's place.
  const Case cases[] = {{{0, 1, 2, 3, 4, 5, 2}, 7},   // a seventh marker with identifier 0-5
                        {{6, 7, 8, 9, 10, 11}, 6},    // identifiers the board does not use
                        {{0, 1, 2, 3, 4, 17}, 6},     // five of six
                        {{0, 1, 2, 3, 4, 5, 9}, 7}};  // a foreign seventh is harmless
  for (const auto& c : cases) {
    const auto placement =
        placeBoard(printedBoard(geometry, c.identifiers), 0.9 * 800, 800, 10, 0, 0.6);
    const auto image = renderBoardImage(placement, 800, 600, 1, 5);
    const auto markers = board::detectRingMarkers(image.gray);
    EXPECT_EQ(markers.size(), c.expectedMarkers);
    const bool board = !board::markerBoardCentres(markers).empty();
    // The accepted case is recognised by its last identifier, 9. A new case that should be
    // accepted must end in 9 too, or this expectation has to change.
    EXPECT_EQ(board, c.identifiers.back() == 9) << c.identifiers.back();
  }
}

TEST(RingMarkerDetection, NoMarkersInPlainOrNoisyImages) {
  cv::Mat flat(300, 400, CV_8UC1, cv::Scalar(128));
  EXPECT_TRUE(board::detectRingMarkers(flat).empty());
  cv::Mat noise(300, 400, CV_8UC1);
  // The generator has a fixed seed, so the noise is the same in each run. The upper bound is
  // exclusive, giving values 0 to 255.
  cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
  EXPECT_TRUE(board::detectRingMarkers(noise).empty());
  cv::Mat discs(300, 400, CV_8UC1, cv::Scalar(230));
  cv::circle(discs, {100, 150}, 60, cv::Scalar(20), cv::FILLED);  // a plain disk is no marker
  cv::circle(discs, {300, 150}, 60, cv::Scalar(20), cv::FILLED);
  // Painting the inside light again turns the second disk into one dark ring, 20 pixels wide,
  // which must not pass for a marker either.
  cv::circle(discs, {300, 150}, 40, cv::Scalar(230), cv::FILLED);
  EXPECT_TRUE(board::detectRingMarkers(discs).empty());
}

TEST(RingMarkerDetection, TheBoardCheckPlacesTheMarkersAlikeEveryRun) {
  // With the CCTag library built in its own centres change from run to run; the board check's
  // must not, and must stay where our detector puts them.
  const auto geometry = geometryOf(90);
  const auto placement = placeBoard(printedBoard(geometry), 0.9 * 800, 800, 20, -10, 0.6);
  const auto image = renderBoardImage(placement, 800, 600, 1, 5);
  const auto first = board::markerBoardCentres(board::locateRingMarkers(image.gray));
  // Without this check a detector that finds nothing would pass, since empty lists are equal in
  // every run.
  ASSERT_EQ(first.size(), 6u);
  // Centres are compared exactly, with no tolerance, because the same image has to give the same
  // floats.
  EXPECT_EQ(first, board::markerBoardCentres(board::detectRingMarkers(image.gray)));
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(board::markerBoardCentres(board::locateRingMarkers(image.gray)), first) << run;
  }
}

TEST(RingMarkerDetection, AgreesWithTheMarkerLibrary) {
  if (!board::ringMarkerLibraryAvailable()) {
    GTEST_SKIP() << "built without the CCTag library: nothing to compare against";
  }
  const auto placement = placeBoard(printedBoard(geometryOf(90)), 0.9 * 800, 800, 20, -10, 0.6);
  const auto image = renderBoardImage(placement, 800, 600, 1, 5);
  const auto ours = board::markerBoardCentres(board::detectRingMarkers(image.gray));
  const auto theirs = board::markerBoardCentres(board::detectRingMarkersWithLibrary(image.gray));
  ASSERT_EQ(ours.size(), 6u);
  ASSERT_EQ(theirs.size(), 6u);
  // Two independent methods are compared here, so half a pixel is allowed, more than the 0.3 our
  // own detector gets against the true centre.
  for (int id = 0; id < 6; ++id) EXPECT_LT(cv::norm(ours[id] - theirs[id]), 0.5) << id;
}

class CircleGridDetection : public ::testing::TestWithParam<ViewCase> {};

TEST_P(CircleGridDetection, FindsTheGridRowByRow) {
  const ViewCase view = GetParam();
  const auto geometry = geometryOf(view.type);
  const auto placement =
      placeBoard(printedBoard(geometry), 0.9 * 960, 960, view.tiltX, view.tiltY, 0.6);
  const auto image = renderBoardImage(placement, 960, 720, view.blur, view.noise);
  const auto centres = board::detectCircleGrid(image.gray, geometry);
  // The count guards the indexing below, which reads one centre for each model point.
  ASSERT_EQ(centres.size(), geometry.featureCount());
  const auto model = board::boardModelPoints(geometry);
  double worst = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const cv::Point2d truth = projectBoardPoint(placement, model[i].x, model[i].y, image.fx,
                                                image.fy, image.cx, image.cy);
    // Centres are compared by index, so this checks the order as well. A grid returned mirrored or
    // starting from another corner would be wrong by whole circle spacings, far above the limit.
    worst = std::max(worst, cv::norm(cv::Point2d(centres[i]) - truth));
  }
  // Blob centres are area centroids, a little off the projected centre under tilt.
  EXPECT_LT(worst, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Boards, CircleGridDetection,
                         ::testing::Values(ViewCase{4, 0, 0, 0, 0}, ViewCase{12, 10, 0, 1, 3},
                                           ViewCase{20, 0, 15, 1, 3}, ViewCase{40, 15, 10, 1, 3},
                                           ViewCase{80, -10, 0, 1, 3}));

// The view is straight on, without blur or noise, so only the layout can be the reason to refuse
// it. Board 80 prints 117 circles and board 40 expects 77; the detector must not pick 77 of them
// out of the larger grid.
TEST(CircleGridDetection, AnotherBoardsGridIsNotFound) {
  const auto placement = placeBoard(printedBoard(geometryOf(80)), 0.9 * 960, 960, 0, 0, 0.6);
  const auto image = renderBoardImage(placement, 960, 720, 0, 0);
  EXPECT_TRUE(board::detectCircleGrid(image.gray, geometryOf(40)).empty());
}

}  // namespace
}  // namespace pavex::imaging
