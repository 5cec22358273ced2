/*
 * Renders made-up pictures with Bokeh_Process and checks which parts stay sharp or blur, and when
 * a picture is passed through or refused. The fixture holds one engine and one record. A render
 * after a reset reads the record and, if there is something to blur, builds the render context;
 * later calls work from what the engine kept, so a test that changes the record after a render has
 * to reset the engine. In the maps 60 is near and 188 far, and the edge between the halves falls
 * on column 128 of a picture 256 wide.
 */
#include "still/process.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "render/context.h"
#include "render/pass_through.h"
#include "runner/faults.h"
#include "support/discs.h"
#include "support/plain_kernels.h"
#include "support/scenes.h"

namespace nimbrel::still {
namespace {

using image::AsMat;
using test::DetailOf;
using test::Near;
using test::TestImage;

constexpr uint32_t kFormats[] = {TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_BGR24,
                                 TD_COLOR_FMT_RGB24};
constexpr Size kSize{256, 128};
// The strip between the two, 100 to 160, is left out: it holds the map's edge at column 128, where
// sharp and blurred mix.
constexpr Rect kLeft{0, 0, 100, 128};
constexpr Rect kRight{160, 0, 256, 128};
constexpr FocusParam kOnLeft{10, 10, 50};
// Lies outside the picture: clamping brings it to column 255 of row 0, in the far half.
constexpr FocusParam kOnRight{INT32_MAX, -5, 50};

std::vector<uint8_t> RecordOf(const Plane8& map, const FaceList& faces = {}) {
  std::vector<uint8_t> record(DisparityData_Size(map.size(), faces));
  DisparityData_Write(map, faces, record);
  return record;
}

// Near on the left, far on the right.
std::vector<uint8_t> Halves(Size size = kSize / 4, int far = 188) {
  Plane8 map = Plane8::Filled(size, 60);
  Fill(map.view().Crop({size.width / 2, 0, size.width, size.height}), far);
  return RecordOf(map);
}

TestImage Noise(Size size = kSize, uint32_t seed = 1) {
  return TestImage::Random(TD_COLOR_FMT_NV21, size, seed);
}

// One orange in any of the four formats.
TestImage Orange(uint32_t format, Size size) {
  TestImage picture(format, size);
  if (render::IsTriples(format)) {
    Fill(image::TriplesOf(picture),
         format == TD_COLOR_FMT_BGR24 ? Triple8{40, 120, 200} : Triple8{200, 120, 40});
  } else {
    Fill(picture.luma(), 135);
    const Pair8 pair = format == TD_COLOR_FMT_NV12 ? Pair8{74, 174} : Pair8{174, 74};
    // Filled before the pairs, so that a byte which no pair covers keeps the first value of the
    // pair. A picture one pixel wide takes the neutral 128 instead.
    Fill(picture.plane(1), size.width > 1 ? pair[0] : 128);
    Fill(image::ChromaPairsOf(picture), pair);
  }
  return picture;
}

class Process : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ImageEngine_Create(engine_, NIMBREL_MODE_RENDER), Status::kOk);
  }

  Status Run(const ImageRecord& src, const FocusParam& focus, const ImageRecord& dst) {
    return Bokeh_Process(*engine_, record_, src, focus, dst);
  }

  TestImage Render(const ImageRecord& src, const FocusParam& focus = kOnLeft) {
    TestImage dst(src.format, image::SizeOf(src), 6);
    EXPECT_EQ(Run(src, focus, dst), Status::kOk);
    EXPECT_TRUE(dst.PaddingIntact());
    return dst;
  }

  // The reset makes the engine read record_ again and build a new context, which Render alone does
  // not once a context exists.
  TestImage RenderAfresh(const ImageRecord& src, const FocusParam& focus = kOnLeft) {
    ImageEngine_Reset(*engine_);
    return Render(src, focus);
  }

  render::RenderSettings& settings() { return engine_->renderSettings; }

  EnginePtr engine_;
  std::vector<uint8_t> record_ = Halves();
};

