// The hand-eye solution: every closed-form method OpenCV offers, the best one refined by a
// joint least squares over all poses, and the closed loop of each pose as its residual.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <opencv2/calib3d.hpp>

#include "pavex/handeye.hpp"

namespace pavex::handeye {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegPerRad = 180.0 / kPi;
// Motions about axes closer than this cannot tell the camera's rotation about them.
constexpr double kMinAxisSpreadDeg = 10.0;
// Upper bound on the solver's iterations; a run that has not settled by then still yields a
// result, which solveKept compares with its starting point.
constexpr int kRefineIterations = 200;

// The upper-left 3x3 block of the row-major 4x4 transform, as a copy.
cv::Matx33d rotationOf(const Pose& p) {
  return {p(0, 0), p(0, 1), p(0, 2), p(1, 0), p(1, 1), p(1, 2), p(2, 0), p(2, 1), p(2, 2)};
}
cv::Vec3d translationOf(const Pose& p) { return {p(0, 3), p(1, 3), p(2, 3)}; }

// The bottom row is fixed at 0 0 0 1, so the product of two such poses is again a rotation with a
// translation.
Pose makePose(const cv::Matx33d& r, const cv::Vec3d& t) {
  return {r(0, 0), r(0, 1), r(0, 2), t[0], r(1, 0), r(1, 1), r(1, 2), t[1],
          r(2, 0), r(2, 1), r(2, 2), t[2], 0,       0,       0,       1};
}

// For the matrices OpenCV returns. Both must be filled, and the translation must hold doubles
// because at<double> does not convert; a single index reads a row or a column alike.
Pose makePose(const cv::Mat& r, const cv::Mat& t) {
  return makePose(cv::Matx33d(r), cv::Vec3d(t.at<double>(0), t.at<double>(1), t.at<double>(2)));
}

// atan2 of sine and cosine, which keeps small angles exact where acos of the trace would not.
double angleOf(const cv::Matx33d& r) {
  // The trace of a rotation is 1 + 2 cos(angle). A quarter turn about z has trace 1, which gives c
  // = 0.
  const double c = (r(0, 0) + r(1, 1) + r(2, 2) - 1) / 2;
  // The off-diagonal differences are 2 sin(angle) times the axis, so half their length is the
  // sine. For the quarter turn about z the last difference is 1 - (-1) = 2 and s = 1. As s is
  // never negative, the angle lies between 0 and pi.
  const double s = 0.5 * std::sqrt((r(2, 1) - r(1, 2)) * (r(2, 1) - r(1, 2)) +
                                   (r(0, 2) - r(2, 0)) * (r(0, 2) - r(2, 0)) +
                                   (r(1, 0) - r(0, 1)) * (r(1, 0) - r(0, 1)));
  return std::atan2(s, c);
}

// Rodrigues chooses its direction by the input's shape: a 3x3 matrix gives the vector along the
// axis whose length is the angle in radians.
cv::Vec3d rotationVector(const cv::Matx33d& r) {
  cv::Vec3d v;
  cv::Rodrigues(r, v);
  return v;
}

cv::Matx33d fromRotationVector(const cv::Vec3d& v) {
  cv::Matx33d r;
  cv::Rodrigues(v, r);
  return r;
}

// One NaN or infinity among the 16 numbers is enough to fail.
bool finitePose(const Pose& p) {
  return std::all_of(p.val, p.val + 16, [](double v) { return std::isfinite(v); });
}

// The board in its fixed frame as seen through pose i: eye-in-hand the board in the base,
// eye-to-hand the board in the flange.
Pose boardThrough(const Pose& robot, const Pose& board, Setup setup, const Pose& camera) {
  // The chain reads right to left: board to camera, camera to its mount, mount to the fixed frame.
  // Eye-to-hand the camera pose ends in the base, so the inverse robot pose carries it on into the
  // flange.
  return (setup == Setup::kEyeInHand ? robot : inverse(robot)) * camera * board;
}

// The rotation nearest the mean of the matrices, and the mean translation.
Pose meanPose(const std::vector<Pose>& poses) {
  // A sum of rotations is generally no rotation itself, so it is projected back onto one below.
  // The list must not be empty, since the translation is divided by its size.
  cv::Matx33d sum = cv::Matx33d::zeros();
  cv::Vec3d t(0, 0, 0);
  for (const auto& p : poses) sum += rotationOf(p), t += translationOf(p);
  // With the sum written as U S Vt, leaving out S gives the nearest orthogonal matrix. The sum
  // need not be divided by the count, because scale affects S alone.
  cv::SVD svd(cv::Mat(sum), cv::SVD::FULL_UV);
  cv::Mat r = svd.u * svd.vt;
  // A negative determinant means a mirror image. Singular values come in descending order, so
  // flipping the last direction turns it into a rotation at the least cost in fit.
  if (cv::determinant(r) < 0) {
    cv::Mat flip = cv::Mat::eye(3, 3, CV_64F);
    flip.at<double>(2, 2) = -1;
    r = svd.u * flip * svd.vt;
  }
  return makePose(cv::Matx33d(r), t * (1.0 / static_cast<double>(poses.size())));
}

// Refers to the caller's pose lists, which must outlive it. Dropping a pose shortens kept alone,
// so an index means the same pose in every attempt.
struct Pairs {
  const std::vector<Pose>& robot;
  const std::vector<Pose>& board;
  std::vector<std::size_t> kept;
};

// A candidate camera implies a slightly different board pose through each kept pose; their mean is
// the board that camera is judged with, whichever method found it.
Pose boardFor(const Pairs& pairs, Setup setup, const Pose& camera) {
  std::vector<Pose> through;
  for (const std::size_t i : pairs.kept)
    through.push_back(boardThrough(pairs.robot[i], pairs.board[i], setup, camera));
  return meanPose(through);
}

// Rotations weigh as the lengths they move at the board's distance from the camera.
double leverArm(const Pairs& pairs) {
  // The median distance, so that a single odd board pose does not set the weight of rotations.
  // Needs at least one kept pose.
  std::vector<double> distances;
  for (const std::size_t i : pairs.kept)
    distances.push_back(cv::norm(translationOf(pairs.board[i])));
  // Puts just the middle element in its sorted place. Of an even number it is the upper middle:
  // 400, 450, 500 and 600 give 500.
  std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
  // The floor of 100 keeps rotation errors counting when the board's origin lies very near the
  // camera.
  return std::max(100.0, distances[distances.size() / 2]);
}

// The closed loop of pose i: identity when the pose agrees with the solution.
Pose loopError(const Pose& robot, const Pose& board, Setup setup, const Pose& camera,
               const Pose& boardPose) {
  // Multiplying by the inverse board pose from the left expresses the error in the board's own
  // frame, so its translation is the offset of the board's origin.
  return inverse(boardPose) * boardThrough(robot, board, setup, camera);
}

// Sum of squared loop errors over the kept poses, in one unit: at a lever of 500 mm an angle of
// 0.002 rad counts as much as 1 mm of translation. It equals the sum of squares of the
// LoopResiduals vector, so costs before and after refinement compare directly.
double cost(const Pairs& pairs, Setup setup, const Pose& camera, const Pose& boardPose,
            double lever) {
  double sum = 0;
  for (const std::size_t i : pairs.kept) {
    const Pose e = loopError(pairs.robot[i], pairs.board[i], setup, camera, boardPose);
    const double angle = angleOf(rotationOf(e)) * lever;
    sum += angle * angle + cv::norm(translationOf(e), cv::NORM_L2SQR);
  }
  return sum;
}

// Runs one OpenCV method on the kept poses and returns the camera pose in the flange or in the
// base, depending on the setup. An empty result means that the method failed on these poses, and
// solveKept goes on to the next.
std::optional<Pose> closedForm(const Pairs& pairs, Setup setup, Method method) {
  std::vector<cv::Mat> robotR, robotT, boardR, boardT;
  for (const std::size_t i : pairs.kept) {
    // The hand-eye methods solve eye-to-hand from the inverse robot motions; the robot-world
    // methods take the base-to-flange transform eye-in-hand and the flange pose eye-to-hand.
    const bool inverted =
        (setup == Setup::kEyeToHand) == (method != Method::kShah && method != Method::kLi);
    // For example, kTsai inverts eye-to-hand (true == true), and kShah inverts eye-in-hand (false
    // == false).
    const Pose r = inverted ? inverse(pairs.robot[i]) : pairs.robot[i];
    // The vectors outlive the temporaries these matrices are built from, so each entry holds its
    // own copy of the numbers.
    robotR.push_back(cv::Mat(rotationOf(r)).clone());
    robotT.push_back(cv::Mat(translationOf(r)).clone());
    boardR.push_back(cv::Mat(rotationOf(pairs.board[i])).clone());
    boardT.push_back(cv::Mat(translationOf(pairs.board[i])).clone());
  }
  cv::Mat rotation, translation;
  try {
    if (method == Method::kShah || method == Method::kLi) {
      // The call solves for two unknown transforms at once. This one is a required output but is
      // not used: boardFor works out the board for every method in the same way.
      cv::Mat worldR, worldT;
      cv::calibrateRobotWorldHandEye(boardR, boardT, robotR, robotT, worldR, worldT, rotation,
                                     translation,
                                     method == Method::kShah ? cv::CALIB_ROBOT_WORLD_HAND_EYE_SHAH
                                                             : cv::CALIB_ROBOT_WORLD_HAND_EYE_LI);
      // That is the camera seen from the flange (eye-in-hand) or the base (eye-to-hand).
      const Pose camera = inverse(makePose(rotation, translation));
      return finitePose(camera) ? std::optional<Pose>(camera) : std::nullopt;
    }
    // kShah and kLi have returned above, so they need no entry. A method missing here would make
    // at() throw std::out_of_range, which the catch below does not take.
    static const std::map<Method, cv::HandEyeCalibrationMethod> kMethods{
        {Method::kTsai, cv::CALIB_HAND_EYE_TSAI},
        {Method::kPark, cv::CALIB_HAND_EYE_PARK},
        {Method::kHoraud, cv::CALIB_HAND_EYE_HORAUD},
        {Method::kAndreff, cv::CALIB_HAND_EYE_ANDREFF},
        {Method::kDaniilidis, cv::CALIB_HAND_EYE_DANIILIDIS}};
    // OpenCV takes the robot motions first and the target's poses in the camera second, and
    // returns the camera's pose directly, so nothing is inverted afterwards.
    cv::calibrateHandEye(robotR, robotT, boardR, boardT, rotation, translation,
                         kMethods.at(method));
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  // Must come before makePose, which reads elements and now runs outside the try block.
  if (rotation.empty() || translation.empty()) return std::nullopt;
  const Pose camera = makePose(rotation, translation);
  // A degenerate set can give a matrix that is no rotation.
  const cv::Matx33d r = rotationOf(camera);
  // A rotation times its transpose is the identity; the norm is the largest deviation of an
  // element. Finiteness is tested as well because a comparison with NaN is false and would let
  // such a matrix pass.
  if (!finitePose(camera) || cv::norm(r.t() * r - cv::Matx33d::eye(), cv::NORM_INF) > 1e-6)
    return std::nullopt;
  return camera;
}

// Camera and board as 12 parameters (rotation vector and translation of each); the residuals
// of every kept pose: its loop error's rotation vector at the lever arm and its translation.
class LoopResiduals : public cv::LMSolver::Callback {
 public:
  // Keeps a reference to pairs, so the solver has to finish while they live and are unchanged.
  LoopResiduals(const Pairs& pairs, Setup setup, double lever)
      : pairs_(pairs), setup_(setup), lever_(lever) {}

  // Order of the 12 parameters: camera rotation 0 to 2, camera translation 3 to 5, board rotation
  // 6 to 8, board translation 9 to 11. poses() reads the same order back. A rotation vector has
  // three free numbers, so no step of the solver can leave the set of rotations.
  static cv::Mat parameters(const Pose& camera, const Pose& board) {
    cv::Mat p(12, 1, CV_64F);
    const cv::Vec3d rc = rotationVector(rotationOf(camera)), tc = translationOf(camera);
    const cv::Vec3d rb = rotationVector(rotationOf(board)), tb = translationOf(board);
    for (int k = 0; k < 3; ++k) {
      p.at<double>(k) = rc[k], p.at<double>(3 + k) = tc[k];
      p.at<double>(6 + k) = rb[k], p.at<double>(9 + k) = tb[k];
    }
    return p;
  }
  static void poses(const cv::Mat& p, Pose& camera, Pose& board) {
    const auto vec = [&](int at) {
      return cv::Vec3d(p.at<double>(at), p.at<double>(at + 1), p.at<double>(at + 2));
    };
    camera = makePose(fromRotationVector(vec(0)), vec(3));
    board = makePose(fromRotationVector(vec(6)), vec(9));
  }

  bool compute(cv::InputArray param, cv::OutputArray err, cv::OutputArray jacobian) const override {
    // Gives one column of 12 whether the solver hands over a row or a column; at<double>(k) relies
    // on that.
    const cv::Mat p = param.getMat().reshape(1, 12);
    cv::Mat e = errors(p);
    // The derivatives cost 24 further evaluations of all residuals, so they are computed only on
    // request.
    if (jacobian.needed()) {
      jacobian.create(e.rows, 12, CV_64F);
      cv::Mat J = jacobian.getMat();
      for (int k = 0; k < 12; ++k) {
        // Central differences: radians for rotations, millimetres for translations.
        const double step = (k % 6) < 3 ? 1e-6 : 1e-4;
        // Copying a cv::Mat shares its data, so without clone both steps would change p itself.
        cv::Mat plus = p.clone(), minus = p.clone();
        plus.at<double>(k) += step;
        minus.at<double>(k) -= step;
        cv::Mat column = (errors(plus) - errors(minus)) / (2 * step);
        // J.col(k) is a view of the right size and type, so the copy lands in the Jacobian itself.
        column.copyTo(J.col(k));
      }
    }
    e.copyTo(err);
    return true;
  }

 private:
  // Six rows for each kept pose, rotation before translation. The three poses solve insists on
  // already give 18 residuals for the 12 unknowns.
  cv::Mat errors(const cv::Mat& p) const {
    Pose camera, board;
    poses(p, camera, board);
    cv::Mat e(static_cast<int>(pairs_.kept.size()) * 6, 1, CV_64F);
    int row = 0;
    for (const std::size_t i : pairs_.kept) {
      const Pose loop = loopError(pairs_.robot[i], pairs_.board[i], setup_, camera, board);
      // Scaled by the lever arm as in cost(); otherwise radians would hardly weigh against
      // millimetres.
      const cv::Vec3d r = rotationVector(rotationOf(loop)) * lever_, t = translationOf(loop);
      for (int k = 0; k < 3; ++k) e.at<double>(row + k) = r[k], e.at<double>(row + 3 + k) = t[k];
      row += 6;
    }
    return e;
  }

  const Pairs& pairs_;
  Setup setup_;
  double lever_;
};

// The rms fields hold the sums of squares until the end. Translations of 3 and 4 mm give sqrt(25 /
// 2) = 3.54 mm, with a maximum of 4. Dropped poses count in neither the sums nor the maxima.
ResidualSummary summarise(const std::vector<PoseResidual>& residuals) {
  ResidualSummary s;
  std::size_t n = 0;
  for (const auto& r : residuals) {
    if (r.dropped) continue;
    ++n;
    s.rmsRotationDeg += r.rotationDeg * r.rotationDeg;
    s.rmsTranslationMm += r.translationMm * r.translationMm;
    s.maxRotationDeg = std::max(s.maxRotationDeg, r.rotationDeg);
    s.maxTranslationMm = std::max(s.maxTranslationMm, r.translationMm);
  }
  // With every pose dropped or none given, this avoids dividing zero by zero.
  if (n > 0) {
    s.rmsRotationDeg = std::sqrt(s.rmsRotationDeg / n);
    s.rmsTranslationMm = std::sqrt(s.rmsTranslationMm / n);
  }
  return s;
}

// Takes a copy because nth_element reorders it. The list must not be empty; an even count gives
// the upper of the two middle values.
double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

std::string describePairs(const std::vector<SimilarPair>& pairs) {
  std::string text;
  char buffer[96];
  for (const auto& p : pairs) {
    // Poses are numbered from 1 in messages, while the stored indices start at 0.
    std::snprintf(buffer, sizeof buffer, "%spose %zu and pose %zu differ by %.2f deg",
                  text.empty() ? "" : "; ", p.first + 1, p.second + 1, p.rotationDeg);
    text += buffer;
  }
  return text;
}

// Enough different orientations, about more than one axis, to fix the camera's rotation.
void checkMotions(const std::vector<Pose>& robot, const Options& options) {
  // Greedy choice: a pose joins when it is turned far enough from each one chosen before, so the
  // first always joins. With a limit of 5 degrees, turns of 0, 3 and 6 about one axis leave 0 and
  // 6.
  std::vector<std::size_t> distinct;
  for (std::size_t i = 0; i < robot.size(); ++i) {
    const bool isNew = std::all_of(distinct.begin(), distinct.end(), [&](std::size_t j) {
      return rotationAngleDeg(robot[i], robot[j]) >= options.minRotationDeg;
    });
    if (isNew) distinct.push_back(i);
  }
  char threshold[32];
  std::snprintf(threshold, sizeof threshold, "%.2f", options.minRotationDeg);
  if (distinct.size() < 3) {
    const auto similar = findSimilarPairs(robot, options.minRotationDeg);
    throw Error("hand-eye calibration needs at least 3 robot poses whose orientations differ by " +
                std::string(threshold) + " deg or more; " + std::to_string(robot.size()) +
                " poses give " + std::to_string(distinct.size()) +
                (similar.empty() ? std::string() : ": " + describePairs(similar)));
  }
  // Rotation axes of the motions from the first distinct pose; an axis and its opposite agree.
  std::vector<cv::Vec3d> axes;
  for (std::size_t k = 1; k < distinct.size(); ++k) {
    // The turn from the first distinct pose to this one, in the first pose's flange frame, so that
    // all axes can be compared.
    const cv::Matx33d motion = rotationOf(robot[distinct[0]]).t() * rotationOf(robot[distinct[k]]);
    const cv::Vec3d v = rotationVector(motion);
    // The norm is the angle of the motion. Both poses are in the distinct list, so it is at least
    // minRotationDeg and, with a positive limit, not zero.
    axes.push_back(v * (1.0 / cv::norm(v)));
  }
  // The widest angle between two axes. Three distinct poses give two axes and thus one pair.
  double spread = 0;
  for (std::size_t a = 0; a < axes.size(); ++a) {
    for (std::size_t b = a + 1; b < axes.size(); ++b) {
      // The absolute value makes opposite axes agree: z and -z give 1 and so 0 degrees. Rounding
      // can push the product just above 1, where acos would return NaN.
      const double c = std::min(1.0, std::abs(axes[a].dot(axes[b])));
      spread = std::max(spread, std::acos(c) * kDegPerRad);
    }
  }
  if (spread < kMinAxisSpreadDeg) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the robot poses turn about one axis only (axes at most %.2f deg apart, "
                  "%.0f deg needed): turn the flange about a second axis too",
                  spread, kMinAxisSpreadDeg);
    throw Error(text);
  }
}

// The scores run over the full pose list, like solution.poses, so an index into one fits the
// other.
struct Attempt {
  Solution solution;
  std::vector<double> outlierScore;  // > 1: an outlier, by how much
};

// One complete solution from the kept poses: the cheapest closed form, its refinement if asked
// for, then residuals and outliers. Throws Error when no method gives a finite cost.
Attempt solveKept(const Pairs& pairs, Setup setup, const Options& options) {
  Attempt attempt;
  Solution& s = attempt.solution;
  s.setup = setup;
  const double lever = leverArm(pairs);
  // Stays infinite if every method fails, which is how the failure is recognised after the loop.
  double bestCost = std::numeric_limits<double>::infinity();
  for (const Method method : options.methods) {
    const auto camera = closedForm(pairs, setup, method);
    if (!camera) continue;
    const Pose board = boardFor(pairs, setup, *camera);
    MethodResult result{method, *camera, {}};
    // Taken over all poses, so that positions match pose indices; the dropped marks then keep the
    // unused ones out of the summary.
    auto residuals = closedLoopResiduals(pairs.robot, pairs.board, setup, *camera, board);
    for (std::size_t i = 0; i < residuals.size(); ++i) {
      residuals[i].dropped = std::find(pairs.kept.begin(), pairs.kept.end(), i) == pairs.kept.end();
    }
    result.residuals = summarise(residuals);
    s.methods.push_back(result);
    const double c = cost(pairs, setup, *camera, board, lever);
    // On equal cost the method listed first stays. A NaN cost never compares as lower, so it
    // cannot win.
    if (c < bestCost) bestCost = c, s.method = method, s.camera = *camera, s.board = board;
  }
  if (!std::isfinite(bestCost)) throw Error("no hand-eye method found a solution for these poses");

  if (options.refine) {
    auto residuals = cv::makePtr<LoopResiduals>(pairs, setup, lever);
    cv::Mat p = LoopResiduals::parameters(s.camera, s.board);
    // Starts from the best closed form and overwrites p with the result.
    cv::LMSolver::create(residuals, kRefineIterations, 1e-12)->run(p);
    Pose camera, board;
    LoopResiduals::poses(p, camera, board);
    // Kept only when it lowers the joint cost it minimises.
    if (finitePose(camera) && finitePose(board) &&
        cost(pairs, setup, camera, board, lever) <= bestCost) {
      s.camera = camera, s.board = board, s.refined = true;
    }
  }

  // Dropped poses get residuals too, measured against a solution they had no part in.
  s.poses = closedLoopResiduals(pairs.robot, pairs.board, setup, s.camera, s.board);
  std::vector<double> rotations, translations;
  for (std::size_t i = 0; i < s.poses.size(); ++i) {
    s.poses[i].dropped = std::find(pairs.kept.begin(), pairs.kept.end(), i) == pairs.kept.end();
    if (!s.poses[i].dropped)
      rotations.push_back(s.poses[i].rotationDeg), translations.push_back(s.poses[i].translationMm);
  }
  s.residuals = summarise(s.poses);
  // The floor matters for nearly exact data, where a multiple of a tiny median would flag harmless
  // differences. With a factor of 3, a floor of 0.5 mm and a median of 0.1 mm, the limit would be
  // 0.5 rather than 0.3.
  const double rotationLimit =
      std::max(options.outlierFactor * median(rotations), options.outlierFloorDeg);
  const double translationLimit =
      std::max(options.outlierFactor * median(translations), options.outlierFloorMm);
  // Dropped poses keep the score 0, so they are not picked as the worst again.
  attempt.outlierScore.assign(s.poses.size(), 0.0);
  for (std::size_t i = 0; i < s.poses.size(); ++i) {
    if (s.poses[i].dropped) continue;
    // The worse of the two ratios decides, so a pose can be an outlier by rotation alone or by
    // translation alone.
    attempt.outlierScore[i] = std::max(s.poses[i].rotationDeg / rotationLimit,
                                       s.poses[i].translationMm / translationLimit);
    if (attempt.outlierScore[i] > 1) {
      s.poses[i].outlier = true;
      s.outliers.push_back(i);
    }
  }
  return attempt;
}

}  // namespace

