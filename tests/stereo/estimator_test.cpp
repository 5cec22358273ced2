// The software estimator as a depth task, and the drivers and exports that go with it.
#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "runner/faults.h"
#include "stereo/estimator/depth_map_estimator.h"
#include "stereo/matcher/exports.h"
#include "stereo/matcher/other_drivers.h"
#include "stereo/matcher/rectification_update.h"
#include "support/scenes.h"

namespace nimbrel::stereo {
namespace {

using image::AsMat;
using test::MeanOf;
using test::Near;
using test::TestImage;
using testing::ElementsAre;

constexpr Size kSize = {320, 240};

// With enough contrast to pass the texture test outright.
const test::StereoScene& Scene() {
  // Built on first use and shared by all tests after that. Row and column ranges of these views
  // share its pixels, so a test must copy before it writes, as Load does.
  static const test::StereoScene scene = [] {
    test::StereoScene made = test::MakeLayeredScene(kSize);
    // Copying a cv::Mat3b into the list copies only its header, and converting in place to the
    // same type reuses the buffer, so the pixels of `made` change. Levels spread around 150: 100
    // becomes 70, 150 stays, 200 becomes 230, and the ends saturate at 0 and 255.
    for (const cv::Mat3b& view : {made.left, made.right}) view.convertTo(view, -1, 1.6, -90);
    return made;
  }();
  return scene;
}

// Nearer layers must have lower levels, each step exceeding the margin. The three means are
// printed when the order fails.
testing::AssertionResult OrdersTheLayers(const cv::Mat& upright, double margin = 8) {
  const ConstView8 map = image::ViewOf<uint8_t>(upright);
  const double subject = MeanOf(map, test::SubjectArea(map.size()));
  const double panel = MeanOf(map, test::PanelArea(map.size()));
  const double background = MeanOf(map, test::BackgroundArea(map.size()));
  return testing::AssertionResult(subject + margin < panel && panel + margin < background)
         << subject << ", " << panel << ", " << background;
}

class EstimatorTask : public testing::Test {
 protected:
  // Planes are copied, so tests may overwrite them. The mode and the rejected flag are not touched
  // and carry over from one load to the next.
  void Load(const cv::Mat3b& left, const cv::Mat3b& right, DisparityRange range) {
    job_.leftGray = Plane8::CopyOf(test::ToCameraFormat(left).luma());
    job_.rightGray = Plane8::CopyOf(test::ToCameraFormat(right).luma());
    job_.leftRect = Plane<Triple8>::CopyOf(image::ViewOf<Triple8>(left));
    job_.taskDisparity = Plane8::Filled(job_.size(), test::kUnwritten);
    job_.range = range;
    job_.blendWeight = 0.25f;
  }

  // A small wall that faces the cameras.
  void LoadWall(int disparity, DisparityRange range = {0, 31}) {
    const cv::Mat3b wall = Scene().left.rowRange(0, 40);
    // The right view starts `disparity` columns further along the wall, so what the left view has
    // at column x lies at x - disparity in the right one.
    Load(wall.colRange(0, 120), wall.colRange(disparity, disparity + 120), range);
  }
  // Starts at column 50 because columns below 31 have candidates beyond the right view's edge in
  // the default range; 50 - 31 is still inside.
  double WallLevel() const { return MeanOf(job_.taskDisparity, {50, 10, 100, 30}); }

  // Relies on the marker that Load writes into every result pixel.
  bool Unwritten() const {
    return cv::countNonZero(AsMat(job_.taskDisparity) != test::kUnwritten) == 0;
  }

