// The surroundings of one face: where they are, what colour the face has, and which of their
// pixels take a repaired disparity.
#pragma once

#include <cstdint>

#include "base/face_list.h"
#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// Luma, and V, U pairs that each cover 2 x 2 of its pixels.
struct ColourPlanes {
  ConstView8 luma;
  ConstView<Pair8> chroma;
};

struct FaceColour {
  int y = 0;
  int u = 0;
  int v = 0;

  friend bool operator==(FaceColour, FaceColour) = default;
};

// The median of each channel over every second row and column of `box`, as far as it lies inside.
FaceColour FaceRegion_MedianColour(const ColourPlanes& picture, Rect box);

struct FaceRegion {
  Rect inner;  // The head with its hair: what may be repaired.
  Rect outer;  // 20 pixels more on every side: what the repair looks at.
};

// Both rectangles are clipped to the map.
FaceRegion FaceRegion_Rect(const Face& face, Size map);

// How close a colour is to a saturated red, from 12 (grey, and all that is farther) to 255.
int FaceColourScore(uint8_t u, uint8_t v);

// What closing a map did to a connected patch of it. Other values mean nothing special.
enum PatchClass : uint8_t {
  kMatchedPatch = 64,  // Large and mostly measured: a real gap in the subject.
  kSmallPatch = 254,   // A speck.
};

// Planes of one size.
struct MergeSources {
  ConstView8 closed;   // The repaired disparities.
  ConstView8 islands;  // 0 where the map has an island.
  ConstView8 classes;  // PatchClass values.
  ColourPlanes picture;
};

// Copies the repaired disparities of islands and specks into `disparity`. Matched patches stay, and
// so do pixels that are red enough and not much darker or greyer than `face`.
void FaceRegion_Merge(ParallelEngine* pool, const MergeSources& sources, FaceColour face,
                      View8 disparity);

}  // namespace nimbrel::disparity
