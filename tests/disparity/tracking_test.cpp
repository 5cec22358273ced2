/*
 * Checks corner detection, image pyramids, derivatives and optical flow against their OpenCV
 * counterparts, and the selection of corners and matches against small hand-made inputs. The
 * OpenCV comparisons run both sides on the same random or textured picture and bring the results
 * to a common scale or border first. The two CornerTracks tests place their points just inside and
 * just outside each limit, so their coordinates cannot be moved freely.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "disparity/selfcalib/corner_tracks.h"
#include "disparity/selfcalib/corners.h"
#include "disparity/selfcalib/optical_flow.h"
#include "support/planes.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::disparity {
namespace {

using test::Near;
using test::TestPlane;
using testing::ElementsAre;

TestPlane<> GreyTexture(Size size) {
  TestPlane<> grey(size);
  // Writes straight into the plane's memory. This relies on the size and type already matching,
  // since OpenCV would otherwise allocate a new matrix and leave the plane unfilled.
  cv::cvtColor(test::MakeTexture(size, 2), grey.mat(), cv::COLOR_BGR2GRAY);
  return grey;
}

TEST(Corners, ResponsesAreOpenCvsOnAnIntegerScale) {
  const Size size = {67, 75};
  const auto picture = TestPlane<>::Random(size);
  const double unit = 4 * 3 * 255;  // What OpenCV divides a derivative by.
  for (bool harris : {true, false}) {
    TestPlane<int32_t> response(size);
    CornerResponse_Compute(picture, response, {0, 0, 0, 3, harris, 0.04});
    cv::Mat expected;
    harris ? cv::cornerHarris(picture.mat(), expected, 3, 3, 0.04)
           : cv::cornerMinEigenVal(picture.mat(), expected, 3);
    // The smaller eigenvalue is quadratic in the derivatives and so scales by unit squared. The
    // Harris response is of fourth order, and its integer form is also divided by 2^18.
    expected.convertTo(expected, CV_32S, harris ? std::pow(unit, 4) / (1 << 18) : unit * unit);
    // The tolerance follows the largest response, as the reference is computed in floating point.
    EXPECT_TRUE(Near(response.mat(), expected, 1e-5 * cv::norm(expected, cv::NORM_INF)));
  }
}

TEST(Corners, AreThoseThatOpenCvFinds) {
  const Size size = {150, 110};
  const TestPlane<> picture = GreyTexture(size);
  Plane8 mask = Plane8::Filled(size, 0);
  Fill(mask.view().Crop({8, 8, 90, 100}), 1);
  struct Case {
    CornerDetectorParams params;
    ConstView8 mask;
  };
  // The cases cover a wide spacing, a tight limit of 12 without spacing, and no limit on the count
  // with a fractional spacing and a mask.
  for (const Case& c : {Case{{250, 0.004, 15, 3, true, 0.04}, {}},
                        {{12, 0.01, 0, 3, false, 0}, {}},
                        {{0, 0.1, 6.5, 5, true, 0.06}, mask}}) {
    const CornerDetectorParams& p = c.params;
    std::vector<cv::Point2f> expected;
    cv::goodFeaturesToTrack(picture.mat(), expected, p.maxCorners, p.qualityLevel, p.minDistance,
                            c.mask.empty() ? cv::Mat() : image::AsMat(c.mask), p.blockSize,
                            p.useHarrisDetector, p.harrisK);
    std::vector<cv::Point2f> found;
    for (Point corner : CornerDetector_Detect(p, picture, c.mask)) {
      found.emplace_back(corner.x, corner.y);
    }
    // Guards against two empty lists passing as equal.
    EXPECT_GT(found.size(), 5u);
    // Compares the order as well as the positions.
    EXPECT_EQ(found, expected);
  }

  const CornerDetectorParams params = {250, 0.004, 15, 3, true, 0.04};
  const cv::Mat colour = test::MakeTexture(size, 2);
  // The grey picture was made from this same texture, so converting inside the detector must not
  // change the corners.
  EXPECT_EQ(CornerDetector_Detect(params, image::ViewOf<Triple8>(colour)),
            CornerDetector_Detect(params, picture));
  EXPECT_TRUE(CornerDetector_Detect(params, Plane8::Filled(size, 80)).empty());
  EXPECT_TRUE(CornerDetector_Detect(params, ConstView8{}).empty());
}

TEST(Pyramid, LevelsAndDerivativesAreOpenCvs) {
  const auto picture = TestPlane<>::Random({101, 58});
  const Pyramid pyramid = buildOpticalFlowPyramid(test::SharedPool(), picture, {13, 9}, 5);
  ASSERT_EQ(pyramid.size(), 3u);  // The next level would be 13 wide.
  cv::Mat expected = picture.mat().clone();
  for (const PyramidLevel& level : pyramid) {
    EXPECT_TRUE(Near(image::AsMat(level.picture()), expected));
    // Halves with rounding up, from 101 x 58 to 51 x 29 and 26 x 15. The clone keeps source and
    // destination apart.
    cv::pyrDown(expected.clone(), expected);
  }

  TestPlane<int16_t> dx({112, 64}), dy({112, 64});
  // The output starts 4 columns left of the picture and 3 rows above it. That leaves 112 - 4 - 101
  // = 7 columns on the right and 64 - 3 - 58 = 3 rows below, all expected to be zero.
  ScharrDeriv_Compute(pyramid[0], {-4, -3}, dx, dy);
  for (int alongX : {0, 1}) {
    cv::Scharr(picture.mat(), expected, CV_16S, alongX, 1 - alongX);
    cv::copyMakeBorder(expected.clone(), expected, 3, 3, 4, 7, cv::BORDER_CONSTANT);
    EXPECT_TRUE(Near((alongX ? dx : dy).mat(), expected));
  }
}

TEST(OpticalFlow, FollowsPointsAsOpenCvDoes) {
  const Size size = {180, 120};
  const TestPlane<> previous = GreyTexture(size);
  Fill(previous.view().Crop({0, 0, 50, 50}), 77);
  TestPlane<> next(size);
  // A point (x, y) moves to (1.01x + 0.01y - 7.3, -0.01x + y + 2.6), so (62.3, 12.5) lands near
  // (55.75, 14.48).
  cv::warpAffine(previous.mat(), next.mat(), cv::Matx23d(1.01, 0.01, -7.3, -0.01, 1, 2.6),
                 image::ToCv(size), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  // A flat window, two outside the picture, two at its corners, and a grid.
  std::vector<PointF> points = {{20, 20}, {-40, 60}, {90, 400}, {179, 0}, {179, 119}};
  // Seven columns by five rows, to the right of the flat area. The fractional start makes the
  // tracker sample between pixels.
  for (int i = 0; i < 35; ++i) points.push_back({62.3f + i % 7 * 17, 12.5f + i / 7 * 23});
  std::vector<PointF> guesses = points;
  // The grid really moves between 4.6 and 6.6 pixels to the left, so this guess is close enough
  // for the guided run, which has a single pyramid level.
  for (PointF& guess : guesses) guess.x -= 6;
  const auto toCv = [](const std::vector<PointF>& list) {
    std::vector<cv::Point2f> converted;
    for (PointF point : list) converted.emplace_back(point.x, point.y);
    return converted;
  };

  const FlowSettings plain = {.error = TrackError::kMeanDifference};
  const FlowSettings guided = {
      .window = {16, 11}, .maxLevel = 0, .error = TrackError::kMinEigenvalue};
  for (bool guess : {false, true}) {
    const FlowSettings& settings = guess ? guided : plain;
    std::vector<cv::Point2f> expected = toCv(guesses);
    std::vector<uint8_t> found;
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(
        previous.mat(), next.mat(), toCv(points), expected, found, errors,
        image::ToCv(settings.window), settings.maxLevel,
        {cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01},
        guess ? cv::OPTFLOW_USE_INITIAL_FLOW | cv::OPTFLOW_LK_GET_MIN_EIGENVALS : 0);
    const std::vector<Track> tracks =
        calcOpticalFlowPyrLK(test::SharedPool(), previous, next, points, settings,
                             guess ? guesses : std::vector<PointF>());
    ASSERT_EQ(tracks.size(), points.size());
    EXPECT_FALSE(tracks[0].found || tracks[1].found || tracks[2].found);
    for (size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(i);
      // Whether the points at the picture's corners are found is left open, as long as both sides
      // agree.
      ASSERT_EQ(tracks[i].found, found[i] != 0);
      // A lost point has no meaningful position or error to compare.
      if (!found[i]) continue;
      EXPECT_NEAR(tracks[i].position.x, expected[i].x, 0.02);
      EXPECT_NEAR(tracks[i].position.y, expected[i].y, 0.02);
      EXPECT_NEAR(tracks[i].error, errors[i], 0.01 * errors[i]);
    }
  }
  // Neither coordinate can be converted to a pixel index, so both points must be reported as lost.
  const std::vector<PointF> hopeless = {{NAN, 5}, {1e30f, 5}};
  for (const Track& track : calcOpticalFlowPyrLK(nullptr, previous, next, hopeless)) {
    EXPECT_FALSE(track.found);
  }
}

TEST(CornerTracks, KeepTheStrongestOfEachCellAwayFromTheEdge) {
  // Cells are 32 x 30, and the last ones take the rest. A dot is as strong as it is bright.
  Plane8 picture = Plane8::Filled({67, 60}, 0);
  const std::vector<Point> corners = {{40, 40}, {12, 12}, {20, 12}, {31, 29}, {9, 40}, {10, 50},
                                      {10, 51}, {57, 10}, {58, 20}, {32, 12}, {40, 9}};
  // Brightness grows with the index, up to 200, so later corners are stronger.
  for (size_t i = 0; i < corners.size(); ++i) picture.at(corners[i].x, corners[i].y) = 20 * i;
  // Corners less than 10 pixels from an edge are dropped however bright: x = 57 and y = 50 stay, x
  // = 58 and y = 51 go. At most two remain per cell, not sorted by strength, as (57, 10) at 140
  // precedes (32, 12) at 180. The corner at (40, 40) has brightness 0 and stays because its cell
  // has no other.
  EXPECT_THAT(SelfCalib_SelectGridKeyPoints(picture, corners, 2, 2),
              ElementsAre(Point{31, 29}, Point{20, 12}, Point{57, 10}, Point{32, 12}, Point{10, 50},
                          Point{40, 40}));
}

TEST(CornerTracks, DropMatchesThatStrayOrTouchBlack) {
  Plane8 left = Plane8::Filled({40, 30}, 9);
  left.at(30, 20) = 0;
  const std::vector<PointMatch> good = {{10, 10, -1.2f, 11}, {27, 20, 29, 21}, {0, 0, 39.4f, 1}};
  // The dropped matches fail in turn by a row offset of 4, by a second x of 39.6 in a picture 40
  // wide, by a second point on the black pixel, and by a first point two pixels from it. At three
  // pixels, (27, 20) is kept.
  std::vector<PointMatch> matches = {good[0], {10, 10, 5, 14},  {10, 10, 39.6f, 11},
                                     good[1], {10, 19, 30, 20}, {28, 18, 5, 19},
                                     good[2]};
  SelfCalib_FilterMatches(left, matches);
  // Survivors must also keep their order.
  EXPECT_EQ(matches, good);

  matches = {{10, 10, 5, 10}, {12, 8, 3, 8}};
  SelfCalib_FilterMatches(left, matches);
  EXPECT_EQ(matches.size(), 2u) << "Perfectly aligned matches pass.";
}

}  // namespace
}  // namespace nimbrel::disparity
