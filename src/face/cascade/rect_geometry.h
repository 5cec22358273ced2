// Placing a rectangle-feature cascade: its stored rectangles, scaled to each window scale and
// turned to each orientation, become the entries that the window test reads.
#pragma once

#include <cstdint>

#include "face/cascade/rect_cascade.h"

namespace nimbrel::face {

// Entries of one classifier of `kind` in an anchor list: an anchor and two extents, and for kinds
// 6 to 11 the anchor of the second rectangle, for kind 7 also its two extents.
constexpr int32_t FaceRect_EntriesOf(int kind) { return kind <= 5 ? 3 : (kind == 7 ? 6 : 4); }

// Whether the rectangles of a classifier of `kind` lie in a window of `window` pixels and have a
// shape that the placing knows how to scale.
bool FaceRect_Supported(int kind, const FaceRectGeometry& words, uint32_t window);

}  // namespace nimbrel::face
