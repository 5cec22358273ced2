// The routines that move pixels between the frames, the working size and the matching size.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "stereo/imaging/frame_prep.h"
#include "stereo/imaging/frame_shift.h"
#include "stereo/imaging/homography_warp.h"
#include "stereo/imaging/map_warp.h"
#include "support/scenes.h"

namespace nimbrel::stereo {
namespace {

using geometry::Mat3d;
using geometry::RemapTable;
using image::AsMat;
using test::Near;
using test::TestImage;
using test::TestPlane;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr Mat3d kIdentity = geometry::Mat3_Identity<double>();

// Fills both planes from one function of the pixel. The result is converted to Point2f, so
// positionAt may return integer or double points as well.
RemapTable MapsOf(Size size, auto positionAt) {
  RemapTable maps = {Plane<float>(size), Plane<float>(size)};
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const cv::Point2f position = positionAt(x, y);
      maps.x.at(x, y) = position.x;
      maps.y.at(x, y) = position.y;
    }
  }
  return maps;
}

RemapTable IdentityMaps(Size size) {
  return MapsOf(size, [](int x, int y) { return cv::Point(x, y); });
}

// Visits every pixel of a small frame, positions around it, and ones that are no numbers.
RemapTable RoamingMaps() {
  // Past the first four columns and rows, x runs from -4.16 to 26.29 and y from -3.6 to 17.3,
  // which overshoots the largest frames, 20x12 and 19x13, on every side. A wild x also meets
  // ordinary y values and the reverse, so each axis has to be guarded by itself.
  return MapsOf({150, 24}, [](int x, int y) {
    const float wild[] = {kNan, kInfinity, -kInfinity, 3e9f};
    return cv::Point2f(x < 4 ? wild[x] : 0.21f * x - 5, y < 4 ? wild[y] : 1.1f * y - 8);
  });
}

int Whole(float position, int lowest, int highest) {
  return static_cast<int>(std::clamp<double>(std::isnan(position) ? 0 : position, lowest, highest));
}

// The truncated mean of a block of bytes, repeating the plane's last sample.
int BlockMean(ConstView8 bytes, Point corner, Size block, int channels = 1, int channel = 0) {
  int sum = 0;
  for (int y = corner.y; y < corner.y + block.height; ++y) {
    for (int x = corner.x; x < corner.x + block.width; ++x) {
      // The width counts bytes, so dividing by the channels gives pixels. Only the right end is
      // limited here, which means the corner must not have a negative x.
      sum += bytes.nearestRow(y)[std::min(x, bytes.width / channels - 1) * channels + channel];
    }
  }
  return sum / static_cast<int>(block.area());
}

// Predicts one gray pixel straight from the definition. Frames with several planes clamp the
// position, while single-plane frames turn black outside.
int ExpectedGray(const TestImage& frame, float x, float y) {
  const auto [w, h] = frame.size();
  const image::FormatLayout layout = image::LayoutOf(frame.record().format);
  if (layout.planeCount > 1) {
    // The 4x4 block starts one pixel up and left of the position. In a frame 20 wide, x = 25 is
    // clamped to 17 and the block covers columns 16 to 19, the last ones there are.
    return BlockMean(frame.luma(), {Whole(x, 1, w - 3) - 1, Whole(y, 1, h - 3) - 1}, {4, 4});
  }
  // The limits lie one step outside the frame on purpose: a far position stays recognisably
  // outside and yields 0, instead of being pulled onto the border. NaN becomes 0 and so reads the
  // first pixel.
  const Point corner = {Whole(x, -1, w), Whole(y, -1, h)};
  if (!Rect{0, 0, w - 1, h - 1}.Contains(corner)) return 0;
  const int bytes = layout.planes[0].bytes;
  // All bytes of the 2x2 pixels count alike, so BGR24 averages 12 bytes across its three channels
  // without luma weights.
  return BlockMean(frame.plane(0), {corner.x * bytes, corner.y}, {2 * bytes, 2});
}

