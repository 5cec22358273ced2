#pragma once

#include "base/plane.h"

namespace nimbrel::stereo {

// The 3 x 3 binomial mean, truncated, of all but the border pixels. The rows hold `channels`
// interleaved bytes per pixel. Without memory the image stays as it is.
void Smooth3x3_Interior(View8 bytes, int channels, MemoryContext context = kDefaultHeap);

}  // namespace nimbrel::stereo
