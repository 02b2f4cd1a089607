// Calls the library the way a binary built against an older copy of its header does: through
// a slot table declared here, not through the library's header. Wrong results mean the
// library's slot order changed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/core.hpp>
#include <string>

namespace application_view {

// Declarations are enough for these two types, because the slots pass them only by pointer or
// reference and their layout has no effect on the slot order.
struct CalibrationParam;
struct CameraCalibParamOri;

// The compiler numbers virtual functions in the order they are declared, and a call through this
// class uses only that position, not the name. Inserting, removing or moving a line shifts the
// slots after it and calls a different library function without any compile or link error. The
// numbers on the right count declarations. Under the Itanium C++ ABI a virtual destructor fills
// two table entries, so slot 41 sits at entry 42, counted from 0.
class Camera {
 public:
  virtual ~Camera() = default;                                                            // 0
  virtual int connect(const char*) = 0;                                                   // 1
  // The std::function goes by value, so caller and library must also agree on its layout, which
  // means using the same standard library.
  virtual int registerOnDropped(std::function<int(void*)>) = 0;                           // 2
  virtual int setCaptureMode(int) = 0;                                                    // 3
  virtual int getCaptureMode(int*) = 0;                                                   // 4
  virtual int getBrightnessChannels(int*) = 0;                                            // 5
  virtual int getCaptureResolution(int*, int*) = 0;                                       // 6
  virtual int transformPoseGrayToRGB(const float*, const float*, float*, float*) = 0;     // 7
  virtual int transformPoseRGBToGray(const float*, const float*, float*, float*) = 0;     // 8
  virtual int getGrayCameraResolution(int*, int*) = 0;                                    // 9
  virtual int getRGBCameraResolution(int*, int*) = 0;                                     // 10
  virtual int disconnect(const char*) = 0;                                                // 11
  virtual int getCalibrationParam(CalibrationParam*) = 0;                                 // 12
  virtual int setParamCameraExposure(float) = 0;                                          // 13
  // The parameter types matter as well as the position: the setter takes a float and the getter an
  // address, and a mismatch would reach the right slot with an unusable argument.
  virtual int getParamCameraExposure(float&) = 0;                                         // 14
  virtual int setParamCameraGain(float) = 0;                                              // 15
  virtual int getParamCameraGain(float&) = 0;                                             // 16
  virtual int setParamCameraGamma(float) = 0;                                             // 17
  virtual int getParamCameraGamma(float&) = 0;                                            // 18
  virtual int setParamRGBCameraExposure(float) = 0;                                       // 19
  virtual int getParamRGBCameraExposure(float&) = 0;                                      // 20
  virtual int setParamRGBCameraUseAutoExposure(bool) = 0;                                 // 21
  virtual int getParamRGBCameraUseAutoExposure(bool&) = 0;                                // 22
  virtual int setParamRGBCameraGain(float) = 0;                                           // 23
  virtual int getParamRGBCameraGain(float&) = 0;                                          // 24
  virtual int setParamHDR(int, int*, int*) = 0;                                           // 25
  virtual int getBrightness(unsigned char*, int) = 0;                                     // 26
  virtual int getParamSmoothing(int&) = 0;                                                // 27
  virtual int setParamSmoothing(int) = 0;                                                 // 28
  virtual int setParamDepthFilter(int, float) = 0;                                        // 29
  virtual int getParamDepthFilter(int&, float&) = 0;                                      // 30
  virtual int setParamCameraConfidence(float) = 0;                                        // 31
  virtual int getParamCameraConfidence(float&) = 0;                                       // 32
  virtual int setParamLedCurrent(int) = 0;                                                // 33
  virtual int getParamLedCurrent(int&) = 0;                                               // 34
  // An int[] parameter is adjusted to int*, so this has the same signature as setParamHDR in slot
  // 25.
  virtual int setParamMixedHdr(int, int[], int[]) = 0;                                    // 35
  virtual int getParamMixedHdr(int&, int[], int[]) = 0;                                   // 36
  virtual int setParamStandardPlaneExternal(float*, float*) = 0;                          // 37
  virtual int getParamStandardPlaneExternal(float*, float*) = 0;                          // 38
  virtual int setParamRadiusFilter(int, float, int) = 0;                                  // 39
  virtual int getParamRadiusFilter(int&, float&, int&) = 0;                               // 40
  // This slot and the next share one signature, so a swap of the two would show only in their
  // results. The test below picks its values for that.
  virtual int setCaptureSelector(int) = 0;                                                // 41
  virtual int setCaptureCount(int) = 0;                                                   // 42
  virtual int captureData(int, char*) = 0;                                                // 43
  virtual int getBrightnessData(unsigned char*) = 0;                                      // 44
  virtual int getDepthDataFloat(float*) = 0;                                              // 45
  virtual int getHeightMapData(float*) = 0;                                               // 46
  virtual int getStandardPlaneParam(float*, float*) = 0;                                  // 47
  virtual int getHeightMapDataBaseParam(float*, float*, float*) = 0;                      // 48
  virtual int getPointcloudData(float*) = 0;                                              // 49
  // Passing cv::Mat by value copies the header while the pixels stay shared; the reference
  // parameter lets the callee give the caller a new image.
  virtual int markOverexposedPixels(cv::Mat, cv::Mat&) = 0;                               // 50
  virtual int testCalibBoardAccuracy(int, int, cv::Mat, cv::Mat, double*, cv::Mat&) = 0;  // 51
  virtual int markOverexposedPixelsGray(cv::Mat, cv::Mat&) = 0;                           // 52
  virtual int markOverexposedPixelsRGB(cv::Mat, cv::Mat&) = 0;                            // 53
  virtual int testNetworkSpeed(double*) = 0;                                              // 54
  virtual int getDeviceMacAddr(std::string*) = 0;                                         // 55
  virtual int getProductInfoString(std::string*) = 0;                                     // 56
  virtual int getDeviceTemperature(float&) = 0;                                           // 57
  virtual int getFirmwareVersionString(std::string*) = 0;                                 // 58
  virtual int getCalibFrame(cv::Mat&, cv::Mat&, cv::Mat&) = 0;                            // 59
  virtual int getOriCalibParam(CameraCalibParamOri&) = 0;                                 // 60
  // The last slot. A declaration added after it leaves the existing numbers unchanged, while one
  // added higher up does not.
  virtual int setOriCalibParam(CameraCalibParamOri&) = 0;                                 // 61
};

}  // namespace application_view

