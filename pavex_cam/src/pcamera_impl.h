// The implementation of PCamera. Internal: applications see only PCamera.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_cache.h"
#include "capture_mode.h"
#include "command_exchange.h"
#include "pavex/pcamera.h"
#include "pavex/protocol/command_codes.h"

namespace PAVEX {

// One setting command of the camera: its code and the tag it logs.
struct SettingCommand;

class PCameraImpl final : public PCamera {
 public:
  PCameraImpl();
  ~PCameraImpl() override;
  PCameraImpl(const PCameraImpl&) = delete;
  PCameraImpl& operator=(const PCameraImpl&) = delete;

  int connect(const char* ip) override;
  int registerOnDropped(std::function<int(void*)> callback) override;
  int setCaptureMode(int mode) override;
  int getCaptureMode(int* mode) override;
  int getBrightnessChannels(int* channels) override;
  int getCaptureResolution(int* width, int* height) override;
  int transformPoseGrayToRGB(const float* rotation, const float* translation, float* rotationOut,
                             float* translationOut) override;
  int transformPoseRGBToGray(const float* rotation, const float* translation, float* rotationOut,
                             float* translationOut) override;
  int getGrayCameraResolution(int* width, int* height) override;
  int getRGBCameraResolution(int* width, int* height) override;
  int disconnect(const char* ip) override;
  int getCalibrationParam(CalibrationParam* param) override;
  int setParamCameraExposure(float exposure) override;
  int getParamCameraExposure(float& exposure) override;
  int setParamCameraGain(float gain) override;
  int getParamCameraGain(float& gain) override;
  int setParamCameraGamma(float gamma) override;
  int getParamCameraGamma(float& gamma) override;
  int setParamRGBCameraExposure(float exposure) override;
  int getParamRGBCameraExposure(float& exposure) override;
  int setParamRGBCameraUseAutoExposure(bool use) override;
  int getParamRGBCameraUseAutoExposure(bool& use) override;
  int setParamRGBCameraGain(float gain) override;
  int getParamRGBCameraGain(float& gain) override;
  int setParamHDR(int count, int* exposures, int* ledCurrents) override;
  int getBrightness(unsigned char* buffer, int size) override;
  int getParamSmoothing(int& smoothing) override;
  int setParamSmoothing(int smoothing) override;
  int setParamDepthFilter(int use, float threshold) override;
  int getParamDepthFilter(int& use, float& threshold) override;
  int setParamCameraConfidence(float confidence) override;
  int getParamCameraConfidence(float& confidence) override;
  int setParamLedCurrent(int current) override;
  int getParamLedCurrent(int& current) override;
  int setParamMixedHdr(int count, int exposures[], int ledCurrents[]) override;
  int getParamMixedHdr(int& count, int exposures[], int ledCurrents[]) override;
  int setParamStandardPlaneExternal(float* rotation, float* translation) override;
  int getParamStandardPlaneExternal(float* rotation, float* translation) override;
  int setParamRadiusFilter(int use, float radius, int minPoints) override;
  int getParamRadiusFilter(int& use, float& radius, int& minPoints) override;
  int setCaptureSelector(int value) override;
  int setCaptureCount(int value) override;
  int captureData(int exposureCount, char* timestamp) override;
  int getBrightnessData(unsigned char* brightness) override;
  int getDepthDataFloat(float* depth) override;
  int getHeightMapData(float* heights) override;
  int getStandardPlaneParam(float* rotation, float* translation) override;
  int getHeightMapDataBaseParam(float* rotation, float* translation, float* heights) override;
  int getPointcloudData(float* points) override;
  int markOverexposedPixels(cv::Mat image, cv::Mat& marked) override;
  int testCalibBoardAccuracy(int boardType, int reserved, cv::Mat image, cv::Mat depth,
                             double* meanError, cv::Mat& drawn) override;
  int markOverexposedPixelsGray(cv::Mat image, cv::Mat& marked) override;
  int markOverexposedPixelsRGB(cv::Mat image, cv::Mat& marked) override;
  int testNetworkSpeed(double* megabitsPerSecond) override;
  int getDeviceMacAddr(std::string* mac) override;
  int getProductInfoString(std::string* info) override;
  int getDeviceTemperature(float& temperature) override;
  int getFirmwareVersionString(std::string* version) override;
  int getCalibFrame(cv::Mat& gray1, cv::Mat& gray2, cv::Mat& colour) override;
  int getOriCalibParam(CameraCalibParamOri& param) override;
  int setOriCalibParam(CameraCalibParamOri& param) override;

