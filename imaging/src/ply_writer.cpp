#include "pavex/imaging/ply_writer.h"

#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pavex::imaging {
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

// Counts the kept points of a row of float points, four at a time, into kept; returns the
// first column left to the plain loop. The 12 floats of four points give 12 "not zero" bits
// (NaN included, as in keeps()); a point is kept when its three bits are all set.
inline int countFloatRow(const float* row, int cols, std::size_t& kept) {
  int j = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  for (; j + 4 <= cols; j += 4) {
    const float* p = row + 3 * static_cast<std::size_t>(j);
    const unsigned bits =
        static_cast<unsigned>(_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(p), zero))) |
        static_cast<unsigned>(_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(p + 4), zero))) << 4 |
        static_cast<unsigned>(_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(p + 8), zero))) << 8;
    kept += static_cast<std::size_t>(__builtin_popcount(bits & (bits >> 1) & (bits >> 2) & 01111u));
  }
#else
  (void)row, (void)cols, (void)kept;
#endif
  return j;
}

inline int countFloatRow(const double*, int, std::size_t&) { return 0; }

// Bytes gathered before each write: large enough that write calls are few, small enough
// to stay in cache.
constexpr std::size_t kChunkBytes = 1 << 20;

// Below this many points a second thread costs more than it saves.
constexpr std::size_t kPointsForTwoThreads = 1 << 18;

// The kept vertices of a point image of one coordinate type, scanned rows top to bottom,
// columns left to right.
template <typename Coordinate>
class VertexScan {
 public:
  VertexScan(const cv::Mat& points, const cv::Mat& colours, ColourForm form, const cv::Mat& depth)
      : points_(points), colours_(colours), form_(form), depth_(depth) {}

  // Where the count must come before the header, it holds up every write: a second thread
  // counts the lower half of the rows.
  std::size_t count() const {
    const int split = points_.rows / 2;
    std::size_t lowerKept = 0;
    std::thread lower;
    if (static_cast<std::size_t>(points_.rows) * points_.cols >= kPointsForTwoThreads) {
      try {
        lower = std::thread([&] { lowerKept = countRows(split, points_.rows); });
      } catch (const std::system_error&) {
        // No thread: this one counts everything.
      }
    }
    if (!lower.joinable()) return countRows(0, points_.rows);
    const std::size_t upperKept = countRows(0, split);
    lower.join();
    return upperKept + lowerKept;
  }

  std::size_t countRows(int first, int last) const {
    std::size_t kept = 0;
    for (int i = first; i < last; ++i) {
      if (!depth_.empty()) {
        const float* depthRow = depth_.ptr<float>(i);
        for (int j = 0; j < points_.cols; ++j) kept += hasDepth(depthRow[j]);
        continue;
      }
      const Coordinate* row = points_.ptr<Coordinate>(i);
      int j = countFloatRow(row, points_.cols, kept);
      for (; j < points_.cols; ++j) {
        kept += keeps(static_cast<float>(row[3 * j]), static_cast<float>(row[3 * j + 1]),
                      static_cast<float>(row[3 * j + 2]));
      }
    }
    return kept;
  }

