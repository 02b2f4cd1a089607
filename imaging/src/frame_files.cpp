/*
 * Saves a frame's depth, image and points under a common stem, in the formats asked for.
 * writeFrameFiles picks the outputs and hands a writer for each to writeWhole, which turns a
 * writer's false into an exception. The depth also gets a false-colour picture with a scale bar,
 * where picture and bar share one depth range and one colour map. Points are coloured from the
 * frame's image when it fits them pixel for pixel.
 */
#include "pavex/imaging/frame_files.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <system_error>

#include "pavex/imaging/ply_writer.h"

namespace pavex::imaging {
namespace fs = std::filesystem;

namespace {

constexpr int kBarWidth = 16;
constexpr int kBarMargin = 6;
constexpr int kLabelWidth = 64;
constexpr double kLabelScale = 0.35;
const cv::Scalar kLabelColour(255, 255, 255);

// The range of the valid depths; {0, 0} when there is none.
std::pair<float, float> depthRange(const cv::Mat& depth) {
  float low = 0, high = 0;
  bool any = false;
  for (int i = 0; i < depth.rows; ++i) {
    const float* row = depth.ptr<float>(i);
    for (int j = 0; j < depth.cols; ++j) {
      if (!hasDepth(row[j])) continue;
      // The first valid depth seeds both ends; starting from the initial 0 would pin the minimum
      // there.
      low = any ? std::min(low, row[j]) : row[j];
      high = any ? std::max(high, row[j]) : row[j];
      any = true;
    }
  }
  return {low, high};
}

// Near is red, far is blue, as the colour map's 255 to 0.
unsigned char levelOf(float depth, float low, float high) {
  // A single depth value, or none at all, gives an empty range; returning here avoids dividing by
  // zero.
  if (high <= low) return 255;
  // With low 400 and high 800, a depth of 500 gives 255 * 300 / 400 = 191.25, rounded to 191.
  const double scaled = 255.0 * (high - depth) / (high - low);
  return cv::saturate_cast<unsigned char>(scaled);
}

std::string millimetres(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f mm", static_cast<double>(value));
  return text;
}

void drawScaleBar(cv::Mat& canvas, int left, float low, float high) {
  const int top = kBarMargin, bottom = canvas.rows - kBarMargin;
  // The margins take 12 rows, so a canvas of fewer than 14 rows gets neither bar nor labels.
  if (bottom - top < 2) return;
  cv::Mat levels(bottom - top, 1, CV_8UC1);
  for (int i = 0; i < levels.rows; ++i) {
    // Top: far (the maximum), bottom: near (the minimum).
    levels.at<unsigned char>(i) =
        cv::saturate_cast<unsigned char>(255.0 * i / std::max(1, levels.rows - 1));
  }
  cv::Mat colours;
  cv::applyColorMap(levels, colours, cv::COLORMAP_JET);
  cv::Mat bar;
  // The gradient is one column wide; nearest-neighbour widening repeats each colour across the bar
  // without blending.
  cv::resize(colours, bar, cv::Size(kBarWidth, levels.rows), 0, 0, cv::INTER_NEAREST);
  // Size and type equal those of the canvas region, so copyTo fills the canvas itself instead of
  // allocating a new image.
  bar.copyTo(canvas(cv::Rect(left, top, kBarWidth, bar.rows)));
  const int textLeft = left + kBarWidth + 3;
  // putText takes the left end of the baseline, hence the 8 pixels down to set this label beside
  // the bar's top.
  cv::putText(canvas, millimetres(high), {textLeft, top + 8}, cv::FONT_HERSHEY_SIMPLEX, kLabelScale,
              kLabelColour, 1, cv::LINE_AA);
  cv::putText(canvas, millimetres(low), {textLeft, bottom}, cv::FONT_HERSHEY_SIMPLEX, kLabelScale,
              kLabelColour, 1, cv::LINE_AA);
}

// Writes through a temporary name in the same folder, so a failure leaves no partial file.
template <typename Write>
void writeWhole(const fs::path& path, Write write) {
  fs::path partial = path;
  partial += ".part";
  bool ok = false;
  try {
    ok = write(partial);
  } catch (const cv::Exception&) {
    // An OpenCV error counts as a failed write, so it takes the same clean-up and reaches the
    // caller as a runtime_error.
    ok = false;
  }
  std::error_code error;
  // The rename replaces an existing file of that name, which stays untouched until the new one has
  // been written and closed.
  if (ok) fs::rename(partial, path, error);
  if (!ok || error) {
    fs::remove(partial, error);
    throw std::runtime_error("cannot write " + path.string());
  }
}

// Encodes in memory with an explicit extension, because the path it is given ends in ".part" and
// does not tell the format.
bool writeImage(const fs::path& path, const cv::Mat& image, const std::string& extension) {
  std::vector<unsigned char> bytes;
  if (!cv::imencode(extension, image, bytes)) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // release() keeps the deleter from closing the file twice. fclose comes first so that it runs
  // even after a short write, and its result matters because buffered bytes may fail only then.
  return std::fclose(file.release()) == 0 && written;
}

// An image of another size or depth yields an empty Mat, which writeBinaryPcd takes as "no colour"
// rather than as an error.
cv::Mat coloursFor(const FrameImages& frame) {
  if (frame.image.size() == frame.points.size() && frame.image.depth() == CV_8U) {
    return frame.image;
  }
  return cv::Mat();
}

}  // namespace

cv::Mat colourMappedDepth(const cv::Mat& depth) {
  CV_Assert(depth.type() == CV_32FC1);
  const auto [low, high] = depthRange(depth);
  // The bar adds 6 + 16 + 64 = 86 columns, so a 640-column depth image gives 726. Pixels without
  // depth stay black.
  cv::Mat canvas(depth.rows, depth.cols + scaleBarColumns(), CV_8UC3, cv::Scalar::all(0));
  for (int i = 0; i < depth.rows; ++i) {
    const float* row = depth.ptr<float>(i);
    auto* out = canvas.ptr<cv::Vec3b>(i);
    for (int j = 0; j < depth.cols; ++j) {
      if (hasDepth(row[j])) out[j] = depthColour(row[j], low, high);
    }
  }
  drawScaleBar(canvas, depth.cols + kBarMargin, low, high);
  return canvas;
}

int scaleBarColumns() { return kBarMargin + kBarWidth + kLabelWidth; }

cv::Vec3b depthColour(float depth, float low, float high) {
  // Built once, on the first call, so that colouring a pixel is a table lookup instead of a call
  // to applyColorMap.
  static const std::array<cv::Vec3b, 256> kColours = [] {
    cv::Mat levels(1, 256, CV_8UC1);
    for (int level = 0; level < 256; ++level) levels.at<unsigned char>(level) = level;
    cv::Mat colours;
    cv::applyColorMap(levels, colours, cv::COLORMAP_JET);
    std::array<cv::Vec3b, 256> table;
    for (int level = 0; level < 256; ++level) table[level] = colours.at<cv::Vec3b>(level);
    return table;
  }();
  return kColours[levelOf(depth, low, high)];
}

// Writes the points that have depth as one unordered row, so the image layout is lost. Returns
// false on mismatched inputs or a failed write; colours that do not fit only drop the rgb field.
bool writeBinaryPcd(const cv::Mat& points, const cv::Mat& depth, const cv::Mat& colours,
                    const fs::path& path) {
  if (points.type() != CV_32FC3 || depth.type() != CV_32FC1 || depth.size() != points.size()) {
    return false;
  }
  const bool withColour = colours.size() == points.size() && colours.depth() == CV_8U &&
                          (colours.channels() == 1 || colours.channels() == 3);
  // The header announces this count, so it must equal the number of records the loop below appends
  // under hasDepth.
  const std::size_t count = countPointsWithDepth(depth);
  std::string header = "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n";
  header += withColour ? "FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nCOUNT 1 1 1 1\n"
                       : "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";
  header += "WIDTH " + std::to_string(count) + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " +
            std::to_string(count) + "\nDATA binary\n";
  std::string body;
  body.reserve(count * (withColour ? 16 : 12));
  for (int i = 0; i < points.rows; ++i) {
    const cv::Vec3f* row = points.ptr<cv::Vec3f>(i);
    const float* depthRow = depth.ptr<float>(i);
    for (int j = 0; j < points.cols; ++j) {
      if (!hasDepth(depthRow[j])) continue;
      // Three floats, copied in the machine's own byte order.
      body.append(reinterpret_cast<const char*>(&row[j][0]), 12);
      if (!withColour) continue;
      std::uint32_t rgb;
      if (colours.channels() == 1) {
        const std::uint32_t gray = colours.at<unsigned char>(i, j);
        rgb = gray << 16 | gray << 8 | gray;
      } else {
        const cv::Vec3b bgr = colours.at<cv::Vec3b>(i, j);
        // OpenCV keeps blue first, while the packed word has red on top: blue 10, green 20, red 30
        // become 0x1E140A.
        rgb = std::uint32_t{bgr[2]} << 16 | std::uint32_t{bgr[1]} << 8 | bgr[0];
      }
      body.append(reinterpret_cast<const char*>(&rgb), 4);
    }
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) return false;
  bool written = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
  written = written && std::fwrite(body.data(), 1, body.size(), file.get()) == body.size();
  return std::fclose(file.release()) == 0 && written;
}

// Skips a format whose source is empty and lists the files it wrote. A failure throws, so the list
// is lost, but files already finished stay in the folder.
std::vector<WrittenFile> writeFrameFiles(const FrameImages& frame, const fs::path& folder,
                                         const std::string& stem, const FrameFormats& formats) {
  std::vector<WrittenFile> written;
  // The folder is created when the first file needs it, so a frame with nothing to write leaves no
  // empty folder behind.
  bool folderReady = false;
  auto target = [&](const std::string& suffix) {
    if (!folderReady) {
      std::error_code error;
      fs::create_directories(folder, error);
      if (error || !fs::is_directory(folder)) {
        throw std::runtime_error("cannot create the folder " + folder.string() + ": " +
                                 (error ? error.message() : "not a folder"));
      }
      folderReady = true;
    }
    return folder / (stem + suffix);
  };
  if (formats.tiff && !frame.depth.empty()) {
    const fs::path path = target("_depth.tiff");
    writeWhole(path, [&](const fs::path& to) { return writeImage(to, frame.depth, ".tiff"); });
    written.push_back({path, "depth"});
  }
  if (formats.png && !frame.image.empty()) {
    const fs::path path = target("_image.png");
    writeWhole(path, [&](const fs::path& to) { return writeImage(to, frame.image, ".png"); });
    written.push_back({path, "image"});
  }
  if (formats.png && !frame.depth.empty()) {
    const fs::path path = target("_depth_colour.png");
    // Computed outside writeWhole, so a depth image of the wrong type surfaces as OpenCV's own
    // exception, not as a failed write.
    const cv::Mat mapped = colourMappedDepth(frame.depth);
    writeWhole(path, [&](const fs::path& to) { return writeImage(to, mapped, ".png"); });
    written.push_back({path, "depth colour map"});
  }
  if (formats.ply && !frame.points.empty()) {
    const fs::path path = target("_points.ply");
    writeWhole(path, [&](const fs::path& to) {
      return writeBinaryPly(frame.points, to.string(), coloursFor(frame), frame.depth).status ==
             PlyWriteStatus::kWritten;
    });
    written.push_back({path, "points"});
  }
  if (formats.pcd && !frame.points.empty()) {
    const fs::path path = target("_points.pcd");
    // The writer needs a depth image of the points' size; points without one end in writeWhole's
    // exception.
    writeWhole(path, [&](const fs::path& to) {
      return writeBinaryPcd(frame.points, frame.depth, coloursFor(frame), to);
    });
    written.push_back({path, "points"});
  }
  return written;
}

}  // namespace pavex::imaging
