// Renders a binary PLY point cloud (as `pavex capture` writes it) offscreen into a PNG: the
// points seen from above and to the side, nearest point per pixel, in their own colours.
//   pavex_render_points CLOUD.ply PICTURE.png [WIDTH HEIGHT]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both vectors share one index: colours[i] belongs to points[i]. readPly fills the pair and render
// reads it, taking an empty colours vector as the sign to colour by depth instead.
struct Cloud {
  std::vector<cv::Vec3f> points;
  std::vector<cv::Vec3b> colours;  // B, G, R; empty without colours
};

// Picks just the vertex count and the presence of colour out of the header, then reads the whole
// body in one block. A header without end_header or a body shorter than count * stride returns
// false; a count of zero gives an empty cloud and true.
bool readPly(const std::string& path, Cloud& cloud) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  std::size_t count = 0;
  bool coloured = false;
  while (std::getline(file, line) && line != "end_header") {
    if (line.rfind("element vertex ", 0) == 0) count = std::stoul(line.substr(15));
    if (line == "property uchar red") coloured = true;
  }
  if (!file) return false;
  // A vertex is three 4-byte floats, 12 bytes, plus three colour bytes when present. Vertex 2 of a
  // coloured cloud thus starts at byte 30, its red at byte 42.
  const std::size_t stride = coloured ? 15 : 12;
  std::vector<char> body(count * stride);
  if (!file.read(body.data(), static_cast<std::streamsize>(body.size()))) return false;
  cloud.points.resize(count);
  if (coloured) cloud.colours.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&cloud.points[i][0], &body[i * stride], 12);
    if (coloured) {
      const auto* rgb = reinterpret_cast<const unsigned char*>(&body[i * stride + 12]);
      cloud.colours[i] = {rgb[2], rgb[1], rgb[0]};
    }
  }
  return true;
}

// The product applies the right-hand factor first, so a point is turned about the vertical axis
// and then tilted. Swapping the factors gives another view.
cv::Matx33f rotation(float yawDegrees, float pitchDegrees) {
  const float yaw = yawDegrees * static_cast<float>(CV_PI) / 180;
  const float pitch = pitchDegrees * static_cast<float>(CV_PI) / 180;
  const cv::Matx33f aroundY(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0,
                            std::cos(yaw));
  const cv::Matx33f aroundX(1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch),
                            std::cos(pitch));
  return aroundX * aroundY;
}

cv::Mat render(const Cloud& cloud, cv::Size size) {
  cv::Vec3f centre(0, 0, 0);
  for (const cv::Vec3f& p : cloud.points) centre += p;
  // The lower bound of 1 keeps an empty cloud from dividing by zero.
  centre *= 1.0f / static_cast<float>(std::max<std::size_t>(1, cloud.points.size()));
  float radius = 1;
  for (const cv::Vec3f& p : cloud.points)
    radius = std::max(radius, static_cast<float>(cv::norm(p - centre)));

  const cv::Matx33f turn = rotation(35, -25);
  // No point lies farther than radius from the centre, so after the turn depths run from about 1.6
  // to 3.6 radii, in front of the viewpoint.
  const float distance = 2.6f * radius;
  // The radius cancels out, leaving 1.625 times the height: clouds of any extent above the minimum
  // radius fill the picture alike. At height 500 the focal length is 812.5 pixels.
  const float focal = 1.25f * static_cast<float>(size.height) * distance / (2 * radius);
  cv::Mat picture(size, CV_8UC3, cv::Scalar(40, 36, 32));
  cv::Mat nearest(size, CV_32FC1, cv::Scalar(std::numeric_limits<float>::max()));

  float low = std::numeric_limits<float>::max(), high = -low;
  for (const cv::Vec3f& p : cloud.points) low = std::min(low, p[2]), high = std::max(high, p[2]);
  for (std::size_t i = 0; i < cloud.points.size(); ++i) {
    const cv::Vec3f p = turn * (cloud.points[i] - centre);
    const float depth = p[2] + distance;
    if (depth <= 0) continue;
    const int u = cvRound(size.width / 2.0 + focal * p[0] / depth);
    const int v = cvRound(size.height / 2.0 + focal * p[1] / depth);
    cv::Vec3b colour;
    if (!cloud.colours.empty()) {
      colour = cloud.colours[i];
    } else {
      // Uses the z from before the turn, so colour doesn't depend on the view. With low 400 and
      // high 600, z 450 gives level 0.25 and index 191; the lowest z gets 255, the red end. A flat
      // cloud gets level 0 throughout.
      const float level = high > low ? (cloud.points[i][2] - low) / (high - low) : 0;
      cv::Mat one(1, 1, CV_8UC1, cv::Scalar(255 - cvRound(255 * level)));
      cv::Mat mapped;
      cv::applyColorMap(one, mapped, cv::COLORMAP_JET);
      colour = mapped.at<cv::Vec3b>(0, 0);
    }
    // Each point covers 2 x 2 pixels to close gaps. Every pixel is tested by itself against the
    // picture's edges and the nearest depth so far; on equal depth the earlier point stays.
    for (int dv = 0; dv < 2; ++dv) {
      for (int du = 0; du < 2; ++du) {
        const int x = u + du, y = v + dv;
        if (x < 0 || y < 0 || x >= size.width || y >= size.height) continue;
        if (depth >= nearest.at<float>(y, x)) continue;
        nearest.at<float>(y, x) = depth;
        picture.at<cv::Vec3b>(y, x) = colour;
      }
    }
  }
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::cerr << "usage: pavex_render_points CLOUD.ply PICTURE.png [WIDTH HEIGHT]\n";
    return 2;
  }
  Cloud cloud;
  if (!readPly(argv[1], cloud)) {
    std::cerr << "pavex_render_points: cannot read " << argv[1] << "\n";
    return 1;
  }
  const cv::Size size =
      argc == 5 ? cv::Size(std::atoi(argv[3]), std::atoi(argv[4])) : cv::Size(800, 500);
  // The size test comes first, so render never runs on a tiny or negative size. Text that isn't a
  // number becomes 0 in atoi and ends here too.
  if (size.width < 16 || size.height < 16 || !cv::imwrite(argv[2], render(cloud, size))) {
    std::cerr << "pavex_render_points: cannot write " << argv[2] << "\n";
    return 1;
  }
  std::cout << "rendered " << cloud.points.size() << " points into " << argv[2] << "\n";
  return 0;
}
