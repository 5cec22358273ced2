// The working image and skin mask of every accepted format, against OpenCV and the skin test.
#include "face/detector/working_image.h"

#include <cmath>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "image/mat_bridge.h"
#include "support/planes.h"
#include "support/scenes.h"

namespace nimbrel::face {
namespace {

using test::Near;
using test::TestPlane;

constexpr std::array kFormats = {TD_COLOR_FMT_BGR24,         TD_COLOR_FMT_YUYV, TD_COLOR_FMT_I420,
                                 TD_COLOR_FMT_YUV422_PLANAR, TD_COLOR_FMT_NV12, TD_COLOR_FMT_NV21,
                                 TD_COLOR_FMT_NV16};

// Skin chroma at the left, blue at the right; the luma a smooth ramp with some texture.
cv::Mat3b SkinAndSky(Size size) {
  cv::Mat3b ycrcb(size.height, size.width);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const bool skin = x < size.width / 2;
      const auto luma = static_cast<uint8_t>(70 + x / 4 + y / 5 + 20 * std::sin(x / 7.0));
      ycrcb(y, x) = skin ? cv::Vec3b(luma, 151, 110) : cv::Vec3b(luma, 110, 160);
    }
  }
  cv::Mat3b bgr;
  cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
  return bgr;
}

struct Built {
  TestPlane<> working;
  TestPlane<> mask;
};

Built Build(const ImageRecord& picture, float factor, Size working) {
  Built built = {TestPlane<>(working), TestPlane<>(working / 2)};
  WorkingImage_Build(picture, factor, built.working, built.mask);
  return built;
}

TEST(WorkingImageTest, SkinTestKeepsGreyAndSkinTonesButNotBlue) {
  EXPECT_TRUE(MayBeSkin(128, 128));
  for (const auto& [cb, cr] : {std::pair{110, 151}, {109, 149}, {116, 145}, {125, 131}}) {
    EXPECT_TRUE(MayBeSkin(cb, cr)) << cb << ", " << cr;
  }
  EXPECT_FALSE(MayBeSkin(127, 128));  // Grey's neighbours mostly fail.
  EXPECT_FALSE(MayBeSkin(200, 100));
}

TEST(WorkingImageTest, EveryFormatGivesTheLumaAndTheSkinOfThePicture) {
  constexpr Size kSize = {321, 209};  // Odd sides: the detector uses the even part.
  constexpr float kFactor = 1.6f;
  const Size even = {320, 208};
  const Size working = {200, 130};
  const cv::Mat3b bgr = SkinAndSky(kSize);
  cv::Mat ycrcb;
  cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
  cv::Mat luma, expected;
  cv::extractChannel(ycrcb(cv::Rect(0, 0, even.width, even.height)), luma, 0);
  cv::resize(luma, expected, {working.width, working.height}, 0, 0, cv::INTER_LINEAR);
  const cv::Rect inner(2, 2, working.width - 4, working.height - 4);

  for (const uint32_t format : kFormats) {
    SCOPED_TRACE(testing::Message() << std::hex << format);
    const test::TestImage camera = test::ToCameraFormat(bgr, format);
    ImageRecord picture = camera.record();
    picture.width = even.width;
    picture.height = even.height;
    const Built built = Build(picture, kFactor, working);
    // Within 2: the weights are of 16 bits and the sums truncated.
    EXPECT_TRUE(Near(built.working.mat()(inner), expected(inner), 2));
    const cv::Mat mask = built.mask.mat();
    const int edge = mask.cols / 2;
    EXPECT_EQ(cv::countNonZero(mask.colRange(0, edge - 2) != 1), 0);
    EXPECT_EQ(cv::countNonZero(mask.colRange(edge + 2, mask.cols)), 0);
  }
}

