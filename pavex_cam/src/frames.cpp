// Frame exchanges: depth, brightness and colour blocks of one measurement, and the local
// post-processing that makes the colour views.
#include <easylogging++.h>

#include "capture_cache.h"
#include "pavex_camera.h"

namespace PAVEX {

using pavex::protocol::CommandCode;

struct FrameExchange {
  CommandCode code;
  const char* openingText;
  const char* successText;
  enum View { kGray, kHalfColour, kFullColour } view;
};

namespace {

constexpr FrameExchange kFrame01{CommandCode::kGetFrame01, "GetFrame01", "Get frame01 success",
                                 FrameExchange::kGray};
constexpr FrameExchange kFrame01HDR{CommandCode::kGetFrame01HDR, "GetFrame01HDR",
                                    "Get frame01 success", FrameExchange::kGray};
constexpr FrameExchange kFrame04{CommandCode::kGetFrame04, "GetFrame04", "Get frame04 success",
                                 FrameExchange::kHalfColour};
constexpr FrameExchange kFrame04HDR{CommandCode::kGetFrame04HDR, "GetFrame04",
                                    "Get frame04 success", FrameExchange::kHalfColour};
// The camera serves both resolutions with one code; only our post-processing differs.
constexpr FrameExchange kFrame04Full{CommandCode::kGetFrame04, "GetFrame04", "Get frame04 success",
                                     FrameExchange::kFullColour};
constexpr FrameExchange kFrame04HDRFull{
    CommandCode::kGetFrame04HDR, "KsGetFrame04HDRFullResolution",
    "Get frame04FullResolution success", FrameExchange::kFullColour};

// Reads one block, logging before and after as the frame exchanges do.
bool receiveLogged(PayloadChannel& channel, const char* name, void* buffer, int size) {
  LOG(INFO) << "receiving buffer, " << name << "_buf_size=" << size;
  const bool received = channel.receive(buffer, size);
  LOG(INFO) << name << " received";
  return received;
}

}  // namespace

int PavexCamera::runFrameExchange(const FrameExchange& frame, float* depth, int depthSize,
                                  unsigned char* brightness, int brightnessSize,
                                  unsigned char* colourA, int colourASize, unsigned char* colourB,
                                  float* viewDepth) {
  CommandOperation operation{frame.code, false};
  operation.logOpening = [&] { LOG(INFO) << frame.openingText; };
  operation.payload = [&](PayloadChannel& channel) {
    LOG(INFO) << "token checked ok";
    if (!receiveLogged(channel, "depth", depth, depthSize)) return false;
    if (!receiveLogged(channel, "brightness", brightness, brightnessSize)) return false;
    if (frame.view == FrameExchange::kGray) return true;
    unsigned char* colour = frame.view == FrameExchange::kHalfColour ? colourA : colourB;
    return receiveLogged(channel, "color_brightness", colour, colourASize);
  };
  operation.onRejected = [] { LOG(INFO) << "Get frame rejected"; };
  operation.onSuccess = [&] {
    if (frame.view == FrameExchange::kHalfColour) {
      colourUndistortion.undistort(colourA, colourScratch.data());
      LOG(INFO) << "out_width: " << rgbWidth / 2;
      LOG(INFO) << "out_height: " << rgbHeight / 2;
      kernels::resizeRGBImageToHalf(colourA, rgbWidth, rgbHeight, colourB);
      LOG(INFO) << "resizeRGBImageToHalf DONE";
      halfViewReprojection.apply(depth, viewDepth, holeScratch.data());
    } else if (frame.view == FrameExchange::kFullColour) {
      colourUndistortion.undistort(colourB, colourScratch.data());
      fullViewReprojection.apply(depth, viewDepth, holeScratch.data());
    }
    LOG(INFO) << frame.successText;
  };
  return exchange(operation);
}

int PavexCamera::getFrame01(float* depth, int depthSize, unsigned char* brightness,
                            int brightnessSize) {
  return runFrameExchange(kFrame01, depth, depthSize, brightness, brightnessSize, nullptr, 0,
                          nullptr, nullptr);
}

int PavexCamera::getFrame01HDR(float* depth, int depthSize, unsigned char* brightness,
                               int brightnessSize) {
  return runFrameExchange(kFrame01HDR, depth, depthSize, brightness, brightnessSize, nullptr, 0,
                          nullptr, nullptr);
}

int PavexCamera::getFrame04(float* depth, int depthSize, unsigned char* brightness,
                            int brightnessSize, unsigned char* colourA, int colourASize,
                            unsigned char* colourB, int, float* viewDepth, int) {
  return runFrameExchange(kFrame04, depth, depthSize, brightness, brightnessSize, colourA,
                          colourASize, colourB, viewDepth);
}

int PavexCamera::getFrame04HDR(float* depth, int depthSize, unsigned char* brightness,
                               int brightnessSize, unsigned char* colourA, int colourASize,
                               unsigned char* colourB, int, float* viewDepth, int) {
  return runFrameExchange(kFrame04HDR, depth, depthSize, brightness, brightnessSize, colourA,
                          colourASize, colourB, viewDepth);
}

int PavexCamera::getFrame04FullResolution(float* depth, int depthSize, unsigned char* brightness,
                                          int brightnessSize, unsigned char* colourA,
                                          int colourASize, unsigned char* colourB, int,
                                          float* viewDepth, int) {
  return runFrameExchange(kFrame04Full, depth, depthSize, brightness, brightnessSize, colourA,
                          colourASize, colourB, viewDepth);
}

int PavexCamera::getFrame04HDRFullResolution(float* depth, int depthSize, unsigned char* brightness,
                                             int brightnessSize, unsigned char* colourA,
                                             int colourASize, unsigned char* colourB, int,
                                             float* viewDepth, int) {
  return runFrameExchange(kFrame04HDRFull, depth, depthSize, brightness, brightnessSize, colourA,
                          colourASize, colourB, viewDepth);
}

int PavexCamera::getBrightness(unsigned char* buffer, int size) {
  // The block is the half colour image; any other size would let the camera or the
  // undistortion write past the caller's buffer.
  const std::int64_t halfImageBytes = viewPixels(halfRgbWidth, halfRgbHeight) * 3;
  if (buffer == nullptr || halfImageBytes == 0 || size != halfImageBytes) {
    LOG(ERROR) << "GetBrightness: a buffer of " << size << " bytes, the half colour image has "
               << halfImageBytes;
    return kOutOfRange;
  }
  CommandOperation operation{CommandCode::kGetBrightness, false};
  operation.logOpening = [] { LOG(INFO) << "GetBrightness"; };
  operation.payload = [&](PayloadChannel& channel) {
    LOG(INFO) << "token checked ok";
    return receiveLogged(channel, "color_brightness", buffer, size);
  };
  operation.onRejected = [] { LOG(INFO) << "Get frame rejected"; };
  operation.onSuccess = [&] {
    // The maps exist from connect on; before it there is nothing to undistort with.
    if (colourUndistortion.halfImageBytes() == static_cast<std::size_t>(size)) {
      colourUndistortion.undistortHalf(buffer, colourScratch.data());
    }
    LOG(INFO) << "Get brightness success";
  };
  return exchange(operation);
}

}  // namespace PAVEX
