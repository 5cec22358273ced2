#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "disparity/matching/gap_fill.h"
#include "image/mat_bridge.h"
#include "support/pools.h"

namespace nimbrel::disparity {
namespace {

// A map of 120 x 120, so a head region of fewer than 14400 / 144 = 100 pixels is passed over. The
// face lies across the map's bottom right corner, and the region the map cuts from it has exactly
// the size asked for. Every row holds 50, 0, 200, 0, 50, ... from its first column: each one-pixel
// gap between two ends has a jump of 150 and is closed.
TEST(GapFillLimits, HeadRegionsOfAHundredPixelsOfThisMapAreFilledAndSmallerOnesAreNot) {
  const Size size = {120, 120};
  const struct {
    int left, top;  // Of the region before the map cuts it.
    int closed;     // Gaps closed in the region.
  } cases[] = {
      // Columns 110..119 of rows 110..119: the gaps at 111, 113, 115 and 117 of each row close,
      // while the zero at 119 ends no gap.
      {110, 110, 10 * 4},
      // 9 x 11 = 99 pixels: columns 111..119 would close 113, 115 and 117 of each row.
      {111, 109, 0},
  };
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    for (const auto& c : cases) {
      Plane8 map(size);
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) map.at(x, y) = x % 2 ? 0 : x % 4 ? 200 : 50;
      }
      auto confidence = Plane<int32_t>::Filled(size, 100);
      // Any other crown code grows the box by 3/5 of its side before it, to 11/5 of it: a box of
      // 10 from left + 6 makes the region start at `left`.
      FaceList faces;
      faces.Add({9, Rect::At({c.left + 6, c.top + 6}, {10, 10})});
      BlockMatch_FillFaceRegions(pool, map.view(), confidence.view(), faces,
                                 {.gapMax = 5, .jumpMin = 5});
      EXPECT_EQ(cv::countNonZero(image::AsMat(confidence) != 100), c.closed)
          << c.left << "," << c.top << (pool ? " pooled" : "");
      EXPECT_EQ(cv::countNonZero(image::AsMat(confidence) == 33), c.closed);
    }
  }
}

}  // namespace
}  // namespace nimbrel::disparity
