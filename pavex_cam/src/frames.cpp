// Frame exchanges: depth, brightness and colour blocks of one measurement, and the local
// post-processing that makes the colour views.
#include <easylogging++.h>

#include "capture_cache.h"
#include "pcamera_impl.h"

namespace PAVEX {

using pavex::protocol::CommandCode;

namespace {

// Reads one block, logging before and after as the frame exchanges do.
bool receiveLogged(PayloadChannel& channel, const char* name, void* buffer, int size) {
  LOG(INFO) << "receiving buffer, " << name << "_buf_size=" << size;
  const bool received = channel.receive(buffer, size);
  LOG(INFO) << name << " received";
  return received;
}

}  // namespace

int PCameraImpl::fetchFrame(const CaptureModeView& mode, const FrameExchange& frame) {
  return fetchFrame(frame, captureCache.frameBlocks(mode), [&] { captureCache.finishFrame(mode); });
}

int PCameraImpl::fetchFrame(const FrameExchange& frame, const CaptureCache::FrameBlocks& blocks,
                            const std::function<void()>& onReceived) {
  CommandOperation operation{frame.code, false};
  operation.logOpening = [&] { LOG(INFO) << frame.openingText; };
  operation.payload = [&](PayloadChannel& channel) {
    LOG(INFO) << "token checked ok";
    if (!receiveLogged(channel, "depth", blocks.depth, blocks.depthBytes)) return false;
    if (!receiveLogged(channel, "brightness", blocks.brightness, blocks.brightnessBytes)) {
      return false;
    }
    if (blocks.colour == nullptr) return true;
    return receiveLogged(channel, "color_brightness", blocks.colour, blocks.colourBytes);
  };
  operation.onRejected = [] { LOG(INFO) << "Get frame rejected"; };
  operation.onSuccess = [&] {
    onReceived();
    LOG(INFO) << frame.successText;
  };
  return exchange(operation);
}

int PCameraImpl::getBrightness(unsigned char* buffer, int size) {
  // The block is the half colour image; any other size would let the camera or the
  // undistortion write past the caller's buffer.
  const CaptureModeView& half = knownCaptureMode(kHalfColourMode);
  const std::int64_t halfImageBytes =
      viewPixels(half.width(captureCache.size()), half.height(captureCache.size())) * 3;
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
    captureCache.undistortHalfImage(buffer, static_cast<std::size_t>(size));
    LOG(INFO) << "Get brightness success";
  };
  return exchange(operation);
}

}  // namespace PAVEX
