/*
 * Checks still rendering through the exported calls, mostly by comparing pictures with a reference
 * rendering. The fixture opens a render handle and prepares one depth map in two forms, as a plain
 * record and as a packed block. Tests pass either form with a focus point and a level, then
 * compare the result with a direct Bokeh_Process call or with another call on a handle. The handle
 * keeps the depth it has read, so the order of renders and resets within a test matters.
 */
#include "interface/still_render.h"

#include <vector>

#include <gtest/gtest.h>

#include "interface/disparity_block.h"
#include "interface/still_handle.h"
#include "still/disparity_data.h"
#include "still/process.h"
#include "support/scenes.h"
#include "support/still_camera.h"

namespace nimbrel::interface {
namespace {

using test::Near;
using test::TestImage;

class StillRender : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZEB_PXDM_Init_Front(&handle_, NIMBREL_MODE_RENDER), NIMBREL_OK);
    Plane8 map = Plane8::Filled({256, 200}, 188);  // The smallest that fits a block.
    // The top left quarter gets 60 and the rest keeps 188, so the picture has two depths.
    Fill(map.view().Crop({0, 0, 128, 100}), 60);
    record_.resize(still::DisparityData_Size(map.size(), {}));
    still::DisparityData_Write(map, {}, record_);
    // The block is packed from a copy, so record_ stays as written whatever the packing does to
    // its input.
    std::vector<uint8_t> consumed = record_;
    block_.resize(DisparityPack_Size(record_.size()));
    ASSERT_EQ(DisparityPack_Write(consumed, block_), Status::kOk);
  }
  void TearDown() override { ZEB_PXDM_Uninit_Front(&handle_); }

  // Returns the status unchecked, so that tests can expect failures. The focus (5, 5) falls in the
  // quarter valued 60.
  int32_t Process(ConstBytes data, int level, const ImageRecord& dst) {
    const FocusParam focus{5, 5, level};
    return ZEB_PXDM_Process_Front(handle_, data.data(), static_cast<int32_t>(data.size()),
                                  &src_.record(), &focus, &dst);
  }

  TestImage Render(ConstBytes data, int level) {
    TestImage dst(TD_COLOR_FMT_NV21, src_.size());
    EXPECT_EQ(Process(data, level, dst), NIMBREL_OK);
    return dst;
  }

  PxdmHandle* handle_ = nullptr;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> block_;
  const TestImage src_ = TestImage::Random(TD_COLOR_FMT_NV21, {96, 64});
};

TEST_F(StillRender, LevelsFollowTheCurve) {
  // The extreme integers show that levels are clamped before the curve is applied; 50 gives 19,
  // well under half of the maximum.
  for (const auto& [level, blurValue] :
       {std::pair{INT32_MIN, 0}, {2, 0}, {3, 1}, {50, 19}, {100, 50}, {INT32_MAX, 50}}) {
    const TestImage rendered = Render(record_, level);
    const TestImage expected(TD_COLOR_FMT_NV21, src_.size());
    // The empty record below makes the engine work from the depth that Render has just loaded, so
    // Render has to come first.
    ImageEngine_SetRenderMode(*handle_->engine, 2, 24);
    ASSERT_EQ(Bokeh_Process(*handle_->engine, {}, src_, {5, 5, blurValue}, expected), Status::kOk);
    EXPECT_TRUE(Near(rendered, expected)) << level;
  }
}

TEST(BlurLevelCurve, StartsSlowlyAndReachesFiftyAtOneHundred) {
  // The blur value of every level from 0 to 100.
  constexpr int kValues[101] = {0,  0,  0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  4,  4,  4,  5,  5,
                                6,  6,  6,  7,  7,  7,  8,  8,  9,  9,  9,  10, 10, 11, 11, 11, 12,
                                12, 13, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 17, 18, 18, 19, 19,
                                20, 20, 21, 21, 22, 22, 23, 23, 24, 25, 25, 26, 26, 27, 27, 28, 29,
                                29, 30, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 37, 37, 38, 38, 39,
                                40, 41, 41, 42, 43, 43, 44, 45, 45, 46, 46, 47, 48, 49, 49, 50};
  for (int level = 0; level <= 100; ++level) EXPECT_EQ(BlurValueOf(level), kValues[level]) << level;
  for (const int level : {INT32_MIN, -7, -1}) EXPECT_EQ(BlurValueOf(level), 0) << level;
  for (const int level : {101, 1000, INT32_MAX}) EXPECT_EQ(BlurValueOf(level), 50) << level;
}

