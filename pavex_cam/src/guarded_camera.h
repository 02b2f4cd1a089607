// The object createPCamera hands out: every slot runs the camera's operation and turns an
// exception (an allocation that failed, a thread that could not start, an OpenCV error on a
// caller's image) into -1 with a log line, so no exception ever crosses the interface.
#pragma once

#include <easylogging++.h>

#include <exception>
#include <string>
#include <utility>

#include "pcamera_impl.h"

namespace PAVEX {

// Called from the catch handlers of runGuarded, which is noexcept, so an exception leaving this
// function would end the program. Building the log line can itself allocate and throw, hence the
// inner try that swallows everything.
inline void logEscapedException(const char* slot, const char* what) noexcept {
  try {
    LOG(ERROR) << slot << " failed: " << what;
  } catch (...) {
    // Logging itself failed (out of memory): the result still says what happened.
  }
}

// Runs one slot's operation; an exception becomes -1 and a log line naming the slot.
template <typename Operation>
int runGuarded(const char* slot, Operation&& operation) noexcept {
  try {
    // The operation's own result passes through unchanged, success or error. If the operation
    // itself returns kTransferFailed, the caller sees the same code as after an exception, and the
    // line logged below is what tells the two apart.
    return operation();
  } catch (const std::exception& error) {
    // The text from what() belongs to the exception object, so it is logged while the handler
    // still holds it. std::bad_alloc, std::system_error and cv::Exception derive from
    // std::exception and arrive here with their own message.
    logEscapedException(slot, error.what());
  } catch (...) {
    // A thrown value that does not derive from std::exception has no what() to ask, so a fixed
    // text stands in for it.
    logEscapedException(slot, "unknown exception");
  }
  // Both handlers fall through to here. Nothing the operation did before the throw is rolled back,
  // so output arguments may be partly written and mean something only after a success code.
  return kTransferFailed;
}

// Owns one PCameraImpl and puts a guard in front of it: each slot wraps the matching call in a
// lambda and passes it to guarded together with the slot's name for the log. The class adds no
// locking and no argument checks, so ranges, null pointers and connection state are up to the
// implementation. A new slot needs the same wrapping, because a direct call to camera would let
// its exceptions out.
class GuardedCamera final : public PCamera {
 public:
  // The lambda captures by reference, here and in the slots below. That holds because runGuarded
  // calls it before returning and keeps no copy, so the parameters outlive their use.
  int connect(const char* ip) override {
    return guarded("connect", [&] { return camera.connect(ip); });
  }
  // The callback parameter is this slot's own object, so it can be moved on instead of copied
  // again. The move sits inside the lambda, which must therefore run at most once: a repeated call
  // would pass on a moved-from function.
  int registerOnDropped(std::function<int(void*)> callback) override {
    return guarded("registerOnDropped",
                   [&] { return camera.registerOnDropped(std::move(callback)); });
  }
  int setCaptureMode(int mode) override {
    return guarded("setCaptureMode", [&] { return camera.setCaptureMode(mode); });
  }
  int getCaptureMode(int* mode) override {
    return guarded("getCaptureMode", [&] { return camera.getCaptureMode(mode); });
  }
  int getBrightnessChannels(int* channels) override {
    return guarded("getBrightnessChannels", [&] { return camera.getBrightnessChannels(channels); });
  }
  // Both pointers go on as they came, and neither is dereferenced in this layer.
  int getCaptureResolution(int* width, int* height) override {
    return guarded("getCaptureResolution",
                   [&] { return camera.getCaptureResolution(width, height); });
  }
  int transformPoseGrayToRGB(const float* rotation, const float* translation, float* rotationOut,
                             float* translationOut) override {
    return guarded("transformPoseGrayToRGB", [&] {
      return camera.transformPoseGrayToRGB(rotation, translation, rotationOut, translationOut);
    });
  }
  int transformPoseRGBToGray(const float* rotation, const float* translation, float* rotationOut,
                             float* translationOut) override {
    return guarded("transformPoseRGBToGray", [&] {
      return camera.transformPoseRGBToGray(rotation, translation, rotationOut, translationOut);
    });
  }
  int getGrayCameraResolution(int* width, int* height) override {
    return guarded("getGrayCameraResolution",
                   [&] { return camera.getGrayCameraResolution(width, height); });
  }
  int getRGBCameraResolution(int* width, int* height) override {
    return guarded("getRGBCameraResolution",
                   [&] { return camera.getRGBCameraResolution(width, height); });
  }
  int disconnect(const char* ip) override {
    return guarded("disconnect", [&] { return camera.disconnect(ip); });
  }
  int getCalibrationParam(CalibrationParam* param) override {
    return guarded("getCalibrationParam", [&] { return camera.getCalibrationParam(param); });
  }
  int setParamCameraExposure(float exposure) override {
    return guarded("setParamCameraExposure",
                   [&] { return camera.setParamCameraExposure(exposure); });
  }
  // The reference is captured as a reference, so the camera writes straight into the caller's
  // variable and nothing has to be copied back after the guard.
  int getParamCameraExposure(float& exposure) override {
    return guarded("getParamCameraExposure",
                   [&] { return camera.getParamCameraExposure(exposure); });
  }
  int setParamCameraGain(float gain) override {
    return guarded("setParamCameraGain", [&] { return camera.setParamCameraGain(gain); });
  }
  int getParamCameraGain(float& gain) override {
    return guarded("getParamCameraGain", [&] { return camera.getParamCameraGain(gain); });
  }
  int setParamCameraGamma(float gamma) override {
    return guarded("setParamCameraGamma", [&] { return camera.setParamCameraGamma(gamma); });
  }
  int getParamCameraGamma(float& gamma) override {
    return guarded("getParamCameraGamma", [&] { return camera.getParamCameraGamma(gamma); });
  }
  int setParamRGBCameraExposure(float exposure) override {
    return guarded("setParamRGBCameraExposure",
                   [&] { return camera.setParamRGBCameraExposure(exposure); });
  }
  int getParamRGBCameraExposure(float& exposure) override {
    return guarded("getParamRGBCameraExposure",
                   [&] { return camera.getParamRGBCameraExposure(exposure); });
  }
  int setParamRGBCameraUseAutoExposure(bool use) override {
    return guarded("setParamRGBCameraUseAutoExposure",
                   [&] { return camera.setParamRGBCameraUseAutoExposure(use); });
  }
  int getParamRGBCameraUseAutoExposure(bool& use) override {
    return guarded("getParamRGBCameraUseAutoExposure",
                   [&] { return camera.getParamRGBCameraUseAutoExposure(use); });
  }
  int setParamRGBCameraGain(float gain) override {
    return guarded("setParamRGBCameraGain", [&] { return camera.setParamRGBCameraGain(gain); });
  }
  int getParamRGBCameraGain(float& gain) override {
    return guarded("getParamRGBCameraGain", [&] { return camera.getParamRGBCameraGain(gain); });
  }
  // Only count travels with the two arrays; the pointers carry no length of their own.
  int setParamHDR(int count, int* exposures, int* ledCurrents) override {
    return guarded("setParamHDR",
                   [&] { return camera.setParamHDR(count, exposures, ledCurrents); });
  }
  // The size must match the half colour image exactly, at three bytes per pixel: 576000 pixels
  // need 1728000, and any other value gives kOutOfRange before a command is sent. On success the
  // buffer has already been undistorted.
  int getBrightness(unsigned char* buffer, int size) override {
    return guarded("getBrightness", [&] { return camera.getBrightness(buffer, size); });
  }
  int getParamSmoothing(int& smoothing) override {
    return guarded("getParamSmoothing", [&] { return camera.getParamSmoothing(smoothing); });
  }
  int setParamSmoothing(int smoothing) override {
    return guarded("setParamSmoothing", [&] { return camera.setParamSmoothing(smoothing); });
  }
  int setParamDepthFilter(int use, float threshold) override {
    return guarded("setParamDepthFilter",
                   [&] { return camera.setParamDepthFilter(use, threshold); });
  }
  int getParamDepthFilter(int& use, float& threshold) override {
    return guarded("getParamDepthFilter",
                   [&] { return camera.getParamDepthFilter(use, threshold); });
  }
  int setParamCameraConfidence(float confidence) override {
    return guarded("setParamCameraConfidence",
                   [&] { return camera.setParamCameraConfidence(confidence); });
  }
  int getParamCameraConfidence(float& confidence) override {
    return guarded("getParamCameraConfidence",
                   [&] { return camera.getParamCameraConfidence(confidence); });
  }
  int setParamLedCurrent(int current) override {
    return guarded("setParamLedCurrent", [&] { return camera.setParamLedCurrent(current); });
  }
  int getParamLedCurrent(int& current) override {
    return guarded("getParamLedCurrent", [&] { return camera.getParamLedCurrent(current); });
  }
  int setParamMixedHdr(int count, int exposures[], int ledCurrents[]) override {
    return guarded("setParamMixedHdr",
                   [&] { return camera.setParamMixedHdr(count, exposures, ledCurrents); });
  }
  // Here count is a reference, so the camera can write it as well as read it. The array parameters
  // are plain int pointers to the compiler, so no capacity reaches the implementation through
  // them.
  int getParamMixedHdr(int& count, int exposures[], int ledCurrents[]) override {
    return guarded("getParamMixedHdr",
                   [&] { return camera.getParamMixedHdr(count, exposures, ledCurrents); });
  }
  int setParamStandardPlaneExternal(float* rotation, float* translation) override {
    return guarded("setParamStandardPlaneExternal",
                   [&] { return camera.setParamStandardPlaneExternal(rotation, translation); });
  }
  int getParamStandardPlaneExternal(float* rotation, float* translation) override {
    return guarded("getParamStandardPlaneExternal",
                   [&] { return camera.getParamStandardPlaneExternal(rotation, translation); });
  }
  int setParamRadiusFilter(int use, float radius, int minPoints) override {
    return guarded("setParamRadiusFilter",
                   [&] { return camera.setParamRadiusFilter(use, radius, minPoints); });
  }
  int getParamRadiusFilter(int& use, float& radius, int& minPoints) override {
    return guarded("getParamRadiusFilter",
                   [&] { return camera.getParamRadiusFilter(use, radius, minPoints); });
  }
  int setCaptureSelector(int value) override {
    return guarded("setCaptureSelector", [&] { return camera.setCaptureSelector(value); });
  }
  int setCaptureCount(int value) override {
    return guarded("setCaptureCount", [&] { return camera.setCaptureCount(value); });
  }
  int captureData(int exposureCount, char* timestamp) override {
    return guarded("captureData", [&] { return camera.captureData(exposureCount, timestamp); });
  }
  int getBrightnessData(unsigned char* brightness) override {
    return guarded("getBrightnessData", [&] { return camera.getBrightnessData(brightness); });
  }
  int getDepthDataFloat(float* depth) override {
    return guarded("getDepthDataFloat", [&] { return camera.getDepthDataFloat(depth); });
  }
  int getHeightMapData(float* heights) override {
    return guarded("getHeightMapData", [&] { return camera.getHeightMapData(heights); });
  }
  int getStandardPlaneParam(float* rotation, float* translation) override {
    return guarded("getStandardPlaneParam",
                   [&] { return camera.getStandardPlaneParam(rotation, translation); });
  }
  int getHeightMapDataBaseParam(float* rotation, float* translation, float* heights) override {
    return guarded("getHeightMapDataBaseParam", [&] {
      return camera.getHeightMapDataBaseParam(rotation, translation, heights);
    });
  }
  int getPointcloudData(float* points) override {
    return guarded("getPointcloudData", [&] { return camera.getPointcloudData(points); });
  }
  // A cv::Mat passed by value copies the header and shares the pixels with the caller's matrix.
  // Moving it on saves another reference count update, but it does not separate the two: a write
  // to the image's pixels would show in the caller's matrix.
  int markOverexposedPixels(cv::Mat image, cv::Mat& marked) override {
    return guarded("markOverexposedPixels",
                   [&] { return camera.markOverexposedPixels(std::move(image), marked); });
  }
  // Both input matrices are moved inside the lambda, which relies on the single run that
  // runGuarded gives it. The drawn matrix stays a reference, so the result reaches the caller's
  // own object.
  int testCalibBoardAccuracy(int boardType, int reserved, cv::Mat image, cv::Mat depth,
                             double* meanError, cv::Mat& drawn) override {
    return guarded("testCalibBoardAccuracy", [&] {
      return camera.testCalibBoardAccuracy(boardType, reserved, std::move(image), std::move(depth),
                                           meanError, drawn);
    });
  }
  int markOverexposedPixelsGray(cv::Mat image, cv::Mat& marked) override {
    return guarded("markOverexposedPixelsGray",
                   [&] { return camera.markOverexposedPixelsGray(std::move(image), marked); });
  }
  int markOverexposedPixelsRGB(cv::Mat image, cv::Mat& marked) override {
    return guarded("markOverexposedPixelsRGB",
                   [&] { return camera.markOverexposedPixelsRGB(std::move(image), marked); });
  }
  int testNetworkSpeed(double* megabitsPerSecond) override {
    return guarded("testNetworkSpeed", [&] { return camera.testNetworkSpeed(megabitsPerSecond); });
  }
  // Filling the string may allocate; a std::bad_alloc from that is caught by the guard and becomes
  // the failure code like any other exception.
  int getDeviceMacAddr(std::string* mac) override {
    return guarded("getDeviceMacAddr", [&] { return camera.getDeviceMacAddr(mac); });
  }
  int getProductInfoString(std::string* info) override {
    return guarded("getProductInfoString", [&] { return camera.getProductInfoString(info); });
  }
  int getDeviceTemperature(float& temperature) override {
    return guarded("getDeviceTemperature",
                   [&] { return camera.getDeviceTemperature(temperature); });
  }
  int getFirmwareVersionString(std::string* version) override {
    return guarded("getFirmwareVersionString",
                   [&] { return camera.getFirmwareVersionString(version); });
  }
  // Three separate outputs: if an exception comes partway, some matrices may already hold new data
  // while others keep their old content, so they belong together only after success.
  int getCalibFrame(cv::Mat& gray1, cv::Mat& gray2, cv::Mat& colour) override {
    return guarded("getCalibFrame", [&] { return camera.getCalibFrame(gray1, gray2, colour); });
  }
  int getOriCalibParam(CameraCalibParamOri& param) override {
    return guarded("getOriCalibParam", [&] { return camera.getOriCalibParam(param); });
  }
  int setOriCalibParam(CameraCalibParamOri& param) override {
    return guarded("setOriCalibParam", [&] { return camera.setOriCalibParam(param); });
  }
  // Direct access for calls that are not slots of PCamera, such as observeReplies and
  // receiveFrameJob. It bypasses the guard, so the caller has to wrap the call in runGuarded
  // itself, as the C functions of the factory do. The reference is valid only as long as this
  // object lives.
  PCameraImpl& implementation() { return camera; }

 private:
  // Static because it needs no member: the lambda already carries the captured this, through which
  // it reaches camera. It is noexcept like runGuarded, so an exception cannot leave a slot by this
  // path.
  template <typename Operation>
  static int guarded(const char* slot, Operation&& operation) noexcept {
    // Forwarding hands the lambda on as the temporary it is, without copying its captures.
    return runGuarded(slot, std::forward<Operation>(operation));
  }

  // Held by value, so the implementation is built and destroyed with this object. If its
  // constructor throws, the new expression in createPCamera fails as a whole and the caller gets
  // null.
  PCameraImpl camera;
};

}  // namespace PAVEX
