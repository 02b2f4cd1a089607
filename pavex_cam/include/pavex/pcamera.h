// Public interface of the camera client library pavexcam.
//
// An application obtains a camera object from createPCamera() and hands it back to
// destroyPCamera(); everything else is a virtual call. The order of the virtual functions
// below is part of the binary interface: applications depend on it, so never reorder,
// insert or remove one.
//
// Results: 0 success, -1 unreachable or transfer failure, -2 the camera declined (20000003),
// -3 the camera rejected the request (20000002), -4 not connected, -5 frame status exchange
// failed, -6 gray resolution below 1 at connection, -7 argument out of range.
//
// Threads: any thread may call a camera object; exchanges with the camera are serialised
// per object. captureData, the data getters and disconnect must not run at the same time on
// one object. The dropped callback runs on the object's internal heartbeat thread.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <string>

#include "pavex/camera_records.h"

#if defined(_WIN32)
#define PAVEX_API __declspec(dllexport)
#else
#define PAVEX_API __attribute__((visibility("default")))
#endif

namespace PAVEX {

class PCamera {
 public:
  virtual ~PCamera() = default;                                           // 0
  virtual int connect(const char* ip) = 0;                                // 1
  virtual int registerOnDropped(std::function<int(void*)> callback) = 0;  // 2
  virtual int setCaptureMode(int mode) = 0;                               // 3
  virtual int getCaptureMode(int* mode) = 0;                              // 4
  virtual int getBrightnessChannels(int* channels) = 0;                   // 5
  virtual int getCaptureResolution(int* width, int* height) = 0;          // 6
  virtual int transformPoseGrayToRGB(const float* rotation, const float* translation,
                                     float* rotationOut, float* translationOut) = 0;  // 7
  virtual int transformPoseRGBToGray(const float* rotation, const float* translation,
                                     float* rotationOut, float* translationOut) = 0;   // 8
  virtual int getGrayCameraResolution(int* width, int* height) = 0;                    // 9
  virtual int getRGBCameraResolution(int* width, int* height) = 0;                     // 10
  virtual int disconnect(const char* ip) = 0;                                          // 11
  virtual int getCalibrationParam(CalibrationParam* param) = 0;                        // 12
  virtual int setParamCameraExposure(float exposure) = 0;                              // 13
  virtual int getParamCameraExposure(float& exposure) = 0;                             // 14
  virtual int setParamCameraGain(float gain) = 0;                                      // 15
  virtual int getParamCameraGain(float& gain) = 0;                                     // 16
  virtual int setParamCameraGamma(float gamma) = 0;                                    // 17
  virtual int getParamCameraGamma(float& gamma) = 0;                                   // 18
  virtual int setParamRGBCameraExposure(float exposure) = 0;                           // 19
  virtual int getParamRGBCameraExposure(float& exposure) = 0;                          // 20
  virtual int setParamRGBCameraUseAutoExposure(bool use) = 0;                          // 21
  virtual int getParamRGBCameraUseAutoExposure(bool& use) = 0;                         // 22
  virtual int setParamRGBCameraGain(float gain) = 0;                                   // 23
  virtual int getParamRGBCameraGain(float& gain) = 0;                                  // 24
  virtual int setParamHDR(int count, int* exposures, int* ledCurrents) = 0;            // 25
  virtual int getBrightness(unsigned char* buffer, int size) = 0;                      // 26
  virtual int getParamSmoothing(int& smoothing) = 0;                                   // 27
  virtual int setParamSmoothing(int smoothing) = 0;                                    // 28
  virtual int setParamDepthFilter(int use, float threshold) = 0;                       // 29
  virtual int getParamDepthFilter(int& use, float& threshold) = 0;                     // 30
  virtual int setParamCameraConfidence(float confidence) = 0;                          // 31
  virtual int getParamCameraConfidence(float& confidence) = 0;                         // 32
  virtual int setParamLedCurrent(int current) = 0;                                     // 33
  virtual int getParamLedCurrent(int& current) = 0;                                    // 34
  virtual int setParamMixedHdr(int count, int exposures[], int ledCurrents[]) = 0;     // 35
  virtual int getParamMixedHdr(int& count, int exposures[], int ledCurrents[]) = 0;    // 36
  virtual int setParamStandardPlaneExternal(float* rotation, float* translation) = 0;  // 37
  virtual int getParamStandardPlaneExternal(float* rotation, float* translation) = 0;  // 38
  virtual int setParamRadiusFilter(int use, float radius, int minPoints) = 0;          // 39
  virtual int getParamRadiusFilter(int& use, float& radius, int& minPoints) = 0;       // 40
  virtual int setCaptureSelector(int value) = 0;                                       // 41
  virtual int setCaptureCount(int value) = 0;                                          // 42
  virtual int captureData(int exposureCount, char* timestamp) = 0;                     // 43
  virtual int getBrightnessData(unsigned char* brightness) = 0;                        // 44
  virtual int getDepthDataFloat(float* depth) = 0;                                     // 45
  virtual int getHeightMapData(float* heights) = 0;                                    // 46
  virtual int getStandardPlaneParam(float* rotation, float* translation) = 0;          // 47
  virtual int getHeightMapDataBaseParam(float* rotation, float* translation,
                                        float* heights) = 0;              // 48
  virtual int getPointcloudData(float* points) = 0;                       // 49
  virtual int markOverexposedPixels(cv::Mat image, cv::Mat& marked) = 0;  // 50
  virtual int testCalibBoardAccuracy(int boardType, int reserved, cv::Mat image, cv::Mat depth,
                                     double* meanError, cv::Mat& drawn) = 0;       // 51
  virtual int markOverexposedPixelsGray(cv::Mat image, cv::Mat& marked) = 0;       // 52
  virtual int markOverexposedPixelsRGB(cv::Mat image, cv::Mat& marked) = 0;        // 53
  virtual int testNetworkSpeed(double* megabitsPerSecond) = 0;                     // 54
  virtual int getDeviceMacAddr(std::string* mac) = 0;                              // 55
  virtual int getProductInfoString(std::string* info) = 0;                         // 56
  virtual int getDeviceTemperature(float& temperature) = 0;                        // 57
  virtual int getFirmwareVersionString(std::string* version) = 0;                  // 58
  virtual int getCalibFrame(cv::Mat& gray1, cv::Mat& gray2, cv::Mat& colour) = 0;  // 59
  virtual int getOriCalibParam(CameraCalibParamOri& param) = 0;                    // 60
  virtual int setOriCalibParam(CameraCalibParamOri& param) = 0;                    // 61
};

}  // namespace PAVEX

