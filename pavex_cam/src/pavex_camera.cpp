/*
 * Implements a camera object whose local side works without a device: two range-checked capture
 * settings, a stored callback, the heartbeat shutdown and the release of the frame buffers. The
 * other slots answer with a fixed code and leave their arguments unread, so a caller's output
 * buffers keep what they held. Several data getters first look at the connected flag, which tells
 * "no connection" apart from a failed transfer. Tear-down has an order: the heartbeat thread is
 * stopped before the buffers are given back.
 */
#include "pavex_camera.h"

#include <easylogging++.h>

namespace PAVEX {

PavexCamera::PavexCamera() = default;

// The explicit stop is required: a std::thread member that is still joinable when it is destroyed
// ends the whole process through std::terminate.
PavexCamera::~PavexCamera() {
  // Destruction never contacts the camera; it only stops our own thread.
  stopHeartbeat();
  releaseCaptureCache();
}

// Clears the flag before waiting, since a join made first would wait on a loop that had not been
// told to end. After a join or a detach the thread is no longer joinable, so a second call only
// clears the flag again.
void PavexCamera::stopHeartbeat() {
  heartbeatRunning = false;
  if (heartbeatThread.joinable()) {
    // A thread cannot join itself: std::thread::join reports a deadlock error in that case. This
    // branch covers a call that arrives on the heartbeat thread.
    if (heartbeatThread.get_id() == std::this_thread::get_id()) {
      heartbeatThread.detach();
    } else {
      heartbeatThread.join();
    }
  }
}

// Gives back the memory of the frame buffers and resets the values that describe them. Calling it
// again on empty buffers changes nothing.
void PavexCamera::releaseCaptureCache() {
  // The list holds pointers because a braced list cannot hold references, and its elements must
  // share one type, hence one loop for float buffers and one for byte buffers.
  for (auto* buffer : {&grayDepth, &colourViewDepth, &grayPoints, &colourViewPoints,
                       &grayPlanePoints, &colourViewPlanePoints, &rgbMapX, &rgbMapY}) {
    // clear() would set the size to 0 but may keep the capacity. Swapping with an empty temporary
    // hands the old storage to that temporary, which frees it at the end of the statement.
    std::vector<float>().swap(*buffer);
  }
  for (auto* buffer : {&grayBrightness, &colourImage, &colourView, &rawImageBuffer}) {
    std::vector<unsigned char>().swap(*buffer);
  }
  // Reset together with the buffers, so that neither the size nor the flag describes data that is
  // gone.
  rawImageSize = 0;
  pointsValid = false;
}

// Bundles this camera's lock, socket, address and token into one endpoint and returns the result
// of the exchange unchanged.
int PavexCamera::exchange(const CommandOperation& operation) {
  return runCommandExchange(CommandEndpoint{commandLock, commandSocket, cameraIp, token},
                            operation);
}

// Accepts only 1 and 2. A refused value such as 3 returns kOutOfRange and leaves the previous
// selector in place. The value is only stored here; no exchange is run.
int PavexCamera::setCaptureSelector(int value) {
  if (value != 1 && value != 2) return kOutOfRange;
  captureSelector = value;
  return kOk;
}

// The range is 2 to 10 with both ends included, so 1 and 11 are refused and the stored count stays
// as it was.
int PavexCamera::setCaptureCount(int value) {
  if (value < 2 || value > 10) return kOutOfRange;
  captureCount = value;
  return kOk;
}

// Operations that later work fills in; until then they report a failure.
int PavexCamera::connect(const char*) { return kTransferFailed; }
// Replaces any callback stored earlier; an empty function therefore removes it. This works without
// a connection.
int PavexCamera::registerOnDropped(std::function<int(void*)> callback) {
  droppedCallback = std::move(callback);
  return kOk;
}
int PavexCamera::setCaptureMode(int) { return kTransferFailed; }
int PavexCamera::getCaptureMode(int*) { return kTransferFailed; }
int PavexCamera::getBrightnessChannels(int*) { return kTransferFailed; }
int PavexCamera::getCaptureResolution(int*, int*) { return kTransferFailed; }
// The output rotation and translation are not written, so the caller must check the result before
// using them.
int PavexCamera::transformPoseGrayToRGB(const float*, const float*, float*, float*) {
  return kTransferFailed;
}
int PavexCamera::transformPoseRGBToGray(const float*, const float*, float*, float*) {
  return kTransferFailed;
}
int PavexCamera::getGrayCameraResolution(int*, int*) { return kTransferFailed; }
int PavexCamera::getRGBCameraResolution(int*, int*) { return kTransferFailed; }
int PavexCamera::disconnect(const char*) { return kTransferFailed; }
int PavexCamera::getCalibrationParam(CalibrationParam*) { return kTransferFailed; }
int PavexCamera::setParamCameraExposure(float) { return kTransferFailed; }
int PavexCamera::getParamCameraExposure(float&) { return kTransferFailed; }
int PavexCamera::setParamCameraGain(float) { return kTransferFailed; }
int PavexCamera::getParamCameraGain(float&) { return kTransferFailed; }
int PavexCamera::setParamCameraGamma(float) { return kTransferFailed; }
int PavexCamera::getParamCameraGamma(float&) { return kTransferFailed; }
int PavexCamera::setParamRGBCameraExposure(float) { return kTransferFailed; }
int PavexCamera::getParamRGBCameraExposure(float&) { return kTransferFailed; }
int PavexCamera::setParamRGBCameraUseAutoExposure(bool) { return kTransferFailed; }
int PavexCamera::getParamRGBCameraUseAutoExposure(bool&) { return kTransferFailed; }
int PavexCamera::setParamRGBCameraGain(float) { return kTransferFailed; }
int PavexCamera::getParamRGBCameraGain(float&) { return kTransferFailed; }
int PavexCamera::setParamHDR(int, int*, int*) { return kTransferFailed; }
int PavexCamera::getBrightness(unsigned char*, int) { return kTransferFailed; }
int PavexCamera::getParamSmoothing(int&) { return kTransferFailed; }
int PavexCamera::setParamSmoothing(int) { return kTransferFailed; }
int PavexCamera::setParamDepthFilter(int, float) { return kTransferFailed; }
int PavexCamera::getParamDepthFilter(int&, float&) { return kTransferFailed; }
int PavexCamera::setParamCameraConfidence(float) { return kTransferFailed; }
int PavexCamera::getParamCameraConfidence(float&) { return kTransferFailed; }
int PavexCamera::setParamLedCurrent(int) { return kTransferFailed; }
int PavexCamera::getParamLedCurrent(int&) { return kTransferFailed; }
int PavexCamera::setParamMixedHdr(int, int[], int[]) { return kTransferFailed; }
int PavexCamera::getParamMixedHdr(int&, int[], int[]) { return kTransferFailed; }
int PavexCamera::setParamStandardPlaneExternal(float*, float*) { return kTransferFailed; }
int PavexCamera::getParamStandardPlaneExternal(float*, float*) { return kTransferFailed; }
int PavexCamera::setParamRadiusFilter(int, float, int) { return kTransferFailed; }
int PavexCamera::getParamRadiusFilter(int&, float&, int&) { return kTransferFailed; }
// Returns the literal 1 for any exposure count, and the timestamp buffer is not filled.
int PavexCamera::captureData(int, char*) { return 1; }
// The flag selects the code: kNotConnected without a connection, kTransferFailed with one. The
// buffer stays untouched either way.
int PavexCamera::getBrightnessData(unsigned char*) {
  return connected ? kTransferFailed : kNotConnected;
}
int PavexCamera::getDepthDataFloat(float*) { return connected ? kTransferFailed : kNotConnected; }
int PavexCamera::getHeightMapData(float*) { return connected ? kTransferFailed : kNotConnected; }
// Unlike the getters around it, this one does not consult the connected flag.
int PavexCamera::getStandardPlaneParam(float*, float*) { return kTransferFailed; }
int PavexCamera::getHeightMapDataBaseParam(float*, float*, float*) {
  return connected ? kTransferFailed : kNotConnected;
}
int PavexCamera::getPointcloudData(float*) { return connected ? kTransferFailed : kNotConnected; }
int PavexCamera::markOverexposedPixels(cv::Mat, cv::Mat&) { return kTransferFailed; }
int PavexCamera::testCalibBoardAccuracy(int, int, cv::Mat, cv::Mat, double*, cv::Mat&) {
  return kTransferFailed;
}
int PavexCamera::markOverexposedPixelsGray(cv::Mat, cv::Mat&) { return kTransferFailed; }
int PavexCamera::markOverexposedPixelsRGB(cv::Mat, cv::Mat&) { return kTransferFailed; }
int PavexCamera::testNetworkSpeed(double*) { return kTransferFailed; }
int PavexCamera::getDeviceMacAddr(std::string*) { return kTransferFailed; }
int PavexCamera::getProductInfoString(std::string*) { return kTransferFailed; }
int PavexCamera::getDeviceTemperature(float&) { return kTransferFailed; }
int PavexCamera::getFirmwareVersionString(std::string*) { return kTransferFailed; }
int PavexCamera::getCalibFrame(cv::Mat&, cv::Mat&, cv::Mat&) { return kTransferFailed; }
int PavexCamera::getOriCalibParam(CameraCalibParamOri&) { return kTransferFailed; }
int PavexCamera::setOriCalibParam(CameraCalibParamOri&) { return kTransferFailed; }

}  // namespace PAVEX
