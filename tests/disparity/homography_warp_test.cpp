/*
 * Tests the perspective warp of image planes, through HomographyWarp_Image and through the
 * functions that warp a single row. The homography takes source positions to destination
 * positions, so a test that asks where a destination pixel came from has to invert it. Results are
 * compared with OpenCV or with arithmetic written out here, while other tests watch which pixels
 * are written or read. For that, planes hold kUnwritten where the warp must keep away, or samples
 * that spell out their own position.
 */
#include "disparity/matching/homography_warp.h"

#include <climits>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "disparity/matching/warp_rows.h"
#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::disparity {
namespace {

using geometry::Mat3d;
using test::kUnwritten;
using test::Near;
using test::TestImage;
using test::TestPlane;

constexpr Mat3d kMild = {{1.02, -0.03, 2.3, 0.025, 0.99, -3.6, 4e-5, -6e-5, 1}};

cv::Matx33d ToCv(const Mat3d& matrix) { return cv::Matx33d(matrix.values.data()); }

ImageRecord Grey(ConstView8 plane) { return image::RecordOf(TD_COLOR_FMT_GRAY, plane); }

TEST(HomographyWarp, FillsTheDestinationFromItsMarginLikeAnExactWarp) {
  const Size size = {181, 133};
  const int margin = HomographyWarp_BorderMargin(size, HomographyWarp_SourceBounds(kMild, size));
  ASSERT_EQ(margin, 6);
  TestPlane<> padded({size.width + 2 * margin, size.height + 2 * margin}, 0);
  for (int y = 0; y < padded.view().height; ++y) {
    for (int x = 0; x < padded.view().width; ++x) {
      // Values stay within 0 to 140 and change by at most about 12 per pixel, so a position that
      // is off by a sixteenth of a pixel costs less than one level of the tolerance of 3.
      padded.at(x, y) = 70 + 35 * std::sin(x / 3.0) + 35 * std::cos(y / 4.0);
    }
  }
  const ConstView8 src = padded.view().Crop(Rect::At({margin, margin}, size));
  cv::Mat expected;
  // OpenCV gets the padded picture, so its matrix first shifts by -margin: padded pixel (6, 6) is
  // pixel (0, 0) of `src`.
  cv::warpPerspective(padded.mat(), expected,
                      ToCv(kMild) * cv::Matx33d(1, 0, -margin, 0, 1, -margin, 0, 0, 1),
                      image::ToCv(size));

  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    TestPlane<> dst(size);
    ASSERT_EQ(HomographyWarp_Image(pool, Grey(src), Grey(dst), kMild, Sampling::kBilinear,
                                   WarpMargins::All(margin)),
              Status::kOk);
    EXPECT_TRUE(dst.PaddingIntact());
    // Blocks of 16 pixels. One that reaches the source's right edge may leave out the last pixel of
    // a row, when the row's span ends on a multiple of 4 from the block's left: here the last block
    // column starts at 176 and keeps 5 pixels, so that is x = 179 and nothing else.
    const cv::Rect whole(0, 0, size.width - 8, size.height);
    EXPECT_TRUE(Near(dst.mat()(whole), expected(whole), 3));
    cv::Mat1b mayBeLeftOut = cv::Mat1b::zeros(size.height, size.width);
    mayBeLeftOut.col(179) = 255;
    const cv::Mat unwritten = dst.mat() == kUnwritten;
    EXPECT_EQ(cv::countNonZero(unwritten & ~mayBeLeftOut), 0);
    // Pixels that were rightly left out are copied into `expected`, so the last comparison covers
    // all the others at full tolerance. The change carries over to the round with the pool.
    dst.mat().copyTo(expected, unwritten & mayBeLeftOut);
    EXPECT_TRUE(Near(dst.mat(), expected, 3));
  }
}

