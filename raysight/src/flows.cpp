#include "flows.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "calibration_file.h"
#include "capture_output.h"
#include "capture_sizes.h"
#include "depth_color_mapping.h"
#include "depth_kernels.h"
#include "hdr_params.h"
#include "raysight_sdk.h"
#include "usage.h"

namespace raysight {
namespace {

constexpr float kMinExposureUs = 8.0f;
constexpr float kMaxExposureUs = 1000000.0f;
constexpr float kMinGain = 0.0f;
constexpr double kMinGamma = 0.1;
constexpr double kMaxGamma = 2.0;
constexpr int kRawFringeImages = 36;
constexpr int kTestFringeImages = 28;
constexpr int kOptionalInfoBytes = 1000;
constexpr int kMixedHdrCount = 3;
const char kMaskFile[] = "./roi.bmp";

// The calibration of the frame commands, kept for the run.
CameraCalibParam gCalibration{};

int onNetworkDropped(void*) {
  std::cout << "Network dropped!" << std::endl;
  return 0;
}

enum class Family { kNet, kColour };

// Connects for a command; on false the run ends after saying so.
bool connectCamera(Family family, const std::string& ip) {
  KsRegisterOnDropped(onNetworkDropped);
  const int result = family == Family::kNet ? KsConnectNet(ip.c_str()) : KsConnect(ip.c_str());
  if (result < 0) {
    std::cout << "cannot connect to " << ip << " (error " << result << ")" << std::endl;
    return false;
  }
  return true;
}

// True when the library call succeeded; otherwise names the operation and its result.
bool succeeded(int result, const char* operation) {
  if (result == 0) return true;
  std::cout << operation << " failed (error " << result << ")" << std::endl;
  return false;
}

std::string text(const CommandLine& line, ValueOption option) {
  return line.value(option).value_or(std::string());
}

float floatValue(const CommandLine& line, ValueOption option) {
  return static_cast<float>(std::atof(text(line, option).c_str()));
}

int intValue(const CommandLine& line, ValueOption option) {
  return std::atoi(text(line, option).c_str());
}

bool exposureInRange(float exposure) {
  if (exposure < kMinExposureUs || exposure > kMaxExposureUs) {
    std::cout << "exposure param out of range!" << std::endl;
    return false;
  }
  return true;
}

void reportCaptureFailure(int result) {
  std::cout << "capture failed (error " << result << "), no files written" << std::endl;
}

void reportTooLarge() {
  std::cout << "the camera's images are too large to receive, no files written" << std::endl;
}

bool readResolution(int (*query)(int*, int*), Resolution& resolution) {
  const int result = query(&resolution.width, &resolution.height);
  if (result != 0 || resolution.width < 1 || resolution.height < 1) {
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
  for (int e = 0; e < 9; ++e) matrix.at<float>(e / 3, e % 3) = values[e];
  return matrix;
}

void runParameterCommand(const CommandLine& line) {
  const std::string ip = text(line, ValueOption::kIp);
  switch (line.command) {
    case Command::kSetCameraExposureParam: {
      const float exposure = floatValue(line, ValueOption::kExposure);
      if (!exposureInRange(exposure) || !connectCamera(Family::kNet, ip)) return;
      const int result = KsSetParamCameraExposure(exposure);
      KsDisconnectNet();
      if (succeeded(result, "set camera exposure")) {
        std::cout << "camera exposure: " << exposure << std::endl;
      }
      return;
    }
    case Command::kGetCameraExposureParam: {
      if (!connectCamera(Family::kNet, ip)) return;
      float exposure = 0;
      const int result = KsGetParamCameraExposure(&exposure);
      KsDisconnectNet();
      if (succeeded(result, "get camera exposure")) {
        std::cout << "camera exposure: " << exposure << std::endl;
      }
      return;
    }
    case Command::kSetCameraGain: {
      const float gain = floatValue(line, ValueOption::kGain);
      if (gain < kMinGain) {
        std::cout << "gain out of range!" << std::endl;
        return;
      }
      if (!connectCamera(Family::kNet, ip)) return;
      const int result = KsSetParamCameraGain(gain);
      KsDisconnectNet();
      if (succeeded(result, "set camera gain")) std::cout << "camera gain: " << gain << std::endl;
      return;
    }
    case Command::kGetCameraGain: {
      if (!connectCamera(Family::kNet, ip)) return;
      float gain = 0;
      const int result = KsGetParamCameraGain(&gain);
      KsDisconnectNet();
      if (succeeded(result, "get camera gain")) std::cout << "camera gain: " << gain << std::endl;
      return;
    }
    case Command::kSetCameraGamma: {
      const float gamma = floatValue(line, ValueOption::kGamma);
      if (static_cast<double>(gamma) < kMinGamma || static_cast<double>(gamma) > kMaxGamma) {
        std::cout << "gamma param out of range! (0.1 - 2)" << std::endl;
        return;
      }
      if (!connectCamera(Family::kNet, ip)) return;
      const int result = KsSetParamCameraGamma(gamma);
      KsDisconnectNet();
      if (succeeded(result, "set camera gamma")) {
        std::cout << "camera gamma: " << gamma << std::endl;
      }
      return;
    }
    case Command::kGetCameraGamma: {
      if (!connectCamera(Family::kNet, ip)) return;
      float gamma = 0;
      const int result = KsGetParamCameraGamma(&gamma);
      KsDisconnectNet();
      if (succeeded(result, "get camera gamma")) {
        std::cout << "camera gamma: " << gamma << std::endl;
      }
      return;
    }
    case Command::kSetBrightnessParam: {
      const int model = intValue(line, ValueOption::kModel);
      const float exposure = floatValue(line, ValueOption::kExposure);
      if (!exposureInRange(exposure) || !connectCamera(Family::kNet, ip)) return;
      const int result = KsSetParamGenerateBrightness(model, exposure);
      KsDisconnectNet();
      if (succeeded(result, "set brightness param")) {
        std::cout << "model: " << model << std::endl << "exposure: " << exposure << std::endl;
      }
      return;
    }
    case Command::kGetBrightnessParam: {
      if (!connectCamera(Family::kNet, ip)) return;
      int model = 0;
      float exposure = 0;
      const int result = KsGetParamGenerateBrightness(model, exposure);
      KsDisconnectNet();
      if (succeeded(result, "get brightness param")) {
        std::cout << "model: " << model << std::endl << "exposure: " << exposure << std::endl;
      }
      return;
    }
    default:
      return;
  }
}

void getCalibParam(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  if (!connectCamera(Family::kNet, text(line, ValueOption::kIp))) return;
  CameraCalibParam param{};
  const int result = KsGetCalibrationParam(param);
  if (result == 0) {
    errno = 0;
    std::ofstream file(path, std::ios::trunc);
    if (file) {
      // All the digits a float needs, so that --set-calib-param sends back the same values.
      file.precision(std::numeric_limits<float>::max_digits10);
      const float* values = param.camera_intrinsic;
      for (int i = 0; i < kCalibrationValues; ++i) file << values[i] << std::endl;
      file.close();
    }
    if (!file) {
      std::cout << "cannot write " << path << ": "
                << (errno != 0 ? std::strerror(errno) : "write failed") << std::endl;
    }
  } else {
    std::cout << "get calibration failed (error " << result << "), " << path << " not written"
              << std::endl;
  }
  KsDisconnectNet();
}

void setCalibParam(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  if (!connectCamera(Family::kNet, text(line, ValueOption::kIp))) return;
  CameraCalibParam param{};
  std::ifstream file(path);
  if (!file) {
    std::cout << "cannot read " << path << ", calibration not sent" << std::endl;
  } else {
    const int read = readCalibrationValues(file, param, std::cout);
    if (read < kCalibrationValues) {
      std::cout << path << " holds " << read << " of the " << kCalibrationValues
                << " calibration numbers, calibration not sent" << std::endl;
    } else {
      succeeded(KsSetCalibrationParam(param), "set calibration");
    }
  }
  KsDisconnectNet();
}

void getRaw(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  if (!connectCamera(Family::kNet, text(line, ValueOption::kIp))) return;
  Resolution gray;
  Resolution rgb;
  CaptureSizes sizes;
  const bool colour = line.command == Command::kGetRaw03;
  if (readResolution(KsGetGrayCameraResolution, gray) &&
      (!colour || readResolution(KsGetRGBCameraResolution, rgb))) {
    if (!captureSizesFor(line.command, gray, rgb, sizes)) {
      reportTooLarge();
    } else {
      std::vector<unsigned char> buffer(static_cast<std::size_t>(sizes.raw));
      const int result =
          line.command == Command::kGetRaw01   ? KsGetCameraRawData01(buffer.data(), sizes.raw)
          : line.command == Command::kGetRaw02 ? KsGetCameraRawData02(buffer.data(), sizes.raw)
                                               : KsGetCameraRawData03(buffer.data(), sizes.raw);
      if (result != 0) {
        reportCaptureFailure(result);
      } else if (line.command == Command::kGetRaw02) {
        saveRawImages16(path, buffer.data(), gray.width, gray.height);
      } else {
        saveRawImages8(path, buffer.data(), gray.width, gray.height, kRawFringeImages);
        if (colour && std::filesystem::is_directory(path)) {
          const cv::Mat colourImage(rgb.height, rgb.width, CV_8UC3,
                                    buffer.data() + gray.pixels() * kRawFringeImages);
          writeImageOrReport(seriesFileName(path, kRawFringeImages, ".bmp"), colourImage);
        }
      }
    }
  }
  KsDisconnectNet();
}

void getRawOptional(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  if (!connectCamera(Family::kNet, text(line, ValueOption::kIp))) return;
  const int model = intValue(line, ValueOption::kModel);
  RawImagesParam param{};
  unsigned char* images = nullptr;
  const int result = KsGetCameraRawDataOptional(model, images, param);
  if (result != 0) {
    reportCaptureFailure(result);
  } else {
    for (int count : param.count) std::cout << "\n" << count << "\n";
    saveRawImagesOptional(path, images, param);
  }
  KsDisconnectNet();
}

void getRawOptionalInfo(const CommandLine& line) {
  if (!connectCamera(Family::kNet, text(line, ValueOption::kIp))) return;
  char info[kOptionalInfoBytes] = {};
  const int result = KsGetCameraRawDataOptionalInfo(info);
  info[kOptionalInfoBytes - 1] = '\0';
  if (succeeded(result, "get raw optional info")) std::cout << "opt_info: \n" << info << std::endl;
  KsDisconnectNet();
}

void getNetFrame(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  if (!connectCamera(Family::kNet, text(line, ValueOption::kIp))) return;
  Resolution gray;
  if (!readResolution(KsGetGrayCameraResolution, gray) || !readCalibration(gCalibration)) {
    KsDisconnectNet();
    return;
  }
  CaptureSizes sizes;
  if (!captureSizesFor(line.command, gray, Resolution{}, sizes)) {
    reportTooLarge();
    KsDisconnectNet();
    return;
  }
  const int depthSize = sizes.depth;
  const int brightnessSize = sizes.brightness;
  const int fringesSize = sizes.fringes;
  std::vector<float> depth(gray.pixels());
  std::vector<unsigned char> brightness(gray.pixels());
  std::vector<unsigned char> fringes;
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
    default:
      result = KsGetFrameTest(depth.data(), depthSize, brightness.data(), brightnessSize,
                              fringes.data(), fringesSize);
      break;
  }
  KsDisconnectNet();
  if (result != 0) {
    reportCaptureFailure(result);
    return;
  }

  saveDepthAndBrightness(path, gray.height, gray.width, depth.data(), brightness.data());
  if (line.command == Command::kGetFrameTest) {
    saveRawImages8(path, fringes.data(), gray.width, gray.height, kTestFringeImages);
  }
  const cv::Mat depthImage(gray.height, gray.width, CV_32FC1, depth.data());
  const cv::Mat brightnessImage(gray.height, gray.width, CV_8UC1, brightness.data());
  const cv::Mat points = depthToPointCloud(depthImage, matrixOf(gCalibration.camera_intrinsic));
  savePointCloudPly(points, path + "_pointcloud.ply", brightnessImage);
}

// Resolutions, calibration and buffer sizes of a colour capture; false ends the command.
struct ColourCapture {
  Resolution gray;
  Resolution rgb;
  CaptureSizes sizes;
};

bool prepareColourCapture(Command command, ColourCapture& capture) {
  if (!readResolution(KsGetGrayCameraResolution, capture.gray) ||
      !readResolution(KsGetRGBCameraResolution, capture.rgb) || !readCalibration(gCalibration)) {
    return false;
  }
  if (!captureSizesFor(command, capture.gray, capture.rgb, capture.sizes)) {
    reportTooLarge();
    return false;
  }
  return true;
}

// The region-of-interest mask, or an empty image (every point masked) after saying why.
// Checked before reading, so that OpenCV has no reason to warn.
cv::Mat readMask(const Resolution& colour) {
  std::error_code error;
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
    std::cout << kMaskFile << " is " << mask.cols << " x " << mask.rows
              << ", not the colour image's " << colour.width << " x " << colour.height
              << ": points mapped outside it are masked" << std::endl;
  }
  return mask;
}

void getFrame03(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  const std::string ip = text(line, ValueOption::kIp);
  if (!connectCamera(Family::kColour, ip)) return;
  ColourCapture capture;
  if (!prepareColourCapture(line.command, capture)) {
    KsDisconnect(ip.c_str());
    return;
  }
  const Resolution& gray = capture.gray;
  const Resolution& rgb = capture.rgb;
  std::vector<float> depth(gray.pixels());
  std::vector<unsigned char> brightness(gray.pixels());
  std::vector<unsigned char> colour(rgb.pixels() * 3);
  std::vector<unsigned short> map(gray.pixels() * 2);
  const int result =
      KsGetFrame03(depth.data(), capture.sizes.depth, brightness.data(), capture.sizes.brightness,
                   colour.data(), capture.sizes.colour, map.data(), capture.sizes.map);
  KsDisconnect(ip.c_str());
  if (result != 0) {
    reportCaptureFailure(result);
    return;
  }

  saveDepthAndBrightness(path, gray.height, gray.width, depth.data(), brightness.data());
  const cv::Mat mask = readMask(rgb);
  const cv::Mat depthImage(gray.height, gray.width, CV_32FC1, depth.data());
  const cv::Mat mapImage(gray.height, gray.width * 2, CV_16UC1, map.data());
  const cv::Mat colourImage(rgb.height, rgb.width, CV_8UC3, colour.data());
  const cv::Mat points =
      depthToPointCloudMasked(depthImage, matrixOf(gCalibration.camera_intrinsic), mapImage, mask);
  const cv::Mat depthColour = convertDepthToColor(depthImage, colourImage, mapImage);
  savePointCloudPly(points, path + "_pointcloud.ply", depthColour);
  std::cout << "save color_depth" << std::endl;
  writeImageOrReport(path + "_color.bmp", colourImage);
  writeImageOrReport(path + "_depth2color1.tiff", depthColour);
}

void getFrame04(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  const std::string ip = text(line, ValueOption::kIp);
  if (!connectCamera(Family::kColour, ip)) return;
  ColourCapture capture;
  if (!prepareColourCapture(line.command, capture)) {
    KsDisconnect(ip.c_str());
    return;
  }
  const Resolution& gray = capture.gray;
  const Resolution& rgb = capture.rgb;
  std::vector<float> depth(gray.pixels());
  std::vector<unsigned char> brightness(gray.pixels());
  std::vector<unsigned char> colour(rgb.pixels() * 3);
  cv::Mat halfColour(rgb.height / 2, rgb.width / 2, CV_8UC3, cv::Scalar::all(0));
  cv::Mat rgbDepth(rgb.height / 2, rgb.width / 2, CV_32FC1, cv::Scalar::all(0));
  const int halfColourSize = capture.sizes.halfColour;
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
      result = KsGetFrame04(depth.data(), capture.sizes.depth, brightness.data(),
                            capture.sizes.brightness, colour.data(), capture.sizes.colour,
                            halfColour.data, halfColourSize, rgbDepth.ptr<float>(), rgbDepthCount);
      break;
    case Command::kGetFrame04Hdr:
      result =
          KsGetFrame04HDR(depth.data(), capture.sizes.depth, brightness.data(),
                          capture.sizes.brightness, colour.data(), capture.sizes.colour,
                          halfColour.data, halfColourSize, rgbDepth.ptr<float>(), rgbDepthCount);
      break;
    default:
      result = KsGetRepetitionFrame04(
          intValue(line, ValueOption::kCount), depth.data(), capture.sizes.depth, brightness.data(),
          capture.sizes.brightness, colour.data(), capture.sizes.colour, halfColour.data,
          halfColourSize, rgbDepth.ptr<float>(), rgbDepthCount);
      break;
  }
  KsDisconnect(ip.c_str());
  if (result != 0) {
    reportCaptureFailure(result);
    return;
  }

