// Estimating from the pictures themselves how to align their rows, and which disparities to search.
#pragma once

#include <vector>

#include "base/plane.h"
#include "stereo/features/keypoint.h"
#include "stereo/rectify/rotation_model.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

struct Rectification {
  HomographyPair homographies;
  HomographyPair inverses;
  DisparityRange range;
  Scale auxScale;  // Of the auxiliary picture against the main one; undone before its homography.
};

// The best rectification of a video so far. Its residual ages with every fit, so that a newer one
// takes over in the end.
struct RectifyHistory {
  float bestResidual = 100000;
  Rectification saved = {{}, {}, {-20, 20}, {}};

  // The main picture's mean brightness over the auxiliary one's on the last pair that gave a
  // rectification, 0 before the first; whether the pair before agreed with it, or it outlasted a
  // wait; and the pairs passed over since then for departing from it.
  float brightnessRatio = 0;
  bool ratioBorneOut = false;
  int pairsPassedOver = 0;
};

// Updates `current` from a pair of one size. After a quarter turn the homographies work on swapped
// axes.
//
// In video mode the result is the best one of the history, and false means that the pair gave none;
// only the auxiliary scale may then have changed. For a while, neither does a pair on which one
// camera's exposure has moved ahead of the other's. The auxiliary picture is matched with the main
// one's levels, so that cameras of unlike gains find each other's features. The other mode keeps no
// history and falls back to identities. Lack of memory throws std::bad_alloc, so that it is not
// taken for a pair that does not line up.
bool StereoMatch_RectifyPair(ConstView8 mainGray, ConstView8 auxGray, Mode mode, int degree,
                             RectifyHistory& history, Rectification& current);

// The same from the matches of such a pair. Throws std::bad_alloc.
bool RectifyFromMatches(std::vector<FeatureMatch> matches, Size size, Mode mode, int degree,
                        RectifyHistory& history, Rectification& current);

}  // namespace nimbrel::stereo
