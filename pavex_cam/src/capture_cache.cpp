// The capture cache: one frame fetched by captureData, copied out by the getters, with
// points and heights computed on first demand.
#include "capture_cache.h"

#include <easylogging++.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>

#include "pavex_camera.h"

namespace PAVEX {

namespace protocol = pavex::protocol;
using protocol::CommandCode;

namespace {

constexpr std::int64_t kTicksPerMillisecond = 10000;  // 100-ns ticks
constexpr std::int64_t kUtcPlus8Ms = 8LL * 3600 * 1000;
constexpr int kStandardPlaneFloats = 12;
// The most a raw image set may announce (a calibration set of five full-resolution images is
// 16 MB); a larger total is a peer's error, never an allocation.
constexpr std::int64_t kMaxRawImageBytes = 256LL << 20;

std::size_t bytesPerPixel(std::int32_t type) {
  switch (type) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 2;
    case 3:
      return 6;
    default:
      return 0;
  }
}

std::string rawLogLine(int point) {
  char line[96];
  std::snprintf(line, sizeof line, "[SDK] %s %d", "PAVEX::PavexCamera::getCameraRawDataOptional",
                point);
  return line;
}

}  // namespace

std::int64_t rawImagesTotal(const RawImagesParam& param) {
  std::int64_t total = 0;
  for (int g = 0; g < 10 && param.count[g] > 0; ++g) {
    if (param.size[g][0] < 0 || param.size[g][1] < 0) return -1;
    // Multiplied factor by factor, each step checked against the limit first, so nothing a
    // peer announces can overflow.
    std::int64_t group = param.count[g];
    for (const std::int64_t factor :
         {std::int64_t{param.size[g][0]}, std::int64_t{param.size[g][1]},
          static_cast<std::int64_t>(bytesPerPixel(param.type[g]))}) {
      if (factor != 0 && group > kMaxRawImageBytes / factor) return -1;
      group *= factor;
    }
    if (group > kMaxRawImageBytes - total) return -1;
    total += group;
  }
  return total;
}

std::string makeTimestamp(std::chrono::system_clock::time_point now) {
  const std::int64_t ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
          now.time_since_epoch())
          .count();
  const std::int64_t milliseconds = ticks / kTicksPerMillisecond;
  const std::time_t seconds = static_cast<std::time_t>((milliseconds + kUtcPlus8Ms) / 1000);
  std::tm calendar{};
  gmtime_r(&seconds, &calendar);
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d,%02lld", calendar.tm_year + 1900,
                calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                calendar.tm_sec, static_cast<long long>(milliseconds % 1000));
  return text;
}

int PavexCamera::captureData(int exposureCount, char* timestamp) {
  LOG(INFO) << "KsCaptureData: " << exposureCount;
  // The cache exists only while connected: never write into released buffers.
  if (!connected) return 1;
  View view;
  if ((captureMode == 1 || captureMode == 2) && !currentView(view)) {
    LOG(ERROR) << "the colour view of capture mode " << captureMode << " has no pixels";
    return kTransferFailed;
  }
  const bool hdr = exposureCount >= 2;
  const int depthBytes = static_cast<int>(grayDepth.size() * sizeof(float));
  const int brightnessBytes = static_cast<int>(grayBrightness.size());
  const int colourBytes = static_cast<int>(colourImage.size());
  int result = 0;
  const char* failure = nullptr;
  switch (captureMode) {
    case 0:
      result =
          hdr ? getFrame01HDR(grayDepth.data(), depthBytes, grayBrightness.data(), brightnessBytes)
              : getFrame01(grayDepth.data(), depthBytes, grayBrightness.data(), brightnessBytes);
      failure = hdr ? "KsGetFrame01HDR Failed" : "KsGetFrame01 Failed";
      break;
    case 1:
      result = hdr ? getFrame04HDR(grayDepth.data(), depthBytes, grayBrightness.data(),
                                   brightnessBytes, colourImage.data(), colourBytes,
                                   colourView.data(), 0, colourViewDepth.data(), 0)
                   : getFrame04(grayDepth.data(), depthBytes, grayBrightness.data(),
                                brightnessBytes, colourImage.data(), colourBytes, colourView.data(),
                                0, colourViewDepth.data(), 0);
      failure = hdr ? "KsGetFrame04HDR Failed" : "KsGetFrame05 Failed";
      break;
    case 2:
      result = hdr ? getFrame04HDRFullResolution(
                         grayDepth.data(), depthBytes, grayBrightness.data(), brightnessBytes,
                         nullptr, colourBytes, colourView.data(), 0, colourViewDepth.data(), 0)
                   : getFrame04FullResolution(grayDepth.data(), depthBytes, grayBrightness.data(),
                                              brightnessBytes, nullptr, colourBytes,
                                              colourView.data(), 0, colourViewDepth.data(), 0);
      failure = hdr ? "KsGetFrame04HDR Failed" : "KsGetFrame05 Failed";
      break;
    default:
      break;  // no frame for an unknown mode
  }
  if (result != 0) {
    LOG(ERROR) << failure;
    initCaptureData();
    return 1;
  }

  const std::string now = makeTimestamp(std::chrono::system_clock::now());
  std::memcpy(timestamp, now.data(), now.size());  // no terminating zero
  pointsValid = false;
  int status = 0;
  if (getFrameStatus(status) != 0) LOG(INFO) << "KsGetFrameStatus Failed!";
  LOG(INFO) << "Frame Status: " << status;
  return status;
}

