#include "pavex/tools/ply_writer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace pavex::tools {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "vertex floats are copied in host order, which must be little-endian");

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

bool keeps(float x, float y, float z) { return x != 0.0f && y != 0.0f && z != 0.0f; }

// Appends the vertices of one point type to `body`; returns how many.
template <typename Coordinate>
std::size_t appendVertices(const cv::Mat& points, const cv::Mat& colours, ColourForm form,
                           std::vector<unsigned char>& body) {
  const std::size_t vertexBytes = form == ColourForm::kNone ? 12 : 15;
  // Worst case every point is kept; one allocation, trimmed at the end.
  body.resize(points.total() * vertexBytes);
  unsigned char* out = body.data();
  std::size_t count = 0;
  for (int i = 0; i < points.rows; ++i) {
    const Coordinate* row = points.ptr<Coordinate>(i);
    const unsigned char* colourRow = form == ColourForm::kNone ? nullptr : colours.ptr(i);
    for (int j = 0; j < points.cols; ++j) {
      const float xyz[3] = {static_cast<float>(row[3 * j]), static_cast<float>(row[3 * j + 1]),
                            static_cast<float>(row[3 * j + 2])};
      if (!keeps(xyz[0], xyz[1], xyz[2])) continue;
      std::memcpy(out, xyz, 12);
      if (form == ColourForm::kGray) {
        out[12] = out[13] = out[14] = colourRow[j];
      } else if (form == ColourForm::kBgr) {
        out[12] = colourRow[3 * j + 2];
        out[13] = colourRow[3 * j + 1];
        out[14] = colourRow[3 * j];
      }
      out += vertexBytes;
      ++count;
    }
  }
  body.resize(count * vertexBytes);
  return count;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

PlyWriteResult writeBinaryPly(const cv::Mat& points, const std::string& fileName,
                              const cv::Mat& colours) {
  if (points.data == nullptr || points.total() == 0) return {PlyWriteStatus::kNoPoints, 0};
  if (fileName.empty()) return {PlyWriteStatus::kNoFileName, 0};
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "wb"));
  if (!file) return {PlyWriteStatus::kCannotOpen, 0};

  const ColourForm form = colourFormOf(points, colours);
  std::vector<unsigned char> body;
  std::size_t count = 0;
  if (form != ColourForm::kUnusable && points.dims == 2) {
    if (points.type() == CV_32FC3) {
      count = appendVertices<float>(points, colours, form, body);
    } else if (points.type() == CV_64FC3) {
      count = appendVertices<double>(points, colours, form, body);
    }
  }

  std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                       std::to_string(count) +
                       "\nproperty float x\nproperty float y\nproperty float z\n";
  if (form != ColourForm::kNone) {
    header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  }
  header += "end_header\n";

  // The stream's own buffer would copy the body once more; write header and body directly.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
  if (ok && !body.empty()) ok = std::fwrite(body.data(), 1, body.size(), file.get()) == body.size();
  ok = std::fclose(file.release()) == 0 && ok;
  return {ok ? PlyWriteStatus::kWritten : PlyWriteStatus::kWriteFailed, count};
}

}  // namespace pavex::tools
