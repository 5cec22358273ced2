// Telling from the contrast of a pair whether both cameras see the scene.
#pragma once

#include "base/plane.h"

namespace nimbrel::stereo {

enum class PairTexture {
  kGood,
  kDoubtful,  // One picture is flat, or both are, but it does not look like a finger on a lens.
  kCovered,   // Their contrast differs and one is dark.
};

// Neither picture may be empty.
PairTexture JudgePairTexture(ConstView8 left, ConstView8 right);

}  // namespace nimbrel::stereo
