#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "image/mat_bridge.h"
#include "render/highlights.h"
#include "support/pools.h"

namespace nimbrel::render {
namespace {

// One white light, drawn with '#', on a dark picture of 800 x 500 whose lights and bright areas
// count as small below 72 pixels. With a gain of 2 only levels above 250 carry brightness, and
// white carries the full weight of 24. Every light but the last two is small, so only its own
// shape decides whether refinement keeps it.
TEST(HighlightLimits, RefinementKeepsLightsOfTenPixelsAspectThreeAndFillSixTenths) {
  struct Case {
    const char* name;
    std::vector<std::string_view> shape;
    bool kept;
  };
  const Case cases[] = {
      // Ten pixels is the least a light may have; nine is too few even when square.
      {"ten pixels in 2 x 5", {"##", "##", "##", "##", "##"}, true},
      {"nine pixels in 3 x 3", {"###", "###", "###"}, false},
      // Three times as long as wide is the most; a bar of 10 x 3 is a streak.
      {"aspect 3 across", {"#########", "#########", "#########"}, true},
      {"aspect 10/3 across", {"##########", "##########", "##########"}, false},
      {"aspect 3 upright", {"###", "###", "###", "###", "###", "###", "###", "###", "###"}, true},
      {"aspect 10/3 upright",
       {"###", "###", "###", "###", "###", "###", "###", "###", "###", "###"},
       false},
      // Fifteen of the 25 pixels of its box is the least filled a light may be; fourteen is a
      // ragged shape.
      {"fill 15/25", {"#####", "##...", "##...", "#....", "#####"}, true},
      {"fill 14/25", {"#####", "#....", "##...", "#....", "#####"}, false},
      // A light's bright area is grown by a pixel all round before it is measured, which makes it
      // the larger of the two: 7 x 6 grows to 9 x 8, 72 pixels, one too many; without a corner
      // the light grows to 71 and is small.
      {"grown to 71", {"#######", "#######", "#######", "#######", "#######", "######."}, true},
      {"grown to 72", {"#######", "#######", "#######", "#######", "#######", "#######"}, false},
  };
  for (const Case& c : cases) {
    Plane8 luma = Plane8::Filled({800, 500}, 40);
    int area = 0;
    for (int y = 0; y < std::ssize(c.shape); ++y) {
      for (int x = 0; x < std::ssize(c.shape[y]); ++x) {
        if (c.shape[y][x] != '#') continue;
        luma.at(200 + x, 150 + y) = 255;
        ++area;
      }
    }
    Plane8 brightness(luma.size());
    Bokeh_BuildRegionMasks(test::SharedPool(), luma, brightness, {2, 24}, true);
    EXPECT_EQ(cv::countNonZero(image::AsMat(brightness)), c.kept ? area : 0) << c.name;
    EXPECT_EQ(brightness.at(200, 150), c.kept ? 24 : 0) << c.name;
  }
}

}  // namespace
}  // namespace nimbrel::render