  // Operations that the slots build on; not reachable through PCamera.
  int connectNet(const char* ip);
  int disconnectNet();
  int heartbeat();
  // Shared between one heartbeat thread and the object, owned by both: the thread may outlive
  // the object when the dropped callback destroys it.
  struct HeartbeatControl {
    std::atomic<bool> running{true};
  };
  void heartbeatLoop(HeartbeatControl& control);
  static int onDropped(void* context);
  int getCalibrationParam(CameraCalibParam& param);
  int getSystemConfigParam(SystemConfigParam& param);
  int getFirmwareVersion(char* buffer, int size);
  int getProductInfo(char* buffer, int size);
  int setParamBilateralFilter(int use, int size);
  int getParamBilateralFilter(int& use, int& size);

  int initCaptureData();
  // captureData for a stream: the frame's blocks go into `job` (or straight into its output
  // where nothing is left to do), its post-processing is left to finishFrameJob.
  int receiveFrameJob(PCameraFrameJob& job, int exposureCount, const PCameraFrameOutput& output,
                      int& status);
  int getFrameStatus(int& status);
  int depthMapToPoints(const float* depth, float* points);
  int getCameraRawDataOptional(int option, unsigned char*& data, RawImagesParam& param);

  // Sets or clears the reply observer, under the command lock so no exchange sees half of it.
  int observeReplies(PCameraReplyObserver observer, void* context);

  // How often points were computed from depth: once per captured frame and view at most.
  std::uint64_t pointComputations() const { return captureCache.pointComputations(); }

 private:
  // Runs one standard exchange against this camera.
  int exchange(const CommandOperation& operation);
  template <typename... Values>
  int writeSetting(const SettingCommand& command, const Values&... values);
  template <typename... Values>
  int readSetting(const SettingCommand& command, Values&... values);
  template <typename Record, typename Deliver>
  int readSettingRecord(const SettingCommand& command, Deliver deliver);

  // Fetches one frame of `mode` into the capture cache.
  int fetchFrame(const CaptureModeView& mode, const FrameExchange& frame);
  // Fetches one frame's blocks into `blocks`, running onReceived once they all arrived.
  int fetchFrame(const FrameExchange& frame, const CaptureCache::FrameBlocks& blocks,
                 const std::function<void()>& onReceived);
  struct ResolutionQuery;
  int queryResolution(const ResolutionQuery& query, int* width, int* height);

  // The view of the capture mode; false for an unknown mode, before allocation or for a view
  // without pixels.
  bool currentView(CaptureView& view);
  int writeHeights(const float* rotation, const float* translation, float* heights);

  // Stops the heartbeat and joins its thread, unless called on that thread itself: then the
  // join is left to a later call (the next connect, disconnect or the destructor).
  void stopHeartbeat();
  void startHeartbeat();

  // Shared between the callers and the heartbeat thread.
  std::shared_ptr<HeartbeatControl> heartbeatControl;  // of the running heartbeat thread
  Token token{};  // written only while no heartbeat thread runs
  std::string cameraIp;
  std::thread heartbeatThread;
  std::int32_t heartbeatErrorCount = 0;
  SocketHandle heartbeatSocket = kInvalidSocket;  // heartbeat thread only
  SocketHandle commandSocket = kInvalidSocket;    // under commandLock only
  std::function<int(void*)> droppedCallback;
  std::mutex droppedCallbackMutex;  // the heartbeat thread copies the callback under it
  std::int32_t captureSelector = 1;
  std::int32_t captureCount = 2;
  std::timed_mutex commandLock;
  ReplyObserver replyObserver;  // under commandLock only
  CameraCalibParam calibration{};
  bool connected = false;
  CaptureCache captureCache;  // allocated by connect, released by disconnect
  std::int32_t captureMode = 0;
};

}  // namespace PAVEX