// Uses the transpose as the inverse rotation, which holds only for a true rotation block. Undoing
// x' = Rx + t gives x = R'x' - R't, hence the negated, turned translation.
Pose inverse(const Pose& pose) {
  const cv::Matx33d rt = rotationOf(pose).t();
  return makePose(rt, -(rt * translationOf(pose)));
}

// The angle of the single turn that leads from a to b, between 0 and 180 degrees; translations
// play no part and swapping the arguments changes nothing.
double rotationAngleDeg(const Pose& a, const Pose& b) {
  return angleOf(rotationOf(a).t() * rotationOf(b)) * kDegPerRad;
}

double translationDistance(const Pose& a, const Pose& b) {
  return cv::norm(translationOf(a) - translationOf(b));
}

std::string toString(Setup setup) {
  return setup == Setup::kEyeInHand ? "eye-in-hand" : "eye-to-hand";
}

// parseMethod searches this list, so a method that is absent here cannot be chosen by name even if
// toString knows it.
const std::vector<Method>& allMethods() {
  static const std::vector<Method> kAll{Method::kTsai,    Method::kPark,       Method::kHoraud,
                                        Method::kAndreff, Method::kDaniilidis, Method::kShah,
                                        Method::kLi};
  return kAll;
}

std::string toString(Method method) {
  switch (method) {
    case Method::kTsai:
      return "tsai";
    case Method::kPark:
      return "park";
    case Method::kHoraud:
      return "horaud";
    case Method::kAndreff:
      return "andreff";
    case Method::kDaniilidis:
      return "daniilidis";
    case Method::kShah:
      return "shah";
    case Method::kLi:
      return "li";
  }
  // Reached just by a value that is none of the enumerators.
  return {};
}

