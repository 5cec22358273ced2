#include <vector>

#include <gtest/gtest.h>

#include "interface/disparity_block.h"
#include "interface/still_handle.h"
#include "still/disparity_data.h"
#include "still/process.h"
#include "support/planes.h"

namespace nimbrel::interface {
namespace {

using test::Near;
using test::TestImage;

class StillRender : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZEB_PXDM_Init_Front(&handle_, NIMBREL_MODE_RENDER), NIMBREL_OK);
    Plane8 map = Plane8::Filled({256, 200}, 188);  // The smallest that fits a block.
    Fill(map.view().Crop({0, 0, 128, 100}), 60);
    record_.resize(still::DisparityData_Size(map.size(), {}));
    still::DisparityData_Write(map, {}, record_);
    std::vector<uint8_t> consumed = record_;
    block_.resize(DisparityPack_Size(record_.size()));
    ASSERT_EQ(DisparityPack_Write(consumed, block_), Status::kOk);
  }
  void TearDown() override { ZEB_PXDM_Uninit_Front(&handle_); }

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
  for (const auto& [level, blurValue] :
       {std::pair{INT32_MIN, 0}, {2, 0}, {3, 1}, {50, 19}, {100, 50}, {INT32_MAX, 50}}) {
    const TestImage rendered = Render(record_, level);
    const TestImage expected(TD_COLOR_FMT_NV21, src_.size());
    ImageEngine_SetRenderMode(*handle_->engine, 2, 24);
    ASSERT_EQ(Bokeh_Process(*handle_->engine, {}, src_, {5, 5, blurValue}, expected), Status::kOk);
    EXPECT_TRUE(Near(rendered, expected)) << level;
  }
}

TEST_F(StillRender, ABlockRendersLikeItsRecordAndIsReadOnce) {
  const TestImage expected = Render(record_, 80);
  const ConstBytes cutShort = ConstBytes(block_).first(5000);
  EXPECT_TRUE(Near(Render(cutShort, 80), expected));

  ZEB_PXDM_Reset_Front(handle_);
  const TestImage untouched(TD_COLOR_FMT_NV21, src_.size());
  EXPECT_EQ(Process(cutShort, 80, untouched), NIMBREL_BAD_STATE);
  EXPECT_EQ(Process({}, 80, untouched), NIMBREL_INVALID_ARGUMENT);
  EXPECT_TRUE(untouched.Untouched());
  EXPECT_TRUE(Near(Render(block_, 80), expected));
}

}  // namespace
}  // namespace nimbrel::interface
