// What a solution leaves behind: eye_hand_info.txt for the example program and the JSON report.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pavex/handeye.hpp"

namespace pavex::handeye {
namespace {

// Enough digits that the value read back is the value written.
std::string number(double value) {
  // Room enough: sign, 17 digits, point and a three-digit exponent take 24 characters plus the
  // NUL. 12.5 is written as 12.5, but 0.1 as 0.10000000000000001.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// An array of four arrays of four numbers, so the last column of the first three rows is the
// translation.
nlohmann::json matrixRows(const Pose& pose) {
  nlohmann::json rows = nlohmann::json::array();
  for (int r = 0; r < 4; ++r) {
    rows.push_back({pose(r, 0), pose(r, 1), pose(r, 2), pose(r, 3)});
  }
  return rows;
}

nlohmann::json summary(const ResidualSummary& s) {
  return {{"rms_rotation_deg", s.rmsRotationDeg},
          {"rms_translation_mm", s.rmsTranslationMm},
          {"max_rotation_deg", s.maxRotationDeg},
          {"max_translation_mm", s.maxTranslationMm}};
}

}  // namespace

// Each row is four numbers separated by single spaces, with no space at the end, and every line
// including the last ends in a newline.
std::string eyeHandInfoText(const std::string& ip, const Pose& camera, bool grayCamera) {
  std::string text = ip + "\n";
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) text += (c == 0 ? "" : " ") + number(camera(r, c));
    text += "\n";
  }
  text += std::string("gray_to_rgb: ") + (grayCamera ? "true" : "false") + "\n";
  return text;
}

std::string reportJson(const Solution& solution, const ReportContext& context) {
  const bool inHand = solution.setup == Setup::kEyeInHand;
  // Falls back for each pose separately: with two capture names and three poses, the third is
  // called pose 3.
  const auto poseName = [&](std::size_t i) {
    return i < context.captureNames.size() ? context.captureNames[i]
                                           : "pose " + std::to_string(i + 1);
  };
  nlohmann::json report;
  report["setup"] = toString(solution.setup);
  report["method"] = toString(solution.method);
  report["refined"] = solution.refined;
  report["units"] = {{"length", "mm"}, {"rotation", "deg"}};
  report["conventions"] = {
      {"transform", "4x4 row-major; maps coordinates of the child frame into the parent frame"},
      {"camera",
       std::string(inHand ? "the " : "the ") + context.cameraFrame +
           (inHand ? " camera in the robot flange frame" : " camera in the robot base frame")},
      {"board",
       inHand ? "the board in the robot base frame" : "the board in the robot flange frame"},
      {"robot_poses", "the flange in the robot base frame"},
      {"board_poses", "the board in the camera frame; board z points into the board"},
      {"residual",
       "closed loop of each pose: how far it moves the board from the solution's "
       "board pose (rotation angle, translation length)"}};
  report["camera_frame"] = context.cameraFrame;
  report["camera"] = matrixRows(solution.camera);
  report["board"] = matrixRows(solution.board);
  report["residuals"] = summary(solution.residuals);
  nlohmann::json poses = nlohmann::json::array();
  for (std::size_t i = 0; i < solution.poses.size(); ++i) {
    const auto& p = solution.poses[i];
    // Pose numbers in the report count from 1, while the solution's indices count from 0.
    poses.push_back({{"pose", i + 1},
                     {"name", poseName(i)},
                     {"rotation_deg", p.rotationDeg},
                     {"translation_mm", p.translationMm},
                     {"outlier", p.outlier},
                     {"dropped", p.dropped}});
  }
  report["poses"] = poses;
  nlohmann::json outliers = nlohmann::json::array();
  for (const std::size_t i : solution.outliers) outliers.push_back(poseName(i));
  report["outliers"] = outliers;
  nlohmann::json methods = nlohmann::json::array();
  for (const auto& m : solution.methods) {
    // The method's name and camera are added to the same object as its residual figures, so an
    // entry has no nested residuals.
    nlohmann::json entry = summary(m.residuals);
    entry["method"] = toString(m.method);
    entry["camera"] = matrixRows(m.camera);
    methods.push_back(entry);
  }
  report["methods"] = methods;
  nlohmann::json similar = nlohmann::json::array();
  for (const auto& s : solution.similarPairs) {
    similar.push_back({{"first", poseName(s.first)},
                       {"second", poseName(s.second)},
                       {"rotation_deg", s.rotationDeg}});
  }
  report["similar_pairs"] = similar;
  report["input_files"] = context.inputFiles;
  // nlohmann::json keeps object keys sorted, so the order of the assignments above does not show
  // in the file. dump throws if a string, such as a file name, is not valid UTF-8.
  return report.dump(2) + "\n";
}

// The text goes to a hidden temporary file first, and the target name appears only once that file
// is complete.
void writeFileWhole(const std::string& path, const std::string& text, bool overwrite) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Spares the writing when the target is already there. The link below decides for a file that
  // appears later.
  if (!overwrite && fs::exists(path, ec)) {
    throw Error(path + " exists; not overwritten");
  }
  const fs::path target(path);
  // In the target's own directory, because a rename cannot cross file systems. For out/a.json and
  // process 42 this is out/.a.json.part42.
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".part" +
                                                     std::to_string(getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw Error(path + ": cannot be written (" + std::strerror(errno) + ")");
    out << text;
    // Buffered text may reach the disk only here, so a full disk could go unnoticed if the stream
    // were checked before the flush.
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temporary, ec);
      throw Error(path + ": writing failed");
    }
  }
  if (overwrite) {
    // On POSIX this replaces an existing target in one step, so a reader sees the old file or the
    // new one, never a part.
    fs::rename(temporary, target, ec);
  } else {
    // A link fails where a file appeared meanwhile, so nothing is replaced unasked.
    fs::create_hard_link(temporary, target, ec);
    // Kept apart from ec, which still has to carry the link's error to the end.
    std::error_code ignored;
    // A file system without links: checked once more, then renamed.
    if (ec && ec != std::errc::file_exists && !fs::exists(target, ignored)) {
      fs::rename(temporary, target, ec);
    }
    // After a link both names refer to one file, so removing this one leaves the target intact.
    // After the fallback rename it is already gone, which remove does not treat as an error.
    fs::remove(temporary, ignored);
  }
  if (ec) {
    std::error_code ignored;
    // Needed for a failed rename with overwrite, which leaves the temporary file behind.
    fs::remove(temporary, ignored);
    throw Error(path + (ec == std::errc::file_exists
                            ? " exists; not overwritten"
                            : ": cannot be written (" + ec.message() + ")"));
  }
}

}  // namespace pavex::handeye
