/*
 * Carries out one parsed command. runCommand first checks that the needed options are present,
 * then either runs a parameter setter or getter described by a table row, or calls the flow listed
 * for the command. A capture flow connects through CameraConnection, sizes its buffers from the
 * camera's resolutions, captures, and writes files named from --path. The frame flows also read
 * the calibration, and must do so before finishCapture closes the connection. A failure is printed
 * and ends the flow; the caller gets no status back.
 */
#include "flows.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "calibration_file.h"
#include "capture_output.h"
#include "capture_sizes.h"
#include "depth_color_mapping.h"
#include "hdr_params.h"
#include "pavex/imaging/depth_images.h"
#include "raysight_sdk.h"
#include "usage.h"

namespace raysight {
namespace {

constexpr double kMinExposureUs = 8.0;
constexpr double kMaxExposureUs = 1000000.0;
constexpr double kMinGain = 0.0;
// Limits are compared as double with a value already narrowed to float. The lower end still
// passes: 0.1 becomes about 0.1000000015 as a float, which is not below 0.1.
constexpr double kMinGamma = 0.1;
constexpr double kMaxGamma = 2.0;
// These two counts are also defined in capture_sizes.cpp and must stay equal to those. Here they
// size or split the buffers, there they give the size reported to the library.
constexpr int kRawFringeImages = 36;
constexpr int kTestFringeImages = 28;
constexpr int kOptionalInfoBytes = 1000;
// Sent as the count beside the five-entry lists in getFrame04, so it must not exceed five.
constexpr int kMixedHdrCount = 3;
// Relative, so it is looked up in the directory the tool is started from, not next to --path.
const char kMaskFile[] = "./roi.bmp";
const char kExposureOutOfRange[] = "exposure param out of range!";

int onNetworkDropped(void*) {
  std::cout << "Network dropped!" << std::endl;
  return 0;
}

// Selects the matching pair of library calls: kNet uses KsConnectNet and KsDisconnectNet, kColour
// uses KsConnect and KsDisconnect. The second pair needs the address again on disconnecting, which
// is why the connection keeps it.
enum class Family { kNet, kColour };

// A connection for one command: says why when it cannot connect, and disconnects on every
// way out of the command (close() does it earlier where the output must follow it).
class CameraConnection {
 public:
  CameraConnection(Family family, std::string ip) : family_(family), ip_(std::move(ip)) {
    // Registered before connecting, so the handler is in place by the time a connection exists.
    KsRegisterOnDropped(onNetworkDropped);
    const int result = family_ == Family::kNet ? KsConnectNet(ip_.c_str()) : KsConnect(ip_.c_str());
    // Only a negative result counts as a failure here, whereas the other library calls in these
    // flows must return exactly 0.
    if (result < 0) {
      std::cout << "cannot connect to " << ip_ << " (error " << result << ")" << std::endl;
    } else {
      connected_ = true;
    }
  }
  ~CameraConnection() { close(); }
  // A copy would carry its own connected_ flag and disconnect the same camera a second time.
  CameraConnection(const CameraConnection&) = delete;
  CameraConnection& operator=(const CameraConnection&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (!connected_) return;
    // Cleared first, so a later close(), including the one in the destructor, does nothing.
    connected_ = false;
    if (family_ == Family::kNet) {
      KsDisconnectNet();
    } else {
      KsDisconnect(ip_.c_str());
    }
  }

