#pragma once

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// Exchanges the bytes of every pair in place: NV12 chroma becomes NV21 chroma, and back.
void Chroma_SwapPairs(ParallelEngine* pool, int bands, PlaneView<Pair8> chroma);

}  // namespace nimbrel::image