// Grey lies on both edges of the skin wedge, so a chroma that comes out even one step off
// neutral clears the mask. For BGR the chroma is worked out from the colour: B = G = R gives
// Y = (306 + 601 + 117) * v / 1024 = v, and Cb = Cr = 131072 >> 10 = 128 exactly.
TEST(WorkingImageTest, GreyPicturesKeepTheWholeMaskInEveryFormat) {
  for (const uint32_t format : kFormats) {
    for (const int grey : {0, 90, 255}) {
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " grey " << grey);
      const cv::Mat3b bgr(24, 32, cv::Vec3b(grey, grey, grey));
      const Built built = Build(test::ToCameraFormat(bgr, format), 1.5f, {20, 16});
      EXPECT_EQ(cv::countNonZero(built.mask.mat() != 1), 0);
      EXPECT_EQ(cv::countNonZero(built.working.mat() != grey), 0);
    }
  }
}

TEST(WorkingImageTest, AtFactorOneTheWorkingImageIsTheLuma) {
  const cv::Mat3b bgr = SkinAndSky({64, 48});
  const test::TestImage picture = test::ToCameraFormat(bgr, TD_COLOR_FMT_NV21);
  const Built built = Build(picture, 1.0f, {64, 48});
  EXPECT_TRUE(Near(built.working.mat(), image::AsMat(picture.luma())));
}

// The same bytes read with U and V exchanged give the mask of the other order; with each pair
// swapped, the same mask.
TEST(WorkingImageTest, SwappedChromaOfNv12GivesTheMaskOfNv21) {
  const cv::Mat3b bgr = SkinAndSky({90, 60});
  const test::TestImage nv21 = test::ToCameraFormat(bgr, TD_COLOR_FMT_NV21);
  const test::TestImage swapped = test::TestImage::CopyOf(nv21);
  const View8 pairs = swapped.plane(1);
  for (int y = 0; y < pairs.height; ++y) {
    for (int x = 0; x + 1 < pairs.width; x += 2) std::swap(pairs.at(x, y), pairs.at(x + 1, y));
  }
  ImageRecord nv12 = swapped.record();
  nv12.format = TD_COLOR_FMT_NV12;
  ImageRecord unswapped = nv21.record();
  unswapped.format = TD_COLOR_FMT_NV12;
  const Built a = Build(nv21, 1.5f, {60, 40});
  const Built b = Build(nv12, 1.5f, {60, 40});
  const Built misread = Build(unswapped, 1.5f, {60, 40});
  const int area = a.mask.mat().rows * a.mask.mat().cols;
  // Skin at the left, sky at the right.
  EXPECT_THAT(cv::countNonZero(a.mask.mat()),
              testing::AllOf(testing::Gt(area / 3), testing::Lt(area * 2 / 3)));
  EXPECT_TRUE(Near(b.mask.mat(), a.mask.mat()));
  EXPECT_FALSE(Near(misread.mask.mat(), a.mask.mat()));
}

// Pictures of one or two samples a side read only their own planes (the sanitizers watch).
TEST(WorkingImageTest, TinyPicturesStayInsideTheirPlanes) {
  for (const uint32_t format : kFormats) {
    for (const Size size : {Size{2, 2}, Size{3, 3}, Size{4, 2}}) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << format << std::dec << " " << size.width << "x" << size.height);
      const test::TestImage picture = test::ToCameraFormat(SkinAndSky(size), format, 0);
      const Built built = Build(picture, 1.0f, {size.width & ~1, size.height & ~1});
      EXPECT_TRUE(built.mask.PaddingIntact());
    }
  }
}

TEST(WorkingImageTest, LevelImageStaysInsideTheWorkingImage) {
  // Enlarging reads the last column and row for the pixels beyond them.
  const TestPlane<> working = TestPlane<>::Random({20, 15}, 3);
  TestPlane<> level({24, 18});
  LevelImage_Build(working, 0.8333333f, level);
  cv::Mat expected;
  cv::resize(working.mat(), expected, {24, 18}, 0, 0, cv::INTER_LINEAR);
  EXPECT_TRUE(Near(level.mat(), expected, 2));
  EXPECT_EQ(level.at(23, 17), working.at(19, 14));
}