bool SameLuma(const TestImage& a, const TestImage& b, Rect area) {
  return Near(AsMat(a.luma().Crop(area)), AsMat(b.luma().Crop(area)));
}

TEST_F(Process, KeepsTheFocusAndBlursTheRestMoreWithEveryLevel) {
  const TestImage src = Noise();
  double before = DetailOf(src.luma(), kRight);
  for (const int level : {1, 10, 25, 50}) {
    const TestImage out = Render(src, {10, 10, level});
    EXPECT_TRUE(SameLuma(out, src, kLeft));
    EXPECT_LT(DetailOf(out.luma(), kRight), before) << level;
    before = DetailOf(out.luma(), kRight);
  }
  // Levels beyond 100 count as 100.
  EXPECT_TRUE(Near(Render(src, {10, 10, 1000}), Render(src, {10, 10, 100})));
}

TEST_F(Process, ADarkDotFarBehindTheFocusSpreadsIntoTheDiscOfTheBlurValue) {
  // Grey at 100 with one dark pixel at the working size, which the destination has. Nothing is
  // bright, and the weights are equal all over the far part, so a pixel whose disc reaches the dot
  // is the plain mean of its disc, and every other one stays 100.
  constexpr Size kPicture{192, 144};
  constexpr Point kDot{70, 36};
  TestImage src = Orange(TD_COLOR_FMT_NV21, kPicture);
  Fill(src.luma(), 100);
  Fill(image::ChromaPairsOf(src), Pair8{128, 128});
  // A square of 2 x 2 at (140, 72) halves to exactly one dark pixel at the dot.
  Fill(src.luma().Crop(Rect::At({2 * kDot.x, 2 * kDot.y}, {2, 2})), 0);
  Plane8 map = Plane8::Filled(kPicture / 4, 188);
  Fill(map.view().Crop({0, 0, 4, map.height()}), 60);
  record_ = RecordOf(map);

  for (int blurValue = 1; blurValue <= 50; ++blurValue) {
    SCOPED_TRACE(blurValue);
    const int radius = test::LargestDiscRadius(blurValue);
    const cv::Mat1b disc = test::DiscPixels(radius);
    const int area = cv::countNonZero(disc);
    cv::Mat1b expected(image::ToCv(kPicture / 2), 100);
    for (int y = 0; y < disc.rows; ++y) {
      for (int x = 0; x < disc.cols; ++x) {
        // One pixel of the disc is 0 and the others 100, rounded down: 5 pixels give 80, and from
        // 100 pixels on it is 99. That is a single level under the grey, so a tolerance would hide
        // a wrong radius.
        if (disc(y, x) != 0)
          expected(kDot.y + y - radius, kDot.x + x - radius) = 100 * (area - 1) / area;
      }
    }
    ImageEngine_Reset(*engine_);
    const TestImage dst(TD_COLOR_FMT_NV21, kPicture / 2);
    ASSERT_EQ(Run(src, {2, 70, blurValue}, dst), Status::kOk);
    ASSERT_TRUE(Near(AsMat(dst.luma()), expected));
    if (blurValue == 1 || blurValue == 25 || blurValue == 50) {  // At full size, the same doubled.
      const TestImage full(TD_COLOR_FMT_NV21, kPicture);
      ASSERT_EQ(Run(src, {2, 70, blurValue}, full), Status::kOk);
      const cv::Rect far(60, 0, kPicture.width - 60, kPicture.height);
      EXPECT_TRUE(Near(AsMat(full.luma())(far), test::PlainDoubled(expected)(far)));
    }
    EXPECT_TRUE(
        Near(AsMat(image::ChromaPairsOf(dst)), cv::Mat2b(image::ToCv(kPicture / 4), {128, 128})));
  }
}

