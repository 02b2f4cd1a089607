// Robot pose files: the units and the rotation convention are read from the file, never
// assumed, and every pose is checked to be a rotation before it is used.
#include "pavex/handeye/robot_pose_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <locale>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <sstream>

namespace pavex::handeye {

// Turns robot pose text in JSON, CSV or plain matrix rows into 4x4 transforms in millimetres, and
// turns transforms back into numbers or JSON. readPoseFile picks the format from the extension and
// hands the whole text to parsePoseFile, which calls one parser per format. Each parser must have
// its convention settled through parseConvention before it can read a pose, then passes every
// pose's numbers to poseFromNumbers, where the count, the finiteness and the rotation are checked.
// Inner errors say what is wrong, and the parsers add the file name and the line or pose number.
// The functions share no mutable state; the convention travels with the poses.
const char* const kAcceptedUnits = "\"mm\" or \"m\"";
const char* const kAcceptedRotations =
    "\"matrix\" (16 numbers, row-major 4x4), \"quaternion-wxyz\" (x y z w x y z), \"rotvec\" "
    "(x y z rx ry rz, radians) or \"rotvec-deg\", \"euler-<AXES>-deg\" or \"euler-<AXES>-rad\" "
    "(x y z a b c; AXES in capitals for intrinsic rotations about the turning axes, e.g. ZYX, "
    "in lower case for extrinsic rotations about the fixed axes, e.g. xyz)";

namespace {

constexpr double kPi = 3.14159265358979323846;
// A rotation matrix or quaternion from a robot controller carries a few digits; beyond this
// it is not a rotation (a wrong column count or convention, a scaled matrix).
constexpr double kRotationTolerance = 1e-3;

// Builds the message only; the caller throws it. Both lists of accepted forms are included
// whichever of the two texts was refused.
std::string refusedConvention(const std::string& what, const std::string& text) {
  return "pose convention: " + what + " '" + text + "' is not accepted; units: " + kAcceptedUnits +
         "; rotation: " + kAcceptedRotations;
}

// Right-handed rotation by an angle in radians. The letter's case is ignored here, because the
// callers express intrinsic or extrinsic through the order of multiplication. Whatever is not X or
// Y is treated as Z, so the letters must have passed validEulerAxes first.
cv::Matx33d axisRotation(char axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  switch (std::toupper(static_cast<unsigned char>(axis))) {
    case 'X':
      return {1, 0, 0, 0, c, -s, 0, s, c};
    case 'Y':
      return {c, 0, s, 0, 1, 0, -s, 0, c};
    default:
      return {c, -s, 0, s, c, 0, 0, 0, 1};
  }
}

// The first letter sets the case for all three, since case decides between intrinsic and
// extrinsic: "ZyX" is refused. Two equal neighbours are refused because they would merge into a
// single turn, as in "ZZY", while "ZYZ" passes as a proper order.
bool validEulerAxes(const std::string& axes) {
  if (axes.size() != 3) return false;
  const bool upper = std::isupper(static_cast<unsigned char>(axes[0])) != 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = axes[i];
    if (std::string_view(upper ? "XYZ" : "xyz").find(c) == std::string_view::npos) return false;
    if (i > 0 && std::toupper(static_cast<unsigned char>(c)) ==
                     std::toupper(static_cast<unsigned char>(axes[i - 1])))
      return false;
  }
  return true;
}

Pose fromRotationTranslation(const cv::Matx33d& r, const cv::Vec3d& t) {
  return {r(0, 0), r(0, 1), r(0, 2), t[0], r(1, 0), r(1, 1), r(1, 2), t[1],
          r(2, 0), r(2, 1), r(2, 2), t[2], 0,       0,       0,       1};
}

// The nearest rotation, once the matrix was checked to be close to one.
cv::Matx33d orthonormalised(const cv::Matx33d& r) {
  // With R = U S V^T, dropping S leaves U V^T, the closest orthogonal matrix. It is a rotation and
  // not a reflection only because the caller has already refused a negative determinant.
  cv::SVD svd(cv::Mat(r), cv::SVD::FULL_UV);
  cv::Mat nearest = svd.u * svd.vt;
  return cv::Matx33d(nearest);
}

// Expects an orthonormal matrix and returns w, x, y, z. In each branch s is four times the
// component chosen as divisor, and that component is at least one half in size, so s is at least 2
// and the divisions stay well conditioned.
cv::Vec4d quaternionFromRotation(const cv::Matx33d& r) {
  // Shepperd's method: the largest of the four squared components decides.
  const double trace = r(0, 0) + r(1, 1) + r(2, 2);
  double w, x, y, z;
  // A positive trace means w is above one half. For 90 degrees about Z the trace is 1, s = 2 *
  // sqrt(2) = 2.828, w = 0.7071 and z = (1 - (-1)) / 2.828 = 0.7071.
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    w = 0.25 * s, x = (r(2, 1) - r(1, 2)) / s, y = (r(0, 2) - r(2, 0)) / s,
    z = (r(1, 0) - r(0, 1)) / s;
  } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
    // Here w may be zero, so x is the divisor instead. For 180 degrees about X the diagonal is 1,
    // -1, -1, which gives s = sqrt(4) * 2 = 4, x = 1 and w = 0.
    const double s = std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2)) * 2;
    w = (r(2, 1) - r(1, 2)) / s, x = 0.25 * s, y = (r(0, 1) + r(1, 0)) / s,
    z = (r(0, 2) + r(2, 0)) / s;
  } else if (r(1, 1) > r(2, 2)) {
    const double s = std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2)) * 2;
    w = (r(0, 2) - r(2, 0)) / s, x = (r(0, 1) + r(1, 0)) / s, y = 0.25 * s,
    z = (r(1, 2) + r(2, 1)) / s;
  } else {
    const double s = std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1)) * 2;
    w = (r(1, 0) - r(0, 1)) / s, x = (r(0, 2) + r(2, 0)) / s, y = (r(1, 2) + r(2, 1)) / s,
    z = 0.25 * s;
  }
  // q and -q are the same rotation; flipping to a non-negative w keeps the written sign steady.
  return w < 0 ? cv::Vec4d(-w, -x, -y, -z) : cv::Vec4d(w, x, y, z);
}

