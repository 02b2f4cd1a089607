#include "flows.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "calibration_file.h"
#include "capture_output.h"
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

// Connects for a command; on false the run ends silently.
bool connectCamera(Family family, const std::string& ip) {
  KsRegisterOnDropped(onNetworkDropped);
  const int result = family == Family::kNet ? KsConnectNet(ip.c_str()) : KsConnect(ip.c_str());
  return result != -1;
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

// Byte count for a capture buffer, when the library's size argument (an int) can carry it.
bool bufferBytes(std::size_t bytes, int& size) {
  if (bytes == 0 || bytes > static_cast<std::size_t>(INT_MAX)) return false;
  size = static_cast<int>(bytes);
  return true;
}

struct Resolution {
  int width = 0;
  int height = 0;
  std::size_t pixels() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
};

bool readResolution(int (*query)(int*, int*), Resolution& resolution) {
  const int result = query(&resolution.width, &resolution.height);
  if (result != 0 || resolution.width < 1 || resolution.height < 1) {
    std::cout << "could not read the camera resolution (error " << result << "), no files written"
              << std::endl;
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
      KsSetParamCameraExposure(exposure);
      KsDisconnectNet();
      std::cout << "camera exposure: " << exposure << std::endl;
      return;
    }
    case Command::kGetCameraExposureParam: {
      if (!connectCamera(Family::kNet, ip)) return;
      float exposure = 0;
      KsGetParamCameraExposure(&exposure);
      KsDisconnectNet();
      std::cout << "camera exposure: " << exposure << std::endl;
      return;
    }
    case Command::kSetCameraGain: {
      const float gain = floatValue(line, ValueOption::kGain);
      if (gain < kMinGain) {
        std::cout << "gain out of range!" << std::endl;
        return;
      }
      if (!connectCamera(Family::kNet, ip)) return;
      KsSetParamCameraGain(gain);
      KsDisconnectNet();
      std::cout << "camera gain: " << gain << std::endl;
      return;
    }
    case Command::kGetCameraGain: {
      if (!connectCamera(Family::kNet, ip)) return;
      float gain = 0;
      KsGetParamCameraGain(&gain);
      KsDisconnectNet();
      std::cout << "camera gain: " << gain << std::endl;
      return;
    }
    case Command::kSetCameraGamma: {
      const float gamma = floatValue(line, ValueOption::kGamma);
      if (static_cast<double>(gamma) < kMinGamma || static_cast<double>(gamma) > kMaxGamma) {
        std::cout << "gamma param out of range! (0.1 - 2)" << std::endl;
        return;
      }
      if (!connectCamera(Family::kNet, ip)) return;
      KsSetParamCameraGamma(gamma);
      KsDisconnectNet();
      std::cout << "camera gamma: " << gamma << std::endl;
      return;
    }
    case Command::kGetCameraGamma: {
      if (!connectCamera(Family::kNet, ip)) return;
      float gamma = 0;
      KsGetParamCameraGamma(&gamma);
      KsDisconnectNet();
      std::cout << "camera gamma: " << gamma << std::endl;
      return;
    }
    case Command::kSetBrightnessParam: {
      const int model = intValue(line, ValueOption::kModel);
      const float exposure = floatValue(line, ValueOption::kExposure);
      if (!exposureInRange(exposure) || !connectCamera(Family::kNet, ip)) return;
      KsSetParamGenerateBrightness(model, exposure);
      KsDisconnectNet();
      std::cout << "model: " << model << std::endl << "exposure: " << exposure << std::endl;
      return;
    }
    case Command::kGetBrightnessParam: {
      if (!connectCamera(Family::kNet, ip)) return;
      int model = 0;
      float exposure = 0;
      KsGetParamGenerateBrightness(model, exposure);
      KsDisconnectNet();
      std::cout << "model: " << model << std::endl << "exposure: " << exposure << std::endl;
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
  if (KsGetCalibrationParam(param) == 0) {
    std::ofstream file(path, std::ios::trunc);
    if (!file) {
      std::cout << "cannot write " << path << std::endl;
    } else {
      // All the digits a float needs, so that --set-calib-param sends back the same values.
      file.precision(std::numeric_limits<float>::max_digits10);
      const float* values = param.camera_intrinsic;
      for (int i = 0; i < kCalibrationValues; ++i) file << values[i] << std::endl;
    }
  } else {
    std::cout << "could not read the calibration, " << path << " not written" << std::endl;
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
      KsSetCalibrationParam(param);
    }
  }
  KsDisconnectNet();
}

void getRaw(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  if (!connectCamera(Family::kNet, text(line, ValueOption::kIp))) return;
  Resolution gray;
  Resolution rgb;
  const bool colour = line.command == Command::kGetRaw03;
  if (readResolution(KsGetGrayCameraResolution, gray) &&
      (!colour || readResolution(KsGetRGBCameraResolution, rgb))) {
    std::size_t bytes = gray.pixels() * kRawFringeImages;
    if (line.command == Command::kGetRaw02) bytes *= 2;
    if (colour) bytes += rgb.pixels() * 3;
    int size = 0;
    if (!bufferBytes(bytes, size)) {
      std::cout << "the camera's images are too large to receive" << std::endl;
    } else {
      std::vector<unsigned char> buffer(bytes);
      const int result =
          line.command == Command::kGetRaw01   ? KsGetCameraRawData01(buffer.data(), size)
          : line.command == Command::kGetRaw02 ? KsGetCameraRawData02(buffer.data(), size)
                                               : KsGetCameraRawData03(buffer.data(), size);
      if (result != 0) {
        reportCaptureFailure(result);
      } else if (line.command == Command::kGetRaw02) {
        saveRawImages16(path, buffer.data(), gray.width, gray.height);
      } else {
        saveRawImages8(path, buffer.data(), gray.width, gray.height, kRawFringeImages);
        if (colour) {
          const cv::Mat colourImage(rgb.height, rgb.width, CV_8UC3,
                                    buffer.data() + gray.pixels() * kRawFringeImages);
          writeImage(seriesFileName(path, kRawFringeImages, ".bmp"), colourImage);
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
  KsGetCameraRawDataOptionalInfo(info);
  info[kOptionalInfoBytes - 1] = '\0';
  std::cout << "opt_info: \n" << info << std::endl;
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
  int depthSize = 0;
  int brightnessSize = 0;
  int fringesSize = 0;
  if (!bufferBytes(gray.pixels() * 4, depthSize) || !bufferBytes(gray.pixels(), brightnessSize) ||
      !bufferBytes(gray.pixels() * kTestFringeImages, fringesSize)) {
    std::cout << "the camera's images are too large to receive" << std::endl;
    KsDisconnectNet();
    return;
  }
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
  int depthSize = 0;
  int brightnessSize = 0;
  int colourSize = 0;
};

bool prepareColourCapture(ColourCapture& capture) {
  if (!readResolution(KsGetGrayCameraResolution, capture.gray) ||
      !readResolution(KsGetRGBCameraResolution, capture.rgb) || !readCalibration(gCalibration)) {
    return false;
  }
  if (!bufferBytes(capture.gray.pixels() * 4, capture.depthSize) ||
      !bufferBytes(capture.gray.pixels(), capture.brightnessSize) ||
      !bufferBytes(capture.rgb.pixels() * 3, capture.colourSize)) {
    std::cout << "the camera's images are too large to receive" << std::endl;
    return false;
  }
  return true;
}

void getFrame03(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  const std::string ip = text(line, ValueOption::kIp);
  if (!connectCamera(Family::kColour, ip)) return;
  ColourCapture capture;
  if (!prepareColourCapture(capture)) {
    KsDisconnect(ip.c_str());
    return;
  }
  const Resolution& gray = capture.gray;
  const Resolution& rgb = capture.rgb;
  std::vector<float> depth(gray.pixels());
  std::vector<unsigned char> brightness(gray.pixels());
  std::vector<unsigned char> colour(rgb.pixels() * 3);
  std::vector<unsigned short> map(gray.pixels() * 2);
  const int result = KsGetFrame03(depth.data(), capture.depthSize, brightness.data(),
                                  capture.brightnessSize, colour.data(), capture.colourSize,
                                  map.data(), capture.depthSize /* w*h uint16 pairs */);
  KsDisconnect(ip.c_str());
  if (result != 0) {
    reportCaptureFailure(result);
    return;
  }

  saveDepthAndBrightness(path, gray.height, gray.width, depth.data(), brightness.data());
  const cv::Mat mask = cv::imread(kMaskFile, cv::IMREAD_GRAYSCALE);
  const cv::Mat depthImage(gray.height, gray.width, CV_32FC1, depth.data());
  const cv::Mat mapImage(gray.height, gray.width * 2, CV_16UC1, map.data());
  const cv::Mat colourImage(rgb.height, rgb.width, CV_8UC3, colour.data());
  const cv::Mat points =
      depthToPointCloudMasked(depthImage, matrixOf(gCalibration.camera_intrinsic), mapImage, mask);
  const cv::Mat depthColour = convertDepthToColor(depthImage, colourImage, mapImage);
  savePointCloudPly(points, path + "_pointcloud.ply", depthColour);
  std::cout << "save color_depth" << std::endl;
  writeImage(path + "_color.bmp", colourImage);
  writeImage(path + "_depth2color1.tiff", depthColour);
}

void getFrame04(const CommandLine& line) {
  const std::string path = text(line, ValueOption::kPath);
  const std::string ip = text(line, ValueOption::kIp);
  if (!connectCamera(Family::kColour, ip)) return;
  ColourCapture capture;
  if (!prepareColourCapture(capture)) {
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
  const int halfColourSize = static_cast<int>(halfColour.total() * 3);
  const int rgbDepthCount = static_cast<int>(rgbDepth.total());

  if (line.command == Command::kGetFrame04Hdr) {
    int exposures[] = {25000, 35000, 45000, 60000, 80000};
    int brightnesses[] = {1023, 1023, 1023, 1023, 1023};
    KsSetParamMixedHdr(kMixedHdrCount, exposures, brightnesses);
  }
  int result = 0;
  switch (line.command) {
    case Command::kGetFrame04:
      result = KsGetFrame04(depth.data(), capture.depthSize, brightness.data(),
                            capture.brightnessSize, colour.data(), capture.colourSize,
                            halfColour.data, halfColourSize, rgbDepth.ptr<float>(), rgbDepthCount);
      break;
    case Command::kGetFrame04Hdr:
      result =
          KsGetFrame04HDR(depth.data(), capture.depthSize, brightness.data(),
                          capture.brightnessSize, colour.data(), capture.colourSize,
                          halfColour.data, halfColourSize, rgbDepth.ptr<float>(), rgbDepthCount);
      break;
    default:
      result = KsGetRepetitionFrame04(intValue(line, ValueOption::kCount), depth.data(),
                                      capture.depthSize, brightness.data(), capture.brightnessSize,
                                      colour.data(), capture.colourSize, halfColour.data,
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
  writeImage(path + "_color.bmp", halfColour);
  writeImage(path + "_depth_of_rgb_camera.tiff", rgbDepth);
}

void setHdrParam(const CommandLine& line) {
  int count = 0;
  int exposures[kHdrListEntries] = {};
  int brightnesses[kHdrListEntries] = {};
  std::string error;
  const std::string path = text(line, ValueOption::kPath);
  if (!readHdrParams(path, count, exposures, brightnesses, error)) {
    std::cout << "cannot parse " << path << ", HDR settings not sent: " << error << std::endl;
    return;
  }
  if (!connectCamera(Family::kNet, text(line, ValueOption::kIp))) return;
  KsSetParamHDR(count, exposures, brightnesses);
  KsDisconnectNet();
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