TEST(FocusOnMap, ThePointIsClampedToThePictureAndScaledDown) {
  struct Case {
    FocusParam focus;
    Size picture;
    Size map;
    Point expected;
  };
  // Scaled and rounded down: 10 * 64 / 256 is 2.5 and gives 2, 299 * 7 / 300 is 6.97 and gives 6.
  // Clamping comes first, so the largest int counts as 255, and 255 * 64 / 256 gives 63.
  const Case cases[] = {{{10, 10, 0}, {256, 128}, {64, 32}, {2, 2}},
                        {{-5, INT32_MIN, 0}, {256, 128}, {64, 32}, {0, 0}},
                        {{255, 127, 0}, {256, 128}, {64, 32}, {63, 31}},
                        {{INT32_MAX, 300, 0}, {256, 128}, {64, 32}, {63, 31}},
                        {{255, 127, 0}, {256, 128}, {256, 128}, {255, 127}},
                        {{299, 50, 0}, {300, 100}, {7, 3}, {6, 1}},
                        {{150, 99, 0}, {300, 100}, {7, 3}, {3, 2}}};
  for (const Case& c : cases) {
    EXPECT_EQ(Bokeh_FocusOnMap(c.focus, c.picture, c.map), c.expected)
        << c.focus.x << ", " << c.focus.y << " on " << c.map.width;
  }
}

TEST_F(Process, RefocusesFromItsContextAsIfAfresh) {
  const TestImage src = Noise();
  Render(src);
  const render::BokehContext* const context = engine_->renderContext.get();
  // Three bytes are less than a header, so a render that read the record now would be refused.
  record_.resize(3);  // Not read again.
  ImageEngine_SetRenderMode(*engine_, 5, 200);
  const TestImage refocused = Render(src, kOnRight);
  EXPECT_EQ(engine_->renderContext.get(), context);
  EXPECT_TRUE(SameLuma(refocused, src, kRight));
  EXPECT_LT(DetailOf(refocused.luma(), kLeft), DetailOf(src.luma(), kLeft) / 100);
  const TestImage otherSize = Render(Noise({100, 60}, 2));

  record_ = Halves();
  EXPECT_TRUE(Near(RenderAfresh(src, kOnRight), refocused));
  EXPECT_TRUE(Near(RenderAfresh(Noise({100, 60}, 2)), otherSize));
}

TEST_F(Process, ALightBecomesADiscThatHighlightsBrighten) {
  TestImage src = Orange(TD_COLOR_FMT_NV21, kSize);
  Fill(src.luma(), 16);
  Fill(src.luma().Crop({196, 60, 204, 68}), 255);
  const TestImage bright = Render(src);
  const int centre = bright.luma().at(200, 64);
  // Counts as lit from halfway between the dark ground and the disc's centre. The middle row gives
  // the radius as half its lit width, and the area must then fit a full circle of that radius, 34.
  const cv::Mat lit = AsMat(bright.luma()) > (centre + 16) / 2;
  EXPECT_NEAR(cv::countNonZero(lit.row(64)) / 2.0, 34, 2);
  EXPECT_NEAR(cv::countNonZero(lit) / (CV_PI * 34 * 34), 1, 0.1);

  ImageEngine_SetRenderMode(*engine_, 0, -1);
  // A plain mean over the disc of some 3600 pixels leaves the light at about 16 + 64 * 239 / 3632
  // = 20, so what lies above that comes from the highlights.
  EXPECT_LT(Render(src).luma().at(200, 64), centre / 3);
  // On so small a picture no light is small enough for the refinement.
  ImageEngine_SetRenderMode(*engine_, 3, -1);
  settings().picture.regionRefine = true;
  EXPECT_LT(RenderAfresh(src).luma().at(200, 64), centre / 3);
}

TEST_F(Process, SettersKeepTheirValuesInRange) {
  // -1 asks for the defaults, 3 and 64, while values that are too large are clamped: 9 to 5 and
  // 300 to 255.
  ImageEngine_SetRenderMode(*engine_, -1, -1);
  EXPECT_EQ(settings().highlights, (render::HighlightSettings{3, 64}));
  ImageEngine_SetRenderMode(*engine_, 9, 300);
  EXPECT_EQ(settings().highlights, (render::HighlightSettings{5, 255}));
  EXPECT_EQ(ImageEngine_SetBaselineRatio(*engine_, 2.5f), Status::kOk);
  // NaN compares false with both limits, so a check that looks for values below or above the range
  // would let it in.
  for (const float ratio : {0.99f, 2.51f, NAN}) {
    EXPECT_EQ(ImageEngine_SetBaselineRatio(*engine_, ratio), Status::kInvalidArgument);
  }
  EXPECT_EQ(settings().picture.levelGamma, 2.5f);
}