// Euler angles of `r` for intrinsic axes a, b, c (R = Ra Rb Rc). Tait-Bryan orders (three
// different axes) and proper orders (first axis repeated) are both handled through the
// general two-step solution: the middle angle from one element, the outer two from atan2.
cv::Vec3d eulerFromRotation(const cv::Matx33d& r, const std::string& intrinsicAxes) {
  // X, Y, Z become 0, 1, 2, the row and column numbers of the matrix.
  const auto index = [](char c) { return std::toupper(static_cast<unsigned char>(c)) - 'X'; };
  const int i = index(intrinsicAxes[0]), j = index(intrinsicAxes[1]), k0 = index(intrinsicAxes[2]);
  const bool proper = i == k0;
  // For a proper order k is the axis not named, found from 0 + 1 + 2 = 3: "ZYZ" has i = 2 and j =
  // 1, so k = 0, which is X.
  const int k = proper ? 3 - i - j : k0;
  // +1 when (i, j, k) is a cyclic order of (x, y, z).
  const double sign = ((j - i + 3) % 3 == 1) ? 1.0 : -1.0;
  // For "ZYX", i = 2, j = 1, k = 0 and sign = -1, so b = asin(-r(2,0)), a = atan2(r(1,0), r(0,0))
  // and c = atan2(r(2,1), r(2,2)).
  double a, b, c;
  if (!proper) {
    // Rounding can push the element slightly past 1, where asin would give NaN, hence the clamp.
    // The middle angle comes out within -90 to 90 degrees, so a pose given with b = 100 is written
    // with b = 80 and the outer angles half a turn away: other numbers, same rotation.
    b = std::asin(std::clamp(sign * r(i, k), -1.0, 1.0));
    a = std::atan2(-sign * r(j, k), r(k, k));
    c = std::atan2(-sign * r(i, j), r(i, i));
  } else {
    // In a proper order the middle angle comes from a cosine and lies within 0 to 180 degrees.
    b = std::acos(std::clamp(r(i, i), -1.0, 1.0));
    a = std::atan2(r(j, i), -sign * r(k, i));
    c = std::atan2(r(i, j), sign * r(i, k));
  }
  return {a, b, c};
}

