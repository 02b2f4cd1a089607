/*
 * Writes a point image, with optional colours, as a binary little-endian PLY file.
 * writeBinaryPly() checks its arguments, opens the file and picks the colour form and coordinate
 * type; writeVertices() then scans the points twice, first to count them for the header and then
 * to encode them. Both passes apply keeps() to the same values, so the header matches the body as
 * long as the matrices do not change in between. Points or colours of an unsupported form give a
 * file with a header and zero vertices.
 */
#include "pavex/tools/ply_writer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace pavex::tools {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "vertex floats are copied in host order, which must be little-endian");

// kNone and kUnusable differ in effect: without colours the vertices are written plain, with
// unusable colours no vertex is written.
enum class ColourForm { kNone, kGray, kBgr, kUnusable };

ColourForm colourFormOf(const cv::Mat& points, const cv::Mat& colours) {
  if (colours.empty()) return ColourForm::kNone;
  if (colours.depth() != CV_8U || colours.dims != 2 || colours.rows != points.rows ||
      colours.cols != points.cols) {
    return ColourForm::kUnusable;
  }
  if (colours.channels() == 1) return ColourForm::kGray;
  if (colours.channels() == 3) return ColourForm::kBgr;
  return ColourForm::kUnusable;
}

// One zero coordinate is enough to drop a point: (0, 5, 9) goes just as (0, 0, 0) does. A NaN
// compares unequal to zero and is kept.
bool keeps(float x, float y, float z) { return x != 0.0f && y != 0.0f && z != 0.0f; }

// Bytes gathered before each write: large enough that write calls are few, small enough
// to stay in cache.
constexpr std::size_t kChunkBytes = 1 << 20;

// The kept vertices of a point image of one coordinate type, scanned rows top to bottom,
// columns left to right.
template <typename Coordinate>
class VertexScan {
 public:
  // Only references are stored, so both matrices must outlive the scan.
  VertexScan(const cv::Mat& points, const cv::Mat& colours, ColourForm form)
      : points_(points), colours_(colours), form_(form) {}

  std::size_t count() const {
    std::size_t kept = 0;
    for (int i = 0; i < points_.rows; ++i) {
      const Coordinate* row = points_.ptr<Coordinate>(i);
      for (int j = 0; j < points_.cols; ++j) {
        // Narrowed to float before the test, as in writeAs(): a double of 1e-60 becomes zero and
        // is dropped there, so it must not be counted here.
        kept += keeps(static_cast<float>(row[3 * j]), static_cast<float>(row[3 * j + 1]),
                      static_cast<float>(row[3 * j + 2]));
      }
    }
    return kept;
  }

  // Encodes the vertices into chunks and hands each full chunk, and the last, to `flush`.
  template <typename Flush>
  bool write(Flush flush) const {
    switch (form_) {
      case ColourForm::kGray:
        return writeAs<ColourForm::kGray>(flush);
      case ColourForm::kBgr:
        return writeAs<ColourForm::kBgr>(flush);
      default:
        return writeAs<ColourForm::kNone>(flush);
    }
  }