TEST(WorkingImageTest, ThreePlanePatchIsEachPlaneResampledAboutTheCentre) {
  // Smooth planes, so that 7-bit weights and OpenCV's 5-bit ones agree within 1.
  const auto smooth = [](Size size, uint32_t seed) {
    TestPlane<> plane = TestPlane<>::Random(size, seed);
    cv::Mat blurred;
    cv::GaussianBlur(plane.mat(), blurred, {0, 0}, 3.0);
    blurred.copyTo(plane.mat());
    return plane;
  };
  const TestPlane<> y = smooth({120, 90}, 1), u = smooth({60, 45}, 2), v = smooth({60, 45}, 3);
  for (const auto& [cx, cy, factor] :
       {std::tuple{60, 45, 1.7f}, {30, 20, 2.5f}, {4, 86, 1.3f}, {60, 40, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << cx << ", " << cy << " by " << factor);
    TestPlane<> py({50, 50}), pu({24, 24}), pv({24, 24});
    PatchPlanes_Sample({y, u, v}, {cx, cy}, factor, {py, pu, pv});
    const std::array<std::pair<const TestPlane<>*, const TestPlane<>*>, 3> planes = {
        {{&y, &py}, {&u, &pu}, {&v, &pv}}};
    for (const auto& [source, patch] : planes) {
      const double scale = static_cast<double>(source->view().width) / y.view().width;
      const double w = patch->view().width;
      // Patch pixel i reads (i + 0.5 - w / 2) * factor - 0.5 from the centre.
      const cv::Matx23d map(factor, 0, cx * scale - w / 2 * factor + 0.5 * factor - 0.5, 0, factor,
                            cy * scale - w / 2 * factor + 0.5 * factor - 0.5);
      cv::Mat expected;
      cv::warpAffine(source->mat(), expected, map, patch->mat().size(),
                     cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
      if (factor < 1.00001f) {  // The nearest sample: at 1, the crop itself.
        const cv::Rect crop(static_cast<int>(cx * scale - w / 2),
                            static_cast<int>(cy * scale - w / 2), patch->view().width,
                            patch->view().height);
        expected = source->mat()(crop);
      }
      EXPECT_TRUE(Near(patch->mat(), expected, factor < 1.00001f ? 0 : 1)) << source->view().width;
      EXPECT_TRUE(patch->PaddingIntact());
    }
  }
}

// Columns 0 to 4 black, 5 to 9 white: every patch pixel shows how its column position was split.
// A patch row of one pixel reads the source half a row above the centre, where all rows agree.
struct EdgePatch {
  TestPlane<> source = TestPlane<>::CopyOf(image::ViewOf<uint8_t>(EdgeMat()));

  static cv::Mat1b EdgeMat() {
    cv::Mat1b edge(4, 10, uint8_t{0});
    edge.colRange(5, 10).setTo(255);
    return edge;
  }

  // Patch pixel `column` of a patch `width` wide about (cx, 2), the same in all three planes.
  int At(float factor, int width, int cx, int column) const {
    std::array<TestPlane<>, 3> patches = {TestPlane<>({width, 1}), TestPlane<>({width, 1}),
                                          TestPlane<>({width, 1})};
    PatchPlanes_Sample({source, source, source}, {cx, 2}, factor,
                       {patches[0], patches[1], patches[2]});
    EXPECT_EQ(patches[1].at(column, 0), patches[0].at(column, 0));
    EXPECT_EQ(patches[2].at(column, 0), patches[0].at(column, 0));
    return patches[0].at(column, 0);
  }
};

// The middle pixel of a patch three wide reads half a pixel before the centre at every factor:
// here half way between black and white. Mixing gives the mean, (255 * 64 * 128 + 8192) >> 14 =
// 128; below the mixing factor a sample is taken whole.
TEST(WorkingImageTest, ThreePlanePatchMixesFromAFactorJustAboveOne) {
  const EdgePatch edge;
  for (const float factor : {0.8f, 1.0f, 1.000005f}) {
    EXPECT_THAT(edge.At(factor, 3, 5, 1), testing::AnyOf(0, 255)) << factor;
  }
  for (const float factor : {1.00001f, 1.0001f, 1.1f, 1.19f, 1.5f}) {
    EXPECT_EQ(edge.At(factor, 3, 5, 1), 128) << factor;
  }
}

// Positions whose fraction is no multiple of 1 / 128 show the rounding of the 7-bit weights: the
// weight is the fraction times 128 rounded, and the value (255 * weight * 128 + 8192) >> 14.
TEST(WorkingImageTest, ThreePlanePatchWeighsWithSevenBitFractions) {
  struct Case {
    float factor;
    int width;
    int column;
    int expected;
  };
  const EdgePatch edge;
  const Case cases[] = {
      // 4 + 0.6 - 0.5 = 4.1: weight 12.8 -> 13, 25.9 -> 26 (with 9 bits 51 -> 25).
      {1.2f, 2, 1, 26},
      // 4 - 0.5 + 1.2 = 4.7: weight 89.6 -> 90, 179.3 -> 179 (with 9 bits 358 -> 178).
      {1.2f, 3, 2, 179},
      // 4 - 0.5 + 1.3 = 4.8: weight 102.4 -> 102, 203.2 -> 203 (with 9 bits 410 -> 204).
      {1.3f, 3, 2, 203},
      // 4 - 0.5 = 3.5 lies between two black samples.
      {1.3f, 3, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edge.At(c.factor, c.width, 4, c.column), c.expected)
        << c.factor << ", pixel " << c.column << " of " << c.width;
  }
}

TEST(WorkingImageTest, NearestReductionTakesTheSampleUnderEachPixelCentre) {
  const TestPlane<> source = TestPlane<>::Random({37, 23}, 4);
  for (const float factor : {1.0f, 1.5f, 2.0f, 3.0f}) {
    const Size size = {static_cast<int>(37 / factor), static_cast<int>(23 / factor)};
    TestPlane<> output(size);
    Plane_ReduceNearest(source, factor, output);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        ASSERT_EQ(output.at(x, y), source.at(static_cast<int>((x + 0.5) * factor),
                                             static_cast<int>((y + 0.5) * factor)))
            << factor << " at " << x << ", " << y;
      }
    }
    EXPECT_TRUE(output.PaddingIntact());
  }
}

