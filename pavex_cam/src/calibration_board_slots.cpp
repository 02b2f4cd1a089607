// Calibration-board slots of the camera: the calibration image set, over-exposure marking and
// the board accuracy check. Detection and fitting live in imaging/.
#include <easylogging++.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "capture_cache.h"
#include "pavex/imaging/calibration_board/board_accuracy.h"
#include "pavex/imaging/calibration_board/board_detection.h"
#include "pavex/imaging/calibration_board/board_model.h"
#include "pavex/imaging/calibration_board/overexposure.h"
#include "pavex/imaging/calibration_board/rigid_fit.h"
#include "pcamera_impl.h"

namespace PAVEX {

namespace board = pavex::imaging::calibration_board;

namespace {

// The raw-image option that asks for the calibration set.
constexpr int kCalibrationImageSet = 6;
constexpr int kCalibrationGrayImages = 4;

}  // namespace

int PCameraImpl::getCalibFrame(cv::Mat& gray1, cv::Mat& gray2, cv::Mat& colour) {
  LOG(INFO) << "getCalibFrame";
  const CaptureCacheSize& size = captureCache.size();
  LOG(INFO) << "camera_width_: " << size.grayWidth;
  LOG(INFO) << "camera_height_: " << size.grayHeight;
  LOG(INFO) << "rgb_camera_width_: " << size.rgbWidth;
  LOG(INFO) << "rgb_camera_height_: " << size.rgbHeight;
  unsigned char* data = nullptr;
  RawImagesParam param{};
  const int result = getCameraRawDataOptional(kCalibrationImageSet, data, param);
  // Summed in 64 bits: ten counts of a camera's record can pass what an int holds.
  std::int64_t images = 0;
  for (const std::int32_t count : param.count) images += count;
  LOG(INFO) << "recived images num: " << images;
  const std::int64_t received = rawImagesTotal(param);
  LOG(INFO) << "recived buffer size: " << received;
  if (result != kOk) return result;

  // Four gray images, then the colour image; nothing is read past what arrived. A view
  // without pixels (a colour camera reported as 0 or negative) has no image to cut out.
  const std::int64_t grayBytes = size.grayPixels();
  const std::int64_t colourBytes = size.colourPixels() * 3;
  if (grayBytes == 0 || colourBytes == 0) {
    LOG(ERROR) << "getCalibFrame: no calibration images for a camera without pixels";
    return kTransferFailed;
  }
  const std::int64_t needed = kCalibrationGrayImages * grayBytes + colourBytes;
  if (received < needed || !captureCache.holdsRawImages(data, received)) {
    LOG(ERROR) << "getCalibFrame: the calibration image set holds " << received
               << " bytes, four gray images and a colour image need " << needed;
    return kTransferFailed;
  }
  gray1 = cv::Mat(size.grayHeight, size.grayWidth, CV_8UC1, data + grayBytes).clone();
  gray2 = cv::Mat(size.grayHeight, size.grayWidth, CV_8UC1, data + 3 * grayBytes).clone();
  colour = cv::Mat(size.rgbHeight, size.rgbWidth, CV_8UC3, data + 4 * grayBytes).clone();
  return kOk;
}

int PCameraImpl::markOverexposedPixels(cv::Mat image, cv::Mat& marked) {
  if (image.type() == CV_8UC3) return markOverexposedPixelsRGB(image, marked);
  if (image.type() == CV_8UC1) return markOverexposedPixelsGray(image, marked);
  return kTransferFailed;
}

int PCameraImpl::markOverexposedPixelsGray(cv::Mat image, cv::Mat& marked) {
  if (image.type() != CV_8UC1) return kOutOfRange;
  marked = board::markOverexposedGray(image);
  return kOk;
}

int PCameraImpl::markOverexposedPixelsRGB(cv::Mat image, cv::Mat& marked) {
  if (image.type() != CV_8UC3) return kOutOfRange;
  marked = board::markOverexposedColour(image);
  return kOk;
}

int PCameraImpl::testCalibBoardAccuracy(int boardType, int /*reserved*/, cv::Mat image,
                                        cv::Mat depth, double* meanError, cv::Mat& drawn) {
  const cv::Mat inputCopy = image.clone();
  const auto geometry = board::findBoardGeometry(boardType);
  if (!geometry) return kTransferFailed;

  // The point map is filled over the whole view, so depth must be the view's map.
  if ((image.type() != CV_8UC1 && image.type() != CV_8UC3) || depth.type() != CV_32FC1 ||
      image.empty() || image.size() != depth.size() || meanError == nullptr) {
    return kOutOfRange;
  }
  CaptureView view;
  const bool hasView = connected && currentView(view);
  if (hasView && (depth.cols != view.width || depth.rows != view.height)) return kOutOfRange;

  cv::Mat working = image;
  if (image.type() == CV_8UC3) {
    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    working = channels[2].clone();
  }

  std::vector<cv::Point2f> centres;
  if (geometry->detector == board::BoardDetector::kRingMarkers) {
    static const bool logged = [] {
      LOG(INFO) << board::ringMarkerDetectorName();
      return true;
    }();
    (void)logged;
    const auto markers = board::locateRingMarkers(working);
    // Paired by identifier: the detectors report markers in no particular order.
    centres = board::markerBoardCentres(markers);
  } else {
    centres = board::detectCircleGrid(working, *geometry);
  }
  if (centres.empty()) return kTransferFailed;

  const cv::Size pattern(geometry->featuresPerRow, geometry->rows);
  cv::Mat drawnWorking;
  cv::cvtColor(working, drawnWorking, cv::COLOR_GRAY2BGR);
  cv::drawChessboardCorners(drawnWorking, pattern, centres, true);
  cv::Mat drawnInput = inputCopy;
  cv::drawChessboardCorners(drawnInput, pattern, centres, true);
  drawn = image.type() == CV_8UC3 ? drawnInput.clone() : drawnWorking;

  // Filtered in the caller's own data, which the matrix shares.
  cv::Mat filtered;
  cv::medianBlur(depth, filtered, 3);
  filtered.copyTo(depth);

  cv::Mat pointMap = cv::Mat::zeros(image.size(), CV_32FC3);
  if (hasView) {
    const cv::Mat continuousDepth = depth.isContinuous() ? depth : depth.clone();
    depthMapToPoints(continuousDepth.ptr<float>(), pointMap.ptr<float>());
  }
  const auto measured = board::samplePoints(pointMap, centres);
  const auto model = board::boardModelPoints(*geometry);
  if (measured.size() != model.size()) {
    *meanError = -1.0;
    return kOk;
  }
  const auto fit = board::fitRigidTransform(measured, model);
  *meanError = board::meanFitError(measured, model, fit);
  return kOk;
}

}  // namespace PAVEX
