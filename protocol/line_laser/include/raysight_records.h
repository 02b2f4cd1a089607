// The records that the line-laser camera library and the camera exchange: the calibration
// (CameraCalibParam) and the raw image set (RawImagesParam) are the camera protocol's own
// records, one definition for both protocols.
#pragma once

#include "pavex/camera_records.h"
