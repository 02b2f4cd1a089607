// Records the camera sends and receives byte for byte (little-endian, packed). They are
// part of the public interface of pavexcam and are shared with the emulated camera.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Calibration of the gray (depth) and colour cameras. A point X in gray-camera
// coordinates has the colour-camera coordinates rotation_matrix * X + translation_matrix.
struct CameraCalibParam {
  float camera_intrinsic[9];       // fx, 0, cx, 0, fy, cy, 0, 0, 1 (row-major)
  float camera_distortion[5];      // k1, k2, p1, p2, k3
  float rgb_camera_intrinsic[9];   // same layout, colour camera
  float rgb_camera_distortion[5];  // same order, colour camera
  float rotation_matrix[9];        // R, row-major
  float translation_matrix[3];     // T
};

// System configuration; the client interprets only the standard plane.
struct SystemConfigParam {
  std::uint32_t leading_words[11];
  float plane_rotation[9];
  float plane_translation[3];
  std::uint32_t trailing_words[8];
};

// The camera's own calibration block, read and written back whole.
struct CameraCalibParamOri {
  unsigned char bytes[528];
};

// Layout of a raw image set: up to ten groups, ending at the first count that is not positive.
struct RawImagesParam {
  std::int32_t count[10];
  std::int32_t size[10][2];  // rows, then columns
  std::int32_t type[10];     // 0: 8-bit 1 channel, 1: 8-bit 3 channels, 2: 16-bit 1, 3: 16-bit 3
};

namespace PAVEX {

// Calibration of the current capture mode, derived locally from CameraCalibParam.
struct CalibrationParam {
  float intrinsic[9];
  float extrinsic[16];  // 4 x 4 row-major, always the identity
  float distortion[12];
};

}  // namespace PAVEX

#pragma pack(pop)

static_assert(sizeof(CameraCalibParam) == 160, "CameraCalibParam is 160 bytes on the wire");
static_assert(offsetof(CameraCalibParam, camera_intrinsic) == 0);
static_assert(offsetof(CameraCalibParam, camera_distortion) == 36);
static_assert(offsetof(CameraCalibParam, rgb_camera_intrinsic) == 56);
static_assert(offsetof(CameraCalibParam, rgb_camera_distortion) == 92);
static_assert(offsetof(CameraCalibParam, rotation_matrix) == 112);
static_assert(offsetof(CameraCalibParam, translation_matrix) == 148);

static_assert(sizeof(PAVEX::CalibrationParam) == 148, "CalibrationParam is 148 bytes");
static_assert(offsetof(PAVEX::CalibrationParam, intrinsic) == 0);
static_assert(offsetof(PAVEX::CalibrationParam, extrinsic) == 36);
static_assert(offsetof(PAVEX::CalibrationParam, distortion) == 100);

static_assert(sizeof(SystemConfigParam) == 124, "SystemConfigParam is 124 bytes on the wire");
static_assert(offsetof(SystemConfigParam, plane_rotation) == 44);
static_assert(offsetof(SystemConfigParam, plane_translation) == 80);
static_assert(offsetof(SystemConfigParam, trailing_words) == 92);

static_assert(sizeof(CameraCalibParamOri) == 528, "CameraCalibParamOri is 528 bytes on the wire");

static_assert(sizeof(RawImagesParam) == 160, "RawImagesParam is 160 bytes on the wire");
static_assert(offsetof(RawImagesParam, count) == 0);
static_assert(offsetof(RawImagesParam, size) == 40);
static_assert(offsetof(RawImagesParam, type) == 120);
