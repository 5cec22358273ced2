// From a pair of pictures to its rectification: features, outliers, rotations and the range.
#include <cmath>
#include <tuple>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "geometry/rotation.h"
#include "stereo/features/fast_hessian.h"
#include "stereo/features/surf_descriptor.h"
#include "stereo/features/surf_matcher.h"
#include "stereo/matcher/rectification_update.h"
#include "stereo/rectify/disparity_range.h"
#include "stereo/rectify/ransac.h"
#include "stereo/rectify/rectify_pair.h"
#include "stereo/rectify/rotation_solve.h"
#include "support/scenes.h"

namespace nimbrel::stereo {

// Takes two grey pictures to their rectification stage by stage: features and their matching, the
// sorting out of false matches, the solving for camera rotations, the disparity range, and at last
// the whole step with its history from pair to pair. Expected values come from plain
// recomputation, from worked numbers, or from synthetic matches whose auxiliary view is bent by a
// known homography. The solver and the pair tests carry state from one call to the next, so the
// order of calls inside a test matters. PrintTo stands outside the unnamed namespace because
// GoogleTest finds it by argument-dependent lookup.
void PrintTo(DisparityRange range, std::ostream* out) { *out << range.min << ".." << range.max; }

namespace {

using geometry::Mat3d;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using Matches = std::vector<FeatureMatch>;

constexpr Size kSize = {480, 270};

ConstView8 ViewOf(const cv::Mat1b& gray) { return image::ViewOf<uint8_t>(gray); }

IntegralImage IntegralOf(const cv::Mat1b& gray) {
  IntegralImage integral;
  IntegralImage_Build(ViewOf(gray), integral);
  return integral;
}

cv::Mat1b GrayTexture(Size size) {
  cv::Mat1b gray;
  cv::cvtColor(test::MakeTexture(size, 5), gray, cv::COLOR_BGR2GRAY);
  return gray;
}

TEST(Features, ResponseAndDescriptorEqualPlainSums) {
  const cv::Mat1b gray = GrayTexture({90, 80});
  const IntegralImage integral = IntegralOf(gray);
  const cv::Point centre(50, 45);
  // Sums a rectangle given relative to the centre. The products below need 64 bits: a second
  // difference can reach 2 * 231 * 255 = 117810, and its square is far above INT32_MAX.
  const auto sum = [&](int x, int y, int width, int height) {
    return static_cast<int64_t>(cv::sum(gray(cv::Rect(x, y, width, height) + centre))[0]);
  };

  // Three bands 11 wide and 21 high, side by side from -16 to 16, weighted 1, -2, 1. The weights
  // cancel, so a flat picture gives 0; `yy` is the same turned by a quarter.
  const int64_t xx = sum(-16, -10, 11, 21) - 2 * sum(-5, -10, 11, 21) + sum(6, -10, 11, 21);
  const int64_t yy = sum(-10, -16, 21, 11) - 2 * sum(-10, -5, 21, 11) + sum(-10, 6, 21, 11);
  // Four 11 by 11 squares that leave the centre's own row and column out; upper right and lower
  // left count as positive.
  const int64_t quadrants =
      sum(1, -11, 11, 11) + sum(-11, 1, 11, 11) - sum(-11, -11, 11, 11) - sum(1, 1, 11, 11);
  // 3686 / 4096 is about 0.9. The shift rounds down, also below zero: -1 * 3686 >> 12 is -1, where
  // a division would give 0 and so another determinant.
  const int64_t xy = quadrants * 3686 >> 12;
  const HessianResponse response = FastHessian_Response(integral, centre.x, centre.y, 11);
  EXPECT_EQ(response.determinant, xx * yy - xy * xy);
  EXPECT_EQ(response.traceSign, xx + yy >= 0);
  EXPECT_EQ(response.tracePositive, xx + yy > 0);

  // On a flat picture the trace is 0: signed as at least 0, but not as above 0.
  const IntegralImage flat = IntegralOf(cv::Mat1b(80, 90, uint8_t{77}));
  const HessianResponse level = FastHessian_Response(flat, centre.x, centre.y, 11);
  EXPECT_EQ(level.determinant, 0);
  EXPECT_TRUE(level.traceSign);
  EXPECT_FALSE(level.tracePositive);

  // Indexed by a sample's distance, 0 to 2, from the middle of its cell of 5 by 5 samples, along x
  // and along y.
  const int weights[3][3] = {{104, 96, 75}, {96, 88, 69}, {75, 69, 54}};
  SurfDescriptor expected{};
  // 15 by 15 samples, 4 pixels apart as the scale is 4, fall into 3 by 3 cells. Offsets run from
  // -36 to 20 and their 8 by 8 boxes from -40 to 23, which from (50, 45) stays inside the 90 by 80
  // picture.
  for (int i = 0; i < 15; ++i) {
    for (int j = 0; j < 15; ++j) {
      const int x = 4 * (i - 9), y = 4 * (j - 9);
      const int weight = weights[std::abs(i % 5 - 2)][std::abs(j % 5 - 2)];
      // Right half of the box less its left half, and below, lower half less upper. A cell's
      // weights add up to 1908 and a difference is at most 32 * 255 = 8160, so a descriptor entry
      // stays below 15.6 million and fits 32 bits.
      const auto dx = static_cast<int>(weight * (sum(x, y - 4, 4, 8) - sum(x - 4, y - 4, 4, 8)));
      const auto dy = static_cast<int>(weight * (sum(x - 4, y, 8, 4) - sum(x - 4, y - 4, 8, 4)));
      // Four entries a cell, with cells running down the columns first: sample i = 7, j = 12 lies
      // in cell (1, 2) and adds to entries 12 + 8 = 20 to 23. The last cell ends at entry 35.
      for (int at = 12 * (i / 5) + 4 * (j / 5); int term : {dx, dy, std::abs(dx), std::abs(dy)}) {
        expected[at++] += term;
      }
    }
  }
  // Shifted once after summing. Shifting every term would round each of them down and give other
  // totals.
  for (int32_t& value : expected) value >>= 12;
  EXPECT_EQ(SurfDescriptor_Compute(integral, {.x = 50, .y = 45, .scale = 4}), expected);
}

// The blob fills the middle of both second differences, so each is 2 * 121 * 255 = 61710 in size
// and the mixed term is 0. The determinant, 3808124100, lies above INT32_MAX and must be held
// there instead of wrapping to a negative number. A dark blob makes the trace positive, a bright
// one negative.
TEST(Features, FindsTheCentreOfABlobTooStrongForThirtyTwoBits) {
  for (const bool dark : {false, true}) {
    cv::Mat1b gray(240, 200, dark ? 255 : 0);
    gray(cv::Rect(100 - 5, 104 - 5, 11, 11)).setTo(dark ? 0 : 255);
    const auto keypoints = FastHessian_DetectInBands(IntegralOf(gray), 1 << 30);
    ASSERT_EQ(keypoints.size(), 1u);
    EXPECT_EQ(cv::Point2f(keypoints[0].x, keypoints[0].y), cv::Point2f(100, 104));
    EXPECT_EQ(keypoints[0].response, INT32_MAX);
    EXPECT_EQ(keypoints[0].traceSign, dark);
  }
}

TEST(Features, ThinsCrowdedBandsAndFindsNothingInSmallPictures) {
  const auto noise = test::TestPlane<>::Random({700, 400});
  EXPECT_THAT(SurfMatcher_DetectDescribe(noise, 0).size(),
              testing::AllOf(testing::Gt(100u), testing::Le(500u)));
  // One size is too narrow, one too low and one both. They are cut from the noise that has just
  // given more than 100 points, so it is the size and not the content that leaves them empty.
  for (Size size : {Size{125, 400}, Size{700, 143}, Size{9, 9}}) {
    EXPECT_THAT(SurfMatcher_DetectDescribe(noise.view().Crop(Rect::Of(size)), 0), IsEmpty());
  }
}

TEST(Features, MatchesOnlyNearbyUnrivalledPointsOfOneSign) {
  // Puts a point at (x, x) whose descriptor is zero but for its last entry, so that two points
  // differ in looks by the difference of their `look` values.
  const auto point = [](float x, int look, bool sign = true) {
    SurfKeypoint keypoint = {.x = x, .y = x, .traceSign = sign};
    keypoint.descriptor.back() = look;
    return keypoint;
  };
  using Points = std::vector<SurfKeypoint>;
  const auto match = [](const Points& a, const Points& b) {
    return SurfMatcher_MatchDescriptors(a, b);
  };
  // The first candidate looks the same but is 96 away in x and y, the second has the other sign.
  // The third is within reach at 95.9 and is taken although its look is far off.
  EXPECT_THAT(match({point(0, 0)}, {point(96, 0), point(0, 0, false), point(95.9f, 70000)}),
              ElementsAre(2));
  // 65536 squared is 2^32, which would wrap to 0 in 32 bits and pass for a perfect likeness. Of
  // the equally good 3 and -3 the earlier is taken.
  EXPECT_THAT(match({point(0, 0)}, {point(0, 65536), point(0, 3), point(0, -3)}), ElementsAre(1));
  // Two points that resemble the candidate equally well both lose it, even though the second is
  // 500 pixels off and could not have been matched itself. With looks of 5 and 4, the closer one
  // gets it.
  EXPECT_THAT(match({point(0, 5), point(500, -5)}, {point(0, 0)}), Each(kNoMatch));
  EXPECT_THAT(match({point(0, 5), point(0, 4)}, {point(0, 0)}), ElementsAre(kNoMatch, 0));
}

// What the first crop shows at (x, y) the second shows at (x - 13, y - 4). A fifth of the matches
// may be wrong, as outliers are sorted out by a later stage.
TEST(Features, RecoversAShift) {
  const cv::Mat1b gray = GrayTexture({400, 260});
  const Matches matches = SurfMatcher_MatchPair(ViewOf(gray(cv::Rect(0, 0, 380, 250))),
                                                ViewOf(gray(cv::Rect(13, 4, 380, 250))));
  const auto right = std::ranges::count_if(matches, [](const FeatureMatch& m) {
    return std::abs(m.x1 - m.x2 - 13) <= 1 && std::abs(m.y1 - m.y2 - 4) <= 1;
  });
  EXPECT_GE(matches.size(), 30u);
  EXPECT_GE(right, 0.8 * matches.size());
}

// Matches with disparities from 4 to 16, seen by an auxiliary camera that adds `auxView`.
Matches MakeMatches(const Mat3d& auxView = Matrix3_Identity(), int count = 60) {
  // The seed is fixed, so calls with the same count place the same main points whatever `auxView`
  // is. Tests rely on this when they try a fit from one call on the matches of another.
  // Disparities are 4.5, 7.5, 10.5, 13.5 and 16.5 in turn, on equal rows before `auxView` is
  // applied.
  cv::RNG random(11);
  Matches matches;
  for (int i = 0; i < count; ++i) {
    const double x = random.uniform(60., 420.), y = random.uniform(20., 250.);
    const PointD aux = applyHomography(auxView, {x - 4.5 - 3 * (i % 5), y});
    matches.push_back({float(x), float(y), float(aux.x), float(aux.y)});
  }
  return matches;
}

// The homography a camera's pure rotation causes: pixels become rays, are pitched and then rolled,
// and become pixels again.
Mat3d Turned(double pitch, double roll) {
  const Mat3d camera = cameraMatrix(0, kSize);
  return camera * geometry::RotationZ(roll) * geometry::RotationX(pitch) * Matrix3_Inverse(camera);
}

// Rectified matches lie on equal rows, so the row difference is the error. The difference in x is
// disparity and is left out.
double WorstRowError(const Matches& matches, const HomographyPair& h) {
  double worst = 0;
  for (const FeatureMatch& m : matches) {
    worst = std::max(worst, std::abs(applyHomography(h.left, {m.x1, m.y1}).y -
                                     applyHomography(h.right, {m.x2, m.y2}).y));
  }
  return worst;
}

TEST(Ransac, BothFiltersFlagExactlyTheTrueMatches) {
  Matches matches = MakeMatches(Turned(0.004, 0.01));
  std::vector<uint8_t> truth(matches.size(), 1);
  // Spoils 9 of the 60 matches: 3, 10, 17 and so on to 59. Match 10 moves down by 19, match 3 up
  // by 30.
  for (size_t i = 3; i < matches.size(); i += 7) {
    // The -30.0 has to be a double: beside the unsigned `9 + i`, an int -30 would turn into a huge
    // positive number.
    matches[i].y2 += static_cast<float>(i % 2 == 0 ? 9 + i : -30.0);
    truth[i] = 0;
  }
  std::vector<uint8_t> flags(matches.size());
  ASSERT_EQ(FMatrix_RANSAC_3_Point(matches, flags, 100, 0.99), Status::kOk);
  EXPECT_EQ(flags, truth);

  Mat3d f;
  // Cleared so that what the first filter flagged cannot pass for the second one's result.
  flags.assign(matches.size(), 0);
  ASSERT_EQ(FMatrix_RANSAC(matches, flags, f, 0.5, 0.99), Status::kOk);
  EXPECT_EQ(flags, truth);
  // The matrix comes scaled to a last entry of 1, and its determinant of 0 is the rank of two that
  // a fundamental matrix must have.
  EXPECT_NEAR(f[8], 1, 1e-12);
  EXPECT_NEAR(Matrix3_Determinant(f), 0, 1e-12);
}

TEST(Ransac, RefusesBadSettingsAndLeavesTooFewMatchesAlone) {
  Mat3d f;
  // Neither count reaches the three matches the smaller filter needs. That is no error: the call
  // succeeds and the flags stay 0.
  for (int count : {0, 2}) {
    const Matches matches = MakeMatches(Matrix3_Identity(), count);
    std::vector<uint8_t> flags(count);
    EXPECT_EQ(FMatrix_RANSAC_3_Point(matches, flags, 1, 0.99), Status::kOk);
    EXPECT_EQ(FMatrix_RANSAC(matches, flags, f, 1, 0.99), Status::kOk);
    EXPECT_THAT(flags, Each(0));
  }
  // Sixty matches with no room for their flags are refused.
  EXPECT_EQ(FMatrix_RANSAC_3_Point(MakeMatches(), {}, 1, 0.99), Status::kInvalidArgument);
  EXPECT_EQ(FMatrix_RANSAC(MakeMatches(), {}, f, 0, 0.99), Status::kInvalidArgument);
  EXPECT_EQ(FMatrix_RANSAC(MakeMatches(), {}, f, 1, 1), Status::kInvalidArgument);
  EXPECT_EQ(f, Mat3d{});
}

TEST(RotationSolve, TheJacobianEqualsFiniteDifferences) {
  const Matches matches = MakeMatches(Turned(0.01, 0.02), 10);
  // None of the six is 0, so the derivatives are compared away from the unturned position, where
  // an error in a term that vanishes there would not show.
  const RotationParams params = {0.02, -0.01, 0.03, -0.04, 0.015, 0.05};
  const zebMat exact = computeJacobian(matches, kSize, params);
  const zebMat rough = computeJacobianByDifferences(matches, kSize, params);
  for (size_t i = 0; i < exact.values().size(); ++i) {
    // The fixed part of the tolerance carries entries near 0, the relative part large ones: an
    // entry of 1000 may differ by 1.05.
    EXPECT_NEAR(exact.values()[i], rough.values()[i], 0.05 + 1e-3 * std::abs(rough.values()[i]));
  }
}

TEST(RotationSolve, AlignsTheRowsAndKeepsTheCentres) {
  RectifyState state;
  HomographyPair h;
  float best = 100;
  // Matches already in line need no turning, so the parameters stay 0 and `best` drops to the
  // residual of a nearly perfect fit. That is why the next solve, good as it is, is merely
  // accepted and is no new best.
  ASSERT_EQ(RectifyState_Solve(state, MakeMatches(), kSize, best), SolveStatus::kNewBest);
  EXPECT_EQ(state.fit.params, RotationParams{});

  const Matches turned = MakeMatches(Turned(0.01, -0.02));
  EXPECT_EQ(RectifyState_Solve(state, turned, kSize, best), SolveStatus::kAccepted);
  ASSERT_TRUE(RectifyState_GetHomographies(state, h));
  EXPECT_LT(WorstRowError(turned, h), 0.4);
  // The main picture's centre stays put in both directions. For the auxiliary one just the column
  // is checked, because undoing its pitch has to move its rows.
  EXPECT_NEAR(applyHomography(h.left, {240, 135}).y, 135, 1e-6);
  EXPECT_NEAR(applyHomography(h.left, {240, 135}).x, 240, 1e-6);
  EXPECT_NEAR(applyHomography(h.right, {240, 135}).x, 240, 1e-6);
}

TEST(RotationSolve, RejectsWhatNoPhoneCouldBe) {
  // State and `best` are shared by all three refusals, and the last line checks that none of them
  // changed `best` from 100.
  RectifyState state;
  float best = 100;
  Matches matches = MakeMatches();
  EXPECT_EQ(RectifyState_Solve(state, std::span(matches).first(6), kSize, best),
            SolveStatus::kRejected);
  matches[0].y2 = NAN;
  EXPECT_EQ(RectifyState_Solve(state, matches, kSize, best), SolveStatus::kRejected);

  // Cameras that lie along a diagonal.
  matches = MakeMatches();
  // Moves the auxiliary points as far up as sideways, 36 to 132 pixels, which asks for a turn of
  // about 45 degrees.
  for (FeatureMatch& m : matches) {
    const float disparity = 8 * (m.x1 - m.x2);
    m = {m.x1, m.y1, m.x1 - disparity, m.y1 - disparity};
  }
  // Capturing has to start before the call. The text is compared letter by letter, spelling
  // included, and shows that the angle was the ground for refusing.
  testing::internal::CaptureStdout();
  EXPECT_EQ(RectifyState_Solve(state, matches, kSize, best), SolveStatus::kRejected);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rotatin angle is too big, maybe error!\n");
  EXPECT_EQ(best, 100);
}

TEST(DisparityRange, SpansTheClustersAndIgnoresStrays) {
  // Gives matches whose x1 - x2 is the listed disparity, all on row 0.
  const auto at = [](std::initializer_list<float> disparities) {
    Matches matches;
    for (float d : disparities) matches.push_back({100 + d, 0, 100, 0});
    return matches;
  };
  // Stands in where the matches settle nothing: 0, 10 and 20 form no cluster, and the last case
  // gives -7 to 29. A cluster's range reaches 20 below it and 19 above. Clusters at 0 and 70 would
  // span -20 to 89, so 64 disparities are kept, 89 - 63 = 26 at the top or -20 + 63 = 43 at the
  // bottom.
  const DisparityRange before = {-7, 30};
  const std::tuple<Matches, int, DisparityRange> cases[] = {
      {at({5, 5, 5, -90, 1e9f, NAN}), 0, {5 - 20, 5 + 19}},
      {at({0, 0, 0, 70, 70, 70}), 0, {26, 89}},
      {at({0, 0, 0, 70, 70, 70}), 1, {-20, 43}},
      {at({0, 10, 20}), 0, {-7, 29}}};
  for (const auto& [matches, degree, expected] : cases) {
    EXPECT_EQ(StereoMatch_RangeFromMatches(matches, 480, before, degree), expected);
  }

  // Three matches make a cluster at either end, as without the homographies.
  const HomographyPair shifted = {.left = {{1, 0, 3, 0, 1, 0, 0, 0, 1}}};
  // The left homography moves x by 3, so 0, 9 and 20 become 3, 12 and 23. The result, -17 to 42,
  // holds 60 disparities and needs no cut.
  EXPECT_EQ(StereoMatch_RangeFromRectifiedMatches(at({0, 0, 0, 9, 9, 9, 9, 9, 9, 20, 20, 20}),
                                                  shifted, 480, before, 0),
            (DisparityRange{3 - 20, 23 + 19}));
  // Two matches at 0 are too few for a cluster, so the lower end is taken from those at 9, moved
  // to 12.
  EXPECT_EQ(StereoMatch_RangeFromRectifiedMatches(at({0, 0, 9, 9, 9, 9, 9, 9, 20, 20, 20}), shifted,
                                                  480, before, 0),
            (DisparityRange{12 - 20, 23 + 19}));

  // Clusters at 0 and 70 ask for -20 to 89: a scene too deep for one search keeps its near end,
  // which lies at the bottom where the sensor is turned so that nearer is smaller.
  const Matches deep = at({0, 0, 0, 0, 0, 0, 70, 70, 70});
  const DisparityRange kNearEnd[] = {{26, 89}, {-20, 43}, {-20, 43}, {26, 89}};
  for (int degree = 0; degree < 4; ++degree) {
    EXPECT_EQ(StereoMatch_RangeFromRectifiedMatches(deep, {}, 480, before, degree),
              kNearEnd[degree])
        << degree;
  }
  // A cluster beyond half the span counts in the end bin, -240 or 240, and is not lost: the first
  // and last windows are centred 2 bins inside. Such a face is the near end at the bottom where
  // nearer is smaller, and at the top elsewhere.
  EXPECT_EQ(StereoMatch_RangeFromRectifiedMatches(at({0, 0, 0, 0, 0, 0, 500, 500, 500}), {}, 480,
                                                  before, 0),
            (DisparityRange{238 + 17 - 63, 238 + 17}));
  // Here the range is -256 to -193; at the top, above, it is 192 to 255.
  for (const int degree : {1, 2}) {
    EXPECT_EQ(StereoMatch_RangeFromRectifiedMatches(at({0, 0, 0, 0, 0, 0, -500, -500, -500}), {},
                                                    480, before, degree),
              (DisparityRange{-238 - 18, -238 - 18 + 63}))
        << degree;
  }
}

TEST(DisparityRange, AnEndThatIsCarriedOverDoesNotRunAway) {
  const Matches few(3, {100, 0, 140, 0});
  DisparityRange range;
  // Every result goes back in as the range before. A margin of 20 added afresh each time would
  // pass 1000 after some 50 of the 100 frames.
  for (int frame = 0; frame < 100; ++frame) {
    range = SearchRange(StereoMatch_RangeFromRectifiedMatches(few, {}, 480, range, 3), Mode::kVideo,
                        3, 1);
    ASSERT_LT(std::abs(range.min), 1000);
  }
}

// Worked rows: the near end is the top at degree codes 0 and 3 and the bottom at 1 and 2; the cut
// keeps the `count` nearest disparities, down to a window of one.
TEST(SearchWindow, KeepsTheNearEndOfItsRangeAtEveryDegree) {
  // -5 to 20 holds 26 disparities, both ends counted. A count of 26 or 64 therefore leaves it
  // alone, while 25 drops one at the far end: 20 - 25 + 1 = -4 where the top is near, -5 + 25 - 1
  // = 19 where the bottom is.
  const struct {
    SearchWindow window;
    int nearEnd, farEnd;
    DisparityRange cut;
  } cases[] = {{{0, {-5, 20}, 64}, 20, -5, {-5, 20}}, {{1, {-5, 20}, 64}, -5, 20, {-5, 20}},
               {{2, {-5, 20}, 64}, -5, 20, {-5, 20}}, {{3, {-5, 20}, 64}, 20, -5, {-5, 20}},
               {{0, {-5, 20}, 26}, 20, -5, {-5, 20}}, {{1, {-5, 20}, 26}, -5, 20, {-5, 20}},
               {{0, {-5, 20}, 25}, 20, -4, {-4, 20}}, {{1, {-5, 20}, 25}, -5, 19, {-5, 19}},
               {{2, {-5, 20}, 25}, -5, 19, {-5, 19}}, {{3, {-5, 20}, 25}, 20, -4, {-4, 20}},
               {{0, {-5, 20}, 1}, 20, 20, {20, 20}},  {{1, {-5, 20}, 1}, -5, -5, {-5, -5}},
               {{2, {7, 7}, 1}, 7, 7, {7, 7}},        {{3, {7, 7}, 1}, 7, 7, {7, 7}},
               {{3, {0, 70}, 61}, 70, 10, {10, 70}},  {{2, {-70, 0}, 61}, -70, -10, {-70, -10}}};
  for (const auto& c : cases) {
    // `c` has to remain a reference into the array, as its address gives the number of the row.
    EXPECT_EQ(c.window.nearEnd(), c.nearEnd) << "case " << &c - cases;
    EXPECT_EQ(c.window.farEnd(), c.farEnd) << "case " << &c - cases;
    EXPECT_EQ(c.window.cut(), c.cut) << "case " << &c - cases;
  }
}

TEST(DisparityRange, EachModeDerivesItsOwnSearch) {
  using Range = DisparityRange;
  EXPECT_EQ(SearchRange({0, 60}, Mode::kVideo, 0, 1), (Range{8, 52}));
  EXPECT_EQ(SearchRange({0, 60}, Mode::kVideo, 3, 1), (Range{0, 60}));
  // -2 to 65 is deeper than the check allows: the range keeps its near end and what the matches
  // saw, 18 to 45. Where those are too deep, nothing is cut, and the check refuses the range.
  EXPECT_EQ(SearchRange({0, 63}, Mode::kVideo, 3, 1), (Range{5, 65}));
  EXPECT_EQ(SearchRange({-72, 0}, Mode::kVideo, 1, 1), (Range{-68, -8}));
  EXPECT_EQ(SearchRange({0, 78}, Mode::kVideo, 0, 1), (Range{16, 76}));
  // One disparity more tips the balance: 0 to 78 is cut to the 61 values from 16 to 76, while 0 to
  // 79 comes back with 76 values.
  EXPECT_EQ(SearchRange({0, 79}, Mode::kVideo, 0, 1), (Range{2, 77}));
  // Every mode cuts a range too deep to its 64 nearest disparities, at the top at degree code 0
  // and at the bottom at 1; the detailed mode then scales it to matching pixels.
  EXPECT_EQ(SearchRange({10, 80}, Mode::kDetailed, 0, 1), (Range{17, 80}));
  EXPECT_EQ(SearchRange({10, 80}, Mode::kDetailed, 1, 1), (Range{10, 73}));
  // The cut comes before the scaling: 15 to 78 is kept, and halved that is 7.5 to 39, with the 7.5
  // taken down to 7. Scaled first, 0 to 39 would have needed no cut.
  EXPECT_EQ(SearchRange({0, 78}, Mode::kDetailed, 0, 0.5f), (Range{7, 39}));
  EXPECT_EQ(SearchRange({0, 78}, Mode::kDetailed, 1, 0.5f), (Range{0, 31}));
  // Plain halving would give 5 to 15; the expected range goes on to 22.
  EXPECT_EQ(SearchRange({10, 30}, Mode::kDetailed, 0, 0.5f), (Range{5, 22}));
  // These rows agree with taking 15 off the bottom and 14 off the top, then keeping the 64
  // nearest: 0 to 100 becomes 15 to 86, and of that 23 to 86 or 15 to 78.
  EXPECT_EQ(StagedSearchRange({0, 60}, Mode::kVideo, 0, 1), (Range{15, 46}));
  EXPECT_EQ(StagedSearchRange({0, 100}, Mode::kVideo, 0, 1), (Range{23, 86}));
  EXPECT_EQ(StagedSearchRange({0, 100}, Mode::kVideo, 1, 1), (Range{15, 78}));
}

// GoogleTest builds a new fixture for each test, so history starts empty there and then builds up
// over the calls. Tests that loop over cases reset it themselves.
class RectifyPair : public testing::Test {
 protected:
  bool Rectify(const Matches& matches, Mode mode = Mode::kVideo, int degree = 0) {
    return RectifyFromMatches(matches, kSize, mode, degree, history_, current_);
  }