std::array<int, 3> ExpectedGuide(const TestImage& frame, float x, float y) {
  const Point at = {Whole(x, 0, frame.size().width - 3), Whole(y, 0, frame.size().height - 3)};
  const auto mean = [&](int plane, int channels, int channel) {
    // Chroma planes have half the resolution, so luma position 7 takes its chroma block from
    // sample 3.
    const Point corner = plane == 0 ? at : Point{at.x / 2, at.y / 2};
    return BlockMean(frame.plane(plane), corner, {2, 2}, channels, channel);
  };
  switch (image::LayoutOf(frame.record().format).planeCount) {
    case 1:
      return {mean(0, 3, 0), mean(0, 3, 1), mean(0, 3, 2)};
    case 2:
      // Only the number of planes decides, so NV21 and NV12 both deliver the second byte of the
      // pair before the first.
      return {mean(0, 1, 0), mean(1, 2, 1), mean(1, 2, 0)};
    default:
      return {mean(0, 1, 0), mean(1, 1, 0), mean(2, 1, 0)};
  }
}

TEST(FramePrep, AveragesBlocksAndStaysInsideOddPaddedFrames) {
  const RemapTable maps = RoamingMaps();
  for (uint32_t format : {TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_YV12,
                          TD_COLOR_FMT_GRAY, TD_COLOR_FMT_BGR24}) {
    for (Size size : {Size{20, 12}, Size{19, 13}, Size{4, 4}}) {
      const auto frame = TestImage::Random(format, size);
      TestPlane<> gray(maps.size());
      TestPlane<Triple8> guide(maps.size());
      StereoPrep_RemapGray(frame, maps, gray);
      StereoPrep_RemapGuide(frame, maps, guide);
      for (int i = 0; i < maps.size().area(); ++i) {
        const int column = i % maps.size().width, row = i / maps.size().width;
        const float x = maps.x.at(column, row), y = maps.y.at(column, row);
        ASSERT_EQ(gray.at(column, row), ExpectedGray(frame, x, y)) << format << " at " << i;
        // A gray frame's guide is interpolated rather than averaged over a block, and has its own
        // test.
        if (format == TD_COLOR_FMT_GRAY) continue;
        const Triple8 colour = guide.at(column, row);
        ASSERT_EQ((std::array<int, 3>{colour[0], colour[1], colour[2]}), ExpectedGuide(frame, x, y))
            << format << " at " << i;
      }
    }
  }
}

TEST(FramePrep, InterpolatesAGrayGuideAndIgnoresOtherFormats) {
  const RemapTable maps = MapsOf({1, 1}, [](int, int) { return cv::Point2f(1.25f, 0.5f); });
  TestPlane<Triple8> guide({1, 1});
  TestPlane<> gray({1, 1});
  const TestImage planar(TD_COLOR_FMT_I420, {4, 4});
  StereoPrep_RemapGray(planar, maps, gray);
  StereoPrep_RemapGuide(planar, maps, guide);
  EXPECT_TRUE(gray.Untouched() && guide.Untouched());

  // Between columns 1 and 2 at 0.25, the first row gives 10 + 0.25 * 40 = 20 and the second 31 +
  // 10 = 41. Halfway between them is 30.5, which rounds up to 31, and the chroma is the neutral
  // 128.
  const uint8_t pixels[16] = {0, 10, 50, 0, 0, 31, 71, 0};
  StereoPrep_RemapGuide(image::RecordOf(TD_COLOR_FMT_GRAY, ConstView8::Packed(pixels, {4, 4})),
                        maps, guide);
  EXPECT_EQ(guide.at(0, 0), (Triple8{31, 128, 128}));
}

cv::Point2d Apply(const Mat3d& h, cv::Point2d p) {
  const geometry::Vec3<double> q = h * geometry::Vec3<double>{p.x, p.y, 1};
  return {q[0] / q[2], q[1] / q[2]};
}

constexpr Mat3d kTranslation = {{1, 0, 2.25, 0, 1, -1.5, 0, 0, 1}};
constexpr Mat3d kAffine = {{0.9, 0.05, 3, -0.04, 1.1, 1, 0, 0, 1}};
constexpr Mat3d kProjective = {{0.95, 0.02, 2, 0.01, 1.02, 1, 8e-4, -5e-4, 1}};

