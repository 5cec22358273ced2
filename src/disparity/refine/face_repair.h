// Mending the map around faces, where skin and hair give the matcher little to hold on to.
#pragma once

#include "base/face_list.h"
#include "base/plane.h"
#include "disparity/refine/face_region.h"
#include "image/kernels/percentiles.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// Everything has the map's size and orientation.
struct RepairGuide {
  ColourPlanes picture;
  ConstView8 matched;       // 0 where the block matcher found nothing.
  image::LevelRange range;  // The map's extreme bytes.
};

// Face by face, replaces specks and islands with the disparity around them and smooths the result.
// Stops for good at a face whose surroundings have more than three large patches of that kind:
// those are the scene's own structure.
void Disparity_RepairFaces(ParallelEngine* pool, const RepairGuide& guide, const FaceList& faces,
                           View8 disparity);

}  // namespace nimbrel::disparity