int PavexCamera::initCaptureData() {
  LOG(INFO) << "Capture error, init memory. ";
  std::fill(grayDepth.begin(), grayDepth.end(), 0.0f);
  std::fill(grayBrightness.begin(), grayBrightness.end(), 0);
  // The half view's pixels: in mode 2 this clears about the first quarter of the colour views.
  const auto halfPixels = static_cast<std::size_t>(viewPixels(halfRgbWidth, halfRgbHeight));
  std::fill_n(colourView.begin(), std::min(colourView.size(), halfPixels * 3), 0);
  std::fill_n(colourViewDepth.begin(), std::min(colourViewDepth.size(), halfPixels), 0.0f);
  return 0;
}

int PavexCamera::getFrameStatus(int& status) {
  int received = 0;
  CommandOperation operation{CommandCode::kGetFrameStatus, true};
  operation.payload = [&](PayloadChannel& channel) {
    if (!channel.receiveValue(received)) return false;
    LOG(INFO) << "Frame Status: " << received;
    return true;
  };
  operation.onSuccess = [&] { status = received; };
  const int result = exchange(operation);
  return result == kTransferFailed ? kFrameStatusFailed : result;
}

bool PavexCamera::currentView(View& view) {
  if (!describeView(view)) return false;
  // A view without pixels (no colour camera) has nothing to deliver and no buffers to read.
  return view.pixels() > 0;
}

bool PavexCamera::describeView(View& view) {
  switch (captureMode) {
    case 0:
      view = {grayWidth,
              grayHeight,
              {calibration.camera_intrinsic[0], calibration.camera_intrinsic[4],
               calibration.camera_intrinsic[2], calibration.camera_intrinsic[5]},
              grayDepth.data(),
              grayPoints.data(),
              grayPlanePoints.data()};
      return true;
    case 1:
    case 2: {
      const float scale = captureMode == 1 ? 0.5f : 1.0f;
      const float* K = calibration.rgb_camera_intrinsic;
      view = {captureMode == 1 ? halfRgbWidth : rgbWidth,
              captureMode == 1 ? halfRgbHeight : rgbHeight,
              {K[0] * scale, K[4] * scale, K[2] * scale, K[5] * scale},
              colourViewDepth.data(),
              colourViewPoints.data(),
              colourViewPlanePoints.data()};
      return true;
    }
    default:
      return false;
  }
}

int PavexCamera::depthMapToPoints(const float* depth, float* points) {
  if (!connected) return kNotConnected;
  View view;
  if (!currentView(view)) return kTransferFailed;
  kernels::depthMapToPoints(depth, view.width, view.height, view.camera, points);
  return kOk;
}

const float* PavexCamera::viewPoints(const View& view) {
  if (!pointsValid) {
    kernels::depthMapToPoints(view.depth, view.width, view.height, view.camera, view.points);
    pointsValid = true;
    ++pointComputationCount;
  }
  return view.points;
}

int PavexCamera::getDepthDataFloat(float* depth) {
  LOG(INFO) << "KsGetDepthDataFloat:";
  if (!connected) return kNotConnected;
  LOG(INFO) << "Trans Depth:";
  View view;
  if (!currentView(view)) return kTransferFailed;
  std::memcpy(depth, view.depth, view.pixels() * sizeof(float));
  LOG(INFO) << "Get Depth!";
  return kOk;
}

