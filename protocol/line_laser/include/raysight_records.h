// The records that the line-laser camera library and the camera exchange: plain packed
// layouts, identical in memory and on the wire (little-endian).
#pragma once

#include <cstddef>

#pragma pack(push, 1)
// 160 bytes, 40 float32 in this order.
struct CameraCalibParam {
  float camera_intrinsic[9];   // gray camera: fx, 0, cx, 0, fy, cy, 0, 0, 1
  float camera_distortion[5];  // k1, k2, p1, p2, k3
  float rgb_camera_intrinsic[9];
  float rgb_camera_distortion[5];
  float rotation_matrix[9];  // gray-camera point X maps to R * X + T in the RGB camera
  float translation_matrix[3];
};

// 160 bytes. The groups end at the first count that is 0 or below, or after ten groups.
struct RawImagesParam {
  int count[10];
  int size[10][2];  // rows, then columns
  int type[10];     // 0: 8-bit 1 channel, 1: 8-bit 3 channels, 2: 16-bit 1 channel, 3: 16-bit 3
                    // channels
};
#pragma pack(pop)

static_assert(sizeof(CameraCalibParam) == 160, "CameraCalibParam is 160 bytes on the wire");
static_assert(sizeof(RawImagesParam) == 160, "RawImagesParam is 160 bytes on the wire");