// Reverses the letters and puts them in capitals, whatever the name says: "xyz" becomes "ZYX", the
// intrinsic order that describes the same rotation.
std::string reversedLower(const std::string& axes) {
  std::string out(axes.rbegin(), axes.rend());
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void requireFinite(const std::vector<double>& numbers) {
  for (const double v : numbers) {
    if (!std::isfinite(v)) throw Error("a pose number is not finite");
  }
}

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The carriage return is in the set, so lines with Windows endings parse like the others. Text of
// blanks alone gives an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string> splitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(trim(field));
  // getline reports no field after a final separator. Adding it makes "1,2," three fields, so the
  // stray comma is refused as an empty number or a differing header and does not vanish.
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// A whole field as a number, without the locale.
bool readNumber(const std::string& text, double& value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> value;
  // The failure test must come first, because skipping blanks on a stream already at its end can
  // itself set the fail flag. An empty field fails to read, and "1.5mm" reads 1.5 but does not
  // reach the end, so both are refused.
  return !in.fail() && (in >> std::ws).eof();
}

// The names must stay in lower case and in the order poseFromNumbers expects: parseCsv lowers the
// header it reads and compares the two lists whole.
std::vector<std::string> columnNames(const PoseConvention& convention) {
  using Rotation = PoseConvention::Rotation;
  switch (convention.rotation) {
    case Rotation::kMatrix: {
      std::vector<std::string> names;
      for (int r = 0; r < 4; ++r) {
        // Row then column, m00 to m33, so the bottom row has columns of its own too.
        for (int c = 0; c < 4; ++c) names.push_back("m" + std::to_string(r) + std::to_string(c));
      }
      return names;
    }
    case Rotation::kQuaternionWxyz:
      return {"x", "y", "z", "qw", "qx", "qy", "qz"};
    case Rotation::kRotationVector:
      return {"x", "y", "z", "rx", "ry", "rz"};
    case Rotation::kEuler:
      return {"x", "y", "z", "a", "b", "c"};
  }
  return {};
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ",") + n;
  return text;
}

