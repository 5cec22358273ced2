// From two nearly rectified pictures to a raw disparity map: self-calibration removes what the
// factory calibration left, and the block matcher does the rest.
#pragma once

#include "base/face_list.h"
#include "base/plane.h"
#include "base/status.h"
#include "disparity/matching/block_match.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

struct MatchPools {
  ParallelEngine* selfCalibration = nullptr;  // Also runs the warps.
  ParallelEngine* blockMatching = nullptr;
};

// Two luma planes of one size, upright and of like brightness.
struct MatchPair {
  View8 left;
  View8 right;
  float focal = 0;  // In their pixels.
};

// Scratch that is worth keeping from shot to shot.
struct MatchWorkspace {
  Plane8 padded;
  BlockMatchWorkspace blockMatch;
};

// Fills `maps` in the geometry of `pair.left` as it arrives, which is also that of `faces`; the
// pair itself ends up warped. kBadState when the pictures cannot be brought into line, or when the
// scene spans under 4 pixels of disparity.
Status Disparity_MatchStage(const MatchPools& pools, const MatchPair& pair, const FaceList& faces,
                            const BlockMatchMaps& maps, BlockMatchSummary& summary,
                            MatchWorkspace& workspace);

}  // namespace nimbrel::disparity