TEST(MapWarp, SamplesTheMapsWhereTheMatrixPoints) {
  // Bilinear interpolation reproduces a linear function exactly, so the expected value can be
  // computed at the mapped point without sampling anything.
  const auto ramp = [](double x, double y) { return cv::Point2d(3 * x + y, 2 * y - x); };
  const RemapTable in = MapsOf({40, 30}, ramp);
  for (const Mat3d& matrix : {kTranslation, kAffine, kProjective}) {
    RemapTable out = IdentityMaps({31, 22});
    MapWarp_Run(in, matrix, out);
    const RemapTable expected = MapsOf(out.size(), [&](int x, int y) {
      const cv::Point2d p = Apply(matrix, cv::Point(x, y));
      return ramp(p.x, p.y);
    });
    // The translation sends rows 0 and 1 to -1.5 and -0.5, above the input maps, so the comparison
    // starts at row 2, which lands at 0.5.
    const cv::Rect inside(0, 2, 31, 20);
    EXPECT_TRUE(Near(AsMat(out.x)(inside), AsMat(expected.x)(inside), 1e-3)) << matrix[0];
    EXPECT_TRUE(Near(AsMat(out.y)(inside), AsMat(expected.y)(inside), 1e-3)) << matrix[0];
  }
}

TEST(MapWarp, TheLastColumnDoesNotBlendWithTheNextRow) {
  const RemapTable in = IdentityMaps({8, 8});
  RemapTable out = IdentityMaps({8, 8});
  // Column 7 reads position 7.5 and must stay at 7. Blending with the next value in memory, the 0
  // that starts the following row, would give 3.5.
  MapWarp_Run(in, {{1, 0, 0.5, 0, 1, 0, 0, 0, 1}}, out);
  EXPECT_THAT(std::vector(out.x.row(2).begin(), out.x.row(2).end()),
              testing::ElementsAre(0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7));
  EXPECT_EQ(out.y.at(7, 7), 4);

  // Only the return from these calls matters. A zero matrix makes the perspective divisor 0 for
  // every pixel.
  for (double wild : {double{kNan}, 1e30, 0.0}) MapWarp_Run(in, kProjective * wild, out);
}

TEST(MapWarp, ComposesScalesAboutTheCentreAndSwapsAxesAfterAQuarterTurn) {
  const RemapTable in = IdentityMaps({40, 20});
  RemapTable out = IdentityMaps({20, 16});
  const Mat3d alongTheRows = {{1, 0, 4, 0, 1, 0, 0, 0, 1}};
  const MapScales scales = {.output = {0.5f, 0.8f}, .camera = {2, 2}};
  for (int degree : {0, 1, 2, 3}) {
    const Mat3d whole = MapWarp_Compose(in, alongTheRows, degree, scales, out);
    const cv::Point2d moved = degree % 2 == 0 ? cv::Point2d(4, 0) : cv::Point2d(0, 4);
    // The point lies (3, -2) from the input centre (20, 10), and the camera scale doubles that to
    // (6, -4). At an even degree the shift of 4 makes it (10, -4), the output scale (5, -3.2), and
    // the output centre (10, 8) turns it into (15, 4.8). At an odd degree the shift falls on y and
    // the result is (13, 8).
    const cv::Point2d expected(10 + 0.5 * (2 * 3 + moved.x), 8 + 0.8 * (2 * -2 + moved.y));
    EXPECT_LT(cv::norm(Apply(whole, {20 + 3, 10 - 2}) - expected), 1e-5) << degree;
    // The returned matrix leads from input to output while the maps lead back, so applying it to
    // what the maps hold at (5, 9) must return (5, 9).
    EXPECT_LT(cv::norm(Apply(whole, {out.x.at(5, 9), out.y.at(5, 9)}) - cv::Point2d(5, 9)), 1e-3);
  }
}