TEST(HomographyWarp, SamplesPairsAtOnePositionAndRoundsOnlyThem) {
  const auto src = TestPlane<>::Random({90, 12});
  const WarpSpan span = {
      .y = 5, .begin = 3, .end = 78, .first = {-700, 900}, .step = {37, -21}, .extraBits = 6};
  std::vector<uint8_t> bilinear(90), nearest(90);
  WarpRow_Bilinear8({src, Rect::Of({90, 12})}, span, bilinear.data());
  WarpRow_Nearest8({src, Rect::Of({90, 12})}, span, nearest.data());
  for (int x = 0; x < 90; ++x) {
    if (x < span.begin || x >= span.end) {
      EXPECT_EQ(bilinear[x] | nearest[x], 0);
      continue;
    }
    // Pixel 3 comes before the first even column and 76 and 77 are left over at the end, so these
    // three are sampled singly and their sums are cut off instead of rounded.
    const bool paired = x >= 4 && x < 76;
    // Both pixels of a pair use the offset of the even one. At x = 10 and 11 there are 7 steps,
    // and (-700 + 259) >> 6 is -7, so they read at 153 and 169 sixteenths: columns 9 and 10, each
    // with a fraction of 9.
    const int steps = (paired ? x & ~1 : x) - span.begin;
    const int fineX = 16 * x + ((-700 + 37 * steps) >> 6), fineY = 80 + ((900 - 21 * steps) >> 6);
    const int left = fineX / 16, top = fineY / 16, fx = fineX % 16, fy = fineY % 16;
    const int sum = (16 - fy) * ((16 - fx) * src.at(left, top) + fx * src.at(left + 1, top)) +
                    fy * ((16 - fx) * src.at(left, top + 1) + fx * src.at(left + 1, top + 1));
    EXPECT_EQ(bilinear[x], (sum + (paired ? 128 : 0)) / 256) << x;
    // Nearest sampling takes the pixel at the top left of the position, whatever the fraction.
    EXPECT_EQ(nearest[x], src.at(left, top)) << x;
  }
}

TEST(HomographyWarp, MovesWordsLumaAndChromaTogether) {
  const Size size = {96, 64};
  // Every sample holds its own position.
  TestPlane<uint32_t> words(size), warpedWords(size);
  const TestImage picture(TD_COLOR_FMT_NV21, size), warped(TD_COLOR_FMT_NV21, size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // Both coordinates are below 256, so a word holds x in its low byte and y in the next.
      words.at(x, y) = y << 8 | x;
      picture.luma().at(x, y) = x;
      image::ChromaPairsOf(picture).at(x / 2, y / 2) = {uint8_t(x & ~1), uint8_t(y & ~1)};
    }
  }
  ASSERT_EQ(HomographyWarp_Image(nullptr, image::RecordOf(TD_COLOR_FMT_GRAY32, words.view()),
                                 image::RecordOf(TD_COLOR_FMT_GRAY32, warpedWords.view()), kMild,
                                 Sampling::kNearest),
            Status::kOk);
  ASSERT_EQ(HomographyWarp_Image(test::SharedPool(), picture, warped, kMild, Sampling::kNearest),
            Status::kOk);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const cv::Vec3d mapped = ToCv(kMild).inv() * cv::Vec3d(x, y, 1);
      const cv::Point2d from(mapped[0] / mapped[2], mapped[1] / mapped[2]);
      if (!cv::Rect2d(-0.1, -0.1, 95.2, 63.2).contains(from)) {
        ASSERT_EQ(warped.luma().at(x, y), kUnwritten);
      }
      if (!cv::Rect2d(2, 2, 86, 59).contains(from)) continue;
      const uint32_t word = warpedWords.at(x, y);
      // The sample is the position rounded down, so it lies up to one below `from` and half below
      // it on average. The remaining 0.15 allows for the warp's coarser positions.
      ASSERT_NEAR(word & 255, from.x - 0.5, 0.65);
      ASSERT_NEAR(word >> 8, from.y - 0.5, 0.65);
      ASSERT_EQ(warped.luma().at(x, y), word & 255);
      // Chroma follows the lower left luma pixel of its 2 x 2 block. If that one read (41, 23),
      // the pair must hold (42, 22): x goes up to an even number and y down.
      if (x % 2 == 1 || y % 2 == 0) continue;
      const Pair8 chroma = image::ChromaPairsOf(warped).at(x / 2, y / 2);
      ASSERT_EQ(chroma[0], ((word & 255) + 1) & ~1);
      ASSERT_EQ(chroma[1], (word >> 8) & ~1);
    }
  }
}