extern "C" {
// Hears one accepted exchange: its command code and the blocks the camera sent after accepting
// it, in order, exactly as they arrived (blocks[i] holds blockSizes[i] bytes, valid only during
// the call).
typedef void (*PCameraReplyObserver)(void* context, int commandCode, int blockCount,
                                     const unsigned char* const* blocks, const int* blockSizes);

// Allocates a camera object with default resolutions; contacts no camera.
PAVEX_API PAVEX::PCamera* createPCamera();
// Deletes a camera object; a null pointer is ignored.
PAVEX_API void destroyPCamera(PAVEX::PCamera* camera);
// Sets (or, with a null observer, clears) the observer of every accepted exchange of a camera
// object from createPCamera, the heartbeat excepted. It runs on the thread of the call that
// made the exchange, while the object's command lock is held: it must not call the object.
// Blocks are copied for it only while it is set. Returns 0, or -7 for a null camera or one
// that createPCamera did not make.
PAVEX_API int observePCameraReplies(PAVEX::PCamera* camera, PCameraReplyObserver observer,
                                    void* context);

// Pipelined capture, for a stream that receives one frame while the frame before is
// post-processed on another thread. A frame job holds one frame's received blocks, its own work
// buffers and the calibration lookups it was received with (kept alive while it holds them).
typedef struct PCameraFrameJob PCameraFrameJob;
// Where a frame job's frame ends up: the view of the capture mode in force, depth as
// width x height floats (millimetres) and the image as width x height x channels bytes (colour
// as R, G, B), exactly as the getters of captureData deliver them.
struct PCameraFrameOutput {
  float* depth;
  unsigned char* image;
  int width;
  int height;
  int channels;
};
// A frame job with no buffers yet; null when out of memory.
PAVEX_API PCameraFrameJob* createPCameraFrameJob(void);
// Deletes a frame job; a null pointer is ignored.
PAVEX_API void destroyPCameraFrameJob(PCameraFrameJob* job);
// Fetches one frame of the capture mode in force and then its status, like captureData, but
// leaves the post-processing to finishPCameraFrame. `output` must describe the mode's view
// (getCaptureResolution, getBrightnessChannels) and stay valid until finishPCameraFrame
// returns; the job's buffers are sized once and reused. Returns 0 with the camera's frame status
// in *frameStatus, 1 when no frame arrived, -4 when not connected, -7 for a null argument, an
// output that does not match the view or a colour view without pixels. Must not run at the same
// time as captureData on one camera object; the camera's exchanges stay serialised.
PAVEX_API int receivePCameraFrame(PAVEX::PCamera* camera, PCameraFrameJob* job, int exposureCount,
                                  const PCameraFrameOutput* output, int* frameStatus);
// Post-processes the frame the job received last into its output: nothing to do in the gray
// mode; colour undistortion, halving and the depth re-projection in the colour modes. Needs no
// camera object, so it may run while the camera receives the next frame into another job.
// Returns 0, or -7 when the job holds no received frame.
PAVEX_API int finishPCameraFrame(PCameraFrameJob* job);

// Levels of the library's log lines as a log callback hears them.
enum PCameraLogLevel {
  PCameraLogTrace = 0,
  PCameraLogDebug = 1,
  PCameraLogInfo = 2,
  PCameraLogWarning = 3,
  PCameraLogError = 4,
  PCameraLogFatal = 5
};
// Hears one line of the library's log: its level and its message, valid only during the call.
typedef void (*PCameraLogCallback)(void* context, int level, const char* text);

// Chooses where the library's log goes; the library itself never writes to standard output or
// standard error.
// - logPath: null keeps the destination; "" is the default, "pavex_log.log" in the working
//   directory from the first connect on; an existing folder (or a path ending in '/') gets
//   "pavex_log.log" inside it; anything else is the log file itself, created if missing and
//   appended to. A chosen destination takes every line from now on. The file rolls over at
//   100 MiB into the folder pavexLog beside it.
// - callback: hears every line from now on (null: none), on a delivery thread of the library,
//   in the order written; it may call the library but must not call setPCameraLog. Replacing
//   or clearing it first delivers the lines already written to the one set before, so once
//   setPCameraLog returns the old callback is never called again.
// Returns 0, or -7 when logPath cannot be written (its folder missing, a file that cannot be
// opened) or when called from the callback; nothing changes then.
PAVEX_API int setPCameraLog(const char* logPath, PCameraLogCallback callback, void* context);
}
