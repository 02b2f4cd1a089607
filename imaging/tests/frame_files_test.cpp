// Frame files: every point with a valid depth reaches the PLY and PCD files (those on the
// camera's centre row and column too), the colour map shows no-depth black beside a scale bar,
// and the folder appears only when a file is written into it.
#include "pavex/imaging/frame_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>

#include "pavex/test_support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using pavex::imaging::FrameFormats;
using pavex::imaging::writeFrameFiles;

// A pinhole view of a slanted plane, centred on the middle pixel: the centre column has x = 0
// and the centre row y = 0. A block has no depth, one pixel is NaN, one has no depth
// although its point is not zero.
pavex::imaging::FrameImages slantedPlane(int cols, int rows, int imageChannels) {
  pavex::imaging::FrameImages frame;
  frame.depth.create(rows, cols, CV_32FC1);
  cv::Mat points(rows, cols, CV_32FC3);
  // The integer division puts the optical axis exactly on a pixel: (80, 50) for a 160 x 100 frame.
  // There x and y are exactly 0, although the depth is valid.
  const float focal = 100, cx = static_cast<float>(cols / 2), cy = static_cast<float>(rows / 2);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      // Depth grows to the right and downwards, so the nearest pixel is the top left one and the
      // farthest the bottom right one. The colour map test relies on that.
      const float z = 500.0f + 2.0f * static_cast<float>(j) + static_cast<float>(i);
      frame.depth.at<float>(i, j) = z;
      points.at<cv::Vec3f>(i, j) = {(static_cast<float>(j) - cx) * z / focal,
                                    (static_cast<float>(i) - cy) * z / focal, z};
    }
  }
  // 10 columns by 8 rows, so 80 pixels lose both depth and point.
  frame.depth(cv::Rect(5, 5, 10, 8)).setTo(0);
  points(cv::Rect(5, 5, 10, 8)).setTo(cv::Scalar::all(0));
  frame.points = points;
  // This pixel and the next keep their points, so a writer that judged by the point instead of the
  // depth would write two too many. Frames need at least 32 columns and 22 rows for these
  // positions to exist.
  frame.depth.at<float>(20, 30) = std::numeric_limits<float>::quiet_NaN();
  frame.depth.at<float>(21, 31) = 0;
  frame.image.create(rows, cols, CV_8UC(imageChannels));
  cv::randu(frame.image, 0, 256);
  return frame;
}

// Zero, NaN and infinity all mean that nothing was measured.
bool hasDepth(float depth) { return depth != 0 && std::isfinite(depth); }

// The valid points, row by row, as x, y, z (and r, g, b bytes when coloured).
std::string expectedBody(const pavex::imaging::FrameImages& frame, bool colours, bool packedRgb) {
  // A record is 12 bytes for the three floats, 15 with separate colour bytes and 16 with packed
  // ones. Without colours packedRgb has no effect.
  std::string body;
  for (int i = 0; i < frame.depth.rows; ++i) {
    for (int j = 0; j < frame.depth.cols; ++j) {
      if (!hasDepth(frame.depth.at<float>(i, j))) continue;
      body.append(reinterpret_cast<const char*>(&frame.points.at<cv::Vec3f>(i, j)), 12);
      if (!colours) continue;
      unsigned char r, g, b;
      if (frame.image.channels() == 1) {
        // A gray image gives the same value to all three colours.
        r = g = b = frame.image.at<unsigned char>(i, j);
      } else {
        const cv::Vec3b bgr = frame.image.at<cv::Vec3b>(i, j);
        b = bgr[0], g = bgr[1], r = bgr[2];
      }
      if (packedRgb) {
        const unsigned char packed[4] = {b, g, r, 0};  // little-endian 0x00RRGGBB
        body.append(reinterpret_cast<const char*>(packed), 4);
      } else {
        body += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
      }
    }
  }
  return body;
}

// Splits a file at the end of its header line `last`.
std::pair<std::string, std::string> headerAndBody(const std::string& bytes,
                                                  const std::string& last) {
  // The first match is the one that counts, since the binary body may contain any bytes. If the
  // line is absent both strings come back empty, and the caller's comparisons fail.
  const auto end = bytes.find(last);
  if (end == std::string::npos) return {};
  return {bytes.substr(0, end + last.size()), bytes.substr(end + last.size())};
}

