#include "stereo/facilities/map_cleanup.h"

#include <gmock/gmock.h>

#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using test::TestImage;
using test::TestPlane;

constexpr int kInvalid = 200;

TEST(FocusStateUpdate, StampsAFreshStateAndSwitchesOnTheTenthDisagreement) {
  // 100 everywhere and a patch of 150 around (15, 5): the nearest fiftieth reaches 151.
  Plane8 map = Plane8::Filled({20, 10}, 100);
  for (int y = 3; y <= 7; ++y) {
    for (int x = 13; x <= 17; ++x) map.at(x, y) = 150;
  }
  ASSERT_EQ(Disparity_FocusStateUpdate(map, 5, 5), 1);  // 100 lies far below 151.
  EXPECT_EQ(FocusHeader_Read(map.view()).marker, FocusHeader::kMarker);

  // The patch itself is near: nine calls keep the old answer, the tenth changes it.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Disparity_FocusStateUpdate(map, 15, 5), 1) << i;
  EXPECT_EQ(Disparity_FocusStateUpdate(map, 15, 5), 0);

  // One agreeing call in between starts the count again.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Disparity_FocusStateUpdate(map, 5, 5), 0);
  EXPECT_EQ(Disparity_FocusStateUpdate(map, 15, 5), 0);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Disparity_FocusStateUpdate(map, 5, 5), 0);
  EXPECT_EQ(Disparity_FocusStateUpdate(map, 5, 5), 1);

  EXPECT_EQ(Disparity_FocusStateUpdate(map, 20, 5), 0);
  EXPECT_EQ(Disparity_FocusStateUpdate(map.view().Crop({0, 0, 2, 1}), 0, 0), 0);
}

TEST(FillShortRuns, FillsGapsUpTo50FromTheFartherEnd) {
  const Size size = {70, 130};
  Plane8 map = Plane8::Filled(size, 30), mask(size), distance(size);
  // A gap of 50 in column 10, closed by 30 above and 90 below.
  for (int y = 20; y < 70; ++y) map.at(10, y) = 255;
  map.at(10, 70) = 90;
  // A gap of 51 rows and 52 columns, too long either way.
  for (int y = 75; y < 126; ++y) {
    for (int x = 5; x < 57; ++x) map.at(x, y) = 255;
  }
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) mask.at(x, y) = map.at(x, y) >= kInvalid ? 255 : 0;
  }
  Disparity_FillShortRuns(map, mask, distance, kInvalid);
  for (int y = 20; y < 70; ++y) ASSERT_EQ(map.at(10, y), 90) << y;
  EXPECT_EQ(map.at(30, 100), 255);
  EXPECT_EQ(map.at(5, 75), 255);
  // The frame is set invalid and refilled from the nearest valid pixel within ten.
  EXPECT_EQ(map.at(30, 0), 30);
  EXPECT_EQ(map.at(0, 40), 30);
  EXPECT_EQ(map.at(69, 40), 30);
}

// Far on the left, near on the right, with invalid specks, over a guide of two colours.
struct TwoDepths {
  static constexpr Size kSize = {64, 48};
  TwoDepths() : guide(kSize), map(kSize) {
    for (int y = 0; y < kSize.height; ++y) {
      for (int x = 0; x < kSize.width; ++x) {
        const bool near = x >= 32;
        guide.at(x, y) = near ? Triple8{200, 90, 40} : Triple8{30, 60, 150};
        map.at(x, y) = (x * 7 + y * 3) % 23 == 0 ? 255 : near ? 120 : 40;
      }
    }
  }
  Plane<Triple8> guide;
  Plane8 map;
};

