// The look at a pair that tells a video matcher when its search has lost the scene.
#include "stereo/matcher/range_probe.h"

#include <gtest/gtest.h>

#include "stereo/matcher/context.h"
#include "support/scenes.h"

namespace nimbrel::stereo {
namespace {

TEST(RangeProbe, CallsASearchStaleOnlyWhenAFreshOneHoldsMore) {
  const struct {
    DisparityRange seen, search, fresh;
    RangeVerdict verdict;
  } cases[] = {
      // What is seen lies inside the search, whatever a fresh one would be.
      {{29, 56}, {18, 67}, {20, 60}, RangeVerdict::kHolds},
      {{18, 67}, {18, 67}, {30, 40}, RangeVerdict::kHolds},
      // A subject who came nearer than the search reaches, by one disparity or by many.
      {{29, 68}, {18, 67}, {14, 83}, RangeVerdict::kStale},
      {{40, 75}, {18, 67}, {25, 90}, RangeVerdict::kStale},
      // A room farther than the far end.
      {{10, 50}, {18, 67}, {-2, 62}, RangeVerdict::kStale},
      // Another scene altogether, after a swing of the phone or a hand over the lenses.
      {{43, 70}, {-27, 26}, {32, 81}, RangeVerdict::kStale},
      // A search cut to its widest keeps the near end; a fresh one cut alike holds no more.
      {{0, 90}, {30, 90}, {30, 90}, RangeVerdict::kHolds},
      {{0, 90}, {30, 90}, {32, 92}, RangeVerdict::kHolds},
      // No matches to speak of.
      {{5, 4}, {18, 67}, {0, 0}, RangeVerdict::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeSearch(c.seen, c.search, c.fresh), c.verdict) << &c - cases;
  }
}

// The probe looks at the pair through the matcher's own rectification and leaves it as it was.
TEST(RangeProbe, JudgesTheMatchersSearchByThePair) {
  const Size size = {320, 240};
  const test::StereoScene scene = test::MakeLayeredScene(size);
  const test::TestImage main = test::ToCameraFormat(scene.left);
  const test::TestImage aux = test::ToCameraFormat(scene.right);
  const MatcherPtr matcher = StereoMatch_Create(size, size, Mode::kVideo, nullptr);
  ASSERT_TRUE(matcher);
  EXPECT_EQ(StereoMatch_ProbeRange(*matcher, main, aux), RangeVerdict::kUnknown);  // Fresh.
  ASSERT_EQ(StereoMatch_Process(matcher.get(), &main.record(), &aux.record()), MatchStatus::kOk);

  const DisparityRange chosen = matcher->rectification.range;
  EXPECT_EQ(StereoMatch_ProbeRange(*matcher, main, aux), RangeVerdict::kHolds);
  EXPECT_EQ(matcher->rectification.range, chosen);
  // A search left behind by another scene.
  matcher->rectification.range = {chosen.max + 10, chosen.max + 40};
  EXPECT_EQ(StereoMatch_ProbeRange(*matcher, main, aux), RangeVerdict::kStale);

  const test::TestImage grey = test::ToCameraFormat(cv::Mat3b(240, 320, cv::Vec3b(90, 90, 90)));
  EXPECT_EQ(StereoMatch_ProbeRange(*matcher, grey, grey), RangeVerdict::kUnknown);
}

}  // namespace
}  // namespace nimbrel::stereo