  DepthJob job_;
  // Keeps the previous result between runs, which a video blends with until Release.
  DepthMapEstimator estimator_;
};

TEST_F(EstimatorTask, FindsEachLayersLevelUpToTheWidestRange) {
  for (const auto& [mode, range] :
       {std::pair<Mode, DisparityRange>{Mode::kVideo, {-20, 40}}, {Mode::kDetailed, {-12, 24}}}) {
    Load(Scene().left, Scene().right, range);
    job_.mode = mode;
    // Set beforehand to show that a successful run clears it.
    job_.rejected = true;
    ASSERT_TRUE(estimator_.Run(job_));
    EXPECT_FALSE(job_.rejected);
    for (Rect area :
         {test::SubjectArea(kSize), test::PanelArea(kSize), test::BackgroundArea(kSize)}) {
      // One pixel stands for its whole area, since a layer has a single disparity.
      const double disparity = Scene().disparity(area.top, area.left);
      // Whole levels per disparity: 256 / 61 gives 4 for the video range and 256 / 37 gives 6 for
      // the detailed one. A disparity of 10 in -20..40 is then expected at 253 - 30 * 4 = 133.
      const int levels = 256 / range.count();
      // Every smoothing pass rounds down.
      EXPECT_NEAR(MeanOf(job_.taskDisparity, area), 253 - (disparity - range.min) * levels, 3);
    }
  }
}

TEST_F(EstimatorTask, BlendsOverTimeOnlyInAVideoAndUntilReleased) {
  const auto levelOf = [&](int disparity) {
    LoadWall(disparity);
    EXPECT_TRUE(estimator_.Run(job_));
    return WallLevel();
  };
  const double far = levelOf(10);
  // Without this the second wall would blend with the first and the full difference of 10
  // disparities at 8 levels each would not appear.
  estimator_.Release();
  const double near = levelOf(20);
  EXPECT_NEAR(far - near, 10 * 8, 3);

  // The history now holds the wall at 20, so the level must land strictly between the two; the
  // next run on the same wall moves it closer to `far`.
  const double blended = levelOf(10);
  EXPECT_TRUE(near + 10 < blended && blended < far - 10) << blended;
  EXPECT_GT(levelOf(10), blended + 5);

  // Loading keeps this mode. The walls at 20 and 10 then differ by the full 80 levels with no
  // release between them, so neither carries a trace of the run before.
  job_.mode = Mode::kDetailed;
  const double alone = levelOf(20);
  EXPECT_NEAR(levelOf(10) - alone, 10 * 8, 3);
}

TEST_F(EstimatorTask, RefusesWhatItCannotSearch) {
  // Eight disparities, a reversed range and 65 disparities. The wall's own disparity of 4 lies
  // within the first and the last, so the range itself is what is refused.
  for (DisparityRange range : {DisparityRange{0, 7}, {5, 0}, {0, 64}}) {
    LoadWall(4, range);
    EXPECT_FALSE(estimator_.Run(job_));
    EXPECT_TRUE(Unwritten());
  }
  Load(Scene().left.rowRange(0, 6), Scene().right.rowRange(0, 6), {0, 8});
  EXPECT_FALSE(estimator_.Run(job_));
  // The smallest accepted case here: 8 by 8 pixels and nine disparities, one more than the refused
  // 0..7.
  Load(Scene().left({0, 0, 8, 8}), Scene().left({0, 0, 8, 8}), {0, 8});
  EXPECT_TRUE(estimator_.Run(job_));

  LoadWall(4);
  // A flat right picture has no texture to match, which counts as a rejected pair.
  job_.rightGray.Fill(10);
  EXPECT_FALSE(estimator_.Run(job_));
  EXPECT_TRUE(job_.rejected && Unwritten());
}

TEST_F(EstimatorTask, LackOfMemorySkipsAStepOrLeavesTheResult) {
  // Fails request 0, then 1, and so on, until a round finishes without reaching the failing one.
  // `struck` starts at 1 only to enter the loop.
  for (int n = 0, struck = 1; struck != 0; ++n) {
    estimator_.Release();
    const cv::Mat3b patch = Scene().left({0, 0, 24, 16});
    Load(patch, patch, {-16, 15});
    // Created after loading, so requests made by Load are not counted.
    const test::FailNth failure(test::Resource::kPlatformMemory, n);
    const Status status =
        CatchAll([&] { return estimator_.Run(job_) ? Status::kOk : Status::kFailed; });
    struck = failure.struck();
    if (status != Status::kOk) {
      EXPECT_TRUE(status == Status::kNoMemory && Unwritten()) << n;
      // A failed run must leave the estimator usable: the same job succeeds on retry.
      ASSERT_TRUE(estimator_.Run(job_));
    }
    // Also checked when a step was skipped and the run still succeeded. Both pictures are the same
    // patch, so disparity 0 lies 16 above the minimum: 255 - 16 * 8 = 127.
    EXPECT_NEAR(job_.taskDisparity.at(12, 8), 255 - 16 * 8, 10) << n;
  }
}

// The scene as a sensor at this degree code sees it.
struct Rig {
  // Turns the views the opposite way to the degree code: code 1 turns them by 270 degrees, code 3
  // by 90. Turning a result by degree * 90 makes it upright again.
  explicit Rig(int degree = 0, Mode mode = Mode::kVideo)
      : main(test::ToCameraFormat(test::Turned(Scene().left, (4 - degree) % 4 * 90))),
        aux(test::ToCameraFormat(test::Turned(Scene().right, (4 - degree) % 4 * 90))),
        matcher(StereoMatch_Create(main.size(), aux.size(), mode, nullptr)) {
    StereoMatch_SetUseCvp(*matcher, 0);
    StereoMatch_SetImageDegree(*matcher, degree);
  }

