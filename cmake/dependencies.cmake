find_package(Threads REQUIRED)
# Targets link the OpenCV modules they use by name (opencv_core, opencv_imgproc, ...).
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs calib3d features2d)
if(PAVEX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(PAVEX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