  // Encodes the vertices into chunks and hands each full chunk, and the last, to `flush`.
  template <typename Flush>
  bool write(Flush& flush) const {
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
  // Every point is encoded at the write position, which then moves on only past a kept one:
  // no branch on the point itself. A chunk is handed over once it holds kChunkBytes or more;
  // it has room for one row beyond that.
  template <ColourForm kForm, typename Flush>
  bool writeAs(Flush& flush) const {
    constexpr std::size_t kVertexBytes = kForm == ColourForm::kNone ? 12 : 15;
    const std::size_t capacity =
        kChunkBytes + static_cast<std::size_t>(points_.cols) * kVertexBytes;
    unsigned char* out = flush.start(capacity);
    if (out == nullptr) return false;
    unsigned char* begin = out;
    for (int i = 0; i < points_.rows; ++i) {
      const Coordinate* row = points_.ptr<Coordinate>(i);
      const unsigned char* colourRow = kForm == ColourForm::kNone ? nullptr : colours_.ptr(i);
      const float* depthRow = depth_.empty() ? nullptr : depth_.ptr<float>(i);
      for (int j = 0; j < points_.cols; ++j) {
        const float xyz[3] = {static_cast<float>(row[3 * j]), static_cast<float>(row[3 * j + 1]),
                              static_cast<float>(row[3 * j + 2])};
        std::memcpy(out, xyz, 12);
        if constexpr (kForm == ColourForm::kGray) {
          out[12] = out[13] = out[14] = colourRow[j];
        } else if constexpr (kForm == ColourForm::kBgr) {
          out[12] = colourRow[3 * j + 2];
          out[13] = colourRow[3 * j + 1];
          out[14] = colourRow[3 * j];
        }
        const bool kept = depthRow ? hasDepth(depthRow[j]) : keeps(xyz[0], xyz[1], xyz[2]);
        out += kept ? kVertexBytes : 0;
      }
      if (static_cast<std::size_t>(out - begin) >= kChunkBytes) {
        out = begin = flush.hand(begin, static_cast<std::size_t>(out - begin));
        if (out == nullptr) return false;
      }
    }
    return flush.finish(begin, static_cast<std::size_t>(out - begin));
  }

  const cv::Mat& points_;
  const cv::Mat& colours_;
  ColourForm form_;
  const cv::Mat& depth_;  // empty: the coordinates decide
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr char kHeaderStart[] = "ply\nformat binary_little_endian 1.0\nelement vertex ";

std::string paddedCount(std::size_t count) {
  std::string digits = std::to_string(count);
  return std::string(static_cast<std::size_t>(kPlyCountDigits) - digits.size(), '0') + digits;
}

std::string plyHeader(const std::string& count, ColourForm form) {
  std::string header =
      kHeaderStart + count + "\nproperty float x\nproperty float y\nproperty float z\n";
  if (form != ColourForm::kNone) {
    header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  }
  return header + "end_header\n";
}

// Writes the chunks the encoder hands over on a thread of its own, so that encoding the next
// chunk overlaps writing the last. Two chunks: the encoder fills one while the other is
// written. Without a thread, each chunk is written when handed over.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::FILE* file) : file_(file) {}
  // Bytes handed over so far.
  std::size_t handed() const { return handed_; }
  ~ChunkWriter() { stopThread(); }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // The first chunk to fill, of `capacity` bytes; nullptr when out of memory.
  unsigned char* start(std::size_t capacity) {
    try {
      chunks_[0].resize(capacity);
      chunks_[1].resize(capacity);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      // No thread: hand() writes each chunk itself.
    }
    return chunks_[0].data();
  }

  // Hands over a filled chunk and returns the one to fill next, or nullptr once a write failed.
  unsigned char* hand(unsigned char* chunk, std::size_t length) {
    handed_ += length;
    if (!thread_.joinable()) return writeNow(chunk, length) ? chunk : nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == nullptr; });
    if (failed_) return nullptr;
    pending_ = chunk;
    pendingLength_ = length;
    wake_.notify_one();
    return chunk == chunks_[0].data() ? chunks_[1].data() : chunks_[0].data();
  }

  // Writes the last chunk and waits for every write; true when all bytes reached the file.
  bool finish(unsigned char* chunk, std::size_t length) {
    bool ok = length == 0 || hand(chunk, length) != nullptr;
    stopThread();
    return ok && !failed_;
  }

 private:
  bool writeNow(const unsigned char* data, std::size_t length) {
    return std::fwrite(data, 1, length, file_) == length;
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ != nullptr || stopping_; });
      if (pending_ == nullptr) return;  // stopping, nothing left
      const unsigned char* data = pending_;
      const std::size_t length = pendingLength_;
      lock.unlock();
      const bool ok = writeNow(data, length);
      lock.lock();
      failed_ = failed_ || !ok;
      pending_ = nullptr;
      done_.notify_one();
    }
  }

  void stopThread() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  std::FILE* file_;
  std::vector<unsigned char> chunks_[2];
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const unsigned char* pending_ = nullptr;
  std::size_t pendingLength_ = 0;
  bool stopping_ = false, failed_ = false;
  std::size_t handed_ = 0;
};