  MatchStatus Drive(decltype(StereoMatch_Process)& driver, uint32_t flags = 0) const {
    return driver(matcher.get(), &main.record(), &aux.record(), flags);
  }
  // A view of the matcher's own image, not a copy, so it follows later frames.
  cv::Mat Disparity() const { return AsMat(StereoMatch_GetDisparityImage(*matcher)); }
  // A blank result still has exactly two pixels that differ from the blank level.
  bool IsBlank() const { return cv::countNonZero(Disparity() != kBlankDisparity) == 2; }

  // The pictures must be declared before the matcher, whose initialiser reads their sizes.
  TestImage main;
  TestImage aux;
  MatcherPtr matcher;
};

TEST(SoftwareMatcher, NearerIsSmallerAtEveryDegree) {
  for (int degree : {0, 1, 2, 3}) {
    const Rig rig(degree);
    ASSERT_EQ(rig.Drive(StereoMatch_Process), MatchStatus::kOk);
    const cv::Mat upright = test::Turned(rig.Disparity(), degree * 90);
    EXPECT_TRUE(OrdersTheLayers(upright)) << degree;
    // Negative because levels fall as disparity rises.
    EXPECT_LT(test::RankCorrelation(upright, Scene().disparity), -0.7) << degree;
  }
}

TEST(SoftwareMatcher, TheUnwarpedDriverIgnoresTheChosenEngine) {
  const Rig rig;
  StereoMatchContext& matcher = *rig.matcher;
  StereoMatch_SetUseCvp(matcher, 1);
  StereoMatch_SetDepthTask(matcher, nullptr);
  // This driver leaves its result unwarped in the first rectSize.height rows; the row just below
  // must stay blank.
  const cv::Mat packed = rig.Disparity().rowRange(0, matcher.rectSize.height);
  for (int frame : {0, 1}) {
    ASSERT_EQ(rig.Drive(StereoMatch_ProcessSoftware), MatchStatus::kOk);
    EXPECT_TRUE(OrdersTheLayers(packed)) << frame;
    EXPECT_EQ(matcher.disparityImage.at(5, matcher.rectSize.height), kBlankDisparity);
  }
  EXPECT_FLOAT_EQ(matcher.job.blendWeight, 0.2f);

  StereoMatch_SmoothAndWarp(matcher);
  EXPECT_TRUE(OrdersTheLayers(rig.Disparity()));
}

TEST(SoftwareMatcher, TheStagedDriverAsksForItsRectificationOnce) {
  for (Mode mode : {Mode::kVideo, Mode::kDetailed}) {
    const Rig rig(0, mode);
    ASSERT_EQ(rig.Drive(StereoMatch_ProcessStaged), MatchStatus::kNeedsRectification);
    EXPECT_TRUE(rig.IsBlank());
    // The caller does this step between two calls. Afterwards the driver goes on without asking
    // again.
    StereoMatch_UpdateRectificationStaged(*rig.matcher);
    ASSERT_EQ(rig.Drive(StereoMatch_ProcessStaged), MatchStatus::kOk);
    EXPECT_TRUE(OrdersTheLayers(rig.Disparity()));
    ASSERT_EQ(rig.Drive(StereoMatch_ProcessStaged, kSkipWarp), MatchStatus::kOk);
    EXPECT_TRUE(rig.IsBlank());
  }
}

TEST(SoftwareMatcher, TheSynchronousRunRepeatsTheTask) {
  const Rig rig(0, Mode::kDetailed);
  StereoMatchContext& matcher = *rig.matcher;
  ASSERT_EQ(rig.Drive(StereoMatch_Process), MatchStatus::kOk);
  // Cloned because the plane is zeroed next. Clearing the left input too forces the synchronous
  // run to rebuild it from the frames.
  const cv::Mat fromTask = AsMat(matcher.job.taskDisparity).clone();
  for (Plane8* plane : {&matcher.job.taskDisparity, &matcher.job.leftGray}) plane->Fill(0);
  ASSERT_EQ(DepthMapEstimator_RunSync(matcher, rig.main, rig.aux), Status::kOk);
  DepthMapEstimator_Publish(matcher);
  EXPECT_TRUE(Near(rig.Disparity(), fromTask));

  // A single disparity is accepted, while an empty range, with its end below its start, is a bad
  // state.
  matcher.rectification.range = {3, 3};
  EXPECT_EQ(DepthMapEstimator_RunSync(matcher, rig.main, rig.aux), Status::kOk);
  matcher.rectification.range = {3, 2};
  EXPECT_EQ(DepthMapEstimator_RunSync(matcher, rig.main, rig.aux), Status::kBadState);
}

TEST(MatcherExports, CopyTheDisparityAndRewriteTheColourPictures) {
  const MatcherPtr matcher = StereoMatch_Create({11, 9}, {11, 9}, Mode::kVideo, nullptr);
  matcher->disparityImage.at(10, 8) = 77;
  // Returns both planes after each call, so the order of the checks matters: an unknown kind fills
  // neither, words fill only the 16-bit plane, and bytes then fill the other while the 77 from
  // before remains.
  const auto lastPixels = [&](DisparityKind kind) {
    const DisparityOut& out = StereoMatch_GetDisparityData(*matcher, kind);
    return std::array<int, 2>{out.plane8.at(10, 8), out.plane16.at(10, 8)};
  };
  EXPECT_THAT(lastPixels(DisparityKind{2}), ElementsAre(0, 0));
  EXPECT_THAT(lastPixels(DisparityKind::kWords), ElementsAre(0, 77));
  EXPECT_THAT(lastPixels(DisparityKind::kBytes), ElementsAre(77, 77));

  matcher->left.colour().at(8, 6) = {10, 20, 30};
  // The picture is converted in place, so the second call must recognise NV21 and leave it alone.
  // The pixel at (8, 6) has its chroma pair at (4, 3), third component first.
  for (int call : {0, 1}) {
    const ImageRecord& left = StereoMatch_GetLeftImageNV21(*matcher);
    ASSERT_EQ(left.format, TD_COLOR_FMT_NV21);
    EXPECT_EQ(image::LumaOf(left).at(8, 6), 10) << call;
    EXPECT_EQ(image::ChromaPairsOf(left).at(4, 3), (Pair8{30, 20})) << call;
  }
  matcher->right.UseColourFormat(TD_COLOR_FMT_BGR24);
  EXPECT_EQ(StereoMatch_GetRightImageNV21(*matcher).format, TD_COLOR_FMT_BGR24);
}

TEST(MatcherExports, EstimateMemory) {
  EXPECT_EQ(StereoMatch_MemSize({1920, 1080}, Mode::kVideo), 15708832);
  // A total too large for 32 bits is clamped, not wrapped.
  EXPECT_EQ(StereoMatch_MemSize({16000, 16000}, Mode{7}), INT32_MAX);
  EXPECT_EQ(StereoMatch_RectifyMemSize({100, 50}), 756404);
  EXPECT_EQ(StereoMatch_EstimatorMemSize({100, 50}), 1440000);
  EXPECT_EQ(DepthMapEstimator_MemSize(100, 1), 733524 + 726260);
  // The estimate does not grow steadily with the second argument: 2 needs less than 1, and 3 needs
  // the most.
  EXPECT_EQ(DepthMapEstimator_MemSize(100, 2), 370897 + 322340);
  EXPECT_EQ(DepthMapEstimator_MemSize(100, 3), 2661024 + 2852260);
}

}  // namespace
}  // namespace nimbrel::stereo
