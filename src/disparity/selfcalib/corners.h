// The strongest corners of a picture. Everything here runs on the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/plane.h"

namespace nimbrel::disparity {

struct CornerDetectorParams {
  int maxCorners;          // Not positive for no limit.
  double qualityLevel;     // Responses up to this fraction of the strongest are dropped.
  double minDistance;      // Pixels between any two corners.
  int blockSize;           // Side of the window over which the derivatives' products are summed.
  bool useHarrisDetector;  // Otherwise the smaller eigenvalue is the response.
  double harrisK;
};

// The response of every pixel. Harris responses are scaled down by a power of two that depends on
// the block size (2^18 for 3), to fit 32 bits.
void CornerResponse_Compute(ConstView8 src, PlaneView<int32_t> response,
                            const CornerDetectorParams& params);

// The local maxima of the response, strongest first and in reading order among equals. None lies
// on the picture's edge, or where a given mask is 0.
std::vector<Point> goodFeaturesToTrack(ConstView8 image, const CornerDetectorParams& params,
                                       ConstView8 mask = {});

// The same for a grey or a BGR picture, which may be empty.
std::vector<Point> CornerDetector_Detect(const CornerDetectorParams& params, ConstView8 grey,
                                         ConstView8 mask = {});
std::vector<Point> CornerDetector_Detect(const CornerDetectorParams& params, ConstView<Triple8> bgr,
                                         ConstView8 mask = {});

}  // namespace nimbrel::disparity
