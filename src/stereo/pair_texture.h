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

// Writes into `out`, which may be `aux`, the auxiliary picture with the main one's levels, so that
// cameras of unlike gains or offsets compare alike. Pictures whose means and spreads are within
// 15 % of each other are left as they are, as the cameras agree. A pair that looks covered, and a
// picture with less than a quarter of the main one's spread, are copied as they are: they show a
// covered lens or a blank wall, whose noise stretching would only magnify, and the pair still looks
// covered afterwards. So is a picture of which more than two thirds is clipped at one end of the
// levels, since too little of it is left to match. `aux` may not be empty.
void LevelLikeMain(ConstView8 main, ConstView8 aux, View8 out);

}  // namespace nimbrel::stereo
