// Using the faces that the application reports to keep a person at one depth. All planes of a call
// have the size of the grid on which the faces were placed.
#pragma once

#include "base/face_list.h"
#include "base/plane.h"
#include "stereo/refine/fill_holes.h"

namespace nimbrel::stereo {

// Faces that all lean like the first one. Without its angle they are of no use, and there are none.
struct GridFaces {
  FaceList faces;  // In grid pixels.
  int angle = 0;   // Degrees clockwise from upright, 0 to 360.
  OrientationClass orientation = OrientationClass::kAllBorders;
};

// The first 12 faces, clipped to their frame and scaled to the grid. Their codes are degrees.
GridFaces FaceShaping_Place(const FaceList& faces, Size frameSize, Size gridSize);

// Gives each face's mean disparity to everything between it and the disparities of the body, and to
// two discs over the head, with a confidence that the solver may overrule. A pixel that this moves
// by no more than `agreement` levels was measured at the person's depth already, and keeps the
// confidence it had where that is more. `band` is scratch.
void FaceShaping_Shape(const GridFaces& faces, int agreement, ConstView8 mask, View8 disparity,
                       PlaneView<float> confidence, View8 band);

// Hair matches badly and lets the solver pull in the background: around each head, puts the shaped
// values back where the mask is not set.
void FaceShaping_Restore(const GridFaces& faces, ConstView8 mask, ConstView8 shaped,
                         View8 disparity);

}  // namespace nimbrel::stereo
