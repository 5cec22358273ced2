// Around hair and ears the map is least reliable. For every face in focus, this stage draws the
// outline of the sharp part again, along the edges of the colour picture.
#pragma once

#include "base/face_list.h"
#include "base/plane.h"
#include "base/status.h"
#include "parallel/bands.h"
#include "render/levels.h"

namespace nimbrel::render {

struct FaceRegion {
  Rect grown;  // The whole head: most is added on the side of the crown.
  Rect outer;  // With a margin for the filters.
};

// The face's box lies within the map; so do the results.
FaceRegion Bokeh_FaceRegion(const Face& face, Size map);

// Whether no single blob of levels below the threshold fills the patch.
bool Bokeh_FaceTestCoverage(ParallelEngine* pool, ConstView8 levels, int threshold);

// Whether the levels below the threshold hang together well enough to be repaired.
bool Bokeh_FaceTestFragments(ParallelEngine* pool, ConstView8 levels, int threshold);

// Raises and softens `levels` around each repaired face, and draws into `faceLevelMap` where that
// face is to be put back sharp. All planes have the map's size. Faces may lie anywhere.
Status Bokeh_FaceMasks(ParallelEngine* pool, const FaceList& faces, ConstView<Triple8> colorGuide,
                       BlurRange range, int discs, View8 levels, View8 faceLevelMap);

}  // namespace nimbrel::render
