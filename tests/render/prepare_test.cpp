// The edge mask that the context prepares once for a picture.
#include "render/prepare.h"

#include <gtest/gtest.h>

#include "render/context.h"
#include "support/plain_kernels.h"
#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::render {
namespace {

using image::AsMat;

TEST(Prepare, TheEdgeMaskIsASoftBandAlongTheStrongStepsOfTheMap) {
  // Steps of 8 and 7 levels: only the first has a Sobel response above 30.
  constexpr Size kMap{40, 30};
  Plane8 map = Plane8::Filled(kMap, 100);
  Fill(map.view().Crop({10, 0, 25, kMap.height}), 108);
  Fill(map.view().Crop({25, 0, kMap.width, kMap.height}), 115);
  // The edge lies on the last column before the step, doubled to four columns and grown twice.
  constexpr uint8_t kAcross[] = {85, 170, 255, 255, 255, 255, 170, 85};
  cv::Mat1b row = cv::Mat1b::zeros(1, 2 * kMap.width);
  for (int i = 0; i < 8; ++i) row(15 + i) = kAcross[i];

  const test::TestImage picture = test::TestImage::Random(TD_COLOR_FMT_NV21, kMap * 4, 3);
  const auto edgeMask = [&](ConstView8 depths) {
    BokehContext ctx;
    ctx.pool = test::SharedPool();
    ctx.srcImage = picture;
    BokehCtx_Prepare(ctx, depths);
    return Plane8::CopyOf(ctx.regionMask);
  };
  const Plane8 mask = edgeMask(map);
  ASSERT_EQ(mask.size(), kMap * 2);
  for (int y = 0; y < mask.height(); ++y) {
    ASSERT_TRUE(test::Near(AsMat(mask.view().CropRows(y, y + 1)), row)) << y;
  }

  // A step that falls to 3 levels from row 15 is still followed from its strong part, 12 being
  // above the lower threshold of 10, but only as far as the detector's third band of rows goes
  // (14 to 20): it treats its four bands as pictures of their own. The corner adds edges above.
  // Asking it for more bands than four would change nothing, as it never cuts more.
  Fill(map.view().Crop({10, 0, kMap.width, 15}), 110);
  Fill(map.view().Crop({10, 15, kMap.width, kMap.height}), 103);
  const Plane8 weak = edgeMask(map);
  for (int y = 36; y < 42; ++y) {
    ASSERT_TRUE(test::Near(AsMat(weak.view().CropRows(y, y + 1)), row)) << y;
  }
  EXPECT_EQ(cv::countNonZero(AsMat(weak.view().CropRows(45, weak.height()))), 0);
}

}  // namespace
}  // namespace nimbrel::render
