// The fixed images of a detector, allocated once when it is made.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/plane.h"
#include "platform/memory/memory.h"

namespace nimbrel::face {

inline constexpr int kWindow = 20;            // Side of a scanning window.
inline constexpr int kPatchSide = 50;         // Side of a verification patch.
inline constexpr float kFaceInPatch = 29.0f;  // Patch pixels across a candidate face.
inline constexpr int kLevelPadding = 10;
inline constexpr int kIntegralColumns = 512;

// Side of the level images: a level may be padded, or be the working image enlarged by 1.2 when
// that is at most 21 pixels high, so it can exceed the working size.
constexpr int LevelSide(int workingSide) { return std::max(workingSide + 2 * kLevelPadding, 200); }

struct WorkImages {
  WorkImages(MemoryContext context, int side)
      : workingSide(side),
        levelSide(LevelSide(side)),
        skinMask(Size{(side + 1) / 2, (side + 1) / 2}, context),
        working(Size{side, side}, context),
        levels(Size{levelSide, 4 * levelSide}, context),
        levelSum(Size{kIntegralColumns, levelSide + 3}, context),
        levelSquares(Size{kIntegralColumns, levelSide + 3}, context),
        patch(Size{kPatchSide, kPatchSide}, context),
        patchSum(Size{kPatchSide + 1, kPatchSide + 1}, context),
        patchSquares(Size{kIntegralColumns, kPatchSide + 1}, context) {
    skinMask.Fill(0);
    working.Fill(0);
    levels.Fill(0);
    levelSum.Fill(0);
    levelSquares.Fill(0);
    patch.Fill(0);
    patchSum.Fill(0);
    patchSquares.Fill(0);
  }

  // Level k (0 to 3) of the stack: the level itself and its 2^k block means.
  View8 level(int k) { return levels.view().CropRows(k * levelSide, (k + 1) * levelSide); }

  int workingSide;
  int levelSide;
  Plane8 skinMask;  // Half the working size; nonzero where a window may be centred.
  Plane8 working;   // The picture reduced; the used part is the working size.
  Plane8 levels;    // Four levelSide-square images, one after another.
  Plane<uint16_t> levelSum;
  Plane<uint32_t> levelSquares;
  Plane8 patch;
  Plane<int32_t> patchSum;
  // Its own, so that verifying a face leaves the level's sums for the next group's scan.
  Plane<int32_t> patchSquares;
};

}  // namespace nimbrel::face