  RectifyHistory history_;
  Rectification current_;
};

TEST_F(RectifyPair, MeasuresAndUndoesTheAuxiliaryScale) {
  // Scales about the picture's centre (240, 135). A scale of 1.0005 is close enough to 1 to be
  // stored as exactly that, 1.03 is kept.
  for (const auto& [scale, stored] : {std::pair{1.0005, 1.0}, {1.03, 1.03}}) {
    history_ = {};
    Matches matches =
        MakeMatches({{scale, 0, 240 * (1 - scale), 0, scale, 135 * (1 - scale), 0, 0, 1}});
    ASSERT_TRUE(Rectify(matches));
    EXPECT_NEAR(current_.auxScale.y, stored, 1e-5);
    // Tried on unscaled matches, because the scale belongs in `auxScale` and not in the
    // homographies. Taken up there, 3 % would put a row 115 pixels from the centre off by about
    // 3.5.
    EXPECT_LT(WorstRowError(MakeMatches(), current_.homographies), 0.01);
    EXPECT_EQ(current_.range, (DisparityRange{4 - 20, 16 + 19}));
  }
}

TEST_F(RectifyPair, AVideoKeepsItsBestFitUntilThatHasAged) {
  ASSERT_TRUE(Rectify(MakeMatches()));
  Matches rough = MakeMatches(Turned(0.01, 0));
  // Alternating signs keep the jitter from being absorbed as a shift of the whole picture.
  for (size_t i = 0; i < rough.size(); ++i) rough[i].y2 += i % 2 == 0 ? 0.3f : -0.3f;

  // Sets a mark that matches with 0.3 pixels of jitter are not expected to beat. The first rough
  // pair therefore keeps the level fit, and the second, with that fit aged, takes its own.
  history_.bestResidual = 0.1f;
  ASSERT_TRUE(Rectify(rough));
  EXPECT_LT(WorstRowError(MakeMatches(), current_.homographies), 0.01);
  ASSERT_TRUE(Rectify(rough));
  EXPECT_LT(WorstRowError(rough, current_.homographies), 0.6);
}

// A video passes over a pair on which one camera's exposure has moved ahead of the other's, either
// way, for as long as half a second, and waits again at each later step. Both cameras darker alike,
// or a steady difference of gains, is no reason to wait, and a ratio seen on one pair alone holds
// back only pairs on which the cameras agree less.
TEST_F(RectifyPair, AVideoWaitsForTheCamerasToAgreeOnTheExposure) {
  const cv::Mat1b wall = GrayTexture({kSize.width + 12, kSize.height});
  // Two windows on one wall, 12 columns apart, so the pictures differ by a disparity of 12 and
  // otherwise in exposure alone.
  const cv::Mat1b main = wall.colRange(0, kSize.width), aux = wall.colRange(12, kSize.width + 12);
  // A run of `count` equal pairs, each of which must return `rectifies`.
  struct Pairs {
    double main, aux;  // Exposure factors.
    bool rectifies;
    int count = 1;
  };
  // Half a second at 30 pairs a second.
  constexpr int kWait = 15;
  const struct {
    const char* what;
    std::vector<Pairs> pairs;
  } cases[] = {
      {"the auxiliary camera darkens first",
       {{1, 1, true, 2}, {1, 0.6, false, kWait}, {1, 0.6, true, 2}}},
      {"the main camera darkens first", {{1, 1, true, 2}, {0.6, 1, false, kWait}, {0.6, 1, true}}},
      {"the auxiliary camera brightens first", {{1, 1, true, 2}, {1, 1.5, false, 3}}},
      {"both darken alike", {{1, 1, true, 2}, {0.6, 0.6, true}, {1, 1, true}}},
      {"a second step after the cameras agreed again",
       {{1, 1, true, 2}, {1, 0.6, false, 3}, {0.6, 0.6, true}, {0.6, 1, false, 3}}},
      {"a step back after a wait that ran out",
       {{1, 1, true, 2}, {1, 0.6, false, kWait}, {1, 0.6, true}, {1, 1, false, 3}}},
      {"the first pair taken in a step", {{0.6, 1, true}, {1, 1, true, 3}}},
      {"a step after the first pair", {{1, 1, true}, {1, 0.6, false, 3}}},
      {"a steady difference of gains, then a step", {{1, 0.5, true, 3}, {0.6, 0.5, false, 3}}},
  };
  for (const auto& c : cases) {
    history_ = {};
    int index = 0;
    for (const Pairs& pairs : c.pairs) {
      const cv::Mat1b left = main * pairs.main, right = aux * pairs.aux;
      for (int i = 0; i < pairs.count; ++i, ++index) {
        // Kept to show that a pair passed over leaves the last range and homographies in use.
        const Rectification before = current_;
        const bool rectified = StereoMatch_RectifyPair(ViewOf(left), ViewOf(right), Mode::kVideo, 0,
                                                       history_, current_);
        ASSERT_EQ(rectified, pairs.rectifies) << c.what << ", pair " << index;
        if (!rectified) {
          EXPECT_EQ(current_.range, before.range);
          EXPECT_EQ(current_.homographies, before.homographies);
        }
      }
    }
  }
  // Only a video waits.
  history_ = {};
  // The same step that makes a video wait in the first case, given here to the detailed mode after
  // two pairs that agree.
  const cv::Mat1b darkAux = aux * 0.6;
  ASSERT_TRUE(
      StereoMatch_RectifyPair(ViewOf(main), ViewOf(aux), Mode::kVideo, 0, history_, current_));
  ASSERT_TRUE(
      StereoMatch_RectifyPair(ViewOf(main), ViewOf(aux), Mode::kVideo, 0, history_, current_));
  EXPECT_TRUE(StereoMatch_RectifyPair(ViewOf(main), ViewOf(darkAux), Mode::kDetailed, 0, history_,
                                      current_));
}

// A turned sensor delivers pictures 270 wide and 480 high whose disparities run down the columns.
// A subject 150 to 162 pixels nearer than infinity lies beyond half the width but within half the
// height, and the range takes it in.
TEST_F(RectifyPair, ATurnedSensorsRangeSpansItsPicturesHeight) {
  cv::RNG random(11);
  Matches matches;
  for (int i = 0; i < 60; ++i) {
    const auto x = static_cast<float>(random.uniform(20., 250.));
    const auto y = static_cast<float>(random.uniform(170., 460.));
    // Disparities of 150 to 162 run along y. As y starts at 170, the auxiliary points stay inside
    // the picture, at row 8 or below. Half the width is 135 and would shut them out; half the
    // height is 240.
    matches.push_back({x, y, x, y - 150 - 3 * static_cast<float>(i % 5)});
  }
  ASSERT_TRUE(RectifyFromMatches(matches, kSize.transposed(), Mode::kVideo, 3, history_, current_));
  EXPECT_LE(current_.range.min, 150);
  EXPECT_GE(current_.range.max, 162);
}

TEST_F(RectifyPair, TooFewMatchesFailAVideoAndGiveIdentitiesOtherwise) {
  // Fitted to turned matches so that the homographies differ from identities, and keeping them can
  // be told from resetting them.
  ASSERT_TRUE(Rectify(MakeMatches(Turned(0.01, 0))));
  const HomographyPair fitted = current_.homographies;
  EXPECT_FALSE(Rectify(MakeMatches(Matrix3_Identity(), 13)));
  EXPECT_EQ(current_.homographies, fitted);

  // The same 13 matches succeed outside a video, with identities and the fixed range of -60 to 20
  // in place of what the earlier fit left.
  EXPECT_TRUE(Rectify(MakeMatches(Matrix3_Identity(), 13), Mode::kDetailed));
  EXPECT_EQ(current_.homographies, HomographyPair{});
  EXPECT_EQ(current_.range, (DisparityRange{-60, 20}));
}

}  // namespace
}  // namespace nimbrel::stereo
