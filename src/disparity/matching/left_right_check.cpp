/*
 * Compares a row's matches with those the right picture would pick, without a second search. One
 * pass projects the matches onto right-hand columns and keeps the cheapest on each; the next looks
 * up where each pixel lands and turns disagreement into confidence. The first must finish before
 * the second starts, since pixels further along can still claim a column.
 */
#include "disparity/matching/left_right_check.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "base/numeric.h"

namespace nimbrel::disparity {
namespace {

// kFullConfidence * exp(-k) for k whole pixels of excess, down to the floor of 1.
constexpr std::array<int32_t, 11> kGrades = {16384, 6027, 2217, 816, 300, 110, 41, 15, 5, 2, 1};

// An empty column counts as agreement, as nothing there contradicts the match.
int32_t Grade(const RightViewMatch* rightView, int x, int disparity, int invalid, int allowance) {
  // The two columns between which the match lands.
  const int roundedDown = rightView[x - (disparity >> kDisparityBits)].disparity;
  const int errorDown = std::abs(roundedDown - disparity);
  if (errorDown <= allowance || roundedDown == invalid) return kFullConfidence;
  const int roundedUp =
      rightView[x - ((disparity + kDisparityScale - 1) >> kDisparityBits)].disparity;
  const int errorUp = std::abs(roundedUp - disparity);
  if (errorUp <= allowance || roundedUp == invalid) return kFullConfidence;

  // Both errors exceed the allowance here, so the index cannot be negative. Errors 1 and 3 pixels
  // over average 2, which gives 2217.
  const int excess = (RoundShift(errorDown + errorUp, 1) - allowance) >> kDisparityBits;
  return kGrades[std::min<size_t>(excess, kGrades.size() - 1)];
}

}  // namespace

void validateDisparity(std::span<const int32_t> disparity, std::span<const int32_t> cost,
                       std::span<int32_t> confidence, const StereoBMParams& params,
                       Buffer<RightViewMatch>& scratch) {
  const int invalid = params.invalidValue();
  const int allowance = Saturate<int>(int64_t{params.disp12MaxDiff} * kDisparityScale);
  // These limits keep the landing columns inside the row, for positive and negative disparities
  // alike.
  const int begin = std::max(params.maxDisparity() + 1, 0);
  const int end = static_cast<int>(disparity.size()) + std::min(params.minDisparity, 0);

  scratch.Resize(disparity.size());
  scratch.Fill({invalid, std::numeric_limits<int32_t>::max()});
  RightViewMatch* const rightView = scratch.data();
  for (int x = begin; x < end; ++x) {
    if (disparity[x] == invalid) continue;
    RightViewMatch& seen = rightView[x - RoundShift(disparity[x], kDisparityBits)];
    // Ties stay with the leftmost pixel.
    if (cost[x] < seen.cost) seen = {disparity[x], cost[x]};
  }
  for (int x = begin; x < end; ++x) {
    confidence[x] =
        disparity[x] == invalid ? 1 : Grade(rightView, x, disparity[x], invalid, allowance);
  }
}

}  // namespace nimbrel::disparity
