// Closes the holes that open along the outline of a person, where one camera sees background
// that the other does not.
#pragma once

#include <cstdint>

#include "base/face_list.h"
#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// A gap is a run of zeros within a row. It is closed when it is shorter than `gapMax` pixels and
// the bytes at its ends differ by more than `jumpMin`.
struct GapRule {
  int gapMax;
  int jumpMin;
};

// Gaps take the farther of their two ends, with a third of its confidence. The last column never
// ends a gap.
void GapFill(View8 map, PlaneView<int32_t> confidence, GapRule rule);

// GapFill around each head, with extra room towards its crown. Regions below 1/144 of the map are
// passed over.
void BlockMatch_FillFaceRegions(ParallelEngine* pool, View8 map, PlaneView<int32_t> confidence,
                                const FaceList& faces, GapRule rule);

// GapFill in a wide band on the other side of each face, where the shoulders are.
void BlockMatch_FillOppositeBand(View8 map, PlaneView<int32_t> confidence, const FaceList& faces,
                                 GapRule rule);

}  // namespace nimbrel::disparity