 private:
  Family family_;
  std::string ip_;
  bool connected_ = false;
};

// True when the library call succeeded; otherwise names the operation and its result.
bool succeeded(int result, const char* operation) {
  if (result == 0) return true;
  std::cout << operation << " failed (error " << result << ")" << std::endl;
  return false;
}

std::string text(const CommandLine& line, ValueOption option) {
  // An absent option reads as an empty string. For options listed in the command's needs this does
  // not arise, because hasNeededOptions stops the command first.
  return line.value(option).value_or(std::string());
}

// The whole text as a number that stays finite as a float, read without the locale; none for
// anything else ("nan", "inf", "1e39", "5x", "").
std::optional<float> finiteFloatValue(const CommandLine& line, ValueOption option) {
  // Kept in a local because from_chars works on pointers into it.
  const std::string value = text(line, option);
  double number = 0;
  const char* end = value.data() + value.size();
  const auto parsed = std::from_chars(value.data(), end, number);
  // The end check refuses trailing characters as in "5x". from_chars accepts neither a leading
  // space nor a leading plus sign, so " 5" and "+5" are refused too.
  if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(number)) return std::nullopt;
  const auto narrowed = static_cast<float>(number);
  // Catches numbers a double can hold but a float cannot: "1e39" is finite above, yet exceeds the
  // largest float, about 3.4e38.
  if (!std::isfinite(narrowed)) return std::nullopt;
  return narrowed;
}

int intValue(const CommandLine& line, ValueOption option) {
  // Unlike finiteFloatValue this does not reject bad text: "abc" gives 0 and "12x" gives 12.
  return std::atoi(text(line, option).c_str());
}

void reportCaptureFailure(int result) {
  std::cout << "capture failed (error " << result << "), no files written" << std::endl;
}

void reportTooLarge() {
  std::cout << "the camera's images are too large to receive, no files written" << std::endl;
}

bool readResolution(int (*query)(int*, int*), Resolution& resolution) {
  const int result = query(&resolution.width, &resolution.height);
  // A side below 1 is refused even when the call reports success. Resolution::pixels converts the
  // sides to size_t, where a negative one would become a huge number.
  if (result != 0 || resolution.width < 1 || resolution.height < 1) {
    // The function pointer itself tells which camera was asked, so the message needs no extra
    // parameter.
    const char* camera = query == KsGetRGBCameraResolution ? "colour" : "gray";
    std::cout << "could not read the " << camera << " camera resolution (error " << result
              << "), no files written" << std::endl;
    return false;
  }
  return true;
}

bool readCalibration(CameraCalibParam& param) {
  const int result = KsGetCalibrationParam(param);
  if (result != 0) {
    std::cout << "could not read the calibration (error " << result << "), no files written"
              << std::endl;
    return false;
  }
  return true;
}

cv::Mat matrixOf(const float values[9]) {
  cv::Mat matrix(3, 3, CV_32FC1);
  // Fills row by row: value 5 lands in row 5 / 3 = 1, column 5 % 3 = 2. The matrix holds its own
  // copy, so it does not depend on the lifetime of `values`.
  for (int e = 0; e < 9; ++e) matrix.at<float>(e / 3, e % 3) = values[e];
  return matrix;
}

// What a parameter command sends or receives: a value, and for the brightness commands the
// model too.
struct ParameterValues {
  int model = 0;
  float value = 0;
};

// One parameter command. A setter reads `option` (and --model when `withModel`) and refuses a
// value outside [minimum, maximum] before connecting; every command prints its values under
// `label` when the call succeeded.
struct ParameterCommand {
  Command command;
  // Besides telling setters from getters, this names the option whose text becomes
  // ParameterValues::value.
  std::optional<ValueOption> option;  // none: a getter
  double minimum;
  double maximum;
  // Null for getters, which skip the range check and so do not print it.
  const char* outOfRange;
  // Brings library calls with different parameters to one signature. The table uses lambdas
  // without captures, as only those convert to a plain function pointer. A getter writes its
  // answer into `values`.
  int (*call)(ParameterValues& values);
  const char* operation;  // in "<operation> failed (error N)"
  const char* label;
  bool withModel;
};

// No finite value exceeds infinity, so the upper check passes for every gain that finiteFloatValue
// accepts.
constexpr double kNoMaximum = std::numeric_limits<double>::infinity();

// Rows may stand in any order, but each command should have one row only, since parameterCommand
// returns the first match. A new parameter command also needs its entry in commandTable, where its
// option name and needed options are listed.
const ParameterCommand kParameterCommands[] = {
    {Command::kSetCameraExposureParam, ValueOption::kExposure, kMinExposureUs, kMaxExposureUs,
     kExposureOutOfRange, [](ParameterValues& v) { return KsSetParamCameraExposure(v.value); },
     "set camera exposure", "camera exposure", false},
    {Command::kGetCameraExposureParam, std::nullopt, 0, 0, nullptr,
     [](ParameterValues& v) { return KsGetParamCameraExposure(&v.value); }, "get camera exposure",
     "camera exposure", false},
    {Command::kSetCameraGain, ValueOption::kGain, kMinGain, kNoMaximum, "gain out of range!",
     [](ParameterValues& v) { return KsSetParamCameraGain(v.value); }, "set camera gain",
     "camera gain", false},
    {Command::kGetCameraGain, std::nullopt, 0, 0, nullptr,
     [](ParameterValues& v) { return KsGetParamCameraGain(&v.value); }, "get camera gain",
     "camera gain", false},
    {Command::kSetCameraGamma, ValueOption::kGamma, kMinGamma, kMaxGamma,
     "gamma param out of range! (0.1 - 2)",
     [](ParameterValues& v) { return KsSetParamCameraGamma(v.value); }, "set camera gamma",
     "camera gamma", false},
    {Command::kGetCameraGamma, std::nullopt, 0, 0, nullptr,
     [](ParameterValues& v) { return KsGetParamCameraGamma(&v.value); }, "get camera gamma",
     "camera gamma", false},
    {Command::kSetBrightnessParam, ValueOption::kExposure, kMinExposureUs, kMaxExposureUs,
     kExposureOutOfRange,
     [](ParameterValues& v) { return KsSetParamGenerateBrightness(v.model, v.value); },
     "set brightness param", "exposure", true},
    {Command::kGetBrightnessParam, std::nullopt, 0, 0, nullptr,
     [](ParameterValues& v) { return KsGetParamGenerateBrightness(v.model, v.value); },
     "get brightness param", "exposure", true},
};

const ParameterCommand* parameterCommand(Command command) {
  for (const ParameterCommand& entry : kParameterCommands) {
    if (entry.command == command) return &entry;
  }
  // Tells runCommand to look for the command among the flows instead.
  return nullptr;
}

void runParameterCommand(const ParameterCommand& entry, const CommandLine& line) {
  ParameterValues values;
  if (entry.option) {
    if (entry.withModel) values.model = intValue(line, ValueOption::kModel);
    const std::optional<float> parsed = finiteFloatValue(line, *entry.option);
    // The 0.0 merely gives `value` something to hold when parsing failed; the !parsed test below
    // decides that case, even where 0 would be in range, as for the gain.
    const double value = parsed ? static_cast<double>(*parsed) : 0.0;
    // Both limits are themselves allowed. For gamma, 2 is sent, while 2.5 prints the range message
    // and no connection is made.
    if (!parsed || value < entry.minimum || value > entry.maximum) {
      std::cout << entry.outOfRange << std::endl;
      return;
    }
    values.value = *parsed;
  }
  CameraConnection camera(Family::kNet, text(line, ValueOption::kIp));
  if (!camera.connected()) return;
  const int result = entry.call(values);
  // Closed before anything about the result is printed, so the output follows the disconnect on
  // success and failure alike.
  camera.close();
  if (!succeeded(result, entry.operation)) return;
  // For a setter these are the values that were sent; for a getter, what the call left in
  // `values`, which started at zero.
  if (entry.withModel) std::cout << "model: " << values.model << std::endl;
  std::cout << entry.label << ": " << values.value << std::endl;
}

// Ends a frame command's connection; when the capture succeeded, writes the depth and
// brightness images every frame command saves first. False after saying the capture failed.
bool finishCapture(CameraConnection& camera, int result, const std::string& path,
                   const Resolution& gray, float* depth, unsigned char* brightness) {
  // Disconnects whether or not the capture worked. The images are in the caller's own buffers by
  // now, so writing them needs no camera.
  camera.close();
  if (result != 0) {
    reportCaptureFailure(result);
    return false;
  }
  saveDepthAndBrightness(path, gray.height, gray.width, depth, brightness);
  // True means that the capture succeeded, not that both files were written;
  // saveDepthAndBrightness reports its own write failures and returns nothing.
  return true;
}

void getCalibParam(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  CameraConnection camera(Family::kNet, text(line, ValueOption::kIp));
  if (!camera.connected()) return;
  CameraCalibParam param{};
  const int result = KsGetCalibrationParam(param);
  // The file is opened only after the camera has answered, so a failed read leaves an existing
  // calibration file as it was.
  if (result == 0) {
    // Cleared so that the message below cannot pick up an error left by an earlier call.
    errno = 0;
    std::ofstream file(path, std::ios::trunc);
    if (file) {
      // All the digits a float needs, so that --set-calib-param sends back the same values.
      file.precision(std::numeric_limits<float>::max_digits10);
      const float* values = param.camera_intrinsic;
      for (int i = 0; i < kCalibrationValues; ++i) file << values[i] << std::endl;
      // Closing flushes what is still buffered, so a write that fails only now, for instance on a
      // full disk, is seen by the check that follows.
      file.close();
    }
    // Covers a file that could not be opened as well as one that failed while being written. When
    // errno was not set, the general text is printed instead.
    if (!file) {
      std::cout << "cannot write " << path << ": "
                << (errno != 0 ? std::strerror(errno) : "write failed") << std::endl;
    }
  } else {
    std::cout << "get calibration failed (error " << result << "), " << path << " not written"
              << std::endl;
  }
}

void setCalibParam(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  CameraConnection camera(Family::kNet, text(line, ValueOption::kIp));
  if (!camera.connected()) return;
  CameraCalibParam param{};
  std::ifstream file(path);
  if (!file) {
    std::cout << "cannot read " << path << ", calibration not sent" << std::endl;
  } else {
    const int read = readCalibrationValues(file, param, std::cout);
    // A short file is refused as a whole, so the camera does not receive a calibration whose
    // remaining values are just the zeros from the initialisation.
    if (read < kCalibrationValues) {
      std::cout << path << " holds " << read << " of the " << kCalibrationValues
                << " calibration numbers, calibration not sent" << std::endl;
    } else {
      succeeded(KsSetCalibrationParam(param), "set calibration");
    }
  }
}

void getRaw(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  CameraConnection camera(Family::kNet, text(line, ValueOption::kIp));
  if (!camera.connected()) return;
  Resolution gray;
  Resolution rgb;
  CaptureSizes sizes;
  // Only --get-raw-03 asks for the colour camera's resolution. For the other two `rgb` stays 0 x
  // 0, which does no harm because captureSizesFor uses it only for the colour commands.
  const bool colour = line.command == Command::kGetRaw03;
  if (readResolution(KsGetGrayCameraResolution, gray) &&
      (!colour || readResolution(KsGetRGBCameraResolution, rgb))) {
    if (!captureSizesFor(line.command, gray, rgb, sizes)) {
      reportTooLarge();
    } else {
      // One buffer takes the whole answer. It outlives the saving below, which happens while the
      // connection is still open.
      std::vector<unsigned char> buffer(static_cast<std::size_t>(sizes.raw));
      const int result =
          line.command == Command::kGetRaw01   ? KsGetCameraRawData01(buffer.data(), sizes.raw)
          : line.command == Command::kGetRaw02 ? KsGetCameraRawData02(buffer.data(), sizes.raw)
                                               : KsGetCameraRawData03(buffer.data(), sizes.raw);
      if (result != 0) {
        reportCaptureFailure(result);
      } else if (line.command == Command::kGetRaw02) {
        // This variant has two bytes per pixel, as its size in captureSizesFor shows, so it needs
        // the 16-bit writer.
        saveRawImages16(path, buffer.data(), gray.width, gray.height);
      } else {
        saveRawImages8(path, buffer.data(), gray.width, gray.height, kRawFringeImages);
        // seriesFileName places the image inside `path`, so it is written only when that is an
        // existing directory.
        if (colour && std::filesystem::is_directory(path)) {
          const cv::Mat colourImage(rgb.height, rgb.width, CV_8UC3,
                                    buffer.data() + gray.pixels() * kRawFringeImages);
          // Number 36 makes the file name phase36.bmp.
          writeImageOrReport(seriesFileName(path, kRawFringeImages, ".bmp"), colourImage);
        }
      }
    }
  }
}

void getRawOptional(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  CameraConnection camera(Family::kNet, text(line, ValueOption::kIp));
  if (!camera.connected()) return;
  const int model = intValue(line, ValueOption::kModel);
  RawImagesParam param{};
  unsigned char* images = nullptr;
  // `images` and `param` are used only after this returns 0; until then the pointer is null and
  // the parameters are zero.
  const int result = KsGetCameraRawDataOptional(model, images, param);
  if (result != 0) {
    reportCaptureFailure(result);
  } else {
    for (int count : param.count) std::cout << "\n" << count << "\n";
    saveRawImagesOptional(path, images, param);
  }
}

void getRawOptionalInfo(const CommandLine& line) {
  CameraConnection camera(Family::kNet, text(line, ValueOption::kIp));
  if (!camera.connected()) return;
  char info[kOptionalInfoBytes] = {};
  const int result = KsGetCameraRawDataOptionalInfo(info);
  // Guarantees a terminator within the array, so printing stops there even if the call filled all
  // of it.
  info[kOptionalInfoBytes - 1] = '\0';
  if (succeeded(result, "get raw optional info")) std::cout << "opt_info: \n" << info << std::endl;
}

void getNetFrame(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  CameraConnection camera(Family::kNet, text(line, ValueOption::kIp));
  if (!camera.connected()) return;
  Resolution gray;
  CameraCalibParam calibration{};
  // Both are read before the capture, so a camera that cannot supply them ends the command before
  // any file is written.
  if (!readResolution(KsGetGrayCameraResolution, gray) || !readCalibration(calibration)) {
    return;
  }
  CaptureSizes sizes;
  // The commands of this flow do not use the colour camera, so an empty resolution stands in for
  // it.
  if (!captureSizesFor(line.command, gray, Resolution{}, sizes)) {
    reportTooLarge();
    return;
  }
  const int depthSize = sizes.depth;
  const int brightnessSize = sizes.brightness;
  const int fringesSize = sizes.fringes;
  std::vector<float> depth(gray.pixels());
  std::vector<unsigned char> brightness(gray.pixels());
  std::vector<unsigned char> fringes;
  // Stays empty for the other commands, whose fringesSize is 0 as well.
  if (line.command == Command::kGetFrameTest) fringes.resize(gray.pixels() * kTestFringeImages);

  int result = 0;
  switch (line.command) {
    case Command::kGetFrame01:
      result = KsGetFrame01(depth.data(), depthSize, brightness.data(), brightnessSize);
      break;
    case Command::kGetFrame01Hdr:
      result = KsGetFrame01HDR(depth.data(), depthSize, brightness.data(), brightnessSize);
      break;
    case Command::kGetRepetitionFrame01:
      result = KsGetRepetitionFrame01(intValue(line, ValueOption::kCount), depth.data(), depthSize,
                                      brightness.data(), brightnessSize);
      break;
    // Only --get-frame-test is left: kCommandFlows sends just four commands here and three have
    // their own case.
    default:
      result = KsGetFrameTest(depth.data(), depthSize, brightness.data(), brightnessSize,
                              fringes.data(), fringesSize);
      break;
  }
  if (!finishCapture(camera, result, path, gray, depth.data(), brightness.data())) return;
  if (line.command == Command::kGetFrameTest) {
    // `path` plays two parts for this command: a prefix for the depth, brightness and point cloud
    // files, and the directory for the fringe images.
    saveRawImages8(path, fringes.data(), gray.width, gray.height, kTestFringeImages);
  }
  // Both images refer to the vectors without copying, so the vectors must not be resized or
  // destroyed while these are in use.
  const cv::Mat depthImage(gray.height, gray.width, CV_32FC1, depth.data());
  const cv::Mat brightnessImage(gray.height, gray.width, CV_8UC1, brightness.data());
  const cv::Mat points = depthToPointCloud(depthImage, matrixOf(calibration.camera_intrinsic));
  // Points and brightness come from the same gray camera grid, so each point takes its shade from
  // the pixel at its own position.
  savePointCloudPly(points, path + "_pointcloud.ply", brightnessImage);
}

// Resolutions, buffer sizes and calibration of a colour capture, and the buffers every colour
// command fills.
struct ColourCapture {
  // Filled by prepareColourCapture. The vectors are handed to the library together with the int
  // sizes in `sizes`, so both must describe the same lengths.
  Resolution gray;
  Resolution rgb;
  CaptureSizes sizes;
  CameraCalibParam calibration{};
  std::vector<float> depth;
  std::vector<unsigned char> brightness;
  std::vector<unsigned char> colour;
};

// Must run while the camera is connected. On false the reason has been printed and the caller just
// returns, leaving the disconnect to CameraConnection's destructor.
bool prepareColourCapture(Command command, ColourCapture& capture) {
  if (!readResolution(KsGetGrayCameraResolution, capture.gray) ||
      !readResolution(KsGetRGBCameraResolution, capture.rgb) ||
      !readCalibration(capture.calibration)) {
    return false;
  }
  // Checked before the buffers are allocated, so sizes that could not be passed on are refused
  // without taking the memory.
  if (!captureSizesFor(command, capture.gray, capture.rgb, capture.sizes)) {
    reportTooLarge();
    return false;
  }
  capture.depth.resize(capture.gray.pixels());
  capture.brightness.resize(capture.gray.pixels());
  // Three bytes per pixel, the same product that captureSizesFor puts in sizes.colour.
  capture.colour.resize(capture.rgb.pixels() * 3);
  return true;
}

// The region-of-interest mask, or an empty image (every point masked) after saying why.
// Checked before reading, so that OpenCV has no reason to warn.
cv::Mat readMask(const Resolution& colour) {
  std::error_code error;
  // With the error_code overload a failing lookup does not throw; it returns false and is treated
  // like a missing file.
  if (!std::filesystem::exists(kMaskFile, error)) {
    std::cout << "no " << kMaskFile << ": every point is masked" << std::endl;
    return cv::Mat();
  }
  cv::Mat mask;
  try {
    mask = cv::imread(kMaskFile, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception&) {
    mask.release();
  }
  if (mask.empty()) {
    std::cout << kMaskFile << " cannot be read as an image: every point is masked" << std::endl;
  } else if (mask.cols != colour.width || mask.rows != colour.height) {
    // A mask of another size is still returned and used; this only tells the user what it leads
    // to.
    std::cout << kMaskFile << " is " << mask.cols << " x " << mask.rows
              << ", not the colour image's " << colour.width << " x " << colour.height
              << ": points mapped outside it are masked" << std::endl;
  }
  return mask;
}

void getFrame03(const CommandLine& line) {
  CameraConnection camera(Family::kColour, text(line, ValueOption::kIp));
  ColourCapture capture;
  // The order matters: the camera is queried only once the connection is known to exist.
  if (!camera.connected() || !prepareColourCapture(line.command, capture)) return;
  const std::string path = text(line, ValueOption::kPath);
  // Two 16-bit values per gray pixel, four bytes in all, which matches sizes.map.
  std::vector<unsigned short> map(capture.gray.pixels() * 2);
  const int result =
      KsGetFrame03(capture.depth.data(), capture.sizes.depth, capture.brightness.data(),
                   capture.sizes.brightness, capture.colour.data(), capture.sizes.colour,
                   map.data(), capture.sizes.map);
  if (!finishCapture(camera, result, path, capture.gray, capture.depth.data(),
                     capture.brightness.data()))
    return;
  // Read after the capture, so a missing or unreadable mask does not prevent it; the depth and
  // brightness files are already written.
  const cv::Mat mask = readMask(capture.rgb);
  const cv::Mat depthImage(capture.gray.height, capture.gray.width, CV_32FC1, capture.depth.data());
  // The pairs are laid out as one channel of double width: a gray width of 1000 gives 2000
  // columns, and the pair for column 10 sits in columns 20 and 21.
  const cv::Mat mapImage(capture.gray.height, capture.gray.width * 2, CV_16UC1, map.data());
  const cv::Mat colourImage(capture.rgb.height, capture.rgb.width, CV_8UC3, capture.colour.data());
  const cv::Mat points = depthToPointCloudMasked(
      depthImage, matrixOf(capture.calibration.camera_intrinsic), mapImage, mask);
  // Used twice below: as the colours of the point cloud and as an image of its own.
  const cv::Mat depthColour = convertDepthToColor(depthImage, colourImage, mapImage);
  savePointCloudPly(points, path + "_pointcloud.ply", depthColour);
  std::cout << "save color_depth" << std::endl;
  writeImageOrReport(path + "_color.bmp", colourImage);
  writeImageOrReport(path + "_depth2color1.tiff", depthColour);
}

void getFrame04(const CommandLine& line) {
  CameraConnection camera(Family::kColour, text(line, ValueOption::kIp));
  ColourCapture capture;
  if (!camera.connected() || !prepareColourCapture(line.command, capture)) return;
  const std::string path = text(line, ValueOption::kPath);
  // A newly created cv::Mat has no gaps between its rows, so its data can be given to the library
  // as one flat buffer. The halves are rounded down exactly as in captureSizesFor, which supplies
  // the sizes.
  cv::Mat halfColour(capture.rgb.height / 2, capture.rgb.width / 2, CV_8UC3, cv::Scalar::all(0));
  cv::Mat rgbDepth(capture.rgb.height / 2, capture.rgb.width / 2, CV_32FC1, cv::Scalar::all(0));
  const int halfColourSize = capture.sizes.halfColour;
  // A number of floats, not bytes, unlike the other sizes passed in these calls.
  const int rgbDepthCount = capture.sizes.rgbDepthCount;

  if (line.command == Command::kGetFrame04Hdr) {
    int exposures[] = {25000, 35000, 45000, 60000, 80000};
    int brightnesses[] = {1023, 1023, 1023, 1023, 1023};
    // The capture goes ahead all the same, but the user learns it may not be mixed HDR.
    succeeded(KsSetParamMixedHdr(kMixedHdrCount, exposures, brightnesses), "set mixed HDR param");
  }
  int result = 0;
  switch (line.command) {
    case Command::kGetFrame04:
      result = KsGetFrame04(capture.depth.data(), capture.sizes.depth, capture.brightness.data(),
                            capture.sizes.brightness, capture.colour.data(), capture.sizes.colour,
                            halfColour.data, halfColourSize, rgbDepth.ptr<float>(), rgbDepthCount);
      break;
    case Command::kGetFrame04Hdr:
      result =
          KsGetFrame04HDR(capture.depth.data(), capture.sizes.depth, capture.brightness.data(),
                          capture.sizes.brightness, capture.colour.data(), capture.sizes.colour,
                          halfColour.data, halfColourSize, rgbDepth.ptr<float>(), rgbDepthCount);
      break;
    // --get-repetition-frame-04 is the one command left for this branch, and the only one here
    // that reads --count.
    default:
      result = KsGetRepetitionFrame04(intValue(line, ValueOption::kCount), capture.depth.data(),
                                      capture.sizes.depth, capture.brightness.data(),
                                      capture.sizes.brightness, capture.colour.data(),
                                      capture.sizes.colour, halfColour.data, halfColourSize,
                                      rgbDepth.ptr<float>(), rgbDepthCount);
      break;
  }
  if (!finishCapture(camera, result, path, capture.gray, capture.depth.data(),
                     capture.brightness.data()))
    return;
  // The points come from the colour camera's depth image at half size, so they need that camera's
  // intrinsic scaled to match, not the gray camera's used in getNetFrame.
  const cv::Mat points = depthToPointCloud(
      rgbDepth, pavex::imaging::halfResolutionIntrinsic(capture.calibration.rgb_camera_intrinsic));
  std::cout << "pointCloud size" << points.size() << std::endl;
  savePointCloudPly(points, path + "_pointcloud.ply", halfColour);
  // The half-size image is the one saved, as it has the same size as rgbDepth and the points; the
  // full-size colour buffer is received but not written.
  writeImageOrReport(path + "_color.bmp", halfColour);
  writeImageOrReport(path + "_depth_of_rgb_camera.tiff", rgbDepth);
}

void setHdrParam(const CommandLine& line) {
  int count = 0;
  int exposures[kHdrListEntries] = {};
  int brightnesses[kHdrListEntries] = {};
  std::string problem;
  // The settings file is read before connecting, so a bad file costs no connection and changes
  // nothing on the camera.
  if (!readHdrParams(text(line, ValueOption::kPath), count, exposures, brightnesses, problem)) {
    std::cout << "HDR settings not sent: " << problem << std::endl;
    return;
  }
  CameraConnection camera(Family::kNet, text(line, ValueOption::kIp));
  if (!camera.connected()) return;
  const int result = KsSetParamHDR(count, exposures, brightnesses);
  camera.close();
  succeeded(result, "set HDR param");
}

// True when every value option the command reads was given; otherwise says which is
// missing.
bool hasNeededOptions(const CommandLine& line) {
  const CommandInfo* info = commandInfo(line.command);
  // kNothing has no table entry and therefore needs no options.
  if (info == nullptr) return true;
  for (ValueOption option : info->needs) {
    // Checks presence only: an empty value such as --ip "" passes. The first missing option is
    // named and the rest are not examined.
    if (!line.value(option)) {
      std::cout << "--" << info->name << " needs --" << valueOptionName(option) << std::endl;
      return false;
    }
  }
  return true;
}

// The flow of every other command; a command may share its flow with its variants.
struct CommandFlow {
  Command command;
  void (*run)(const CommandLine& line);
};

// The parameter commands are absent because runCommand handles them before it searches here.
// Variants that share a flow are told apart inside it by line.command.
const CommandFlow kCommandFlows[] = {
    {Command::kHelp, [](const CommandLine&) { printUsage(); }},
    {Command::kNothing, [](const CommandLine&) {}},
    {Command::kGetCalibParam, getCalibParam},
    {Command::kSetCalibParam, setCalibParam},
    {Command::kGetRaw01, getRaw},
    {Command::kGetRaw02, getRaw},
    {Command::kGetRaw03, getRaw},
    {Command::kGetRawOptional, getRawOptional},
    {Command::kGetRawOptionalInfo, getRawOptionalInfo},
    {Command::kGetFrame01, getNetFrame},
    {Command::kGetFrame01Hdr, getNetFrame},
    {Command::kGetRepetitionFrame01, getNetFrame},
    {Command::kGetFrameTest, getNetFrame},
    {Command::kGetFrame03, getFrame03},
    {Command::kGetFrame04, getFrame04},
    {Command::kGetFrame04Hdr, getFrame04},
    {Command::kGetRepetitionFrame04, getFrame04},
    {Command::kSetHdrParam, setHdrParam},
};

}  // namespace

void runCommand(const CommandLine& line) {
  if (!hasNeededOptions(line)) return;
  // Looked up first, so a command with a row in kParameterCommands does not reach the flow table.
  if (const ParameterCommand* entry = parameterCommand(line.command)) {
    runParameterCommand(*entry, line);
    return;
  }
  // A command found in neither table would end here without output, so a new one must be added to
  // one of them.
  for (const CommandFlow& flow : kCommandFlows) {
    if (flow.command == line.command) {
      flow.run(line);
      return;
    }
  }
}

}  // namespace raysight