TEST(RefineWithFaces, TurnsDisparityIntoDistanceFromTheNearestAndPaintsFaces) {
  TwoDepths scene;
  ASSERT_TRUE(Disparity_RefineWithFaces({}, scene.guide.view(), scene.map, kInvalid, nullptr));
  const FocusHeader fresh = FocusHeader_Read(scene.map.view());
  EXPECT_EQ(fresh.marker, 255);
  EXPECT_EQ(fresh.state, 0);
  // The nearest level is about 120: the near side is about 0 from it, the far side about 80.
  for (int y = 4; y < 44; y += 5) {
    EXPECT_NEAR(scene.map.at(50, y), 0, 3) << y;
    EXPECT_NEAR(scene.map.at(12, y), 80, 4) << y;
  }

  // A face across the step takes one value over its disc, and over one eight pixels towards its
  // crown.
  TwoDepths faced;
  FaceList faces;
  faces.Add({1, {22, 10, 42, 30}});
  ASSERT_TRUE(Disparity_RefineWithFaces({}, faced.guide.view(), faced.map, kInvalid, &faces));
  const uint8_t painted = faced.map.at(32, 20);
  EXPECT_GT(painted, 10);
  EXPECT_LT(painted, 70);
  for (const Point p : {Point{26, 20}, Point{38, 20}, Point{32, 27}, Point{32, 5}}) {
    EXPECT_EQ(faced.map.at(p.x, p.y), painted) << p.x << "," << p.y;
  }
  EXPECT_NEAR(faced.map.at(32, 40), 0, 3);

  // The previous frame weighs 0.6 and lends its header.
  TwoDepths blended;
  Plane8 previous = Plane8::Filled(TwoDepths::kSize, 200);
  FocusHeader_Write(previous, {FocusHeader::kMarker, 1, 4});
  ASSERT_TRUE(
      Disparity_RefineWithFaces(previous, blended.guide.view(), blended.map, kInvalid, nullptr));
  EXPECT_NEAR(blended.map.at(12, 20), 0.4 * scene.map.at(12, 20) + 120, 1);
  EXPECT_EQ(FocusHeader_Read(blended.map.view()).count, 4);
}

TEST(RefineWithFaces, FillsAMapWithoutValidValuesWithInvalid) {
  TwoDepths scene;
  Fill(scene.map.view(), 230);
  EXPECT_FALSE(Disparity_RefineWithFaces({}, scene.guide.view(), scene.map, kInvalid, nullptr));
  EXPECT_EQ(FocusHeader_Read(scene.map.view()).marker, 255);
  EXPECT_EQ(scene.map.at(3, 0), kInvalid);
  EXPECT_EQ(scene.map.at(63, 47), kInvalid);

  Plane8 other = Plane8::Filled({10, 10}, 50);
  EXPECT_FALSE(Disparity_RefineWithFaces({}, scene.guide.view(), other, kInvalid, nullptr));
  EXPECT_EQ(other.at(0, 0), 50);
}

TEST(RefineHalfScale, KeepsAFlatMapFlatAtOddSizes) {
  const Size size = {33, 21};
  const TestImage picture = TestImage::Random(TD_COLOR_FMT_NV21, {32, 20});
  TestPlane<> map(size);
  Fill(map.view(), 20);
  ASSERT_EQ(Disparity_RefineHalfScale(map, picture), Status::kOk);
  // Disparity becomes nearness, 255 - 20, which the smoothing's rounding lowers by up to 2; the
  // last column and row come from the last ones at half size.
  const uint8_t flat = map.at(0, 0);
  EXPECT_NEAR(flat, 235, 2);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) ASSERT_EQ(map.at(x, y), flat) << x << "," << y;
  }
  EXPECT_TRUE(map.PaddingIntact());
}

TEST(RefineHalfScale, LeavesTheMapWhenItCannotRefine) {
  TestPlane<> map = TestPlane<>::Random({16, 12});
  const TestPlane<> before = TestPlane<>::CopyOf(map.view());
  EXPECT_EQ(Disparity_RefineHalfScale(map, TestImage::Random(TD_COLOR_FMT_RGB24, {16, 12})),
            Status::kUnsupported);
  EXPECT_EQ(Disparity_RefineHalfScale(map, TestImage::Random(TD_COLOR_FMT_NV21, {6, 6})),
            Status::kInvalidArgument);
  EXPECT_EQ(Disparity_RefineHalfScale(map.view().Crop({0, 0, 1, 12}),
                                      TestImage::Random(TD_COLOR_FMT_NV21, {16, 12})),
            Status::kInvalidArgument);
  EXPECT_TRUE(test::Near(map.mat(), before.mat()));
}

TEST(BlendPrevious7x7, MixesOneFifthOfThePreviousMap) {
  const Size size = {11, 9};
  const TestPlane<> gray = TestPlane<>::Random(size), previousGray = TestPlane<>::Random(size, 2);
  TestPlane<> disparity(size), previous(size);
  Fill(disparity.view(), 50);
  Fill(previous.view(), 100);
  Disparity_BlendPrevious7x7(disparity, gray, previous, previousGray);
  // Whatever the weights, the mean of a constant is that constant: 20 + 40 + 0.5.
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) ASSERT_EQ(disparity.at(x, y), 60);
  }
  Fill(previous.view(), 60);
  Disparity_BlendPrevious7x7(disparity, gray, previous, previousGray);
  EXPECT_EQ(disparity.at(5, 4), 60);
}

}  // namespace
}  // namespace nimbrel::stereo