// C linkage leaves the types out of the symbol name, so this declaration links to the library's
// factory although it names the Camera declared here.
extern "C" application_view::Camera* createPCamera();
extern "C" void destroyPCamera(application_view::Camera*);

namespace {

// Checks slots by calling them with values whose answers identify the function that ran. No camera
// is needed, because range checks and the connection check answer locally.
TEST(BinaryInterface, SlotsAnswerInTheirPublishedOrder) {
  application_view::Camera* camera = createPCamera();
  // ASSERT rather than EXPECT, since the calls below would dereference a null pointer.
  ASSERT_NE(camera, nullptr);

  // The value 3 separates the neighbours: the selector takes only 1 or 2 and refuses it, while the
  // count in slot 42 takes 2 to 10 and would return 0.
  EXPECT_EQ(camera->setCaptureSelector(3), -7);  // slot 41
  EXPECT_EQ(camera->setCaptureSelector(2), 0);
  EXPECT_EQ(camera->setCaptureCount(11), -7);  // slot 42
  // The reverse probe: 10 is a valid count, but the selector would answer -7.
  EXPECT_EQ(camera->setCaptureCount(10), 0);

  // The 7 is a marker that shows whether the call wrote anything. One element is enough because
  // the unconnected path must leave the buffer alone.
  float depth[1] = {7.0f};
  EXPECT_EQ(camera->getDepthDataFloat(depth), -4);  // slot 45: not connected
  EXPECT_EQ(depth[0], 7.0f);

  // The library frees what it allocated, so its own destructor and allocator are used. Failed
  // EXPECT checks do not end the test, so this line is still reached after them.
  destroyPCamera(camera);  // slot 0 through the library
  // Passing null must be harmless; the check is that the call returns.
  destroyPCamera(nullptr);
}

// Looks the names up at run time, as a program that loads the functions by string would.
// RTLD_DEFAULT searches the program and the libraries loaded with it, so a null result means that
// no visible symbol has that name.
TEST(BinaryInterface, FactoryFunctionsAreExportedUnderPlainNames) {
  // dlsym finds only undecorated C names.
  EXPECT_NE(dlsym(RTLD_DEFAULT, "createPCamera"), nullptr);
  EXPECT_NE(dlsym(RTLD_DEFAULT, "destroyPCamera"), nullptr);
  EXPECT_NE(dlsym(RTLD_DEFAULT, "observePCameraReplies"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "setup_socket"), nullptr) << "internals stay hidden";
}

}  // namespace
