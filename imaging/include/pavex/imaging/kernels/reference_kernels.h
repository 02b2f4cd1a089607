// The per-pixel kernels in their plain form, written straight from their formulas: one pass,
// one pixel at a time, no tables, no threads. Tests and benchmarks compare the production
// kernels of colour_views.h against these bit for bit; the capture path never calls them.
#pragma once

#include <cstddef>

#include "pavex/imaging/kernels/colour_views.h"

namespace pavex::imaging::kernels::reference {

// Truncation toward zero of value, as a conversion to int would do it. A value whose
// truncation does not fit an int (and NaN) has no column or row: returns false.
bool truncateToInt(float value, int& truncated);

// Image of width x height x 3 bytes, in place; scratch holds width * height * 3 bytes.
void undistortRGBImage(unsigned char* image, int width, int height, const float* mapX,
                       const float* mapY, unsigned char* scratch);

// Half-resolution image of the full width x height maps, in place; scratch holds
// width * height * 3 bytes (the full-resolution scratch).
void undistortHalfRGBImage(unsigned char* image, int width, int height, const float* mapX,
                           const float* mapY, unsigned char* scratch);

void resizeRGBImageToHalf(const unsigned char* source, int width, int height,
                          unsigned char* destination);

// output holds outWidth * outHeight floats; includes the hole filling.
void mapDepthToRGB(const float* depth, int grayWidth, int grayHeight, const PinholeMatrix& gray,
                   const PinholeMatrix& target, const float rotation[9], const float translation[3],
                   float* output, int outWidth, int outHeight);

void fillDepthHoles(float* map, int rows, int cols);

void depthMapToPoints(const float* depth, int width, int height, const PinholeMatrix& camera,
                      float* points);

void transformPointCloud(const float* points, std::size_t count, const float rotation[9],
                         const float translation[3], float* transformed);

}  // namespace pavex::imaging::kernels::reference
