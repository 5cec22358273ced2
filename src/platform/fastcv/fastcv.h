// The two image operations that the library takes from a phone's vision kit, here over OpenCV.
// Strides are in bytes. Calls that return a number give 0 for success.
#pragma once

#include <cstdint>

extern "C" {

inline constexpr int32_t kFcvRotate90 = 1;  // Clockwise.
inline constexpr int32_t kFcvRotate270 = 3;
inline constexpr int32_t kFcvBilinear = 1;  // Pixel centres aligned.

// Every user of the kit brackets its work with these two. Here they have nothing to do.
int32_t fcvSetOperationMode(int32_t mode);
void fcvCleanUp();

// `dst` is srcHeight wide and srcWidth high.
int32_t fcvRotateImageu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                         uint32_t srcStride, uint8_t* dst, uint32_t dstStride, int32_t degree);

int32_t fcvScaleu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint32_t srcStride,
                   uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, uint32_t dstStride,
                   int32_t interpolation);
}
