/*
 * Tests the steps that prepare pictures for matching and bring the result back: the working size,
 * the upright colour guide, the warp through a remap table with the margin it needs, the return of
 * a map to the unrectified view, and face boxes that follow their picture. Most tables are affine,
 * so the expected position of a pixel can be worked out by hand. Turns are in degrees, and those
 * of 90 and 270 swap the sides of the picture.
 */
#include <limits>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "disparity/prepare/faces.h"
#include "disparity/prepare/guide.h"
#include "disparity/prepare/rect_warp.h"
#include "disparity/prepare/rectification.h"
#include "disparity/prepare/working_size.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::disparity {
namespace {

using geometry::RemapTable;
using image::AsMat;
using test::Near;
using test::TestPlane;

// Pixel (x, y) reads (scale * x + dx, scale * y + dy).
RemapTable AffineTable(Size size, float scale, float dx, float dy) {
  RemapTable table = {Plane<float>(size), Plane<float>(size)};
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      table.x.at(x, y) = scale * static_cast<float>(x) + dx;
      table.y.at(x, y) = scale * static_cast<float>(y) + dy;
    }
  }
  return table;
}

TEST(WorkingSize, DividesUntilTheLimitIsMet) {
  // The longer side is divided by the smallest whole number that meets the limit, then both sides
  // drop to even numbers. 2161 / 2 gives 1080, but 2162 / 2 gives 1081, so that picture is divided
  // by 3: 720 x 333, made 720 x 332. A very flat picture can end with a side of 0, as 7 / 4 = 1
  // does.
  const struct {
    Size input;
    WorkingSizeRule rule;
    Size expected;
  } cases[] = {
      {{4032, 3024}, {}, {1008, 756}},
      {{4000, 3000}, {3, {}}, {570, 428}},
      {{1080, 751}, {}, {1080, 750}},
      {{750, 1081}, {}, {374, 540}},
      {{2161, 1000}, {}, {1080, 500}},
      {{2162, 1000}, {}, {720, 332}},
      {{1080, 720}, {1, {}}, {540, 360}},
      {{4000, 3000}, {2, {800, 0}}, {800, 600}},
      {{4000, 3000}, {3, {641, 481}}, {640, 480}},
      {{4000, 7}, {}, {1000, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkingSize(c.input, c.rule), c.expected) << c.input.width;
}

TEST(Guide, IsTheUprightPictureAtAnyRatioAndInEitherChromaOrder) {
  constexpr Size kSize = {40, 30};
  // Enlarging 4 x 3 random colours gives smooth pictures that look alike at each size, so a
  // reduced input can be compared with one drawn directly at kSize.
  cv::Mat3b small(3, 4);
  cv::RNG(1).fill(small, cv::RNG::UNIFORM, 90, 170);
  const auto pictureOf = [&](Size size) {
    cv::Mat3b bgr;
    cv::resize(small, bgr, image::ToCv(size));
    return bgr;
  };
  const struct {
    Size input;
    uint32_t format;
    int degree;
  } cases[] = {{kSize * 4, TD_COLOR_FMT_NV21, 0},
               {kSize * 2, TD_COLOR_FMT_NV12, 90},
               {kSize * 3, TD_COLOR_FMT_NV21, 180},
               {{40, 31}, TD_COLOR_FMT_NV12, 270},
               {kSize, TD_COLOR_FMT_NV21, 90}};
  // Shared by the cases, so it must also take the new shape when a turn swaps its sides.
  Guide guide;
  for (const auto& c : cases) {
    const test::TestImage picture = test::ToCameraFormat(pictureOf(c.input), c.format);
    ASSERT_EQ(PrepareGuide(test::SharedPool(), picture, kSize, c.degree, guide), Status::kOk);
    EXPECT_TRUE(Near(AsMat(guide.colour), test::Turned(pictureOf(kSize), c.degree), 10))
        << c.input.width;
  }
}

TEST(RectWarp, MarginCountsTheWholeBlockOfEveryEntry) {
  constexpr Size kSize = {12, 8};
  // The last entry reads (11, 7) and its 2 x 2 block ends at (12, 8), just inside 13 x 9. Half a
  // pixel further down already needs a margin of 1.
  EXPECT_EQ(RectMap_Margin(AffineTable(kSize, 1, 0, 0), {13, 9}), 0);
  EXPECT_EQ(RectMap_Margin(AffineTable(kSize, 1, 0, 0.5f), {13, 9}), 1);
  EXPECT_EQ(RectMap_Margin(AffineTable(kSize, 1, -3.5f, 0), {13, 9}), 4);
  EXPECT_EQ(RectMap_Margin(AffineTable(kSize, 0.25f, 0, 0), {5, 4}), 0);  // A small source.
  for (float wild : {std::numeric_limits<float>::quiet_NaN(), -1e20f}) {
    RemapTable table = AffineTable(kSize, 1, 0, 0);
    // A single entry that is no number, or far out of an int's range, must make the margin
    // unbounded.
    table.y.at(5, 4) = wild;
    EXPECT_EQ(RectMap_Margin(table, {13, 9}), kUnboundedMargin);
  }
}

TEST(RectWarp, AveragesBlocksOfAMirroredSource) {
  constexpr Size kSize = {22, 18};
  constexpr int kPad = 16;
  const auto luma = TestPlane<>::Random({45, 37});
  const RemapTable table = AffineTable(kSize, 2.7f, -5.9f, -4.2f);
  cv::Mat padded, sums, expected(kSize.height, kSize.width, CV_8U);
  cv::copyMakeBorder(luma.mat(), padded, kPad, kPad, kPad, kPad, cv::BORDER_REFLECT_101);
  // The anchor at (0, 0) makes each sum cover its own pixel and those to the right and below.
  cv::boxFilter(padded, sums, CV_32F, {2, 2}, {0, 0}, false);
  // The extra 0.1 rounds halves up: a sum of 10 gives 2.6 and so 3, where 2.5 would go to the even
  // 2.
  sums.convertTo(padded, CV_8U, 0.25, 0.1);
  for (int y = 0; y < kSize.height; ++y) {
    for (int x = 0; x < kSize.width; ++x) {
      // The cast cuts towards zero, so the first column reads from -5, not -6. Columns reach 51
      // and rows 42 with their blocks, within the 16 pixels of padding.
      const int sx = static_cast<int>(table.x.at(x, y));
      const int sy = static_cast<int>(table.y.at(x, y));
      expected.at<uint8_t>(y, x) = padded.at<uint8_t>(sy + kPad, sx + kPad);
    }
  }
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    TestPlane<> out(kSize);
    RectWarp_Plane(pool, luma, out, table);
    EXPECT_TRUE(Near(out.mat(), expected));
    EXPECT_TRUE(out.PaddingIntact());
  }
}

TEST(Unrectify, MovesPixelsAlongTheTurnedTable) {
  RectifyMaps maps;
  maps.back = AffineTable({12, 10}, 1, 3, 2);
  // This entry points far outside the map and must be dropped without disturbing the other pixels.
  maps.back.x.at(11, 9) = 1e30f;
  // The shift (3, 2), turned.
  for (const auto& [degree, shift] :
       {std::pair{0, Point{3, 2}}, std::pair{90, Point{-2, 3}}, std::pair{180, Point{-3, -2}},
        std::pair{270, Point{2, -3}}}) {
    WeightedMap rectified, result;
    rectified.Resize(degree % 180 == 0 ? Size{12, 10} : Size{10, 12});
    rectified.disparity.Fill(50);
    rectified.confidence.Fill(500);
    rectified.disparity.at(5, 5) = 90;
    rectified.confidence.at(5, 5) = 900;
    // The table says where a pixel lands and is kept for the unturned map: at 0 degrees (5, 5)
    // moves to (8, 7), at 90 to (3, 8).
    Unrectify(test::SharedPool(), rectified, degree, maps, result);

    EXPECT_EQ(result.disparity.at(5 + shift.x, 5 + shift.y), 90) << degree;
    EXPECT_EQ(result.confidence.at(5 + shift.x, 5 + shift.y), 900) << degree;
    EXPECT_EQ(std::ranges::count(result.disparity.pixels(), 90), 1);
    // The column the picture moved away from. No pixel lands there, which leaves disparity 0 but
    // confidence 1.
    const Point bare = {shift.x > 0 ? 0 : result.disparity.width() - 1, 5};
    EXPECT_EQ(result.disparity.at(bare.x, bare.y), 0) << degree;
    EXPECT_EQ(result.confidence.at(bare.x, bare.y), 1) << degree;
  }

  // A table that doubles: each pixel covers its 2 x 2 block, so that no hole opens between them.
  RectifyMaps doubling;
  doubling.back = AffineTable({12, 10}, 2, 0, 0);
  WeightedMap rectified, result;
  rectified.Resize({12, 10});
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 12; ++x) {
      // Values run from 1 to 120, so they fit a byte and a hole, being 0, cannot pass for a pixel.
      // Result (7, 5) must hold the 28 of pixel (3, 2).
      rectified.disparity.at(x, y) = static_cast<uint8_t>(12 * y + x + 1);
      rectified.confidence.at(x, y) = 100 * (12 * y + x + 1);
    }
  }
  Unrectify(nullptr, rectified, 0, doubling, result);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 12; ++x) {
      ASSERT_EQ(result.disparity.at(x, y), rectified.disparity.at(x / 2, y / 2)) << x << " " << y;
      ASSERT_EQ(result.confidence.at(x, y), rectified.confidence.at(x / 2, y / 2)) << x << " " << y;
    }
  }
}

