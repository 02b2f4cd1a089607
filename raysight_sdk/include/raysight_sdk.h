// The line-laser camera library: plain exported functions with C linkage. Every function
// returns an int; 0 is success. The caller allocates every buffer except the one that
// KsGetCameraRawDataOptional hands out, which the library keeps until its next call.
//
// Results: 0 success; -1 not connected, unreachable, or a transfer that failed (the link
// dropped); -2 an argument the library cannot honour (a null or too small buffer, a value
// out of range); -3 the camera refused the request; -4 a protocol error: the camera's reply
// broke the protocol, or the camera did not understand the request (the link stays up);
// -5 the camera has no colour camera (colour resolution, colour frames, raw mode 03).
//
// Sizes are in bytes unless said otherwise. w x h is the gray camera's resolution, W x H the
// RGB camera's. The library is safe to call from several threads; calls are serialised.
#pragma once

#if defined(_WIN32)
#define RAYSIGHT_SDK_API __declspec(dllexport)
#else
#define RAYSIGHT_SDK_API __attribute__((visibility("default")))
#endif

#include "raysight_records.h"

extern "C" {

// Called (on the thread whose call noticed it) when an exchange with a connected camera fails.
typedef int (*KsDroppedCallback)(void* user);
RAYSIGHT_SDK_API int KsRegisterOnDropped(KsDroppedCallback callback);

// Connects to the line-laser camera at `ip` (dotted quad, port 8080). -1 unless a
// line-laser camera answers there. KsConnect is the colour-capable variant; both connect
// to a camera without a colour camera too, whose colour calls then return -5.
RAYSIGHT_SDK_API int KsConnectNet(const char* ip);
RAYSIGHT_SDK_API int KsConnect(const char* ip);
RAYSIGHT_SDK_API int KsDisconnectNet();
RAYSIGHT_SDK_API int KsDisconnect(const char* ip);

RAYSIGHT_SDK_API int KsGetGrayCameraResolution(int* width, int* height);
RAYSIGHT_SDK_API int KsGetRGBCameraResolution(int* width, int* height);

RAYSIGHT_SDK_API int KsGetCalibrationParam(CameraCalibParam& param);
RAYSIGHT_SDK_API int KsSetCalibrationParam(CameraCalibParam& param);

RAYSIGHT_SDK_API int KsSetParamCameraExposure(float exposureUs);
RAYSIGHT_SDK_API int KsSetParamCameraGain(float gain);
RAYSIGHT_SDK_API int KsSetParamCameraGamma(float gamma);
RAYSIGHT_SDK_API int KsGetParamCameraExposure(float* exposureUs);
RAYSIGHT_SDK_API int KsGetParamCameraGain(float* gain);
RAYSIGHT_SDK_API int KsGetParamCameraGamma(float* gamma);

RAYSIGHT_SDK_API int KsSetParamGenerateBrightness(int model, float exposureUs);
RAYSIGHT_SDK_API int KsGetParamGenerateBrightness(int& model, float& exposureUs);

// Five entries each; `count` groups of them are used. A count outside 0 to 5 gives -2.
RAYSIGHT_SDK_API int KsSetParamHDR(int count, int* exposures, int* brightnesses);
RAYSIGHT_SDK_API int KsSetParamMixedHdr(int count, int* exposures, int* brightnesses);

// depth: w*h float32 (depthSize = w*h*4); brightness: w*h bytes.
RAYSIGHT_SDK_API int KsGetFrame01(float* depth, int depthSize, unsigned char* brightness,
                                  int brightnessSize);
RAYSIGHT_SDK_API int KsGetFrame01HDR(float* depth, int depthSize, unsigned char* brightness,
                                     int brightnessSize);
RAYSIGHT_SDK_API int KsGetRepetitionFrame01(int count, float* depth, int depthSize,
                                            unsigned char* brightness, int brightnessSize);
// fringes: 28 images of w*h bytes.
RAYSIGHT_SDK_API int KsGetFrameTest(float* depth, int depthSize, unsigned char* brightness,
                                    int brightnessSize, unsigned char* fringes, int fringesSize);
// colour: W*H*3 bytes B,G,R; map: per gray pixel the colour column then row (uint16), 0 = none.
RAYSIGHT_SDK_API int KsGetFrame03(float* depth, int depthSize, unsigned char* brightness,
                                  int brightnessSize, unsigned char* colour, int colourSize,
                                  unsigned short* map, int mapSize);
// halfColour: (W/2)*(H/2)*3 bytes; rgbDepth: (W/2)*(H/2) float32 values (a count, not bytes).
RAYSIGHT_SDK_API int KsGetFrame04(float* depth, int depthSize, unsigned char* brightness,
                                  int brightnessSize, unsigned char* colour, int colourSize,
                                  unsigned char* halfColour, int halfColourSize, float* rgbDepth,
                                  int rgbDepthCount);
RAYSIGHT_SDK_API int KsGetFrame04HDR(float* depth, int depthSize, unsigned char* brightness,
                                     int brightnessSize, unsigned char* colour, int colourSize,
                                     unsigned char* halfColour, int halfColourSize, float* rgbDepth,
                                     int rgbDepthCount);
RAYSIGHT_SDK_API int KsGetRepetitionFrame04(int count, float* depth, int depthSize,
                                            unsigned char* brightness, int brightnessSize,
                                            unsigned char* colour, int colourSize,
                                            unsigned char* halfColour, int halfColourSize,
                                            float* rgbDepth, int rgbDepthCount);

// 36 gray images (w*h*36), 36 16-bit gray images (w*h*72), or 36 gray images followed by
// one colour image (w*h*36 + W*H*3).
RAYSIGHT_SDK_API int KsGetCameraRawData01(unsigned char* buffer, int size);
RAYSIGHT_SDK_API int KsGetCameraRawData02(unsigned char* buffer, int size);
RAYSIGHT_SDK_API int KsGetCameraRawData03(unsigned char* buffer, int size);

// Sets `data` to a buffer the library keeps (valid until the next call of this function)
// holding the images `param` describes, back to back.
RAYSIGHT_SDK_API int KsGetCameraRawDataOptional(int model, unsigned char*& data,
                                                RawImagesParam& param);
// `info` must hold 1000 bytes; receives NUL-ended text.
RAYSIGHT_SDK_API int KsGetCameraRawDataOptionalInfo(char* info);

}  // extern "C"
