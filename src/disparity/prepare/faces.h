// Taking a face list along when its picture is scaled or turned.
#pragma once

#include "base/face_list.h"

namespace nimbrel::disparity {

// Multiplies every edge by `scale`, to the nearest pixel.
void FaceList_Scale(FaceList& faces, float scale);

// Turns the boxes and the orientations of a picture of the given size clockwise by 90, 180 or 270
// degrees; any other degree changes nothing. A code that is no FaceOrientation stays.
void FaceList_Rotate(FaceList& faces, Size size, int degree);

}  // namespace nimbrel::disparity