TEST(FaceList, ScalesAndTurnsWithItsPicture) {
  constexpr Size kSize = {1008, 756};
  FaceList scaled;
  scaled.Add({kCrownUp, {1000, 801, 1402, 1300}});
  scaled.Add({9, {0, 0, 40, 80}});
  FaceList_Scale(scaled, 0.25f);
  const struct {
    int degree;
    // Right and bottom edges are exclusive, so a turn by 90 takes y to 756 - y: rows 200 to 325
    // become columns 431 to 556. A turn of 45 changes nothing.
    Face expected;
  } cases[] = {{0, {kCrownUp, {250, 200, 351, 325}}},
               {45, {kCrownUp, {250, 200, 351, 325}}},
               {90, {kCrownRight, {431, 250, 556, 351}}},
               {180, {kCrownDown, {657, 431, 758, 556}}},
               {270, {kCrownLeft, {200, 657, 325, 758}}}};
  for (const auto& c : cases) {
    FaceList faces = scaled;
    FaceList_Rotate(faces, kSize, c.degree);
    EXPECT_EQ(faces[0], c.expected) << c.degree;
    EXPECT_EQ(faces[1].code, 9);
    // Turning back needs the size of the picture as it is after the first turn, with its sides
    // swapped at 90 and 270.
    FaceList_Rotate(faces, c.degree % 180 == 0 ? kSize : kSize.transposed(), 360 - c.degree);
    EXPECT_TRUE(std::ranges::equal(faces, scaled)) << c.degree;
  }
}

}  // namespace
}  // namespace nimbrel::disparity
