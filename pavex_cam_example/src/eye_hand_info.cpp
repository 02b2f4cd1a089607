#include "eye_hand_info.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include "pavex/tools/user_text.h"

namespace pavex::example {
namespace {

constexpr int kPoseRows = 4;
constexpr int kFirstPoseLine = 2;  // file line number of the first matrix row
constexpr std::string_view kDirectionKey = "gray_to_rgb:";

// One line as a text-mode stream reads it: a line written with CR LF loses its CR, as it
// does where the file was most likely written.
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void reject(std::ostream& err, std::string_view message, std::string_view detail = {}) {
  tools::printUser(err, message);
  err << detail << std::endl;
}

// A value beyond float's range becomes an infinity, as IEEE rounding would give, rather than
// an undefined conversion.
float narrowToFloat(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (value > kLargest) return std::numeric_limits<float>::infinity();
  if (value < -kLargest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The numbers at the start of `line`, up to the first text that is not a number.
std::vector<double> leadingNumbers(const std::string& line) {
  std::istringstream fields(line);
  fields.imbue(std::locale::classic());
  std::vector<double> numbers;
  double value = 0.0;
  while (fields >> value) numbers.push_back(value);
  return numbers;
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

bool readEyeHandInfo(std::istream& in, EyeHandInfo& info, std::ostream& out, std::ostream& err) {
  if (!readLine(in, info.ip)) {
    reject(err, "文件为空或缺少IP行");
    return false;
  }
  out << "ip: " << info.ip << std::endl;

  std::vector<std::vector<double>> rows;
  std::string line;
  for (int r = 0; r < kPoseRows; ++r) {
    if (!readLine(in, line)) {
      reject(err, "文件中矩阵行数不足4行");
      return false;
    }
    out << "line: " << line << std::endl;
    rows.push_back(leadingNumbers(line));
    if (rows.back().empty()) {
      // One text, so that it is written in one character set.
      reject(err, "第 " + std::to_string(r + kFirstPoseLine) + " 行为空");
      return false;
    }
  }

  const std::size_t columns = rows.front().size();
  for (const auto& row : rows) {
    if (row.size() != columns) {
      reject(err, "矩阵各行列数不一致");
      return false;
    }
  }
  if (columns < static_cast<std::size_t>(kMinPoseColumns)) {
    reject(err, "矩阵列数不足4列");
    return false;
  }
  info.pose.create(kPoseRows, static_cast<int>(columns), CV_32F);
  for (int r = 0; r < kPoseRows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      info.pose.at<float>(r, static_cast<int>(c)) = narrowToFloat(rows[r][c]);
    }
  }

  if (!readLine(in, line)) {
    reject(err, "缺少 gray_to_rgb 行");
    return false;
  }
  out << "line: " << line << std::endl;

  const std::string_view direction = trimmed(line, " \t\r\n");
  if (direction.size() < kDirectionKey.size() ||
      direction.substr(0, kDirectionKey.size()) != kDirectionKey) {
    reject(err, "gray_to_rgb 行格式错误: ", direction);
    return false;
  }
  const std::string value = asciiLower(trimmed(direction.substr(kDirectionKey.size()), " \t"));
  if (value == "true") {
    info.grayToRgb = true;
  } else if (value == "false") {
    info.grayToRgb = false;
  } else {
    reject(err, "gray_to_rgb 值错误: ", value);
    return false;
  }
  return true;
}

bool readEyeHandInfo(const std::string& path, EyeHandInfo& info, std::ostream& out,
                     std::ostream& err) {
  std::ifstream file(path);
  if (!file.is_open()) {
    reject(err, "无法打开文件: ", path);
    return false;
  }
  return readEyeHandInfo(file, info, out, err);
}

}  // namespace pavex::example
