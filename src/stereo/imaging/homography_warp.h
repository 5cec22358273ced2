// Warping a picture through a homography.
#pragma once

#include "base/bytes.h"
#include "base/plane.h"
#include "geometry/mat3.h"

namespace nimbrel::stereo {

// Each pixel p of `dst` takes the bilinear sample of `src` at dstToSrc * (p - offset). Both hold
// `channels` interleaved bytes per pixel, and `src` at least 2 x 2 pixels.
//
// One channel: positions are moved to at least one pixel inside the source. More: pixels that fall
// outside take `fill`, or stay as they are when it is empty.
void HomographyWarp_Bilinear(ConstView8 src, View8 dst, const geometry::Mat3d& dstToSrc,
                             int channels = 1, ConstBytes fill = {}, Point offset = {});

}  // namespace nimbrel::stereo