PoseFile parseJson(const std::string& text, const std::string& name) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw Error(name + ": not JSON (" + e.what() + ")");
  }
  if (!document.is_object()) throw Error(name + ": expected an object with units, rotation, poses");
  for (const char* key : {"units", "rotation"}) {
    // A key that is present but not a string, such as a number or null, is refused in the same way
    // as an absent one.
    if (!document.contains(key) || !document[key].is_string()) {
      throw Error(name + ": \"" + key + "\" is missing; it is required, never assumed. Units: " +
                  kAcceptedUnits + "; rotation: " + kAcceptedRotations);
    }
  }
  PoseFile file;
  try {
    file.convention = parseConvention(document["units"].get<std::string>(),
                                      document["rotation"].get<std::string>());
  } catch (const Error& e) {
    throw Error(name + ": " + e.what());
  }
  if (!document.contains("poses") || !document["poses"].is_array()) {
    throw Error(name + ": \"poses\" is missing or not a list");
  }
  const auto& poses = document["poses"];
  // Poses are counted from 1 in messages. The length of each list is left to poseFromNumbers, and
  // an empty "poses" list gives a file without poses.
  for (std::size_t i = 0; i < poses.size(); ++i) {
    std::vector<double> numbers;
    const auto& entry = poses[i];
    if (!entry.is_array()) throw Error(name + ": pose " + std::to_string(i + 1) + " is no list");
    for (const auto& v : entry) {
      if (!v.is_number()) {
        throw Error(name + ": pose " + std::to_string(i + 1) + " holds something not a number");
      }
      numbers.push_back(v.get<double>());
    }
    try {
      file.poses.push_back(poseFromNumbers(numbers, file.convention));
    } catch (const Error& e) {
      throw Error(name + ": pose " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  return file;
}

// "key: value" directive lines: "units: mm" or "# units: mm".
bool directive(const std::string& line, std::string& key, std::string& value) {
  // Splits at the first colon. `key` and `value` are overwritten for any line with a colon, even
  // when the result is false, so callers may use them only after true. The key is matched without
  // regard to case; the value keeps its case, which matters for Euler axes.
  std::string body = trim(line);
  if (!body.empty() && body[0] == '#') body = trim(body.substr(1));
  const auto colon = body.find(':');
  if (colon == std::string::npos) return false;
  key = lowerAscii(trim(body.substr(0, colon)));
  value = trim(body.substr(colon + 1));
  return key == "units" || key == "rotation";
}

PoseFile parseCsv(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line, key, value, units, rotation;
  std::size_t lineNumber = 0;
  bool haveHeader = false;
  PoseFile file;
  std::vector<std::string> expected;
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::string where = name + " line " + std::to_string(lineNumber);
    if (trim(line).empty()) continue;
    // Must run before the '#' test below, which would otherwise drop "# units: mm" as a plain
    // comment. Once the header is read, '#' lines are all comments and the convention is fixed. If
    // a directive is repeated before it, the last one counts.
    if (!haveHeader && directive(line, key, value)) {
      (key == "units" ? units : rotation) = value;
      continue;
    }
    if (trim(line)[0] == '#') continue;
    if (!haveHeader) {
      // A directive with nothing after its colon leaves the text empty and counts as missing.
      if (units.empty() || rotation.empty()) {
        throw Error(name +
                    ": the \"# units: ...\" and \"# rotation: ...\" lines must come before "
                    "the header; they are required, never assumed. Units: " +
                    std::string(kAcceptedUnits) + "; rotation: " + kAcceptedRotations);
      }
      try {
        file.convention = parseConvention(units, rotation);
      } catch (const Error& e) {
        throw Error(name + ": " + e.what());
      }
      expected = columnNames(file.convention);
      std::vector<std::string> header = splitFields(line, ',');
      for (auto& h : header) h = lowerAscii(h);
      // Names, order and count must all match. This catches a file whose columns are w-last or
      // swapped, which the numbers alone might not reveal.
      if (header != expected) {
        throw Error(where + ": the header for rotation \"" + rotation + "\" is \"" +
                    joined(expected) + "\", not \"" + trim(line) + "\"");
      }
      haveHeader = true;
      continue;
    }
    std::vector<double> numbers;
    for (const auto& field : splitFields(line, ',')) {
      double v = 0;
      if (!readNumber(field, v)) throw Error(where + ": '" + field + "' is not a number");
      numbers.push_back(v);
    }
    try {
      file.poses.push_back(poseFromNumbers(numbers, file.convention));
    } catch (const Error& e) {
      throw Error(where + ": " + e.what());
    }
  }
  if (!haveHeader)
    throw Error(name + ": no header row (" + joined(columnNames(file.convention)) + ")");
  return file;
}

PoseFile parseMatrixRows(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line, key, value, units;
  std::size_t lineNumber = 0, poseStart = 0;
  std::vector<double> numbers;
  PoseFile file;
  bool haveUnits = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::string where = name + " line " + std::to_string(lineNumber);
    // A comment line is skipped unless it holds a directive, so "# units: m" works here too. Blank
    // lines may stand between the rows of one pose, because `numbers` is left as it is.
    if (trim(line).empty() || trim(line)[0] == '#') {
      if (!directive(line, key, value)) continue;
    }
    if (directive(line, key, value)) {
      // A rotation line is optional in this form, but if present it must agree with what the rows
      // are.
      if (key == "rotation" && lowerAscii(value) != "matrix") {
        throw Error(where + ": matrix rows hold rotation matrices, not '" + value + "'");
      }
      if (key == "units") {
        try {
          file.convention = parseConvention(value, "matrix");
        } catch (const Error& e) {
          throw Error(where + ": " + e.what());
        }
        haveUnits = true;
      }
      continue;
    }
    if (!haveUnits) {
      throw Error(name +
                  ": a \"units: mm\" or \"units: m\" line must come before the first pose; "
                  "units are required, never assumed");
    }
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    std::vector<double> row;
    double v = 0;
    while (fields >> v) row.push_back(v);
    // The read loop ends at the first failure, so the count and the end of the line are tested
    // afterwards: "1 2 3" and "1 2 3 4 5" are both refused.
    if (!(fields >> std::ws).eof() || row.size() != 4) {
      throw Error(where + ": a matrix row holds four numbers");
    }
    if (numbers.empty()) poseStart = lineNumber;
    numbers.insert(numbers.end(), row.begin(), row.end());
    if (numbers.size() == 16) {
      try {
        file.poses.push_back(poseFromNumbers(numbers, file.convention));
      } catch (const Error& e) {
        throw Error(name + " line " + std::to_string(poseStart) + ": " + e.what());
      }
      numbers.clear();
    }
  }
  // Rows left over at the end of the text are an unfinished pose and must not be dropped silently.
  if (!numbers.empty()) {
    throw Error(name + " line " + std::to_string(poseStart) + ": a pose needs four rows");
  }
  if (!haveUnits) throw Error(name + ": no \"units:\" line; units are required, never assumed");
  return file;
}

}  // namespace