// The match is exact, so "Tsai" finds nothing while "tsai" does.
std::optional<Method> parseMethod(const std::string& text) {
  for (const Method m : allMethods()) {
    if (toString(m) == text) return m;
  }
  return std::nullopt;
}

// Compares each pair once, with i below j. An angle equal to the limit is not similar, in line
// with checkMotions, which accepts it as distinct.
std::vector<SimilarPair> findSimilarPairs(const std::vector<Pose>& robot, double minRotationDeg) {
  std::vector<SimilarPair> pairs;
  for (std::size_t i = 0; i < robot.size(); ++i) {
    for (std::size_t j = i + 1; j < robot.size(); ++j) {
      const double angle = rotationAngleDeg(robot[i], robot[j]);
      if (angle < minRotationDeg) pairs.push_back({i, j, angle});
    }
  }
  return pairs;
}

std::vector<PoseResidual> closedLoopResiduals(const std::vector<Pose>& robot,
                                              const std::vector<Pose>& board, Setup setup,
                                              const Pose& camera, const Pose& boardPose) {
  std::vector<PoseResidual> residuals;
  // Stops at the end of the shorter list. Marking poses as dropped or as outliers is left to the
  // caller.
  for (std::size_t i = 0; i < robot.size() && i < board.size(); ++i) {
    const Pose e = loopError(robot[i], board[i], setup, camera, boardPose);
    PoseResidual r;
    r.rotationDeg = angleOf(rotationOf(e)) * kDegPerRad;
    r.translationMm = cv::norm(translationOf(e));
    residuals.push_back(r);
  }
  return residuals;
}

