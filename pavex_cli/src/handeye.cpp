// pavex handeye: board captures with their robot poses into a folder, then the hand-eye
// solution from that folder into eye_hand_info.txt and a JSON report.
#include "pavex/handeye.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "camera_access.h"
#include "commands.h"

namespace pavex::cli {
namespace {

namespace fs = std::filesystem;
namespace he = pavex::handeye;

// The folder's record of its captures: a robot pose file (millimetres, matrices) with what
// solving needs besides: the board, the camera and its pinhole, the image of each capture.
constexpr char kCapturesFile[] = "captures.json";
// Keeps the capture number within the four digits of capture_NNNN.png.
constexpr int kMaxCaptures = 9999;

// What captures.json holds in memory. `robot`, `images` and `given` run in parallel: a capture
// appends one entry to each, and solving pairs pose and image by index.
struct Session {
  int board = 0;
  std::string cameraFrame;  // "gray" or "colour"
  std::string ip;
  std::vector<double> intrinsic;  // 9, row-major
  std::vector<he::Pose> robot;
  std::vector<std::string> images;
  nlohmann::json given = nlohmann::json::array();  // each pose as it was given
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandFailure(path.string() + " cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns nullopt when there is no captures.json, which runHandeyeCapture takes as the first
// capture into the folder and runHandeyeSolve as an error. A file that exists but does not fit
// throws instead, so it is not mistaken for a new folder and overwritten.
std::optional<Session> readSession(const fs::path& folder) {
  const fs::path path = folder / kCapturesFile;
  std::error_code error;
  if (!fs::exists(path, error)) return std::nullopt;
  const std::string text = readText(path);
  Session session;
  // The same text is read twice: parsePoseFile takes the poses by the units and rotation stated in
  // it, and the JSON parse below takes the fields a pose file does not have.
  session.robot = he::parsePoseFile(text, he::PoseFileFormat::kJson, path.string()).poses;
  try {
    const auto document = nlohmann::json::parse(text);
    session.board = document.at("board").get<int>();
    session.cameraFrame = document.at("camera").get<std::string>();
    session.ip = document.at("ip").get<std::string>();
    session.intrinsic = document.at("intrinsic").get<std::vector<double>>();
    session.images = document.at("images").get<std::vector<std::string>>();
    if (document.contains("given")) session.given = document["given"];
  } catch (const nlohmann::json::exception& e) {
    throw CommandFailure(path.string() + ": " + e.what());
  }
  // Later code relies on these checks: intrinsicOf reads nine numbers without looking at the size,
  // and solving uses one index for images and poses.
  if (session.intrinsic.size() != 9 || session.images.size() != session.robot.size() ||
      (session.cameraFrame != "gray" && session.cameraFrame != "colour")) {
    throw CommandFailure(path.string() + " does not hold one image per pose and the camera");
  }
  return session;
}

// Starts from the JSON of a pose file and adds the session's fields, so that readSession can give
// the result to parsePoseFile again. The whole file is rewritten for each capture; the final
// `true` lets it replace the one before.
void writeSession(const fs::path& folder, const Session& session) {
  const he::PoseConvention stored = he::parseConvention("mm", "matrix");
  auto document = nlohmann::json::parse(he::poseFileJson(session.robot, stored));
  document["board"] = session.board;
  document["camera"] = session.cameraFrame;
  document["ip"] = session.ip;
  document["intrinsic"] = session.intrinsic;
  document["images"] = session.images;
  document["given"] = session.given;
  he::writeFileWhole((folder / kCapturesFile).string(), document.dump(2) + "\n", true);
}

// The numbers of --pose, separated by blanks or commas.
std::vector<double> poseNumbers(const std::string& text) {
  std::string spaced = text;
  for (char& c : spaced) {
    if (c == ',') c = ' ';
  }
  std::istringstream in(spaced);
  // The classic locale fixes the decimal point as '.', whatever locale the program runs in.
  in.imbue(std::locale::classic());
  std::vector<double> numbers;
  double value = 0;
  while (in >> value) numbers.push_back(value);
  // Reading stops at the first text that is not a number; unless that is the end of the input,
  // something was left over, as the "x" in "1 2 x". How many numbers there are is not checked
  // here.
  if (!(in >> std::ws).eof()) throw UsageError("--pose takes numbers, not \"" + text + "\"");
  return numbers;
}

// A one-channel image is returned as it is, sharing its pixels with the frame; a colour frame is
// converted from OpenCV's BGR order.
cv::Mat boardImage(const Frame& frame) {
  if (frame.image.channels() == 1) return frame.image;
  cv::Mat gray;
  cv::cvtColor(frame.image, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

// Takes nine row-major numbers and does not check for them: readSession refuses any other size,
// and runHandeyeCapture copies exactly nine from the calibration.
cv::Matx33d intrinsicOf(const std::vector<double>& k) {
  return {k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8]};
}

// The views are pinhole images (the camera undistorts them, and points are derived from the
// same pinhole), so the board pose takes no distortion.
const std::vector<double> kNoDistortion(5, 0.0);

// Goes from arguments to poses, then to the folder's session, and only then to the camera, so a
// wrong command line or a folder that does not match is refused before a connection is made. Each
// pose then gets one capture, which is stored before the next is taken.
int runHandeyeCapture(const Arguments& arguments) {
  // The action word counts as a positional argument, so IP and DIR are at 1 and 2. The shared
  // syntax also lets two arguments through, for solve, hence the check here.
  if (arguments.positional.size() != 3) throw UsageError("capture takes IP and DIR");
  const std::string& ip = arguments.positional[1];
  const fs::path folder = arguments.positional[2];
  const bool single = arguments.has("--pose"), fromFile = arguments.has("--poses");
  // Equal flags mean that both or neither were given.
  if (single == fromFile) throw UsageError("give either --pose \"...\" or --poses FILE");

  std::vector<he::Pose> poses;
  nlohmann::json given = nlohmann::json::array();
  if (single) {
    const auto units = arguments.value("--units"), rotation = arguments.value("--rotation");
    if (!units || !rotation) {
      throw UsageError(std::string("--pose needs --units (") + he::kAcceptedUnits +
                       ") and --rotation (" + he::kAcceptedRotations + ")");
    }
    const he::PoseConvention convention = he::parseConvention(*units, *rotation);
    poses.push_back(he::poseFromNumbers(poseNumbers(*arguments.value("--pose")), convention));
    // Keeps the numbers as typed beside the converted pose, with units and rotation in the
    // convention's own wording.
    given.push_back({{"pose", *arguments.value("--pose")},
                     {"units", convention.unitText()},
                     {"rotation", convention.rotationText()}});
  } else {
    if (arguments.has("--units") || arguments.has("--rotation")) {
      throw UsageError("a pose file states its own units and rotation");
    }
    const std::string file = *arguments.value("--poses");
    const he::PoseFile poseFile = he::readPoseFile(file);
    poses = poseFile.poses;
    for (std::size_t i = 0; i < poses.size(); ++i) {
      // The absolute path keeps the record meaningful from another working directory; the index
      // counts from 1.
      given.push_back({{"file", fs::absolute(file).string()}, {"index", i + 1}});
    }
    if (poses.empty()) throw CommandFailure(file + " holds no pose");
  }

  std::optional<Session> existing = readSession(folder);
  Session session = existing.value_or(Session{});
  // A later capture may leave out --camera and --board: both then come from the session. For a new
  // folder the camera defaults to gray and the board has to be given.
  const std::string cameraFrame =
      arguments.value("--camera").value_or(existing ? session.cameraFrame : std::string("gray"));
  if (cameraFrame != "gray" && cameraFrame != "colour") {
    throw UsageError("--camera is gray or colour, not \"" + cameraFrame + "\"");
  }
  const auto boardText = arguments.value("--board");
  if (!existing && !boardText) throw UsageError("the first capture into a folder needs --board N");
  const int board = boardText ? parseCount("--board", *boardText, 1, 1000) : session.board;
  // A session has a single board and a single camera frame for all its images, so captures of
  // another board or camera cannot be added to it.
  if (existing && (board != session.board || cameraFrame != session.cameraFrame)) {
    throw CommandFailure(folder.string() + " holds captures of board " +
                         std::to_string(session.board) + " by the " + session.cameraFrame +
                         " camera; use another folder for board " + std::to_string(board) +
                         " by the " + cameraFrame + " camera");
  }
  // Counts the whole batch in advance: 9990 stored captures and 10 new poses make 10000 and are
  // refused before the first is taken.
  if (session.images.size() + poses.size() > static_cast<std::size_t>(kMaxCaptures)) {
    throw CommandFailure(folder.string() + " would hold more than " + std::to_string(kMaxCaptures) +
                         " captures");
  }

  Camera camera;
  openCamera(camera, ip);
  camera.setCaptureMode(cameraFrame == "gray" ? CaptureMode::kGray : CaptureMode::kFullColour);
  const PAVEX::CalibrationParam calibration = camera.calibration();
  const std::vector<double> intrinsic(calibration.intrinsic, calibration.intrinsic + 9);
  session.board = board;
  session.cameraFrame = cameraFrame;
  session.ip = ip;
  session.intrinsic = intrinsic;
  // Made only after the camera has answered, so a failed connection leaves no empty folder behind.
  fs::create_directories(folder);

  // The image is written first and captures.json after it, once per pose. If a later capture
  // fails, the earlier ones remain recorded, and the record does not name an image that was not
  // written.
  for (std::size_t i = 0; i < poses.size(); ++i) {
    Frame frame;
    try {
      frame = camera.capture();
    } catch (const Error& error) {
      throw CommandFailure("capture " + std::to_string(session.images.size() + 1) +
                           " from the camera at " + ip + " failed: " + error.what());
    }
    char name[32];
    // Numbers continue from the images already recorded: with 12 in the session the next file is
    // capture_0013.png.
    std::snprintf(name, sizeof name, "capture_%04zu.png", session.images.size() + 1);
    const cv::Mat image = boardImage(frame);
    std::vector<unsigned char> png;
    cv::imencode(".png", image, png);
    // With `false` an existing file is not to be replaced, unlike captures.json, which is
    // rewritten each time.
    he::writeFileWhole((folder / name).string(), std::string(png.begin(), png.end()), false);
    // Only reported, not stored: runHandeyeSolve looks for the board again in the saved PNG. A
    // capture marked "NOT found" is still recorded, and solving refuses the folder as long as it
    // is listed.
    const bool found =
        he::boardPose(image, board, intrinsicOf(intrinsic), kNoDistortion).has_value();
    session.images.push_back(name);
    session.robot.push_back(poses[i]);
    session.given.push_back(given[i]);
    writeSession(folder, session);
    std::printf("%s: pose %zu, board %d %s\n", (folder / name).string().c_str(),
                session.images.size(), board, found ? "found" : "NOT found");
    // Shows each line as its capture finishes, even when the output goes to a pipe.
    std::fflush(stdout);
  }
  return kSuccess;
}

// "all" returns the full set at once, wherever it stands, and the items after it are not looked
// at. Names before it are dropped in favour of that set; without it the order given is kept. An
// empty list ends in the error below the loop.
std::vector<he::Method> parseMethods(const std::string& list) {
  std::vector<he::Method> methods;
  std::istringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item == "all") return he::allMethods();
    const auto method = he::parseMethod(item);
    if (!method) {
      throw UsageError(
          "--method takes tsai, park, horaud, andreff, daniilidis, shah, li or all, "
          "separated by commas, not \"" +
          item + "\"");
    }
    methods.push_back(*method);
  }
  if (methods.empty()) throw UsageError("--method needs a method");
  return methods;
}

// Works from the folder alone, without a camera: it finds the board in every stored image, solves
// with the stored robot poses, writes both files and then prints the summary. Every image must
// show the board before anything is solved.
int runHandeyeSolve(const Arguments& arguments) {
  if (arguments.positional.size() != 2) throw UsageError("solve takes DIR");
  const fs::path folder = arguments.positional[1];
  // The two setups give different answers, the camera in the flange or in the robot base, so there
  // is no default and exactly one has to be named.
  const bool inHand = arguments.has("--eye-in-hand"), toHand = arguments.has("--eye-to-hand");
  if (inHand == toHand) throw UsageError("give either --eye-in-hand or --eye-to-hand");
  he::Options options;
  options.methods = parseMethods(arguments.value("--method").value_or("all"));
  options.dropOutliers = arguments.has("--drop-outliers");
  const bool overwrite = arguments.has("--force");
  const std::string out =
      arguments.value("--out").value_or((folder / "eye_hand_info.txt").string());
  const std::string reportPath =
      arguments.value("--report").value_or((folder / "handeye_report.json").string());
  std::error_code error;
  // Both names are checked before the images are read, so an existing report does not come to
  // light after the solving is done, with the first file already written.
  for (const std::string& path : {out, reportPath}) {
    if (!overwrite && fs::exists(path, error)) {
      throw CommandFailure(path + " exists; give --force to replace it, or another name");
    }
  }

  const auto session = readSession(folder);
  if (!session) throw CommandFailure(folder.string() + " holds no " + kCapturesFile);
  std::vector<he::Pose> boards;
  std::string missing;
  for (const std::string& image : session->images) {
    const cv::Mat gray = cv::imread((folder / image).string(), cv::IMREAD_GRAYSCALE);
    // imread returns an empty image instead of throwing when a file is missing or cannot be
    // decoded.
    if (gray.empty()) throw CommandFailure((folder / image).string() + " cannot be read");
    const auto pose =
        he::boardPose(gray, session->board, intrinsicOf(session->intrinsic), kNoDistortion);
    if (!pose) missing += (missing.empty() ? "" : ", ") + image;
    // The identity only holds the place so that `boards` stays in step with the images. It does
    // not reach the solver, since a missing board throws after the loop.
    boards.push_back(pose.value_or(he::Pose::eye()));
  }
  // Raised after the loop, so that one run names every image to capture again.
  if (!missing.empty()) {
    throw CommandFailure("board " + std::to_string(session->board) + " is not found in " + missing +
                         "; capture those poses again or leave them out of " +
                         (folder / kCapturesFile).string());
  }

  const he::Setup setup = inHand ? he::Setup::kEyeInHand : he::Setup::kEyeToHand;
  // Robot and board poses are matched by index, in the order of captures.json.
  const he::Solution solution = he::solve(session->robot, boards, setup, options);

  he::ReportContext context;
  // The report lists its inputs by absolute path, captures.json first and then the images in
  // capture order.
  context.inputFiles.push_back(fs::absolute(folder / kCapturesFile).string());
  for (const auto& image : session->images)
    context.inputFiles.push_back(fs::absolute(folder / image).string());
  context.cameraFrame = session->cameraFrame;
  context.captureNames = session->images;
  const bool grayCamera = session->cameraFrame == "gray";
  // `overwrite` is passed on, so --force governs the writing as well as the check above. The
  // report comes second: if writing it fails, the eye_hand_info file is already there.
  he::writeFileWhole(out, he::eyeHandInfoText(session->ip, solution.camera, grayCamera), overwrite);
  he::writeFileWhole(reportPath, he::reportJson(solution, context), overwrite);

  // The count leaves out the dropped poses: 12 images with 2 dropped print "10 of 12 poses".
  std::printf("%s: the %s camera in the robot %s frame, method %s%s, %zu of %zu poses\n",
              he::toString(setup).c_str(), session->cameraFrame.c_str(), inHand ? "flange" : "base",
              he::toString(solution.method).c_str(), solution.refined ? " refined" : "",
              session->images.size() - static_cast<std::size_t>(std::count_if(
                                           solution.poses.begin(), solution.poses.end(),
                                           [](const auto& p) { return p.dropped; })),
              session->images.size());
  // Prints the 4x4 matrix by rows: three rotation columns with six decimals, then the translation
  // with four.
  for (int r = 0; r < 4; ++r) {
    std::printf("  %12.6f %12.6f %12.6f %12.4f\n", solution.camera(r, 0), solution.camera(r, 1),
                solution.camera(r, 2), solution.camera(r, 3));
  }
  std::printf("residuals per pose (rotation deg, translation mm):\n");
  for (std::size_t i = 0; i < solution.poses.size(); ++i) {
    const auto& p = solution.poses[i];
    // `dropped` is tested first because such a pose may be marked as an outlier too. "OUTLIER" in
    // capitals is therefore a pose that still took part in the solution.
    std::printf("  %-20s %8.4f %8.3f%s\n", session->images[i].c_str(), p.rotationDeg,
                p.translationMm,
                p.dropped   ? "  outlier, left out"
                : p.outlier ? "  OUTLIER"
                            : "");
  }
  std::printf("RMS %.4f deg %.3f mm, max %.4f deg %.3f mm\n", solution.residuals.rmsRotationDeg,
              solution.residuals.rmsTranslationMm, solution.residuals.maxRotationDeg,
              solution.residuals.maxTranslationMm);
  // The indices of a pair refer to the session's images, as those of the residuals and outliers
  // do.
  for (const auto& pair : solution.similarPairs) {
    std::printf("note: %s and %s differ by %.2f deg only\n", session->images[pair.first].c_str(),
                session->images[pair.second].c_str(), pair.rotationDeg);
  }
  // The hint appears only when outliers were found and --drop-outliers was not given.
  if (!solution.outliers.empty() && !options.dropOutliers) {
    std::printf("outliers:");
    for (const std::size_t i : solution.outliers) std::printf(" %s", session->images[i].c_str());
    std::printf(" (--drop-outliers leaves them out)\n");
  }
  std::printf("wrote %s\nwrote %s\n", out.c_str(), reportPath.c_str());
  return kSuccess;
}

// positional[0] exists because the syntax requires two arguments. Both actions share one syntax,
// so each handler checks its own number of arguments.
int runHandeye(const Arguments& arguments) {
  const std::string& action = arguments.positional[0];
  if (action == "capture") return runHandeyeCapture(arguments);
  if (action == "solve") return runHandeyeSolve(arguments);
  throw UsageError("handeye takes capture or solve, not \"" + action + "\"");
}

}  // namespace

// Two required arguments and one optional let both forms through: "capture IP DIR" has three and
// "solve DIR" has two. Options with an empty value text are flags, which the handlers test with
// has(). The defaults in parentheses repeat those set in the handlers and must be changed with
// them.
Command handeyeCommand() {
  return {
      {"handeye",
       "hand-eye calibration: board captures per robot pose, then the solution",
       {"capture|solve", "IP|DIR"},
       {"DIR"},
       {{"--pose", "NUMBERS", "capture: the flange pose in the robot base now (x y z, rotation)"},
        {"--units", "mm|m", "capture: the units of --pose"},
        {"--rotation", "FORM", "capture: the rotation of --pose (see below)"},
        {"--poses", "FILE", "capture: once per pose of a robot pose file"},
        {"--board", "N", "capture: the calibration board (first capture into DIR)"},
        {"--camera", "gray|colour", "capture: whose images and frame (gray)"},
        {"--eye-in-hand", "", "solve: the camera is on the flange"},
        {"--eye-to-hand", "", "solve: the camera stands still, the board is on the flange"},
        {"--method", "LIST", "solve: of tsai,park,horaud,andreff,daniilidis,shah,li (all)"},
        {"--drop-outliers", "", "solve: leave out the poses named as outliers"},
        {"--out", "FILE", "solve: eye_hand_info.txt to write (DIR/eye_hand_info.txt)"},
        {"--report", "FILE", "solve: the JSON report (DIR/handeye_report.json)"},
        {"--force", "", "solve: replace --out and --report if they exist"}},
       "pavex handeye capture IP DIR --board N --pose \"x y z ...\" --units U --rotation R\n"
       "pavex handeye capture IP DIR --board N --poses FILE\n"
       "pavex handeye solve DIR --eye-in-hand|--eye-to-hand\n\n"
       "Robot poses are the flange in the robot base frame. Units and rotation are never\n"
       "assumed: units mm or m; rotation matrix (16 numbers, row-major 4x4),\n"
       "quaternion-wxyz, rotvec (radians) or rotvec-deg, euler-<AXES>-deg or -rad with\n"
       "AXES in capitals for intrinsic rotations (ZYX: about z, then the new y, then the\n"
       "new x) or in lower case for extrinsic ones about the fixed axes (xyz).\n"
       "Pose files: .json {\"units\", \"rotation\", \"poses\": [[...], ...]}, .csv with\n"
       "\"# units: mm\" and \"# rotation: ...\" lines and a header row, .txt with a\n"
       "\"units: mm\" line and four matrix rows per pose.\n"
       "DIR keeps captures.json (each pose in millimetres with the one given) and the\n"
       "images capture_NNNN.png; the camera's answer is eye_hand_info.txt for\n"
       "pavex_cam_example and a JSON report with every pose's closed-loop residual.\n"},
      runHandeye};
}

}  // namespace pavex::cli