std::string PoseConvention::unitText() const { return unit == Unit::kMetre ? "m" : "mm"; }

// Gives a spelling that parseConvention accepts, so a written file can be read back. "rotvec-rad"
// is accepted on reading but written as "rotvec".
std::string PoseConvention::rotationText() const {
  switch (rotation) {
    case Rotation::kMatrix:
      return "matrix";
    case Rotation::kQuaternionWxyz:
      return "quaternion-wxyz";
    case Rotation::kRotationVector:
      return degrees ? "rotvec-deg" : "rotvec";
    case Rotation::kEuler:
      return "euler-" + eulerAxes + (degrees ? "-deg" : "-rad");
  }
  return {};
}

std::size_t PoseConvention::numbersPerPose() const {
  switch (rotation) {
    case Rotation::kMatrix:
      return 16;
    case Rotation::kQuaternionWxyz:
      return 7;
    default:
      return 6;
  }
}

// Surrounding blanks are ignored but case is not: "MM" is refused, and the case of Euler axes
// carries meaning. Throws before returning anything half filled.
PoseConvention parseConvention(const std::string& unit, const std::string& rotation) {
  PoseConvention convention;
  const std::string u = trim(unit);
  if (u == "mm") {
    convention.unit = PoseConvention::Unit::kMillimetre;
  } else if (u == "m") {
    convention.unit = PoseConvention::Unit::kMetre;
  } else {
    throw Error(refusedConvention("unit", unit));
  }
  const std::string r = trim(rotation);
  using Rotation = PoseConvention::Rotation;
  if (r == "matrix") {
    convention.rotation = Rotation::kMatrix;
  } else if (r == "quaternion-wxyz") {
    convention.rotation = Rotation::kQuaternionWxyz;
  } else if (r == "rotvec" || r == "rotvec-rad" || r == "rotvec-deg") {
    convention.rotation = Rotation::kRotationVector;
    convention.degrees = r == "rotvec-deg";
  } else if (r.size() == 13 && r.compare(0, 6, "euler-") == 0 && r[9] == '-' &&
             (r.compare(10, 3, "deg") == 0 || r.compare(10, 3, "rad") == 0)) {
    convention.rotation = Rotation::kEuler;
    convention.eulerAxes = r.substr(6, 3);
    convention.degrees = r.compare(10, 3, "deg") == 0;
    if (!validEulerAxes(convention.eulerAxes)) throw Error(refusedConvention("rotation", rotation));
  } else {
    throw Error(refusedConvention("rotation", rotation));
  }
  return convention;
}