bool writeText(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// A regular file can take the count after the vertices, in a field of fixed width; a point
// image too large for that field (more than 10^10 points) never occurs, but is counted first.
bool countCanFollow(std::FILE* file, const cv::Mat& points, PlyVertexCount countForm) {
  if (countForm != PlyVertexCount::kPaddedInFiles) return false;
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return std::to_string(points.total()).size() <= static_cast<std::size_t>(kPlyCountDigits);
}

// Writes header and body. The header comes first, so either the count is filled in once the
// vertices are written, or they are counted before.
template <typename Coordinate>
bool writeVertices(std::FILE* file, const cv::Mat& points, const cv::Mat& colours, ColourForm form,
                   const cv::Mat& depth, PlyVertexCount countForm, std::size_t& count) {
  const VertexScan<Coordinate> scan(points, colours, form, depth);
  if (!countCanFollow(file, points, countForm)) {
    count = scan.count();
    if (!writeText(file, plyHeader(std::to_string(count), form))) return false;
    ChunkWriter writer(file);
    return scan.write(writer);
  }
  const long headerStart = std::ftell(file);
  if (headerStart < 0 || !writeText(file, plyHeader(paddedCount(0), form))) return false;
  ChunkWriter writer(file);
  if (!scan.write(writer)) return false;
  count = writer.handed() / (form == ColourForm::kNone ? 12 : 15);
  const long countAt = headerStart + static_cast<long>(sizeof kHeaderStart - 1);
  return std::fseek(file, countAt, SEEK_SET) == 0 && writeText(file, paddedCount(count));
}

}  // namespace

std::size_t countPointsWithDepth(const cv::Mat& depth) {
  std::size_t count = 0;
  if (depth.type() != CV_32FC1) return count;
  for (int i = 0; i < depth.rows; ++i) {
    const float* row = depth.ptr<float>(i);
    for (int j = 0; j < depth.cols; ++j) count += hasDepth(row[j]);
  }
  return count;
}

PlyWriteResult writeBinaryPly(const cv::Mat& points, const std::string& fileName,
                              const cv::Mat& colours, PlyVertexCount countForm) {
  return writeBinaryPly(points, fileName, colours, cv::Mat(), countForm);
}

PlyWriteResult writeBinaryPly(const cv::Mat& points, const std::string& fileName,
                              const cv::Mat& colours, const cv::Mat& depth,
                              PlyVertexCount countForm) {
  if (points.data == nullptr || points.total() == 0) return {PlyWriteStatus::kNoPoints, 0};
  if (fileName.empty()) return {PlyWriteStatus::kNoFileName, 0};
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "wb"));
  if (!file) return {PlyWriteStatus::kCannotOpen, 0};

  // Our chunks are the buffer; the stream's own would only copy them once more.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  const ColourForm form = colourFormOf(points, colours);
  const bool depthUsable =
      depth.empty() || (depth.type() == CV_32FC1 && depth.dims == 2 && depth.rows == points.rows &&
                        depth.cols == points.cols);
  std::size_t count = 0;
  bool ok;
  // No vertices: the header alone, with the count in the form the vertices would have had.
  const std::string noCount =
      countCanFollow(file.get(), points, countForm) ? paddedCount(0) : std::string("0");
  if (!depthUsable) {
    ok = writeText(file.get(), plyHeader(noCount, form));
  } else if (form != ColourForm::kUnusable && points.dims == 2 && points.type() == CV_32FC3) {
    ok = writeVertices<float>(file.get(), points, colours, form, depth, countForm, count);
  } else if (form != ColourForm::kUnusable && points.dims == 2 && points.type() == CV_64FC3) {
    ok = writeVertices<double>(file.get(), points, colours, form, depth, countForm, count);
  } else {
    ok = writeText(file.get(), plyHeader(noCount, form));
  }
  ok = std::fclose(file.release()) == 0 && ok;
  return {ok ? PlyWriteStatus::kWritten : PlyWriteStatus::kWriteFailed, count};
}

}  // namespace pavex::imaging
