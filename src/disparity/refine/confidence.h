// Trusting matches less in the corners, where the lenses are worst.
#pragma once

#include <cstdint>

#include "base/face_list.h"
#include "base/plane.h"

namespace nimbrel::disparity {

// Fades the confidence to 1 outside the circle that touches the map's short sides. The central
// square keeps its confidence, even in its corners.
void Confidence_FallOff(PlaneView<int32_t> confidence);

// Whether there are faces and none of them is longer than 18 % of the map.
bool HasOnlySmallFaces(const FaceList& faces, Size map);

}  // namespace nimbrel::disparity