// The count is checked before any element is read, since the cases below index the numbers
// directly. The result is in millimetres whatever unit the convention names.
Pose poseFromNumbers(const std::vector<double>& numbers, const PoseConvention& convention) {
  const std::size_t needed = convention.numbersPerPose();
  if (numbers.size() != needed) {
    throw Error("a pose in \"" + convention.rotationText() + "\" has " + std::to_string(needed) +
                " numbers, this one " + std::to_string(numbers.size()));
  }
  // Needed ahead of the tolerance tests: a comparison with NaN is false, so a quaternion holding
  // NaN would not be caught by its length.
  requireFinite(numbers);
  const double scale = convention.unit == PoseConvention::Unit::kMetre ? 1000.0 : 1.0;
  const double angleScale = convention.degrees ? kPi / 180.0 : 1.0;
  using Rotation = PoseConvention::Rotation;
  cv::Matx33d r;
  cv::Vec3d t;
  switch (convention.rotation) {
    case Rotation::kMatrix: {
      for (int i = 0; i < 3; ++i) {
        // Each row takes four numbers, the fourth being the translation, so t comes from positions
        // 3, 7 and 11.
        for (int j = 0; j < 3; ++j) r(i, j) = numbers[i * 4 + j];
        t[i] = numbers[i * 4 + 3];
      }
      if (numbers[12] != 0 || numbers[13] != 0 || numbers[14] != 0 || numbers[15] != 1) {
        throw Error("the bottom row of a pose matrix is 0 0 0 1");
      }
      // The largest absolute element of R^T R - I. A matrix scaled by 1.001 gives 1.002001 - 1 =
      // 0.002 and is refused; one scaled by 1.0004 gives 0.0008 and passes.
      const double deviation = cv::norm(r.t() * r - cv::Matx33d::eye(), cv::NORM_INF);
      // A mirrored matrix such as diag(1, 1, -1) has a deviation of 0, so only the determinant
      // reveals it.
      if (deviation > kRotationTolerance || cv::determinant(r) < 0) {
        throw Error("the matrix's 3x3 part is no rotation (R^T R differs from I by " +
                    std::to_string(deviation) + (cv::determinant(r) < 0 ? ", mirrored)" : ")"));
      }
      r = orthonormalised(r);
      break;
    }
    case Rotation::kQuaternionWxyz: {
      const double w = numbers[3], x = numbers[4], y = numbers[5], z = numbers[6];
      const double length = std::sqrt(w * w + x * x + y * y + z * z);
      // This also refuses the zero quaternion, so the divisions by `length` below are by a value
      // near 1.
      if (std::abs(length - 1) > kRotationTolerance) {
        throw Error("a quaternion of length " + std::to_string(length) + " is no rotation");
      }
      const double qw = w / length, qx = x / length, qy = y / length, qz = z / length;
      r = cv::Matx33d(1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qz * qw), 2 * (qx * qz + qy * qw),
                      2 * (qx * qy + qz * qw), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qx * qw),
                      2 * (qx * qz - qy * qw), 2 * (qy * qz + qx * qw),
                      1 - 2 * (qx * qx + qy * qy));
      break;
    }
    case Rotation::kRotationVector: {
      // The vector's direction is the axis and its length the angle, so scaling each component
      // converts the angle: 0 0 90 in degrees becomes 0 0 1.5708. A zero vector gives the
      // identity.
      cv::Vec3d v(numbers[3] * angleScale, numbers[4] * angleScale, numbers[5] * angleScale);
      cv::Rodrigues(v, r);
      break;
    }
    case Rotation::kEuler: {
      const auto& axes = convention.eulerAxes;
      const double a = numbers[3] * angleScale, b = numbers[4] * angleScale,
                   c = numbers[5] * angleScale;
      const bool intrinsic = std::isupper(static_cast<unsigned char>(axes[0])) != 0;
      // The letters are read left to right for intrinsic and right to left for extrinsic, and each
      // angle stays with its own letter. numbersFromPose relies on this pairing when it reverses
      // the axes.
      r = intrinsic
              ? axisRotation(axes[0], a) * axisRotation(axes[1], b) * axisRotation(axes[2], c)
              : axisRotation(axes[2], c) * axisRotation(axes[1], b) * axisRotation(axes[0], a);
      break;
    }
  }
  // The matrix case has already filled t from its fourth column; its first three numbers are
  // rotation elements.
  if (convention.rotation != Rotation::kMatrix) t = {numbers[0], numbers[1], numbers[2]};
  return fromRotationTranslation(r, t * scale);
}