TEST(WorkingImageTest, YuyvSplitsIntoItsLumaAndTheChromaOfEvenRows) {
  const test::TestImage picture = test::TestImage::Random(TD_COLOR_FMT_YUYV, {26, 14}, 5);
  const View8 bytes = picture.luma();  // Y0 U Y1 V for each two pixels.
  for (const float factor : {1.0f, 2.0f}) {
    SCOPED_TRACE(factor);
    const Size size = {static_cast<int>(26 / factor), static_cast<int>(14 / factor)};
    TestPlane<> y(size), u(size / 2), v(size / 2);
    Yuyv_SplitNearest(picture, factor, y, u, v);
    const auto at = [factor](int i) { return static_cast<int>((i + 0.5) * factor); };
    for (int r = 0; r < size.height; ++r) {
      for (int c = 0; c < size.width; ++c) ASSERT_EQ(y.at(c, r), bytes.at(2 * at(c), at(r)));
    }
    for (int r = 0; r < size.height / 2; ++r) {
      for (int c = 0; c < size.width / 2; ++c) {
        const int row = at(2 * r) / 2 * 2;
        const int group = at(2 * c) / 2;
        ASSERT_EQ(u.at(c, r), bytes.at(4 * group + 1, row)) << c << ", " << r;
        ASSERT_EQ(v.at(c, r), bytes.at(4 * group + 3, row)) << c << ", " << r;
      }
    }
    EXPECT_TRUE(u.PaddingIntact());
    EXPECT_TRUE(v.PaddingIntact());
  }
}

}  // namespace
}  // namespace nimbrel::face