TEST(HomographyWarp, AgreesWithOpenCvForEveryChannelCount) {
  for (int channels : {1, 2, 3}) {
    cv::Mat src(6, 7, CV_8UC(channels));
    cv::RNG(channels).fill(src, cv::RNG::UNIFORM, 0, 256);
    // Enlarging a tiny noise picture gives smooth content, on which small differences in the
    // interpolation fractions stay within the tolerance of 2.
    cv::resize(src, src, {60, 50}, 0, 0, cv::INTER_CUBIC);
    for (const Mat3d& matrix : {kTranslation, kAffine, kProjective}) {
      TestPlane<> dst({41 * channels, 30});
      // The offset (-2, -4) makes destination pixel (0, 0) equal to pixel (2, 4) of the full warp,
      // hence the 43x34 reference and its crop. The destination width counts bytes. The three
      // matrices keep this area inside the source, so no border rule comes into play.
      HomographyWarp_Bilinear(image::ViewOf<uint8_t>(src.reshape(1)), dst, matrix, channels, {},
                              {-2, -4});
      cv::Mat expected;
      cv::warpPerspective(src, expected, cv::Matx33d(matrix.values.data()), {43, 34},
                          cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
      EXPECT_TRUE(Near(dst.mat(), expected(cv::Rect(2, 4, 41, 30)).reshape(1), 2)) << channels;
      EXPECT_TRUE(dst.PaddingIntact());
    }
  }
}

TEST(HomographyWarp, GrayRepeatsItsBorderAndColourTakesTheFill) {
  const auto src = TestPlane<>::Random({12, 9});
  TestPlane<> dst({12, 9});
  HomographyWarp_Bilinear(src, dst, kIdentity);
  cv::Mat expected;
  // The outermost ring of the source is not used: the border repeats the pixels one step further
  // in. The clone matters, since copyMakeBorder would otherwise take the real pixels around the
  // cut-out.
  cv::copyMakeBorder(src.mat()(cv::Rect(1, 1, 10, 7)).clone(), expected, 1, 1, 1, 1,
                     cv::BORDER_REPLICATE);
  EXPECT_TRUE(Near(dst.mat(), expected));
  for (double wild : {double{kNan}, 0.0, 1e-30})
    HomographyWarp_Bilinear(src, dst, kProjective * wild);

  const std::vector<uint8_t> fill(4, 7);
  for (int channels : {3, 4}) {
    // With -9 all rows lie above the source. With 8 the first row falls exactly on the last source
    // row, yet it takes the fill like the rest.
    for (double away : {-1e12, -9.0, 8.0}) {
      TestPlane<> filled({12, 9});
      HomographyWarp_Bilinear(src, filled, {{1, 0, 0, 0, 1, away, 0, 0, 1}}, channels,
                              std::span(fill).first(channels));
      EXPECT_EQ(cv::countNonZero(filled.mat() != 7), 0) << channels << " " << away;
    }
  }
}

class FrameShift : public testing::Test {
 protected:
  FrameShift() {
    cv::cvtColor(test::MakeTexture({120, 80}, 3), previous_, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(previous_, previous_, {}, 2);
    // The left 50 columns count as near. The mean disparity is (50 * 200 + 70 * 50) / 120 = 112.5,
    // so only the columns from 50 on lie below it.
    disparity_.colRange(0, 50).setTo(200);
  }

  cv::Mat1b Moved(Shift by) const {
    cv::Mat1b moved;
    cv::warpAffine(previous_, moved, cv::Matx23d(1, 0, by.x, 0, 1, by.y), previous_.size(),
                   cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return moved;
  }

  Shift Estimate(const cv::Mat1b& current, Shift start) const {
    return FrameShift_Estimate(image::ViewOf<uint8_t>(previous_), image::ViewOf<uint8_t>(current),
                               image::ViewOf<uint8_t>(disparity_), start);
  }

  cv::Mat1b previous_;
  cv::Mat1b disparity_ = cv::Mat1b(80, 120, 50);
};

TEST_F(FrameShift, FollowsThePixelsBelowTheMeanDisparityThroughAChangeOfExposure) {
  const Shift truth = {2.5f, -1.25f};
  cv::Mat1b current = Moved(truth) + 20;
  // The near part moves differently, and the estimate has to ignore it. The strip ends at column
  // 45, a little short of the disparity edge at 50.
  cv::Mat1b(Moved({-3, 2}) + 20).colRange(0, 45).copyTo(current.colRange(0, 45));
  EXPECT_LT((Estimate(current, {}) - truth).reach(), 0.15);
  EXPECT_LT((Estimate(Moved({14, 0}), {12, 1}) - Shift{14, 0}).reach(), 0.15);
  EXPECT_EQ(Estimate(previous_, {}), Shift{});
}

TEST_F(FrameShift, KeepsTheStartWithoutSamples) {
  EXPECT_EQ(Estimate(previous_, {1e30f, -500}), (Shift{1e30f, -500}));
  // In an even map no disparity lies below the mean, which leaves no samples, just as a start far
  // outside the picture does.
  disparity_.setTo(9);
  EXPECT_EQ(Estimate(previous_, {1, 2}), (Shift{1, 2}));
}

}  // namespace
}  // namespace nimbrel::stereo
