// One pass of the block matcher, and the way from its result to the stored bytes. All of it is
// still in the rectified geometry.
#pragma once

#include <cstdint>

#include "disparity/matching/block_match.h"

namespace nimbrel::disparity {

// The search that covers a disparity range with some room on both sides.
struct SearchRange {
  int numDisparities;
  int shift;  // Pixels by which the right picture is moved, and every disparity grows.
};
SearchRange SearchRangeFor(DisparityRange range);

// Which pixels the histogram of the clean-up sees, right of the first `numDisparities` columns.
enum class Census {
  kMatched,    // Those that the matcher gave a disparity; all of them make up the total.
  kAllPixels,  // All, but only non-zero bytes make up the total, and no run starts at bin 128.
};

// Scales `raw` (1/16 pixel) to bytes that rise with the disparity, 0 standing for none, and takes
// out rare values. Pixels that become 0 lose their confidence. With a pool, replacements look no
// further than their own band of rows.
void BlockMatch_ConvertAndClean(ParallelEngine* pool, int bands, ConstView<int16_t> raw, View8 out,
                                PlaneView<int32_t> confidence, SearchRange search,
                                Census census = Census::kMatched);

// Fills the workspace's `disparity` and `confidence`. kBadState when the pictures are no wider
// than the search or its shift; the summary then holds only those two.
Status BlockMatch_Pass(ParallelEngine* pool, ConstView8 left, ConstView8 right,
                       DisparityRange range, BlockMatchSummary& summary,
                       BlockMatchWorkspace& workspace);

}  // namespace nimbrel::disparity