// Refuses unusable input first, then solves with all poses and, if asked, drops outliers one at a
// time, solving again after each. Refusals are thrown as Error.
Solution solve(const std::vector<Pose>& robot, const std::vector<Pose>& board, Setup setup,
               const Options& options) {
  if (robot.size() != board.size()) {
    throw Error(std::to_string(robot.size()) + " robot poses but " + std::to_string(board.size()) +
                " board poses: they come in pairs");
  }
  if (robot.size() < 3) {
    throw Error("hand-eye calibration needs at least 3 pose pairs, " +
                std::to_string(robot.size()) + " given");
  }
  if (options.methods.empty()) throw Error("no hand-eye method chosen");
  // Done before the angles are compared: comparisons with NaN are false, so a broken pose would
  // merely look like one too similar to the others.
  for (std::size_t i = 0; i < robot.size(); ++i) {
    if (!finitePose(robot[i]) || !finitePose(board[i]))
      throw Error("pose " + std::to_string(i + 1) + " holds a number that is not finite");
  }
  checkMotions(robot, options);

  Pairs pairs{robot, board, {}};
  for (std::size_t i = 0; i < robot.size(); ++i) pairs.kept.push_back(i);
  Attempt attempt = solveKept(pairs, setup, options);
  std::vector<std::size_t> dropped;
  // The worst outlier goes first: one bad pose raises every other pose's residual a little.
  while (options.dropOutliers && !attempt.solution.outliers.empty() && pairs.kept.size() > 3) {
    // Scores are indexed by pose, so the position of the largest is the pose's index.
    const auto worst = static_cast<std::size_t>(
        std::max_element(attempt.outlierScore.begin(), attempt.outlierScore.end()) -
        attempt.outlierScore.begin());
    // Tried on a copy, so pairs.kept is untouched if the loop has to stop here.
    std::vector<std::size_t> kept = pairs.kept;
    // The find succeeds: an outlier exists, so the largest score is above 1, and only kept poses
    // score above 0.
    kept.erase(std::find(kept.begin(), kept.end(), worst));
    std::vector<Pose> keptRobot;
    for (const std::size_t i : kept) keptRobot.push_back(robot[i]);
    // Without it the rest could not fix the rotation: it stays, named.
    try {
      checkMotions(keptRobot, options);
    } catch (const Error&) {
      // The attempt still stems from the larger set, so its solution and its list of outliers
      // remain valid together.
      break;
    }
    dropped.push_back(worst);
    pairs.kept = std::move(kept);
    // Everything is solved afresh, since without the pose another method may fit best and the
    // limits for outliers shift.
    attempt = solveKept(pairs, setup, options);
  }
  Solution solution = std::move(attempt.solution);
  // Dropped poses stay named as the outliers they were.
  for (const std::size_t i : dropped) {
    // solveKept does not flag dropped poses, so their marks are restored here.
    solution.poses[i].outlier = true;
    solution.outliers.push_back(i);
  }
  // Dropped poses were appended in the order they went, so the list is put back in pose order.
  std::sort(solution.outliers.begin(), solution.outliers.end());
  // Covers all poses given, including those dropped.
  solution.similarPairs = findSimilarPairs(robot, options.minRotationDeg);
  return solution;
}

}  // namespace pavex::handeye