 private:
  // One loop per colour form, so that the per-vertex work has no branch on it.
  template <ColourForm kForm, typename Flush>
  bool writeAs(Flush flush) const {
    constexpr std::size_t kVertexBytes = kForm == ColourForm::kNone ? 12 : 15;
    // Rounded down to whole vertices, so that out meets end exactly and no vertex is split. With
    // 15 bytes each, 1048576 becomes 1048575; with 12 it becomes 1048572.
    std::vector<unsigned char> chunk(kChunkBytes - kChunkBytes % kVertexBytes);
    unsigned char* const begin = chunk.data();
    unsigned char* const end = begin + chunk.size();
    unsigned char* out = begin;
    for (int i = 0; i < points_.rows; ++i) {
      const Coordinate* row = points_.ptr<Coordinate>(i);
      const unsigned char* colourRow = kForm == ColourForm::kNone ? nullptr : colours_.ptr(i);
      for (int j = 0; j < points_.cols; ++j) {
        const float xyz[3] = {static_cast<float>(row[3 * j]), static_cast<float>(row[3 * j + 1]),
                              static_cast<float>(row[3 * j + 2])};
        if (!keeps(xyz[0], xyz[1], xyz[2])) continue;
        std::memcpy(out, xyz, 12);
        if constexpr (kForm == ColourForm::kGray) {
          // Gray is repeated as red, green and blue, so both colour forms share one header layout.
          out[12] = out[13] = out[14] = colourRow[j];
        } else if constexpr (kForm == ColourForm::kBgr) {
          // The image holds blue first while the header declares red first: a pixel stored as 10,
          // 20, 30 is written as 30, 20, 10.
          out[12] = colourRow[3 * j + 2];
          out[13] = colourRow[3 * j + 1];
          out[14] = colourRow[3 * j];
        }
        out += kVertexBytes;
        if (out == end) {
          if (!flush(begin, chunk.size())) return false;
          out = begin;
        }
      }
    }
    // Flushes the partly filled last chunk. Nothing is left when no vertex was kept or the last
    // one just filled a chunk.
    return out == begin || flush(begin, static_cast<std::size_t>(out - begin));
  }

  const cv::Mat& points_;
  const cv::Mat& colours_;
  ColourForm form_;
};

struct FileCloser {
  // Closes the file if an exception leaves writeBinaryPly(); on the normal path that function
  // closes it itself to see the result.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string plyHeader(std::size_t count, ColourForm form) {
  // The order and types of the properties must match the bytes that writeAs() lays out, since a
  // reader has nothing else to go by.
  std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                       std::to_string(count) +
                       "\nproperty float x\nproperty float y\nproperty float z\n";
  if (form != ColourForm::kNone) {
    header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  }
  return header + "end_header\n";
}

// Counts, then writes header and body; the count is needed first, for the header.
template <typename Coordinate>
bool writeVertices(std::FILE* file, const cv::Mat& points, const cv::Mat& colours, ColourForm form,
                   std::size_t& count) {
  const VertexScan<Coordinate> scan(points, colours, form);
  // Set before anything is written, so the caller gets the intended count even when a write fails.
  count = scan.count();
  const std::string header = plyHeader(count, form);
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return false;
  return scan.write([file](const unsigned char* data, std::size_t length) {
    return std::fwrite(data, 1, length, file) == length;
  });
}

}  // namespace

PlyWriteResult writeBinaryPly(const cv::Mat& points, const std::string& fileName,
                              const cv::Mat& colours) {
  // These checks come before fopen, whose "wb" mode would empty an existing file.
  if (points.data == nullptr || points.total() == 0) return {PlyWriteStatus::kNoPoints, 0};
  if (fileName.empty()) return {PlyWriteStatus::kNoFileName, 0};
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "wb"));
  if (!file) return {PlyWriteStatus::kCannotOpen, 0};

  // Our chunks are the buffer; the stream's own would only copy them once more.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  const ColourForm form = colourFormOf(points, colours);
  std::size_t count = 0;
  bool ok;
  if (form != ColourForm::kUnusable && points.dims == 2 && points.type() == CV_32FC3) {
    ok = writeVertices<float>(file.get(), points, colours, form, count);
  } else if (form != ColourForm::kUnusable && points.dims == 2 && points.type() == CV_64FC3) {
    ok = writeVertices<double>(file.get(), points, colours, form, count);
  } else {
    const std::string header = plyHeader(0, form);
    ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
  }
  // release() keeps the deleter from closing a second time. fclose stands first in the expression
  // so that it runs even after a failed write, and its own failure counts as a write failure.
  ok = std::fclose(file.release()) == 0 && ok;
  return {ok ? PlyWriteStatus::kWritten : PlyWriteStatus::kWriteFailed, count};
}

}  // namespace pavex::tools