TEST(HomographyWarp, CopiesForANearlyWholeTranslation) {
  const auto src = TestPlane<>::Random({33, 21});
  TestPlane<> dst({33, 21}), expected({33, 21});
  // The shift of 3.2 counts as 3 even with bilinear sampling. The first three columns and last two
  // rows have no source and must keep their initial fill.
  src.mat()(cv::Rect(0, 2, 30, 19)).copyTo(expected.mat()(cv::Rect(3, 0, 30, 19)));
  EXPECT_EQ(HomographyWarp_Image(nullptr, Grey(src), Grey(dst), {{1, 0, 3.2, 0, 1, -2, 0, 0, 1}},
                                 Sampling::kBilinear),
            Status::kOk);
  EXPECT_EQ(dst, expected);
}

// The source's padding holds kUnwritten and its pixels 0, so a stray tap shows.
TEST(HomographyWarp, ReadsOnlyTheSourceWhateverTheHomography) {
  cv::RNG random(5);
  for (int i = 0; i < 300; ++i) {
    const Size size = {random.uniform(1, 70), random.uniform(1, 50)};
    Mat3d homography = {{random.uniform(0.2, 8.0), 0, 0, 0, random.uniform(0.2, 4.0), 0, 0, 0, 1}};
    for (int k : {1, 3}) homography[k] = random.gaussian(0.3);
    // Needs the scales set above. With a scale of 2 and a draw of 10 the shift is -20, which puts
    // source column 10 at the destination's left edge, apart from shear and perspective.
    for (int k : {2, 5}) homography[k] = -random.uniform(0.0, 60.0) * homography[k == 2 ? 0 : 4];
    for (int k : {6, 7}) homography[k] = random.gaussian(0.01);
    // Every tenth round replaces one entry by a tiny or a huge value. As nine is odd, an entry
    // gets the other value when its turn comes again, so the 30 such rounds give each entry both.
    if (i % 10 == 0) homography[i / 10 % 9] = i % 20 == 0 ? 1e-12 : -1e12;

    const TestImage src(TD_COLOR_FMT_NV12, size), dst(TD_COLOR_FMT_NV12, size);
    for (int plane : {0, 1}) {
      Fill(src.plane(plane), 0);
      Fill(dst.plane(plane), 0);
    }
    const Sampling sampling = i % 3 == 0 ? Sampling::kNearest : Sampling::kBilinear;
    ASSERT_EQ(HomographyWarp_Image(nullptr, src, dst, homography, sampling), Status::kOk);
    ASSERT_TRUE(dst.PaddingIntact() && Near(dst.record(), src.record())) << i;
  }
  // The distance from INT_MIN to 0 does not fit an int, so the margin stops at INT_MAX. Bounds
  // inside the image give 0, not a negative margin.
  EXPECT_EQ(HomographyWarp_BorderMargin({8, 8}, {INT_MIN, 0, 8, 8}), INT_MAX);
  EXPECT_EQ(HomographyWarp_BorderMargin({8, 8}, {3, 3, 5, 5}), 0);
}

TEST(HomographyWarp, RefusesUnfitArguments) {
  const Size size = {24, 16};
  const TestImage grey(TD_COLOR_FMT_GRAY, size), small(TD_COLOR_FMT_GRAY, {24, 8});
  const auto refuses = [&](const ImageRecord& src, uint32_t format, const Mat3d& homography) {
    const TestImage dst(format, size);
    return HomographyWarp_Image(nullptr, src, dst, homography, Sampling::kBilinear) ==
           Status::kInvalidArgument;
  };
  EXPECT_TRUE(refuses(grey, TD_COLOR_FMT_NV12, kMild));
  EXPECT_TRUE(refuses(small, TD_COLOR_FMT_GRAY, kMild));
  EXPECT_TRUE(refuses(grey, TD_COLOR_FMT_GRAY, kMild * std::nan("")));
  // The words are refused for bilinear sampling only; the test above warps them with kNearest.
  for (uint32_t format : {TD_COLOR_FMT_GRAY32, TD_COLOR_FMT_BGR24}) {
    EXPECT_TRUE(refuses(TestImage(format, size), format, kMild));
  }
  // Format, size and matrix all fit here, so the refusal is for a destination that is the source
  // itself.
  EXPECT_EQ(HomographyWarp_Image(nullptr, grey, grey, kMild, Sampling::kNearest),
            Status::kInvalidArgument);
}

}  // namespace
}  // namespace nimbrel::disparity