class FrameFiles : public ::testing::Test {
 protected:
  pavex::test_support::TemporaryFolder folder_;
};

TEST_F(FrameFiles, EveryPointWithDepthIsKeptCentreRowAndColumnIncluded) {
  // Both passes write the same names into the same folder, so the second also shows that existing
  // files are replaced.
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    const pavex::imaging::FrameImages frame = slantedPlane(160, 100, channels);
    // 16000 pixels less the block of 80 and the two single ones: 15918.
    const int valid = 160 * 100 - 80 - 2;
    ASSERT_EQ(frame.points.at<cv::Vec3f>(50, 80), cv::Vec3f(0, 0, 500 + 160 + 50))
        << "the centre pixel lies on the axis";
    FrameFormats formats;
    // TIFF, PNG and PLY are already on by default.
    formats.pcd = true;
    const auto written = writeFrameFiles(frame, folder_ / "out", "f", formats);
    ASSERT_EQ(written.size(), 5u);

    const auto [plyHeader, plyBody] =
        headerAndBody(folder_.read("out/f_points.ply"), "end_header\n");
    char countLine[40];
    // The count is padded to ten digits, 0000015918 here, so the header's length does not depend
    // on it.
    std::snprintf(countLine, sizeof countLine, "element vertex %010d\n", valid);
    EXPECT_NE(plyHeader.find(countLine), std::string::npos) << plyHeader;
    // EXPECT_TRUE on the comparison keeps a failure from printing the binary bodies, here 15918 *
    // 15 = 238770 bytes each.
    EXPECT_TRUE(plyBody == expectedBody(frame, true, false));

    const auto [pcdHeader, pcdBody] =
        headerAndBody(folder_.read("out/f_points.pcd"), "DATA binary\n");
    EXPECT_EQ(pcdHeader,
              "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z rgb\n"
              "SIZE 4 4 4 4\nTYPE F F F U\nCOUNT 1 1 1 1\nWIDTH " +
                  std::to_string(valid) + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " +
                  std::to_string(valid) + "\nDATA binary\n");
    EXPECT_TRUE(pcdBody == expectedBody(frame, true, true));

    // IMREAD_UNCHANGED is needed, because the default flag converts the image to 8-bit colour.
    const cv::Mat depth = cv::imread((folder_ / "out/f_depth.tiff").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(depth.type(), CV_32FC1);
    // The bytes are compared because the depth holds a NaN, which is unequal even to itself.
    EXPECT_EQ(0, std::memcmp(depth.data, frame.depth.data, frame.depth.total() * 4))
        << "the TIFF holds the depth bit for bit";
    const cv::Mat image = cv::imread((folder_ / "out/f_image.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.type(), frame.image.type());
    EXPECT_EQ(cv::norm(image, frame.image, cv::NORM_INF), 0);
  }
}

TEST_F(FrameFiles, PointsWithoutColourWhenTheImageIsOfAnotherSize) {
  pavex::imaging::FrameImages frame = slantedPlane(40, 30, 3);
  // 20 x 15 pixels against a depth of 40 x 30: no pixel of the image belongs to a given point, so
  // both files have to leave the colours out.
  frame.image = cv::Mat(15, 20, CV_8UC3, cv::Scalar::all(9));
  FrameFormats formats;
  formats.tiff = formats.png = false;
  formats.pcd = true;
  writeFrameFiles(frame, folder_.path(), "g", formats);
  const auto [pcdHeader, pcdBody] = headerAndBody(folder_.read("g_points.pcd"), "DATA binary\n");
  // The line break right after z is part of the check; with colours the line would go on with rgb.
  EXPECT_NE(pcdHeader.find("FIELDS x y z\n"), std::string::npos);
  EXPECT_TRUE(pcdBody == expectedBody(frame, false, false));
  const auto [plyHeader, plyBody] = headerAndBody(folder_.read("g_points.ply"), "end_header\n");
  EXPECT_EQ(plyHeader.find("red"), std::string::npos);
  EXPECT_TRUE(plyBody == expectedBody(frame, false, false));
}

TEST_F(FrameFiles, TheColourMapIsBlackWithoutDepthAndHasAScaleBar) {
  const pavex::imaging::FrameImages frame = slantedPlane(160, 100, 1);
  const cv::Mat mapped = pavex::imaging::colourMappedDepth(frame.depth);
  ASSERT_EQ(mapped.type(), CV_8UC3);
  ASSERT_EQ(mapped.rows, 100);
  ASSERT_EQ(mapped.cols, 160 + pavex::imaging::scaleBarColumns());
  double low = 0, high = 0;
  // The mask leaves out the zeros, which would otherwise become the minimum, and the NaN, for
  // which the comparison is false. What remains is 500 to 500 + 318 + 99 = 917.
  cv::minMaxLoc(frame.depth, &low, &high, nullptr, nullptr, frame.depth > 0);
  for (int i = 0; i < 100; ++i) {
    for (int j = 0; j < 160; ++j) {
      const float depth = frame.depth.at<float>(i, j);
      const bool black = mapped.at<cv::Vec3b>(i, j) == cv::Vec3b(0, 0, 0);
      // This works in both directions: valid depths, the nearest one included, must not come out
      // black either.
      ASSERT_EQ(black, !hasDepth(depth)) << i << ", " << j;
      if (hasDepth(depth)) {
        ASSERT_EQ(
            mapped.at<cv::Vec3b>(i, j),
            pavex::imaging::depthColour(depth, static_cast<float>(low), static_cast<float>(high)))
            << "the viewer colours points alike, " << i << ", " << j;
      }
    }
  }
  // The nearest pixel has the colour of the bar's bottom, the farthest that of its top.
  const cv::Vec3b nearest = mapped.at<cv::Vec3b>(0, 0), farthest = mapped.at<cv::Vec3b>(99, 159);
  EXPECT_NE(nearest, farthest);
  const cv::Mat bar = mapped(cv::Rect(160, 0, mapped.cols - 160, 100));
  // Searches the middle row from the left for the first column that is not black; it stays -1 when
  // there is none.
  int column = -1;
  for (int j = 0; j < bar.cols && column < 0; ++j) {
    if (bar.at<cv::Vec3b>(50, j) != cv::Vec3b(0, 0, 0)) column = j;
  }
  ASSERT_GE(column, 0) << "no scale bar";
  int top = 0, bottom = 99;
  while (top < 100 && bar.at<cv::Vec3b>(top, column) == cv::Vec3b(0, 0, 0)) ++top;
  while (bottom > 0 && bar.at<cv::Vec3b>(bottom, column) == cv::Vec3b(0, 0, 0)) --bottom;
  // The two ends found from the edges inwards are the bar's own end colours, so they must equal
  // those of the farthest and nearest pixels.
  EXPECT_EQ(bar.at<cv::Vec3b>(top, column), farthest);
  EXPECT_EQ(bar.at<cv::Vec3b>(bottom, column), nearest);
  EXPECT_GT(bottom - top, 50);
  // Labels beside the bar.
  EXPECT_GT(cv::countNonZero(bar(cv::Rect(column + 17, 0, bar.cols - column - 17, 100)).reshape(1)),
            20);
}

TEST_F(FrameFiles, TheFolderAppearsOnlyForAFileAndFailuresNameTheirPath) {
  const pavex::imaging::FrameImages frame = slantedPlane(40, 30, 1);
  FrameFormats nothing;
  nothing.tiff = nothing.png = nothing.ply = nothing.pcd = false;
  EXPECT_TRUE(writeFrameFiles(frame, folder_ / "empty", "f", nothing).empty());
  // With no format chosen, the call has to return before it creates the folder.
  EXPECT_FALSE(fs::exists(folder_ / "empty"));

  // A plain file stands where a parent folder is needed, so the folder below it cannot be created.
  folder_.write("plain", "a file");
  try {
    writeFrameFiles(frame, folder_ / "plain" / "sub", "f", FrameFormats{});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find((folder_ / "plain" / "sub").string()),
              std::string::npos)
        << error.what();
  }

  // The image cannot take its name: the depth written before stays, nothing half-written.
  fs::create_directories(folder_ / "out" / "f_image.png");
  try {
    writeFrameFiles(frame, folder_ / "out", "f", FrameFormats{});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find((folder_ / "out" / "f_image.png").string()),
              std::string::npos)
        << error.what();
  }
  // A directory iterator gives its entries in no particular order, so the names are sorted before
  // the comparison.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_ / "out"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // f_image.png is the blocking folder itself. The exact list also shows that no temporary file
  // remains and that nothing was written after the failure.
  EXPECT_EQ(names, (std::vector<std::string>{"f_depth.tiff", "f_image.png"}));
}

}  // namespace