TEST_F(Process, EveryPairOfFormatsKeepsItsColours) {
  record_ = Halves({8, 6});
  for (const Size size : {Size{32, 24}, Size{33, 25}}) {
    for (const uint32_t from : kFormats) {
      for (const uint32_t to : kFormats) {
        // Level 0 has nothing to blur and level 20 renders, and both have to convert. No reset
        // comes between the runs, so nothing kept from one format may tint the next.
        for (const int level : {0, 20}) {
          SCOPED_TRACE(testing::Message() << std::hex << from << " to " << to << " at " << level);
          const TestImage dst(to, size, 6);
          ASSERT_EQ(Run(Orange(from, size), {0, 0, level}, dst), Status::kOk);
          EXPECT_TRUE(Near(dst, Orange(to, size), 5));
          EXPECT_TRUE(dst.PaddingIntact());
        }
      }
    }
  }
}

TEST_F(Process, RendersInPlaceAsIntoAnotherPicture) {
  for (const uint32_t format : kFormats) {
    const TestImage picture = TestImage::Random(format, {96, 64});
    const TestImage expected = RenderAfresh(picture);
    ImageEngine_Reset(*engine_);
    ASSERT_EQ(Run(picture, kOnLeft, picture), Status::kOk);
    EXPECT_TRUE(Near(picture, expected));
  }
}

TEST_F(Process, ServesAnySizesOfMapSourceAndDestination) {
  const Size cases[][3] = {{{32, 24}, {64, 48}, {64, 48}},       {{64, 48}, {64, 48}, {64, 48}},
                           {{64, 48}, {30, 50}, {30, 50}},       {{20, 14}, {64, 48}, {32, 24}},
                           {{20, 14}, {64, 48}, {200, 99}},      {{64, 48}, {32, 24}, {64, 48}},
                           {{8, 2}, {70, 6}, {70, 6}},           {{64, 48}, {2, 2}, {2, 2}},
                           {{20, 14}, {64, 48}, {1, 9}},         {{4, 2}, {5, 3}, {5, 3}},
                           {{20, 14}, {1, 9}, {1, 9}},           {{20, 14}, {65, 47}, {65, 47}},
                           {{1002, 4}, {1001, 501}, {1001, 501}}};
  // An even colour has to stay even at any scale, so a pixel taken from outside a plane, or left
  // unwritten, shows up as a wrong one. The shapes need not match either: 64 x 48 goes into 1 x 9.
  for (const auto& [map, from, to] : cases) {
    SCOPED_TRACE(testing::Message() << map.width << ", " << from.width << " to " << to.width);
    record_ = Halves(map);
    ImageEngine_Reset(*engine_);
    const TestImage dst(TD_COLOR_FMT_NV21, to);
    ASSERT_EQ(Run(Orange(TD_COLOR_FMT_NV21, from), {0, 0, 50}, dst), Status::kOk);
    EXPECT_TRUE(Near(dst, Orange(TD_COLOR_FMT_NV21, to), 2));
    EXPECT_TRUE(dst.PaddingIntact());
  }
}

TEST_F(Process, WorksAtHalfThePicturesSizeUnlessTheMapIsLarger) {
  // Half size is used while the map fits in the picture on both sides. A map of 64 x 48 fits 66 x
  // 48, which gives 33 x 24; for 66 x 46 it is too tall and for 62 x 50 too wide, and the picture
  // keeps its full size.
  const Size cases[][3] = {{{64, 48}, {64, 48}, {32, 24}},
                           {{64, 48}, {66, 48}, {33, 24}},
                           {{64, 48}, {66, 46}, {66, 46}},
                           {{64, 48}, {62, 50}, {62, 50}}};
  for (const auto& [map, picture, working] : cases) {
    SCOPED_TRACE(testing::Message() << picture.width << " x " << picture.height);
    record_ = Halves(map);
    ImageEngine_Reset(*engine_);
    Render(Noise(picture), {0, 0, 50});
    ASSERT_NE(engine_->renderContext, nullptr);
    EXPECT_EQ(engine_->renderContext->lumaPlane.size(), working);
  }
}

