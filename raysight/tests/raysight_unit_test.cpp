// The tool's kernels and writers on small hand-made images.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "capture_output.h"
#include "capture_sizes.h"
#include "hdr_params.h"
#include "pavex/imaging/depth_images.h"
#include "raysight_test_support.h"

namespace {

namespace fs = std::filesystem;
using raysight::test::readPly;
using raysight::test::TemporaryFolder;

// Captures what a block of code prints to std::cout.
class CoutCapture {
 public:
  // rdbuf(new) installs the buffer and returns the old one in a single step. buffer_ must stay
  // declared before previous_, because members are initialised in declaration order and previous_
  // is set from a call that uses buffer_.
  CoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  // The old buffer goes back before buffer_ is destroyed; otherwise std::cout would be left
  // pointing at a dead stream buffer. Captures that overlap must end in reverse order.
  ~CoutCapture() { std::cout.rdbuf(previous_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

// With focal lengths of 1 and the centre at 0, a pixel at (row, column) with depth d becomes
// (column * d, row * d, d), which keeps the expected values easy to work out.
cv::Mat identity() { return cv::Mat::eye(3, 3, CV_32FC1); }

// Follows one small depth image through projection, console output and the written file, using the
// real reader to check the bytes.
TEST(DepthToPointCloud, TwoByTwoExampleGivesTheSingleVertexTwoTwoTwo) {
  const cv::Mat depth = (cv::Mat_<float>(2, 2) << 0, 1, -1, 2);
  TemporaryFolder folder;
  const std::string file = (folder / "points.ply").string();
  CoutCapture capture;
  const cv::Mat points = raysight::depthToPointCloud(depth, identity());
  // Arguments are (row, column): column 1, row 0, depth 1 gives (1 * 1, 0 * 1, 1). The pixel at
  // (1, 1) has depth 2 and gives (2, 2, 2).
  EXPECT_EQ(points.at<cv::Vec3f>(0, 1), cv::Vec3f(1, 0, 1));
  EXPECT_EQ(points.at<cv::Vec3f>(1, 1), cv::Vec3f(2, 2, 2));
  // Depths 0 and -1 both end up as the zero point, so the image keeps its shape and the gaps are
  // dropped only on writing.
  EXPECT_EQ(points.at<cv::Vec3f>(0, 0), cv::Vec3f(0, 0, 0));
  EXPECT_EQ(points.at<cv::Vec3f>(1, 0), cv::Vec3f(0, 0, 0));
  EXPECT_TRUE(raysight::savePointCloudPly(points, file, cv::Mat()));
  // The text is compared exactly, and nothing, not even a line end, follows the file name.
  EXPECT_EQ(capture.text(), "depth_input.rows2\ndepth_input.cols2\nSave points" + file);

  const raysight::test::PlyFile ply = readPly(file);
  EXPECT_EQ(ply.headerLines,
            (std::vector<std::string>{"ply", "format binary_little_endian 1.0", "element vertex 1",
                                      "property float x", "property float y", "property float z",
                                      "end_header"}));
  // Of the two non-zero points only (2, 2, 2) is written: (1, 0, 1) has y == 0, which the writer
  // treats as no vertex.
  ASSERT_EQ(ply.vertices.size(), 1u);
  EXPECT_EQ(ply.vertices[0].x, 2.0f);
  EXPECT_EQ(ply.vertices[0].y, 2.0f);
  EXPECT_EQ(ply.vertices[0].z, 2.0f);
}

TEST(DepthToPointCloud, NanDepthGivesANanPointThatIsKept) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Mat depth = (cv::Mat_<float>(1, 2) << nan, 3);
  cv::Mat k = identity();
  k.at<float>(0, 2) = 5;  // cx
  k.at<float>(1, 2) = 7;  // cy
  // The centre is moved to (5, 7) so that neither pixel of this single row gets y == 0, which
  // would keep it out of the file.
  const cv::Mat points = pavex::imaging::pointImageFromDepth(depth, k);
  EXPECT_TRUE(std::isnan(points.at<cv::Vec3f>(0, 0)[2]));
  // Column 1, row 0, depth 3: x = (1 - 5) * 3 = -12, y = (0 - 7) * 3 = -21, z = 3.
  EXPECT_EQ(points.at<cv::Vec3f>(0, 1), cv::Vec3f((1.0f - 5.0f) * 3.0f, -7.0f * 3.0f, 3.0f));
  TemporaryFolder folder;
  CoutCapture capture;
  ASSERT_TRUE(raysight::savePointCloudPly(points, (folder / "p.ply").string(), cv::Mat()));
  // Both points count, the NaN one included: a NaN does not compare equal to 0, so it is not taken
  // for a gap.
  EXPECT_EQ(readPly(folder / "p.ply").declaredVertices, 2u);
}

// The same two points are saved with one, three and four colour channels. Only the first point can
// become a vertex, so each file shows how its colour form is handled.
TEST(SavePointCloudPly, ColoursByForm) {
  cv::Mat points(1, 2, CV_32FC3, cv::Scalar(1, 2, 3));
  points.at<cv::Vec3f>(0, 1) = cv::Vec3f(4, 0, 5);  // y == 0: not a vertex
  TemporaryFolder folder;
  CoutCapture capture;

  // The 9 belongs to the skipped second point; seeing 77 in the file shows that colours stay
  // paired with their own pixels.
  const cv::Mat gray = (cv::Mat_<std::uint8_t>(1, 2) << 77, 9);
  ASSERT_TRUE(raysight::savePointCloudPly(points, (folder / "gray.ply").string(), gray));
  raysight::test::PlyFile ply = readPly(folder / "gray.ply");
  ASSERT_EQ(ply.vertices.size(), 1u);
  EXPECT_EQ(ply.bodyBytes, 15u);
  EXPECT_EQ(ply.vertices[0].red, 77);
  EXPECT_EQ(ply.vertices[0].green, 77);
  EXPECT_EQ(ply.vertices[0].blue, 77);

  cv::Mat bgr(1, 2, CV_8UC3, cv::Scalar(10, 20, 30));
  ASSERT_TRUE(raysight::savePointCloudPly(points, (folder / "bgr.ply").string(), bgr));
  ply = readPly(folder / "bgr.ply");
  ASSERT_EQ(ply.vertices.size(), 1u);
  // OpenCV holds the pixel as blue 10, green 20, red 30, while the file stores red first, so the
  // order is reversed on writing.
  EXPECT_EQ(ply.vertices[0].red, 30);
  EXPECT_EQ(ply.vertices[0].green, 20);
  EXPECT_EQ(ply.vertices[0].blue, 10);

  // Four channels: the header names the colours but no vertex is written.
  cv::Mat bgra(1, 2, CV_8UC4, cv::Scalar::all(1));
  ASSERT_TRUE(raysight::savePointCloudPly(points, (folder / "bgra.ply").string(), bgra));
  ply = readPly(folder / "bgra.ply");
  EXPECT_TRUE(ply.hasColour);
  EXPECT_EQ(ply.declaredVertices, 0u);
  EXPECT_EQ(ply.bodyBytes, 0u);
}

TEST(SavePointCloudPly, DoublePointsAreNarrowedAndOtherTypesGiveNoVertices) {
  TemporaryFolder folder;
  CoutCapture capture;
  // No component is 0, so both rows are kept. 0.1 has no exact binary form, which makes it a fair
  // check of the narrowing: the stored value must equal 0.1f.
  const cv::Mat doubles(2, 1, CV_64FC3, cv::Scalar(0.1, -2.5, 1e10));
  ASSERT_TRUE(raysight::savePointCloudPly(doubles, (folder / "d.ply").string(), cv::Mat()));
  const raysight::test::PlyFile ply = readPly(folder / "d.ply");
  ASSERT_EQ(ply.vertices.size(), 2u);
  EXPECT_EQ(ply.vertices[1].x, 0.1f);
  EXPECT_EQ(ply.vertices[1].z, 1e10f);

  // An unsupported point type is not a failure: the call returns true and leaves a valid file with
  // zero vertices.
  const cv::Mat integers(2, 2, CV_32SC3, cv::Scalar::all(1));
  ASSERT_TRUE(raysight::savePointCloudPly(integers, (folder / "i.ply").string(), cv::Mat()));
  EXPECT_EQ(readPly(folder / "i.ply").declaredVertices, 0u);
}

TEST(SavePointCloudPly, RefusalsAndOpenFailure) {
  TemporaryFolder folder;
  const cv::Mat points(1, 1, CV_32FC3, cv::Scalar::all(1));
  {
    // The inner scope ends this capture, so the one below starts with empty text. An empty point
    // image or an empty file name is refused before anything is printed or created.
    CoutCapture capture;
    EXPECT_FALSE(raysight::savePointCloudPly(cv::Mat(), (folder / "e.ply").string(), cv::Mat()));
    EXPECT_FALSE(raysight::savePointCloudPly(points, "", cv::Mat()));
    EXPECT_EQ(capture.text(), "");
    EXPECT_FALSE(fs::exists(folder / "e.ply"));
  }
  CoutCapture capture;
  const std::string missing = (folder / "no/such/dir.ply").string();
  EXPECT_FALSE(raysight::savePointCloudPly(points, missing, cv::Mat()));
  // The failure is reported on std::cout, on the same line as the "Save points" text, and the call
  // returns false.
  EXPECT_EQ(capture.text(),
            "Save points Error: cannot write " + missing + ": No such file or directory\n");
}

// Both functions look up each depth pixel in the same map, but only the point image consults the
// mask; the pixels are chosen to show that difference.
TEST(DepthColourMapping, MapPairsMaskAndBounds) {
  // One row of four depth pixels, all at depth 2; colour image 3 rows x 50 columns.
  const cv::Mat depth(1, 4, CV_32FC1, cv::Scalar(2));
  // Two entries per depth pixel, u then v. The second pixel reads (5, 1): column 5, row 1 of the
  // colour image.
  const cv::Mat map = (cv::Mat_<std::uint16_t>(1, 8) << 0, 40,  // u == 0: no colour
                       5, 1,                                    // inside, mask 255
                       6, 1,                                    // inside, mask 254
                       7, 3);                                   // v == rows (3 < 50 columns)
  // The image is much wider than it is high, so v = 3 is outside the rows yet within the columns;
  // comparing v with the wrong dimension would let the last pixel through.
  cv::Mat colour(3, 50, CV_8UC3, cv::Scalar(1, 2, 3));
  // The map stores (u, v) but at() takes (row, column), so the pair (5, 1) is addressed here as
  // (1, 5).
  colour.at<cv::Vec3b>(1, 5) = cv::Vec3b(50, 60, 70);
  colour.at<cv::Vec3b>(1, 6) = cv::Vec3b(80, 90, 100);
  cv::Mat mask(3, 50, CV_8UC1, cv::Scalar(255));
  // One below 255 already excludes the pixel, so the mask is not a simple test for non-zero.
  mask.at<std::uint8_t>(1, 6) = 254;

  const cv::Mat points = pavex::imaging::maskedPointImageFromDepth(depth, identity(), map, mask);
  EXPECT_EQ(points.at<cv::Vec3f>(0, 0), cv::Vec3f(0, 0, 0));
  // Column 1, row 0, depth 2 gives (2, 0, 2). Its y is 0, which matters only to the PLY writer,
  // not here.
  EXPECT_EQ(points.at<cv::Vec3f>(0, 1), cv::Vec3f(2, 0, 2));
  EXPECT_EQ(points.at<cv::Vec3f>(0, 2), cv::Vec3f(0, 0, 0));
  EXPECT_EQ(points.at<cv::Vec3f>(0, 3), cv::Vec3f(0, 0, 0));

  const cv::Mat depthColour = pavex::imaging::depthColourImage(depth, colour, map);
  EXPECT_EQ(depthColour.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(depthColour.at<cv::Vec3b>(0, 1), cv::Vec3b(50, 60, 70));
  EXPECT_EQ(depthColour.at<cv::Vec3b>(0, 2), cv::Vec3b(80, 90, 100));  // the mask plays no part
  EXPECT_EQ(depthColour.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 0));

  // No mask: no points at all.
  const cv::Mat unmasked =
      pavex::imaging::maskedPointImageFromDepth(depth, identity(), map, cv::Mat());
  // countNonZero accepts a single channel only, so the three-channel image is first viewed as one
  // channel.
  EXPECT_EQ(cv::countNonZero(unmasked.reshape(1)), 0);
}

TEST(DepthColourMapping, NonPositiveDepthGetsNoColourButNanDepthStillGivesAMaskedPoint) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Mat depth = (cv::Mat_<float>(1, 3) << -1, 0, nan);
  // Each pair is (1, 1), which lies inside the 2 x 2 images where the mask is 255, so depth alone
  // decides the outcome.
  const cv::Mat map = (cv::Mat_<std::uint16_t>(1, 6) << 1, 1, 1, 1, 1, 1);
  const cv::Mat colour(2, 2, CV_8UC3, cv::Scalar(9, 9, 9));
  const cv::Mat mask(2, 2, CV_8UC1, cv::Scalar(255));
  const cv::Mat depthColour = pavex::imaging::depthColourImage(depth, colour, map);
  // The NaN pixel is left black along with -1 and 0, whereas the point image below lets NaN
  // through and zeroes only the other two.
  EXPECT_EQ(cv::countNonZero(depthColour.reshape(1)), 0);
  const cv::Mat points = pavex::imaging::maskedPointImageFromDepth(depth, identity(), map, mask);
  EXPECT_TRUE(std::isnan(points.at<cv::Vec3f>(0, 2)[2]));
  EXPECT_EQ(points.at<cv::Vec3f>(0, 0), cv::Vec3f(0, 0, 0));
}

TEST(HalfResolutionIntrinsic, HalvesFocalLengthsAndCentreOnly) {
  // Row-major 3 x 3. The skew 0.5 and the bottom row hold unusual non-zero values so that halving
  // them by mistake would show; 1001 / 2 = 500.5 also shows that nothing is rounded.
  const float k[9] = {1001, 0.5f, 641, 0, 999, 479, 0.25f, 0.125f, 1};
  const cv::Mat half = pavex::imaging::halfResolutionIntrinsic(k);
  EXPECT_EQ(half.at<float>(0, 0), 500.5f);
  EXPECT_EQ(half.at<float>(0, 2), 320.5f);
  EXPECT_EQ(half.at<float>(1, 1), 499.5f);
  EXPECT_EQ(half.at<float>(1, 2), 239.5f);
  EXPECT_EQ(half.at<float>(0, 1), 0.5f);
  EXPECT_EQ(half.at<float>(2, 0), 0.25f);
  EXPECT_EQ(half.at<float>(2, 2), 1.0f);
}

TEST(Series, NamesAndOptionalGroups) {
  // The index is padded to at least two digits, and 100 simply takes three.
  EXPECT_EQ(raysight::seriesFileName("./d", 0, ".bmp"), "./d/phase00.bmp");
  EXPECT_EQ(raysight::seriesFileName("./d", 35, ".bmp"), "./d/phase35.bmp");
  EXPECT_EQ(raysight::seriesFileName("./d", 100, ".tiff"), "./d/phase100.tiff");

  TemporaryFolder folder;
  // With zero counts the null data pointer is acceptable, and the folder is still created, though
  // it stays empty.
  RawImagesParam empty{};
  raysight::saveRawImagesOptional((folder / "empty").string(), nullptr, empty);
  EXPECT_TRUE(fs::is_directory(folder / "empty"));
  EXPECT_TRUE(fs::is_empty(folder / "empty"));

  // An unknown type is written as one 8-bit image and does not move the read position, so
  // the next group starts at the same bytes.
  RawImagesParam param{};
  // Both groups describe one image of 1 row and 2 columns; they differ only in type.
  param.count[0] = 1;
  param.size[0][0] = 1;
  param.size[0][1] = 2;
  param.type[0] = 9;
  param.count[1] = 1;
  param.size[1][0] = 1;
  param.size[1][1] = 2;
  param.type[1] = 0;
  // Two bytes serve both images. If the first group moved the read position, the second would read
  // beyond this array.
  unsigned char bytes[] = {11, 22};
  raysight::saveRawImagesOptional((folder / "odd").string(), bytes, param);
  const cv::Mat first = cv::imread((folder / "odd/phase00.tiff").string(), cv::IMREAD_UNCHANGED);
  // File numbers run on across groups, so the second group's first image is phase01, not phase00
  // again.
  const cv::Mat second = cv::imread((folder / "odd/phase01.tiff").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(first.type(), CV_8UC1);
  EXPECT_EQ(first.at<std::uint8_t>(0, 1), 22);
  // A largest difference of 0 means that the two images agree in every pixel.
  EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0);
}

// A default file that cannot be written is not read as "count 0" and sent: it is refused
// with the reason, and the arrays stay as they were.
TEST(HdrParams, DefaultsThatCannotBeWrittenAreRefused) {
  TemporaryFolder folder;
  // Distinct starting values make any write during the refused call visible; the count must
  // survive as well as the arrays.
  int count = 7;
  int exposures[5] = {1, 1, 1, 1, 1};
  int brightnesses[5] = {2, 2, 2, 2, 2};
  std::string problem;
  // The parent folders do not exist, and the call is expected to report this rather than create
  // them.
  const std::string path = (folder / "no/such/dir/hdr.xml").string();
  EXPECT_FALSE(raysight::readHdrParams(path, count, exposures, brightnesses, problem));
  EXPECT_EQ(problem, "cannot write the default file " + path + ": No such file or directory");
  EXPECT_EQ(count, 7);
  EXPECT_EQ(exposures[0], 1);
  EXPECT_EQ(brightnesses[4], 2);
}

// Each command is held only to the buffers it uses: a gray sensor whose 28 test fringes
// exceed what an int can count still serves the frame commands that need no fringes.
TEST(CaptureSizes, EachCommandIsCheckedForItsOwnBuffers) {
  using raysight::Command;
  // 10000 * 10000 is 100,000,000 pixels: times 4 is 400,000,000, below the int limit of
  // 2,147,483,647, but times 28 is 2,800,000,000.
  const raysight::Resolution large{10000, 10000};  // x 4 fits an int, x 28 does not
  const raysight::Resolution small{40, 30};
  // 900,000,000 pixels times 3 channels is 2,700,000,000, again above the int limit.
  const raysight::Resolution hugeColour{30000, 30000};  // x 3 does not fit
  struct Case {
    Command command;
    raysight::Resolution gray;
    raysight::Resolution rgb;
    bool fits;
  };
  // Rows for one command differ in a single resolution to show which one matters: kGetFrameTest
  // fails or passes with the gray size, while kGetFrame03 accepts the large gray size and fails on
  // the huge colour one.
  const Case cases[] = {
      {Command::kGetFrame01, large, small, true},
      {Command::kGetFrame01Hdr, large, small, true},
      {Command::kGetRepetitionFrame01, large, hugeColour, true},
      {Command::kGetFrameTest, large, small, false},
      {Command::kGetFrameTest, small, small, true},
      {Command::kGetFrame03, small, hugeColour, false},
      {Command::kGetFrame03, large, small, true},
      {Command::kGetFrame04, small, hugeColour, false},
      {Command::kGetFrame04, small, small, true},
      {Command::kGetRaw01, large, small, false},
      {Command::kGetRaw01, small, hugeColour, true},
      {Command::kGetRaw03, small, hugeColour, false},
  };
  for (const Case& c : cases) {
    raysight::CaptureSizes sizes;
    // A failed expectation does not stop the loop, so the command number and both widths are
    // printed to tell which row it was.
    EXPECT_EQ(raysight::captureSizesFor(c.command, c.gray, c.rgb, sizes), c.fits)
        << static_cast<int>(c.command) << " " << c.gray.width << " " << c.rgb.width;
  }
  // One object is reused by the calls below, so each group of fields is checked straight after the
  // call that fills it.
  raysight::CaptureSizes sizes;
  ASSERT_TRUE(raysight::captureSizesFor(Command::kGetFrame01, large, small, sizes));
  // Depth takes 4 units per gray pixel and brightness 1; the fringe size is 0 because this command
  // uses none.
  EXPECT_EQ(sizes.depth, 400000000);
  EXPECT_EQ(sizes.brightness, 100000000);
  EXPECT_EQ(sizes.fringes, 0);
  // The odd colour size 81 x 61 halves to 40 x 30 when rounded down, giving 1200 * 3 = 3600 for
  // halfColour and a count of 1200. The gray sensor has that same size here.
  ASSERT_TRUE(
      raysight::captureSizesFor(Command::kGetFrame04, small, raysight::Resolution{81, 61}, sizes));
  EXPECT_EQ(sizes.colour, 81 * 61 * 3);
  EXPECT_EQ(sizes.halfColour, 40 * 30 * 3);
  EXPECT_EQ(sizes.rgbDepthCount, 40 * 30);
  ASSERT_TRUE(raysight::captureSizesFor(Command::kGetFrame03, small, small, sizes));
  EXPECT_EQ(sizes.map, 40 * 30 * 4);
  ASSERT_TRUE(raysight::captureSizesFor(Command::kGetRaw03, small, small, sizes));
  // Gray and colour parts share one size: 1200 * 36 = 43,200 plus 1200 * 3 = 3,600 makes 46,800.
  EXPECT_EQ(sizes.raw, 40 * 30 * 36 + 40 * 30 * 3);
}

}  // namespace