  saveDepthAndBrightness(path, gray.height, gray.width, depth.data(), brightness.data());
  const cv::Mat points =
      depthToPointCloud(rgbDepth, halfResolutionIntrinsic(gCalibration.rgb_camera_intrinsic));
  std::cout << "pointCloud size" << points.size() << std::endl;
  savePointCloudPly(points, path + "_pointcloud.ply", halfColour);
  writeImageOrReport(path + "_color.bmp", halfColour);
  writeImageOrReport(path + "_depth_of_rgb_camera.tiff", rgbDepth);
}

void setHdrParam(const CommandLine& line) {
  int count = 0;
  int exposures[kHdrListEntries] = {};
  int brightnesses[kHdrListEntries] = {};
  std::string problem;
  if (!readHdrParams(text(line, ValueOption::kPath), count, exposures, brightnesses, problem)) {
    std::cout << "HDR settings not sent: " << problem << std::endl;
    return;
  }
  if (!connectCamera(Family::kNet, text(line, ValueOption::kIp))) return;
  const int result = KsSetParamHDR(count, exposures, brightnesses);
  KsDisconnectNet();
  succeeded(result, "set HDR param");
}

// True when every value option the command reads was given; otherwise says which is
// missing.
bool hasNeededOptions(const CommandLine& line) {
  const CommandInfo* info = commandInfo(line.command);
  if (info == nullptr) return true;
  for (ValueOption option : info->needs) {
    if (!line.value(option)) {
      std::cout << "--" << info->name << " needs --" << valueOptionName(option) << std::endl;
      return false;
    }
  }
  return true;
}

}  // namespace

void runCommand(const CommandLine& line) {
  if (!hasNeededOptions(line)) return;
  switch (line.command) {
    case Command::kHelp:
      printUsage();
      return;
    case Command::kNothing:
      return;
    case Command::kGetCalibParam:
      getCalibParam(line);
      return;
    case Command::kSetCalibParam:
      setCalibParam(line);
      return;
    case Command::kGetRaw01:
    case Command::kGetRaw02:
    case Command::kGetRaw03:
      getRaw(line);
      return;
    case Command::kGetRawOptional:
      getRawOptional(line);
      return;
    case Command::kGetRawOptionalInfo:
      getRawOptionalInfo(line);
      return;
    case Command::kGetFrame01:
    case Command::kGetFrame01Hdr:
    case Command::kGetRepetitionFrame01:
    case Command::kGetFrameTest:
      getNetFrame(line);
      return;
    case Command::kGetFrame03:
      getFrame03(line);
      return;
    case Command::kGetFrame04:
    case Command::kGetFrame04Hdr:
    case Command::kGetRepetitionFrame04:
      getFrame04(line);
      return;
    case Command::kSetHdrParam:
      setHdrParam(line);
      return;
    default:
      runParameterCommand(line);
      return;
  }
}

}  // namespace raysight
