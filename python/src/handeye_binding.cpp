// Hand-eye calibration in Python (pavex/handeye.hpp): robot pose files, the board pose of an
// image, the solution with its residuals and the result files. Poses are (4, 4) float64
// arrays in millimetres. Solving, file reading and board detection run without the GIL.
#include "handeye_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "pavex/camera.hpp"
#include "pavex/handeye.hpp"

namespace py = pybind11;
namespace he = pavex::handeye;

namespace pavex::python {
namespace {

// The module's Error class, kept from the import on.
PyObject* errorType = nullptr;

// Copies the sixteen values into a new NumPy array that owns its memory, so Python may change or
// keep the result without touching the Pose it came from. Allocating the array needs the GIL, so
// callers use this only after their released block has ended.
py::array_t<double> toArray(const he::Pose& pose) {
  py::array_t<double> array({4, 4});
  // The number of dimensions is checked once here; the element accesses that follow have no bounds
  // check, and the fixed 0 to 3 loops keep them in range.
  auto view = array.mutable_unchecked<2>();
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) view(r, c) = pose(r, c);
  }
  return array;
}

// Reads a pose from anything NumPy can turn into a float64 array, such as nested lists or a
// float32 array. Only the shape is checked; whether the upper left 3 x 3 part is a rotation is not
// looked at here.
he::Pose toPose(const py::handle& value) {
  const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
  // ensure() gives an empty handle and clears the Python error when the conversion fails, so that
  // test must come first: ndim() and shape() need a real array. A flat list of 16 numbers has one
  // dimension and is refused.
  if (!array || array.ndim() != 2 || array.shape(0) != 4 || array.shape(1) != 4) {
    throw he::Error("a pose is a 4 x 4 array");
  }
  const auto view = array.unchecked<2>();
  he::Pose pose;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) pose(r, c) = view(r, c);
  }
  return pose;
}

// Walks the iterable once, so a generator works but is used up. The result holds no Python
// objects, which lets solve() go on without the GIL. An empty iterable gives an empty vector, and
// the first bad pose ends the whole conversion.
std::vector<he::Pose> toPoses(const py::iterable& values) {
  std::vector<he::Pose> poses;
  for (const py::handle value : values) poses.push_back(toPose(value));
  return poses;
}

// The match is exact, including case and hyphens: "Eye-in-Hand" or "eye_in_hand" raises the error.
he::Setup toSetup(const std::string& text) {
  if (text == "eye-in-hand") return he::Setup::kEyeInHand;
  if (text == "eye-to-hand") return he::Setup::kEyeToHand;
  throw he::Error("setup is \"eye-in-hand\" or \"eye-to-hand\", not \"" + text + "\"");
}

// Returns a new dict on each call, so the "methods" property can add its own keys to the one it
// gets without affecting "residuals".
py::dict summaryDict(const he::ResidualSummary& s) {
  py::dict d;
  d["rms_rotation_deg"] = s.rmsRotationDeg;
  d["rms_translation_mm"] = s.rmsTranslationMm;
  d["max_rotation_deg"] = s.maxRotationDeg;
  d["max_translation_mm"] = s.maxTranslationMm;
  return d;
}

}  // namespace

