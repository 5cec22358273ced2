#pragma once

#include "base/plane.h"
#include "disparity/matching/match_stage.h"
#include "disparity/prepare/guide.h"
#include "disparity/prepare/rectification.h"

namespace nimbrel::still {

// The planes that pass between the stages of a shot, kept so that the next one need not allocate.
struct DepthWorkspace {
  disparity::Guide guide;
  Plane8 left;  // The pair that is matched.
  Plane8 right;
  disparity::MatchWorkspace match;
  disparity::WeightedMap raw;  // What the matching found, and the refinement starts from.
  disparity::WeightedMap rectified;
  Plane8 unfilled;  // The matches before any gap was closed.
  Plane8 spare;
};

}  // namespace nimbrel::still