// Near an edge of the map, the luma of a picture at twice the working size is pulled towards the
// median of its 7 x 7 window: a line one pixel wide, four pixels from the edge, keeps less than a
// third of its light above the grey. Blending the sharp picture back alone leaves it more than a
// third, and away from the edge it keeps all.
TEST_F(Process, ALineNearAnEdgeOfTheMapFadesIntoItsMedian) {
  constexpr int kNearEdge = 120;  // The map's edge lies at column 128 of the picture.
  constexpr int kInside = 40;
  TestImage src(TD_COLOR_FMT_NV21, kSize);
  Fill(src.luma(), 100);
  Fill(src.plane(1), 128);
  for (int y = 0; y < kSize.height; ++y) {
    // Column 120 is 8 columns from the edge in the picture, which are 4 at the working size.
    src.luma().at(kNearEdge, y) = src.luma().at(kInside, y) = 250;
  }
  const TestImage dst(TD_COLOR_FMT_NV21, kSize);
  ASSERT_EQ(Run(src, kOnLeft, dst), Status::kOk);
  const auto brightestAround = [&](int x) {
    double brightest = 0;
    cv::minMaxLoc(AsMat(dst.luma().Crop({x - 1, 8, x + 2, kSize.height - 8})), nullptr, &brightest);
    return brightest;
  };
  EXPECT_LT(brightestAround(kNearEdge), 100 + 150 / 3);
  EXPECT_EQ(brightestAround(kInside), 250);

  // The next render of the same picture keeps the context and its mask of the map's edges; with
  // the mask cleared the median weighs nothing, and the blend-back is all that is left.
  Fill(engine_->renderContext->regionMask.view(), 0);
  ASSERT_EQ(Run(src, kOnLeft, dst), Status::kOk);
  EXPECT_GT(brightestAround(kNearEdge), 100 + 150 / 3);
  EXPECT_EQ(brightestAround(kInside), 250);
}

TEST_F(Process, BlursAWorkingSizeOfTwoRowsButNotOfOne) {
  record_ = Halves({8, 2});
  const TestImage twoRows = Noise({64, 4});
  EXPECT_FALSE(Near(RenderAfresh(twoRows), twoRows));
  // At half size this is a single row of 32 pixels, which is copied, while the four rows above
  // give two and are blurred.
  const TestImage oneRow = Noise({64, 2});
  EXPECT_TRUE(Near(RenderAfresh(oneRow), oneRow));
}

// A header for a map of `width` x `height` pixels that holds no bytes.
std::vector<uint8_t> EmptyRecord(uint8_t width, uint8_t height) {
  // Words of four bytes, lowest first: width, height, a pitch equal to the width, and no faces.
  // Sizes up to 255 fit in the low byte.
  return {width, 0, 0, 0, height, 0, 0, 0, width, 0, 0, 0, 0, 0, 0, 0};
}

TEST_F(Process, CopiesWhenThereIsNothingToBlur) {
  const TestImage src = Noise();
  EXPECT_TRUE(Near(Render(src, {0, 0, -3}), src));
  for (const auto& record : {Halves({64, 32}, 64), Halves({64, 1}), RecordOf({}),
                             EmptyRecord(33, 0), EmptyRecord(0, 5)}) {
    record_ = record;
    EXPECT_TRUE(Near(RenderAfresh(src), src));
  }
  EXPECT_EQ(engine_->renderContext, nullptr);
}