int PavexCamera::getBrightnessData(unsigned char* brightness) {
  LOG(INFO) << "KsGetBrightnessData:";
  if (!connected) return kNotConnected;
  LOG(INFO) << "Trans Brightness:";
  View view;
  if (!currentView(view)) return kTransferFailed;
  if (captureMode == 0) {
    std::memcpy(brightness, grayBrightness.data(), view.pixels());
  } else {
    std::memcpy(brightness, colourView.data(), view.pixels() * 3);
  }
  LOG(INFO) << "Get Brightness!";
  return kOk;
}

int PavexCamera::getPointcloudData(float* points) {
  LOG(INFO) << "KsGetPointcloudData:";
  if (!connected) return kNotConnected;
  View view;
  if (!currentView(view)) return kTransferFailed;
  std::memcpy(points, viewPoints(view), view.pixels() * 3 * sizeof(float));
  LOG(INFO) << "Get Pointcloud!";
  return kOk;
}

int PavexCamera::writeHeights(const float* rotation, const float* translation, float* heights) {
  LOG(INFO) << "Transform Pointcloud:";
  View view;
  if (!currentView(view)) return kTransferFailed;
  const float* points = viewPoints(view);
  kernels::transformPointCloud(points, view.pixels(), rotation, translation, view.planePoints);
  for (std::size_t i = 0; i < view.pixels(); ++i) {
    heights[i] = view.depth[i] > 0 ? view.planePoints[3 * i + 2] : 0.0f;
  }
  LOG(INFO) << "Get Height Map!";
  return kOk;
}

int PavexCamera::getHeightMapData(float* heights) {
  LOG(INFO) << "KsGetHeightMapData:";
  if (!connected) return kNotConnected;
  SystemConfigParam system{};
  if (getSystemConfigParam(system) != kOk) {
    std::cout << "Get Param Error;" << std::flush;
    return kTransferFailed;
  }
  return writeHeights(system.plane_rotation, system.plane_translation, heights);
}

int PavexCamera::getHeightMapDataBaseParam(float* rotation, float* translation, float* heights) {
  LOG(INFO) << "KsGetHeightMapDataBaseParam:";
  if (!connected) return kNotConnected;
  return writeHeights(rotation, translation, heights);
}

int PavexCamera::getStandardPlaneParam(float* rotation, float* translation) {
  float plane[kStandardPlaneFloats];
  bool received = false;
  CommandOperation operation{CommandCode::kGetStandardPlaneParam, false};
  operation.logOpening = [] { LOG(INFO) << "KsGetStandardPlaneParam: "; };
  operation.payload = [&](PayloadChannel& channel) {
    LOG(INFO) << "token checked ok";
    LOG(INFO) << "receiving buffer, param_buf_size=" << sizeof plane;
    received = channel.receive(plane, sizeof plane);
    LOG(INFO) << "plane param received";
    return received;
  };
  operation.onRejected = [] { LOG(INFO) << "Get plane param rejected"; };
  operation.onSuccess = [&] {
    if (received) {
      std::memcpy(rotation, plane, 9 * sizeof(float));
      std::memcpy(translation, plane + 9, 3 * sizeof(float));
    }
    LOG(INFO) << "Get plane param success";
  };
  return exchange(operation);
}

int PavexCamera::getCameraRawDataOptional(int option, unsigned char*& data, RawImagesParam& param) {
  RawImagesParam received{};
  CommandOperation operation{CommandCode::kGetCameraRawDataOptional, false};
  operation.onConnected = [] { LOG(INFO) << rawLogLine(1); };
  operation.payload = [&](PayloadChannel& channel) {
    const std::int32_t wireOption = option;
    channel.sendValue(wireOption);
    if (!channel.receiveValue(received)) return false;
    const std::int64_t total = rawImagesTotal(received);
    if (total < 0 || total > std::numeric_limits<std::int32_t>::max()) {
      LOG(ERROR) << rawLogLine(5) << " announced image set too large";
      return false;
    }
    if (total != rawImageSize) {
      std::vector<unsigned char>().swap(rawImageBuffer);
      rawImageBuffer.resize(static_cast<std::size_t>(total));
      rawImageSize = total;
    }
    param = received;
    data = rawImageBuffer.data();
    if (!channel.receive(rawImageBuffer.data(), static_cast<std::int32_t>(total))) {
      LOG(ERROR) << rawLogLine(4);
      return false;
    }
    return true;
  };
  operation.onReplyUnreadable = [] { LOG(ERROR) << rawLogLine(2); };
  operation.onRejected = [] { LOG(ERROR) << rawLogLine(3); };
  operation.onSuccess = [] { LOG(INFO) << rawLogLine(6); };
  const int result = exchange(operation);
  return result;
}

}  // namespace PAVEX
