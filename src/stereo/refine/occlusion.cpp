/*
 * Compares each pixel with those below it in its column and only ever clears mask entries, so the
 * mask must hold its starting values before the call.
 */
#include "stereo/refine/occlusion.h"

#include "stereo/types.h"

namespace nimbrel::stereo {

void Disparity_MarkOcclusionVertical(ConstView8 disparity, View8 mask, int step, int degree) {
  constexpr int kReach = 9;
  if (!IsQuarterTurn(degree) || step == 0) return;
  for (int y = 0; y < disparity.height; ++y) {
    for (int rows = 1; rows <= kReach && y + rows < disparity.height; ++rows) {
      for (int x = 0; x < disparity.width; ++x) {
        // The division truncates: with `step` 16, a difference of 47 is 2 whole pixels, enough to
        // hide from one or two rows away but not three. A negative `step` reverses which side
        // counts as nearer.
        if ((disparity.at(x, y + rows) - disparity.at(x, y)) / step >= rows) mask.at(x, y) = 0;
      }
    }
  }
}

}  // namespace nimbrel::stereo