TEST_F(Process, RefusalsLeaveTheDestinationAlone) {
  const TestImage src = Noise();
  const TestImage dst(TD_COLOR_FMT_NV21, kSize);
  ImageRecord shortPitch = src;
  shortPitch.pitch[1] = 100;
  ImageRecord noPlane = dst;
  noPlane.plane[1] = nullptr;
  EXPECT_EQ(Run(shortPitch, kOnLeft, dst), Status::kInvalidArgument);
  EXPECT_EQ(Run(src, kOnLeft, noPlane), Status::kInvalidArgument);
  // No record at all is a wrong argument; one cut short, here to 99 of its 2064 bytes, is a bad
  // state.
  EXPECT_EQ(Bokeh_Process(*engine_, {}, src, kOnLeft, dst), Status::kInvalidArgument);
  EXPECT_EQ(Bokeh_Process(*engine_, ConstBytes(record_).first(99), src, kOnLeft, dst),
            Status::kBadState);
  // The damaged record must leave no map behind, or the next call could take it for one already
  // read.
  EXPECT_TRUE(engine_->depth.map.empty());

  // Level 0 copies, and a copy does not change the size, though a blurred render may.
  EXPECT_EQ(Run(Noise({64, 64}), {0, 0, 0}, dst), Status::kInvalidArgument);
  for (const int level : {0, 50}) {
    EXPECT_EQ(Run(TestImage(TD_COLOR_FMT_I420, kSize), {0, 0, level}, dst), Status::kUnsupported);
  }
  ASSERT_EQ(ImageEngine_Create(engine_, NIMBREL_MODE_MEASURE), Status::kOk);
  EXPECT_EQ(Run(src, kOnLeft, dst), Status::kBadState);
  EXPECT_TRUE(dst.Untouched());
}

TEST_F(Process, FormatsThatCannotBeRenderedArePassedThrough) {
  const TestImage yuyv = TestImage::Random(TD_COLOR_FMT_YUYV, kSize);
  const TestImage dst(TD_COLOR_FMT_YUYV, kSize);
  // The status says that nothing was blurred, yet the destination is filled. kUnsupported alone
  // does not tell whether there is a picture: the I420 source above leaves the destination
  // untouched.
  EXPECT_EQ(Run(yuyv, kOnLeft, dst), Status::kUnsupported);
  EXPECT_TRUE(Near(dst, yuyv));
  EXPECT_EQ(Run(Orange(TD_COLOR_FMT_BGR24, kSize), kOnLeft, dst), Status::kUnsupported);
  EXPECT_NEAR(dst.plane(0).at(0, 0), 135, 2);
  EXPECT_NEAR(dst.plane(0).at(1, 0), 74, 2);
}

TEST_F(Process, AFaceKeepsItsOutlineWhileTheRimAroundItSoftens) {
  // A bright head on stripes, which the map makes three of its pixels too large.
  const TestImage src = Orange(TD_COLOR_FMT_NV21, {256, 224});
  for (int y = 0; y < 224; ++y) std::ranges::fill(src.luma().row(y), y / 8 % 2 * 40);
  Fill(src.luma().Crop({80, 64, 176, 160}), 200);
  Fill(image::ChromaPairsOf(src).Crop({40, 32, 88, 80}), Pair8{100, 160});
  Plane8 map = Plane8::Filled({64, 56}, 188);
  // Four picture pixels go to one of the map: the head spans 20 to 44 by 16 to 40 there, and the
  // near part reaches three further on each side.
  Fill(map.view().Crop({17, 13, 47, 43}), 60);
  FaceList faces;
  faces.Add({kCrownUp, {20, 18, 44, 40}});

  const auto render = [&](const FaceList& known) {
    record_ = RecordOf(map, known);
    return RenderAfresh(src, {128, 112, 50});
  };
  const auto stripesOnRim = [](const TestImage& out) {
    // Column 73 lies in the rim, 68 to 80. Row 108 is in a bright stripe (108 / 8 = 13, odd) and
    // row 116 in a dark one, so a sharp rim gives 40 and blur lowers it.
    return out.luma().at(73, 108) - out.luma().at(73, 116);
  };
  const TestImage repaired = render(faces);
  EXPECT_GT(stripesOnRim(render({})), 35);
  EXPECT_LT(stripesOnRim(repaired), 33);
  EXPECT_GT(repaired.luma().at(83, 112), 190);
  // Inside the head, where the blur crept under the rim, its own colour comes back.
  for (int x = 42; x < 47; ++x) {
    EXPECT_LT(std::abs(image::ChromaPairsOf(repaired).at(x, 56)[0] - 100), 3) << x;
  }
  EXPECT_TRUE(SameLuma(repaired, src, {120, 100, 136, 124}));

  settings().picture.modeWord = render::ModeWord::kFine;
  EXPECT_TRUE(Near(render(faces), render({})));
}