TEST_F(StillRender, BlursWithTheBaselineRatioOfTheCameraModule) {
  // Depth rises steadily across the picture, so that each distance has a level of its own.
  Plane8 ramp({256, 200});
  for (int y = 0; y < ramp.height(); ++y) {
    // Values run from 60 at the left edge to 60 + 255 / 2 = 187 at the right, which fits a byte.
    for (int x = 0; x < ramp.width(); ++x) ramp.at(x, y) = static_cast<uint8_t>(60 + x / 2);
  }
  record_.resize(still::DisparityData_Size(ramp.size(), {}));
  still::DisparityData_Write(ramp, {}, record_);
  const TestImage rendered = Render(record_, 80);
  // 1.4 must match and 1.5 must not. The second case proves that the picture is sensitive enough
  // to tell the ratios apart. Level 80 means a blur value of 37 for both.
  for (const float ratio : {1.4f, 1.5f}) {
    // A new engine holds no depth yet, so this time the record is passed along.
    still::EnginePtr engine;
    ASSERT_EQ(still::ImageEngine_Create(engine, NIMBREL_MODE_RENDER), Status::kOk);
    ImageEngine_SetRenderMode(*engine, 2, 24);
    ASSERT_EQ(ImageEngine_SetBaselineRatio(*engine, ratio), Status::kOk);
    const TestImage expected(TD_COLOR_FMT_NV21, src_.size());
    ASSERT_EQ(Bokeh_Process(*engine, record_, src_, {5, 5, BlurValueOf(80)}, expected),
              Status::kOk);
    EXPECT_EQ(Near(rendered, expected), ratio == 1.4f) << ratio;
  }
}

TEST_F(StillRender, HighlightsAreSetForEveryCall) {
  // Puts other settings in place first; the call below has to replace them with 2 and 24.
  ImageEngine_SetRenderMode(*handle_->engine, 5, 200);
  Render(record_, 60);
  EXPECT_EQ(handle_->engine->renderSettings.highlights, (render::HighlightSettings{2, 24}));
}

TEST_F(StillRender, ABlockRendersLikeItsRecordAndIsReadOnce) {
  const TestImage expected = Render(record_, 80);
  // The handle already holds the depth from the record, so a block cut to 5000 bytes still
  // renders.
  const ConstBytes cutShort = ConstBytes(block_).first(5000);
  EXPECT_TRUE(Near(Render(cutShort, 80), expected));

  // After the reset the depth has to be read again, and the same cut block now fails.
  ZEB_PXDM_Reset_Front(handle_);
  const TestImage untouched(TD_COLOR_FMT_NV21, src_.size());
  EXPECT_EQ(Process(cutShort, 80, untouched), NIMBREL_BAD_STATE);
  // Without the trailer's four bytes the block is whole; one byte fewer, and the record is not.
  EXPECT_EQ(Process(ConstBytes(block_).first(block_.size() - 5), 80, untouched), NIMBREL_BAD_STATE);
  // No data at all is reported as a bad argument, unlike data that is cut short.
  EXPECT_EQ(Process({}, 80, untouched), NIMBREL_INVALID_ARGUMENT);
  EXPECT_TRUE(untouched.Untouched());
  // The refused calls leave the handle usable: the whole block renders without another reset.
  EXPECT_TRUE(Near(Render(block_, 80), expected));
}

TEST_F(StillRender, AMeasuringHandleRendersItsLastShotAsItsBlockDoes) {
  constexpr Size kSize{384, 288};
  const FocusParam onSubject{192, 170, 60};
  test::StillCamera camera(kSize);
  for (const uint32_t seed : {1, 2}) {
    const test::StereoScene scene = test::MakeLayeredScene(kSize, seed);
    const TestImage main = test::ToCameraFormat(scene.left);
    ASSERT_EQ(camera.Measure(main, test::ToCameraFormat(scene.right)), NIMBREL_OK);
    const std::vector<uint8_t> block = camera.Block();
    const auto render = [&](PxdmHandle* handle) {
      TestImage dst(TD_COLOR_FMT_NV21, kSize);
      EXPECT_EQ(ZEB_PXDM_Process_Front(handle, block.data(), static_cast<int32_t>(block.size()),
                                       &main.record(), &onSubject, &dst.record()),
                NIMBREL_OK);
      return dst;
    };
    const TestImage live = render(camera.handle());
    // Without this reset the second round would render with the depth kept from the first seed's
    // block.
    ZEB_PXDM_Reset_Front(handle_);
    EXPECT_TRUE(Near(render(handle_), live));

    // Detail left in the rendering as a share of the source's: near 1 means sharp, near 0 means
    // blurred.
    const auto detailKept = [&](Rect area) {
      return test::DetailOf(live.luma(), area) / test::DetailOf(main.luma(), area);
    };
    EXPECT_GT(detailKept(test::SubjectArea(kSize)), 0.9);
    EXPECT_LT(detailKept(test::BackgroundArea(kSize)), 0.1);
  }
}

}  // namespace
}  // namespace nimbrel::interface
