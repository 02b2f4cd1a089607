// The PLY writer against a plain encoding of its rule, byte for byte, on point images of every
// kind: kept and dropped points (zeros, NaN), colour forms, sizes of one and many chunks; the
// count filled in after the vertices in a file, counted first for a pipe or on request.
#include "pavex/imaging/ply_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "pavex/test_support/temporary_folder.h"

namespace {

using pavex::imaging::PlyVertexCount;
using pavex::imaging::PlyWriteStatus;
using pavex::imaging::writeBinaryPly;

class PlyWriter : public ::testing::Test {
 protected:
  std::string read(const std::string& name) const {
    std::string bytes(std::filesystem::file_size(name), '\0');
    std::ifstream file(name, std::ios::binary);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file ? bytes : std::string();
  }

  pavex::test_support::TemporaryFolder folder_;
};

// A point image where about a third of the points lose one, two or all coordinates to 0,
// some hold NaN (kept) or -0 (dropped), of float32 or float64.
cv::Mat randomPoints(int rows, int cols, int type, std::mt19937& random) {
  std::uniform_real_distribution<float> value(-2000.0f, 2000.0f);
  std::uniform_int_distribution<int> pick(0, 29);
  cv::Mat points(rows, cols, CV_32FC3);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      cv::Vec3f& p = points.at<cv::Vec3f>(i, j);
      for (int c = 0; c < 3; ++c) {
        const int p3 = pick(random);
        p[c] = p3 < 3    ? 0.0f
               : p3 == 3 ? -0.0f
               : p3 == 4 ? std::numeric_limits<float>::quiet_NaN()
                         : value(random);
      }
    }
  }
  cv::Mat converted;
  points.convertTo(converted, type);
  return converted;
}

// The rule written plainly: header with the count (padded with zeros to ten digits, or as it
// is), then x, y, z as float32 and, with colours, red, green, blue, for each point with no
// zero coordinate.
std::string expectedPly(const cv::Mat& points, const cv::Mat& colours, bool paddedCount) {
  std::string body;
  std::size_t count = 0;
  for (int i = 0; i < points.rows; ++i) {
    for (int j = 0; j < points.cols; ++j) {
      float xyz[3];
      for (int c = 0; c < 3; ++c) {
        xyz[c] = points.depth() == CV_64F ? static_cast<float>(points.at<cv::Vec3d>(i, j)[c])
                                          : points.at<cv::Vec3f>(i, j)[c];
      }
      if (xyz[0] == 0 || xyz[1] == 0 || xyz[2] == 0) continue;
      ++count;
      body.append(reinterpret_cast<const char*>(xyz), 12);
      if (colours.channels() == 1 && !colours.empty()) {
        body.append(3, static_cast<char>(colours.at<unsigned char>(i, j)));
      } else if (!colours.empty()) {
        const cv::Vec3b bgr = colours.at<cv::Vec3b>(i, j);
        body += {static_cast<char>(bgr[2]), static_cast<char>(bgr[1]), static_cast<char>(bgr[0])};
      }
    }
  }
  std::string countText = std::to_string(count);
  if (paddedCount) countText.insert(0, 10 - countText.size(), '0');
  std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " + countText +
                       "\nproperty float x\nproperty float y\nproperty float z\n";
  if (!colours.empty()) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  return header + "end_header\n" + body;
}

TEST_F(PlyWriter, WritesTheKeptPointsOfEveryImageExactly) {
  std::mt19937 random(3);
  struct Case {
    int rows, cols, type, colourChannels;  // 0: no colours
  };
  // 1 x 1 up to 700 x 500 (several chunks of 1 MiB), widths that leave remainders of four.
  const Case cases[] = {{1, 1, CV_32FC3, 0},    {3, 7, CV_32FC3, 1},     {5, 5, CV_64FC3, 3},
                        {64, 33, CV_32FC3, 3},  {700, 500, CV_32FC3, 1}, {300, 401, CV_32FC3, 0},
                        {200, 301, CV_64FC3, 3}};
  const std::string name = (folder_ / "cloud.ply").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols << " colours "
                                      << c.colourChannels << " type " << c.type);
    const cv::Mat points = randomPoints(c.rows, c.cols, c.type, random);
    cv::Mat colours;
    if (c.colourChannels > 0) {
      colours.create(c.rows, c.cols, CV_8UC(c.colourChannels));
      cv::randu(colours, 0, 256);
    }
    for (const PlyVertexCount form : {PlyVertexCount::kPaddedInFiles, PlyVertexCount::kPlain}) {
      const bool padded = form == PlyVertexCount::kPaddedInFiles;
      SCOPED_TRACE(padded ? "padded count" : "plain count");
      const std::string expected = expectedPly(points, colours, padded);
      const auto result = writeBinaryPly(points, name, colours, form);
      EXPECT_EQ(result.status, PlyWriteStatus::kWritten);
      const std::string written = read(name);
      ASSERT_EQ(written.size(), expected.size());
      EXPECT_TRUE(written == expected);
    }
  }
}

// A pipe cannot take the count afterwards: it is counted first and written as it is.
TEST_F(PlyWriter, APipeGetsThePlainCount) {
  std::mt19937 random(11);
  const cv::Mat points = randomPoints(300, 401, CV_32FC3, random);  // several chunks
  cv::Mat colours(300, 401, CV_8UC3);
  cv::randu(colours, 0, 256);
  const std::string pipe = (folder_ / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = open(pipe.c_str(), O_RDONLY);
    char buffer[65536];
    ssize_t got;
    while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
    if (fd >= 0) close(fd);
  });
  const auto result = writeBinaryPly(points, pipe, colours);
  reader.join();
  EXPECT_EQ(result.status, PlyWriteStatus::kWritten);
  EXPECT_TRUE(received == expectedPly(points, colours, false));
}

TEST_F(PlyWriter, RowsOfAnImageRegionAreReadWithTheirStride) {
  std::mt19937 random(5);
  const cv::Mat whole = randomPoints(40, 50, CV_32FC3, random);
  const cv::Mat region = whole(cv::Rect(3, 2, 37, 30));  // not contiguous
  cv::Mat colours(40, 50, CV_8UC3);
  cv::randu(colours, 0, 256);
  const cv::Mat colourRegion = colours(cv::Rect(3, 2, 37, 30));
  const std::string name = (folder_ / "region.ply").string();
  EXPECT_EQ(writeBinaryPly(region, name, colourRegion).status, PlyWriteStatus::kWritten);
  EXPECT_TRUE(read(name) == expectedPly(region.clone(), colourRegion.clone(), true));
}

TEST_F(PlyWriter, AFullDeviceGivesWriteFailed) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::mt19937 random(7);
  // Several chunks, so that the failure comes while later chunks are still being encoded.
  const cv::Mat points = randomPoints(600, 800, CV_32FC3, random);
  EXPECT_EQ(writeBinaryPly(points, "/dev/full", cv::Mat()).status, PlyWriteStatus::kWriteFailed);
}

}  // namespace