TEST_F(Process, CompositionFadesTheBackgroundToBlack) {
  settings().renderMode = render::RenderMode::kCompose;
  const TestImage src = Orange(TD_COLOR_FMT_NV21, kSize);
  const TestImage dst(TD_COLOR_FMT_NV12, kSize);
  ASSERT_EQ(Run(src, kOnLeft, dst), Status::kOk);
  // Even in focus the fade costs a level: 135 becomes 134 and 174 becomes 173. The chroma pair
  // comes out swapped because NV12 starts with the value that NV21 puts second.
  EXPECT_EQ(dst.luma().at(20, 20), 134);
  EXPECT_EQ(image::ChromaPairsOf(dst).at(10, 10), (Pair8{74, 173}));
  EXPECT_EQ(dst.luma().at(200, 20), 0);
  EXPECT_EQ(image::ChromaPairsOf(dst).at(100, 10), (Pair8{128, 128}));
  // Two columns from the map's edge the fade is under way; the wide tolerance, 17 to 117, rules
  // out full light and black.
  EXPECT_NEAR(dst.luma().at(126, 20), 67, 50);

  const TestImage small(TD_COLOR_FMT_NV21, kSize / 2);
  EXPECT_EQ(Run(src, kOnLeft, small), Status::kUnsupported);
  EXPECT_TRUE(small.Untouched());
}

TEST_F(Process, GrainCanBeSwitchedOnBetweenCalls) {
  const TestImage src = Orange(TD_COLOR_FMT_NV21, kSize);
  // An even picture stays without detail when blurred, so what the next render shows there is
  // grain.
  EXPECT_EQ(DetailOf(Render(src).luma(), kRight), 0);
  settings().finishSettings = {.finishMode = render::FinishMode::kGrain, .grainEverywhere = false};
  const TestImage grainy = Render(src);
  EXPECT_GT(DetailOf(grainy.luma(), kRight), 10);
  EXPECT_TRUE(SameLuma(grainy, src, kLeft));
}

TEST_F(Process, WithoutMemoryThePictureIsPassedThroughAndTheNextCallWorks) {
  Plane8 map = Plane8::Filled({12, 7}, 188);
  Fill(map.view().Crop({0, 0, 5, 7}), 60);
  FaceList faces;
  faces.Add({kCrownUp, {0, 1, 4, 5}});
  record_ = RecordOf(map, faces);
  const TestImage src = Noise({24, 14});
  const FocusParam focus{2, 6, 20};
  const TestImage expected = Render(src, focus);

  // Fails allocation n in turn until a run gets through without reaching it. Each round starts
  // from a reset, so the run makes its allocations anew.
  for (int n = 0;; ++n) {
    ImageEngine_Reset(*engine_);
    const TestImage picture = TestImage::CopyOf(src);
    Status status = Status::kOk;
    {
      // Ends with this block, so that the render below has memory again.
      const test::FailNth failure(test::Resource::kPlatformMemory, n);
      status = Run(picture, focus, picture);
      if (!failure.struck()) break;
    }
    if (status == Status::kOk) {  // Only the repair of the face was given up.
      ASSERT_FALSE(Near(picture, src)) << n;
      continue;
    }
    ASSERT_EQ(status, Status::kNoMemory) << n;
    ASSERT_TRUE(Near(picture, src)) << n;
    // No reset comes before this render: the failed run must have left nothing half built in the
    // engine.
    ASSERT_TRUE(Near(Render(src, focus), expected)) << n;
  }
}

}  // namespace
}  // namespace nimbrel::still