// Does not check that `pose` holds a rotation; the formulas below assume it. Rotation vectors and
// Euler angles may come back as other numbers for the same rotation.
std::vector<double> numbersFromPose(const Pose& pose, const PoseConvention& convention) {
  const double scale = convention.unit == PoseConvention::Unit::kMetre ? 1e-3 : 1.0;
  const double angleScale = convention.degrees ? 180.0 / kPi : 1.0;
  const cv::Matx33d r(pose(0, 0), pose(0, 1), pose(0, 2), pose(1, 0), pose(1, 1), pose(1, 2),
                      pose(2, 0), pose(2, 1), pose(2, 2));
  const cv::Vec3d t(pose(0, 3) * scale, pose(1, 3) * scale, pose(2, 3) * scale);
  using Rotation = PoseConvention::Rotation;
  switch (convention.rotation) {
    case Rotation::kMatrix: {
      std::vector<double> numbers(pose.val, pose.val + 16);
      // The copy already holds the rotation and the bottom row, so only the fourth column needs
      // the unit change.
      for (int i = 0; i < 3; ++i) numbers[i * 4 + 3] = t[i];
      return numbers;
    }
    case Rotation::kQuaternionWxyz: {
      const cv::Vec4d q = quaternionFromRotation(r);
      return {t[0], t[1], t[2], q[0], q[1], q[2], q[3]};
    }
    case Rotation::kRotationVector: {
      cv::Vec3d v;
      // The vector's length comes out as at most half a turn, so 270 degrees about Z is written as
      // -90.
      cv::Rodrigues(r, v);
      return {t[0], t[1], t[2], v[0] * angleScale, v[1] * angleScale, v[2] * angleScale};
    }
    case Rotation::kEuler: {
      const auto& axes = convention.eulerAxes;
      const bool intrinsic = std::isupper(static_cast<unsigned char>(axes[0])) != 0;
      // Extrinsic a, b, c about fixed axes is intrinsic c, b, a about the reversed axes.
      cv::Vec3d angles = eulerFromRotation(r, intrinsic ? axes : reversedLower(axes));
      // The angles came back in the order of the reversed axes, c, b, a; swapping the outer two
      // restores the order of the file's letters.
      if (!intrinsic) std::swap(angles[0], angles[2]);
      return {
          t[0], t[1], t[2], angles[0] * angleScale, angles[1] * angleScale, angles[2] * angleScale};
    }
  }
  return {};
}

PoseFile parsePoseFile(const std::string& text, PoseFileFormat format, const std::string& name) {
  switch (format) {
    case PoseFileFormat::kJson:
      return parseJson(text, name);
    case PoseFileFormat::kCsv:
      return parseCsv(text, name);
    case PoseFileFormat::kMatrixRows:
      return parseMatrixRows(text, name);
  }
  throw Error(name + ": unknown pose file format");
}

PoseFile readPoseFile(const std::string& path) {
  const auto dot = path.rfind('.');
  // Taken from the last dot and lowered, so "Poses.CSV" is read as CSV. A path without a dot gives
  // an empty extension and is refused before the file is opened.
  const std::string extension = dot == std::string::npos ? "" : lowerAscii(path.substr(dot));
  PoseFileFormat format;
  if (extension == ".json") {
    format = PoseFileFormat::kJson;
  } else if (extension == ".csv") {
    format = PoseFileFormat::kCsv;
  } else if (extension == ".txt") {
    format = PoseFileFormat::kMatrixRows;
  } else {
    throw Error(path + ": a pose file ends in .json, .csv or .txt (matrix rows)");
  }
  // Binary mode leaves the line endings as they are; the parsers treat the carriage return as a
  // blank. An empty file gives empty text, which each of the three parsers refuses.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parsePoseFile(text.str(), format, path);
}

std::string poseFileJson(const std::vector<Pose>& poses, const PoseConvention& convention) {
  nlohmann::json document;
  document["units"] = convention.unitText();
  document["rotation"] = convention.rotationText();
  // Set explicitly so that no poses are written as an empty list; an unset value would be null,
  // which parseJson refuses.
  document["poses"] = nlohmann::json::array();
  for (const auto& pose : poses) document["poses"].push_back(numbersFromPose(pose, convention));
  return document.dump(2) + "\n";
}

}  // namespace pavex::handeye
