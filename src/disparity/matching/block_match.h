// From a rectified pair to the 8-bit disparity map and its confidence.
//
// In the map 0 means no disparity, and a smaller byte is nearer. A confidence of 16384 is full.
#pragma once

#include <cstdint>
#include <memory>

#include "base/face_list.h"
#include "base/plane.h"
#include "base/status.h"
#include "disparity/matching/gap_fill.h"
#include "disparity/selfcalib/point_match.h"
#include "geometry/mat3.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

class StereoBM;

// What a pass chose and found.
struct BlockMatchSummary {
  int numDisparities = 0;  // Searched: 32 to 128.
  int shift = 0;           // Pixels added to every disparity so that none is negative.
  int hi = 0;              // The largest and smallest disparity in pixels, without the shift;
  int lo = 0;              // both 0 when nothing matched.
  int maxStored = 0;       // The largest and smallest byte right of the first
  int minStored = 0;       // `numDisparities` columns.
};

// The outputs, each of the pictures' size.
struct BlockMatchMaps {
  View8 disparity;
  PlaneView<int32_t> confidence;  // At least 1 everywhere.
  View8 unfilled;                 // The map before the gaps around faces were closed.
};

// Scratch that is worth keeping from shot to shot.
struct BlockMatchWorkspace {
  std::shared_ptr<StereoBM> matcher;
  Plane8 shiftedRight;
  Plane<int16_t> raw;
  Plane8 disparity;
  Plane<int32_t> confidence;
};

// The gaps that are closed around faces: shorter than the largest disparity and a fifth, between
// ends more than a quarter of the stored range apart.
GapRule BlockMatch_GapRule(const BlockMatchSummary& summary);

// Matches `left` against `right` over `range`, takes the result back through `leftHomography`
// into the geometry of the unrectified left picture, and closes gaps around `faces`, which are
// given in that geometry. kBadState, with the maps unwritten, when the pictures are no wider than
// the search or the homography is not finite.
Status BlockMatch_Run(ParallelEngine* pool, ConstView8 left, ConstView8 right,
                      const FaceList& faces, DisparityRange range,
                      const geometry::Mat3d& leftHomography, const BlockMatchMaps& maps,
                      BlockMatchSummary& summary, BlockMatchWorkspace& workspace);

}  // namespace nimbrel::disparity