void bindHandeye(py::module_& m) {
  // ptr() only borrows the class from the module's attribute. The extra reference taken next keeps
  // it alive for the translator even if the attribute is later replaced or deleted.
  errorType = m.attr("Error").ptr();
  Py_INCREF(errorType);
  // The translator captures nothing, so it finds the class through the file's errorType, which
  // must be set before an error can arrive here.
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      // An exception of another type leaves this try block and the lambda, and pybind11 then
      // offers it to the next translator.
      if (pointer) std::rethrow_exception(pointer);
    } catch (const he::Error& error) {
      // The exception is built as an object first, so that `code` can be set on it before it is
      // raised. PyErr_SetObject takes its own reference, so the local one may go at the end of the
      // block.
      py::object exception = py::reinterpret_borrow<py::object>(errorType)(error.what());
      exception.attr("code") = static_cast<int>(kOutOfRange);
      PyErr_SetObject(errorType, exception.ptr());
    }
  });

  py::module_ h = m.def_submodule(
      "handeye",
      "Hand-eye calibration: the camera on the robot flange (eye-in-hand) or fixed beside the\n"
      "robot (eye-to-hand) from robot flange poses and board poses. Poses are (4, 4) float64\n"
      "arrays in millimetres that map the child frame into the parent frame. Bad input raises\n"
      "pavex.Error with code -7.");

  h.def(
      "read_pose_file",
      [](const std::string& path) {
        // Declared outside the inner block so that the result outlives it. The block's end takes
        // the GIL back before the list is built, and so does an exception from the reader before
        // it is translated.
        he::PoseFile file;
        {
          py::gil_scoped_release released;
          file = he::readPoseFile(path);
        }
        py::list poses;
        for (const auto& pose : file.poses) poses.append(toArray(pose));
        return py::make_tuple(poses, file.convention.unitText(), file.convention.rotationText());
      },
      py::arg("path"),
      "Robot flange poses from a .json, .csv or .txt pose file that states its units and\n"
      "rotation: (poses in millimetres, units, rotation).");
  h.def(
      "pose_from_numbers",
      [](const std::vector<double>& numbers, const std::string& units,
         const std::string& rotation) {
        return toArray(he::poseFromNumbers(numbers, he::parseConvention(units, rotation)));
      },
      py::arg("numbers"), py::arg("units"), py::arg("rotation"),
      "One pose from x, y, z and its rotation's numbers (16 row-major numbers for 'matrix'),\n"
      "units 'mm' or 'm', rotation 'matrix', 'quaternion-wxyz', 'rotvec', 'rotvec-deg',\n"
      "'euler-<AXES>-deg' or 'euler-<AXES>-rad' (capitals intrinsic, lower case extrinsic).");
  h.def(
      "pose_file_json",
      [](const py::iterable& poses, const std::string& units, const std::string& rotation) {
        // C++ does not fix which argument is evaluated first, so when a pose and the convention
        // are both bad, either error may be the one raised.
        return he::poseFileJson(toPoses(poses), he::parseConvention(units, rotation));
      },
      py::arg("poses"), py::arg("units"), py::arg("rotation"),
      "The JSON pose file of these poses in the given units and rotation.");
  h.def(
      "board_pose",
      [](py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> image, int board,
         const py::handle& intrinsic, std::vector<double> distortion) -> py::object {
        // The argument's conversion has already made the data contiguous uint8, so only the number
        // of dimensions is left to check. A colour image of shape (H, W, 3) is refused, not
        // converted to gray.
        if (image.ndim() != 2) throw he::Error("the board image is (H, W) uint8");
        const auto k =
            py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(intrinsic);
        // Only the count is checked, so nine numbers in a flat list pass too; they are read in row
        // order, with kv[3] the first value of the second row.
        if (!k || k.size() != 9) throw he::Error("the intrinsic matrix is 3 x 3");
        const double* kv = k.data();
        const cv::Matx33d matrix(kv[0], kv[1], kv[2], kv[3], kv[4], kv[5], kv[6], kv[7], kv[8]);
        // This wraps the array's memory without copying it. Rows without padding are what the Mat
        // assumes by default, and c_style guarantees them. The `image` parameter holds the array
        // until the lambda returns, so the memory stays valid while the GIL is released.
        const cv::Mat gray(static_cast<int>(image.shape(0)), static_cast<int>(image.shape(1)),
                           CV_8UC1, const_cast<std::uint8_t*>(image.data()));
        // No coefficients means no lens distortion: the detector gets five zeros, not an empty
        // vector.
        if (distortion.empty()) distortion.assign(5, 0.0);
        std::optional<he::Pose> pose;
        {
          py::gil_scoped_release released;
          pose = he::boardPose(gray, board, matrix, distortion);
        }
        // Reached with the GIL held again, as both None and the array are Python objects. The
        // lambda names py::object as its return type because the two returns differ in type.
        if (!pose) return py::none();
        return toArray(*pose);
      },
      py::arg("image"), py::arg("board"), py::arg("intrinsic"),
      py::arg("distortion") = std::vector<double>{},
      "The board's pose in the camera frame (z into the board), or None when it is not found.");

  // The matrix, list and dict properties are built anew on each read, so changing what they return
  // leaves the solution as it was.
  py::class_<he::Solution>(h, "Solution", "A hand-eye solution with every pose's residual.")
      .def_property_readonly("setup", [](const he::Solution& s) { return he::toString(s.setup); })
      .def_property_readonly("method", [](const he::Solution& s) { return he::toString(s.method); })
      .def_readonly("refined", &he::Solution::refined)
      .def_property_readonly(
          "camera", [](const he::Solution& s) { return toArray(s.camera); },
          "Eye-in-hand: the camera in the flange; eye-to-hand: in the base.")
      .def_property_readonly(
          "board", [](const he::Solution& s) { return toArray(s.board); },
          "Eye-in-hand: the board in the base; eye-to-hand: in the flange.")
      .def_property_readonly(
          "poses",
          [](const he::Solution& s) {
            py::list poses;
            for (const auto& p : s.poses) {
              py::dict d;
              d["rotation_deg"] = p.rotationDeg;
              d["translation_mm"] = p.translationMm;
              d["outlier"] = p.outlier;
              d["dropped"] = p.dropped;
              poses.append(d);
            }
            return poses;
          },
          "Per input pose: its closed-loop residual, whether it is an outlier and was left out.")
      .def_property_readonly("residuals",
                             [](const he::Solution& s) { return summaryDict(s.residuals); })
      .def_readonly("outliers", &he::Solution::outliers, "Indices of the poses named outliers.")
      .def_property_readonly("methods",
                             [](const he::Solution& s) {
                               py::list methods;
                               for (const auto& r : s.methods) {
                                 // Each entry has six keys: the four of the residual summary, plus
                                 // the method's name and its own camera pose.
                                 py::dict d = summaryDict(r.residuals);
                                 d["method"] = he::toString(r.method);
                                 d["camera"] = toArray(r.camera);
                                 methods.append(d);
                               }
                               return methods;
                             })
      .def_property_readonly("similar_pairs",
                             [](const he::Solution& s) {
                               py::list pairs;
                               for (const auto& p : s.similarPairs)
                                 pairs.append(py::make_tuple(p.first, p.second, p.rotationDeg));
                               return pairs;
                             })
      .def(
          "report_json",
          [](const he::Solution& s, std::vector<std::string> inputFiles,
             const std::string& cameraFrame, std::vector<std::string> captureNames) {
            // The two lists are the lambda's own converted copies, so they can be moved into the
            // context, while the frame name is a reference and is copied.
            he::ReportContext context;
            context.inputFiles = std::move(inputFiles);
            context.cameraFrame = cameraFrame;
            context.captureNames = std::move(captureNames);
            return he::reportJson(s, context);
          },
          py::arg("input_files") = std::vector<std::string>{}, py::arg("camera_frame") = "gray",
          py::arg("capture_names") = std::vector<std::string>{}, "The JSON report as text.")
      .def(
          "eye_hand_info",
          [](const he::Solution& s, const std::string& ip, bool grayCamera) {
            return he::eyeHandInfoText(ip, s.camera, grayCamera);
          },
          py::arg("ip"), py::arg("gray_camera") = true,
          "eye_hand_info.txt for the example program, as text.");

  h.def(
      "solve",
      [](const py::iterable& robot, const py::iterable& board, const std::string& setup,
         const std::vector<std::string>& methods, bool dropOutliers, bool refine) {
        // Both inputs become plain C++ vectors here, while the GIL is still held, because
        // iterating and converting Python objects needs it.
        const std::vector<he::Pose> robotPoses = toPoses(robot), boardPoses = toPoses(board);
        he::Options options;
        options.dropOutliers = dropOutliers;
        options.refine = refine;
        // An empty list keeps the methods that Options starts with. Otherwise they are cleared
        // first, or the named ones would be added to them: ["tsai", "park"] runs just these two,
        // in this order.
        if (!methods.empty()) {
          options.methods.clear();
          for (const auto& name : methods) {
            const auto method = he::parseMethod(name);
            if (!method) throw he::Error("unknown method \"" + name + "\"");
            options.methods.push_back(*method);
          }
        }
        const he::Setup chosen = toSetup(setup);
        // From here to the return nothing may touch a Python object. The guard is the last local,
        // so the GIL is back before pybind11 turns the returned Solution into its Python object.
        py::gil_scoped_release released;
        return he::solve(robotPoses, boardPoses, chosen, options);
      },
      py::arg("robot_poses"), py::arg("board_poses"), py::arg("setup"),
      py::arg("methods") = std::vector<std::string>{}, py::arg("drop_outliers") = false,
      py::arg("refine") = true,
      "Solves from the flange poses in the base and the board poses in the camera.\n"
      "setup: 'eye-in-hand' or 'eye-to-hand'; methods: of 'tsai', 'park', 'horaud', 'andreff',\n"
      "'daniilidis', 'shah', 'li' (all by default).");
}

}  // namespace pavex::python
