/*
 * Checks the colour conversions against a slow reference that works one pixel at a time. ByteOf
 * finds a channel's byte from kLayouts, ToYuv and ToRgb do the arithmetic that the format pair
 * calls for, and Expected runs ConvertPixel over a picture, leaving out the odd columns and rows
 * that the real code skips. The tests give random or constructed pictures to the direct call, the
 * banded converter, the band drivers and the raw workers, and compare bytes. Where a call is
 * refused, several of them also require an untouched destination. Quarter chroma pictures lie
 * outside the reference and have expectations of their own.
 */
#include <cmath>
#include <map>
#include <string_view>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "base/function_ref.h"
#include "base/numeric.h"
#include "image/colour/band_convert.h"
#include "image/colour/converter.h"
#include "image/colour/quarter_chroma.h"
#include "image/colour/raw_workers.h"
#include "image/colour/workers.h"
#include "runner/faults.h"
#include "support/planes.h"
#include "support/pools.h"
#include "support/scratch_folder.h"

namespace nimbrel::image {
namespace {

using enum KernelStatus;
using test::Near;
using test::TestImage;
using test::TestPlane;

constexpr uint32_t kNV21 = TD_COLOR_FMT_NV21;
constexpr uint32_t kBGR24 = TD_COLOR_FMT_BGR24;
constexpr uint32_t kQuarter = TD_COLOR_FMT_NV21_QUARTER;
constexpr uint8_t kAlpha = 77;

// The oracle: one pixel at a time, with its own account of the layouts.

// The bytes of each plane's element, for `pixels` x `rows` pixels; y is an odd pixel's luma.
struct Element {
  // One letter for each byte in memory order, so a letter's index is its offset. L and H are the
  // low and high bytes of a 16-bit pixel.
  std::string_view bytes;
  int pixels = 1;
  int rows = 1;
};
// An entry's position in its vector is the plane number that ByteOf uses for plane and pitch. That
// is why 0x605 and 0x608 list V before U.
const std::map<uint32_t, std::vector<Element>> kLayouts = {
    {0x101, {{"LH"}}},
    {0x105, {{"LH"}}},
    {0x201, {{"BGR"}}},
    {0x204, {{"RGB"}}},
    {0x302, {{"BGRA"}}},
    {0x304, {{"ARGB"}}},
    {0x305, {{"RGBA"}}},
    {0x401, {{"YUV"}}},
    {0x501, {{"YUyV", 2}}},
    {0x502, {{"YVyU", 2}}},
    {0x503, {{"UYVy", 2}}},
    {0x504, {{"VYUy", 2}}},
    {0x601, {{"Y"}, {"U", 2, 2}, {"V", 2, 2}}},
    {0x602, {{"Y"}, {"U", 1, 2}, {"V", 1, 2}}},
    {0x603, {{"Y"}, {"U", 2}, {"V", 2}}},
    {0x604, {{"Y"}, {"U"}, {"V"}}},
    {0x605, {{"Y"}, {"V", 2, 2}, {"U", 2, 2}}},
    {0x608, {{"Y"}, {"V"}, {"U"}}},
    {0x801, {{"Y"}, {"UV", 2, 2}}},
    {0x802, {{"Y"}, {"VU", 2, 2}}},
    {0x803, {{"Y"}, {"UV", 2}}},
};

// Null when the picture has no such byte for that pixel.
uint8_t* ByteOf(const ImageRecord& image, char name, int x, int y) {
  int plane = 0;
  for (const Element& element : kLayouts.at(image.format)) {
    // The second luma of a packed pair has its own letter. For YUyV and x = 5, 'y' is at offset 2
    // and the byte is 5 / 2 * 4 + 2 = 10.
    const bool oddLuma = name == 'Y' && element.pixels == 2 && x % 2 == 1;
    const size_t offset = element.bytes.find(oddLuma ? 'y' : name);
    // Only whole groups exist. An NV21 picture 21 pixels wide has 10 chroma pairs, so x = 20 has
    // luma but no chroma.
    if (offset != std::string_view::npos && x / element.pixels < image.width / element.pixels &&
        y / element.rows < image.height / element.rows) {
      return image.plane[plane] + y / element.rows * image.pitch[plane] +
             x / element.pixels * element.bytes.size() + offset;
    }
    ++plane;
  }
  return nullptr;
}

using Pair = std::pair<uint32_t, uint32_t>;
using Values = std::array<int, 3>;

// The three floating-point forms take a row in blocks of eight pixels in single precision, and
// the pixels after the last whole block either in double precision (RGB to YUV, with the luma
// rounded to single before it is truncated) or with fused multiply-adds (YUV to RGB).
constexpr int kFloatBlock = 8;

bool IsFloating(Pair pair) {
  return pair == Pair{0x302, 0x802} || pair == Pair{0x305, 0x802} || pair == Pair{0x802, 0x302};
}

Values FloatToYuv(int r, int g, int b, bool pixelPath) {
  if (pixelPath) {
    // The casts cut towards zero before 128 is added: R = 1 alone gives U = 0 + 128, where
    // rounding -0.1687 down would give 127.
    return {static_cast<int>(static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b)),
            static_cast<int>(-0.1687 * r - 0.3313 * g + 0.5 * b) + 128,
            static_cast<int>(0.5 * r - 0.4187 * g - 0.0813 * b) + 128};
  }
  return {static_cast<int>(0.299f * r + 0.587f * g + 0.114f * b),
          static_cast<int>(-0.1687f * r - 0.3313f * g + 0.5f * b) + 128,
          static_cast<int>(0.5f * r - 0.4187f * g - 0.0813f * b) + 128};
}

// U and V less 128.
Values FloatToRgb(int y, int u, int v, bool pixelPath) {
  const float fy = y, fu = u, fv = v;
  if (pixelPath) {
    // The nesting is part of the expected result. Each fused step rounds once, so taking V before
    // U could move G across a whole number.
    return {static_cast<int>(std::fma(1.402f, fv, fy)),
            static_cast<int>(std::fma(-0.714f, fv, std::fma(-0.344f, fu, fy))),
            static_cast<int>(std::fma(1.772f, fu, fy))};
  }
  // These products and sums must stay separate operations. If the compiler fused them, R and B
  // would become the same as on the pixel path.
  return {static_cast<int>(fy + 1.402f * fv), static_cast<int>(fy - 0.344f * fu - 0.714f * fv),
          static_cast<int>(fy + 1.772f * fu)};
}

Values ToYuv(Pair pair, int r, int g, int b, bool pixelPath) {
  if (IsFloating(pair)) return FloatToYuv(r, g, b, pixelPath);
  // The weights add up to 64, so greys keep their value: 200 in all three gives 12800 >> 6 = 200.
  const int y = (19 * r + 38 * g + 7 * b) >> 6;
  if (pair == Pair{0x302, 0x803}) return {y, ((b - y) >> 1) + 128, ((r - y) * 7 >> 3) + 128};
  // For pure red, y is 4845 >> 6 = 75 and r - y is 180. Then 180 * 91 >> 7 = 127 ends at 255,
  // while 180 * 23 >> 5 = 129 gives 257 and relies on the clamp in ConvertPixel. Shifts round
  // negative differences down, unlike the casts in FloatToYuv.
  const int v = pair == Pair{0x305, 0x803} ? (r - y) * 23 >> 5 : (r - y) * 91 >> 7;
  return {y, ((b - y) * 9 >> 4) + 128, v + 128};
}

Values ToRgb(Pair pair, int y, int u, int v, bool pixelPath) {
  if (IsFloating(pair)) return FloatToRgb(y, u, v, pixelPath);
  if (pair == Pair{0x801, 0x201} || pair == Pair{0x802, 0x201} || pair == Pair{0x802, 0x305}) {
    // The sum is rounded once here, while the form below shifts each term separately. With y = 100
    // and u = v = 1, G is 3182 >> 5 = 99 here and 100 - 0 - 0 = 100 there.
    return {(32 * y + 45 * v + 16) >> 5, (32 * y - 11 * u - 23 * v + 16) >> 5,
            (32 * y + 57 * u + 16) >> 5};
  }
  return {y + (45 * v >> 5), y - (11 * u >> 5) - (23 * v >> 5), y + (57 * u >> 5)};
}

// Tells whether a pair is converted two rows at a time. If so, Expected drops an odd last row and
// ConvertPixel takes chroma from the upper row, so that row 5 reads the chroma of row 4.
bool TakesRowPairs(Pair pair) {
  const auto [from, to] = pair;
  if (from < 0x400 || from == 0x603 || from == 0x803) return false;
  if (from == 0x501) return to == 0x601;
  return pair != Pair{0x802, 0x501} && pair != Pair{0x605, 0x802} && pair != Pair{0x604, 0x803};
}

void ConvertPixel(const ImageRecord& src, const ImageRecord& dst, int x, int y, bool pixelPath) {
  const Pair pair{src.format, dst.format};
  const auto put = [&](char name, int value) {
    // A channel that the destination lacks is skipped, so the code below can offer A, L and H to
    // every RGB format.
    if (uint8_t* byte = ByteOf(dst, name, x, y)) *byte = std::clamp(value, 0, 255);
  };
  Values in{};
  bool hasChroma = true;
  for (int c = 0; c < 3; ++c) {
    const int row = c > 0 && TakesRowPairs(pair) ? y & ~1 : y;
    const uint8_t* byte = ByteOf(src, (src.format < 0x400 ? "RGB" : "YUV")[c], x, row);
    // After the loop this speaks for the last channel, V in a YUV source. Going from 0x802 to
    // 0x501 with 35 rows, row 34 has luma but no chroma, so only its Y is written and the
    // destination's U and V stay as they were.
    hasChroma = byte != nullptr;
    if (hasChroma) in[c] = *byte;
  }
  if (dst.format > 0x400) {
    const Values yuv = src.format < 0x400 ? ToYuv(pair, in[0], in[1], in[2], pixelPath) : in;
    put('Y', yuv[0]);
    if (hasChroma) put('U', yuv[1]), put('V', yuv[2]);
    return;
  }
  const auto [r, g, b] =
      src.format < 0x400 ? in : ToRgb(pair, in[0], in[1] - 128, in[2] - 128, pixelPath);
  put('R', r), put('G', g), put('B', b), put('A', dst.format == 0x304 ? 255 : kAlpha);
  // The word is built from unclamped values. That works because kDestinations reaches 0x101 and
  // 0x105 only from RGB sources, which are within 0 to 255 already. Pure red in 0x105 is 31 * 2048
  // = 63488, stored as L = 0 and H = 248.
  const int word =
      dst.format == 0x105 ? r / 8 * 2048 + g / 4 * 32 + b / 8 : b / 8 * 2048 + g / 4 * 32 + r / 8;
  put('L', word % 256), put('H', word / 256);
}

TestImage Expected(const TestImage& src, uint32_t format) {
  const Pair pair{src.record().format, format};
  TestImage dst(format, src.size());
  // Pixels masked off here keep what a new TestImage holds. Comparing whole pictures therefore
  // also shows whether the tested code wrote to a column or row that it should skip.
  const int width = src.size().width & (pair.first > 0x400 || format == 0x603 ? ~1 : ~0);
  const int height = src.size().height & (TakesRowPairs(pair) ? ~1 : ~0);
  // For 21 columns of BGRA this is 16, and pixels 16 to 20 take the pixel path. From NV21 the
  // width is first cut to 20, leaving 16 to 19.
  const int blocks = width / kFloatBlock * kFloatBlock;
  // Backwards, so that shared chroma ends up as that of the top left pixel.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = width - 1; x >= 0; --x) ConvertPixel(src, dst, x, y, x >= blocks);
  }
  return dst;
}

// These 80 pairs are the ones the direct call must convert. A format added here needs an entry in
// kLayouts too, because ByteOf looks it up with at(), which throws for a missing key.
const std::map<uint32_t, std::vector<uint32_t>> kDestinations = {
    {0x201, {0x101, 0x105, 0x304, 0x501, 0x502, 0x503, 0x504, 0x601, 0x603, 0x801, 0x802}},
    {0x204,
     {0x101, 0x105, 0x201, 0x304, 0x501, 0x502, 0x503, 0x504, 0x601, 0x603, 0x608, 0x801, 0x802}},
    {0x302, {0x601, 0x801, 0x802, 0x803}},
    {0x305, {0x201, 0x501, 0x601, 0x801, 0x802, 0x803}},
    {0x401, {0x802}},
    {0x501, {0x201, 0x204, 0x305, 0x601, 0x801, 0x802}},
    {0x601, {0x201, 0x204, 0x302, 0x305, 0x501, 0x802}},
    {0x602, {0x501, 0x601, 0x801, 0x802, 0x803}},
    {0x603, {0x501, 0x601, 0x801, 0x802, 0x803}},
    {0x604, {0x501, 0x601, 0x801, 0x802, 0x803}},
    {0x605, {0x201, 0x204, 0x802}},
    {0x801, {0x201, 0x302, 0x305, 0x501, 0x601, 0x802}},
    {0x802, {0x201, 0x204, 0x302, 0x305, 0x401, 0x501, 0x601}},
    {0x803, {0x302, 0x305}},
};

// With all its processors online, the machine's switches are left alone.
ColorCvtPtr MakeConverter() { return mcvColorCvt_Create(kDefaultHeap, {4, 4, "/nowhere"}); }

TEST(ColourConverter, EveryPairMatchesTheOracleDirectlyAndInBands) {
  const ColorCvtPtr converter = MakeConverter();
  int threadedPairs = 0;
  for (const auto& [from, destinations] : kDestinations) {
    for (uint32_t to : destinations) {
      SCOPED_TRACE(testing::Message() << std::hex << from << " to " << to);
      bool threaded = false;
      // The first size has no whole block of eight, the second has an odd column and an odd row,
      // and the third has 68 blocks with six pixels left over.
      for (Size size : {Size{2, 2}, Size{21, 35}, Size{550, 4}}) {
        const TestImage src = TestImage::Random(from, size);
        const TestImage expected = Expected(src, to);
        const TestImage direct(to, size);
        EXPECT_EQ(mcvColorCvt_ConvertDirect(src, direct, kAlpha), kOk);
        EXPECT_TRUE(Near(direct, expected));
        EXPECT_TRUE(direct.PaddingIntact());

        const TestImage banded(to, size);
        // A pair can have a direct conversion and no index. The banded converter must then refuse
        // it without writing.
        threaded = mcvColorCvt_GetIndex(src, banded) != kNoPairIndex;
        EXPECT_EQ(mcvColorCvt_Convert(converter.get(), src, banded, {kAlpha}),
                  threaded ? kOk : kUnsupported);
        EXPECT_TRUE(threaded ? Near(banded, expected) : banded.Untouched());
      }
      threadedPairs += threaded;
    }
  }
  // Of the 80 pairs 46 can be threaded. The two indices below, 0 and 45, are the ends of a range
  // of that length.
  EXPECT_EQ(threadedPairs, 46);
  EXPECT_EQ(mcvColorCvt_GetIndex({0x802, 0, 0, {}, {}}, {0x305, 0, 0, {}, {}}), 0);
  EXPECT_EQ(mcvColorCvt_GetIndex({0x201, 0, 0, {}, {}}, {0x501, 0, 0, {}, {}}), 45);
}

TEST(ColourConverter, AgreesWithOpenCvOnFullRangeColours) {
  const Size size{70, 6};
  const TestImage rgb = TestImage::Random(TD_COLOR_FMT_RGB24, size);
  const TestImage yvu(TD_COLOR_FMT_YVU444_PLANAR, size);
  ASSERT_EQ(ColorCvt_RGB24ToYVU444Planar(rgb, yvu), kOk);
  cv::Mat ours, theirs;
  // The planes are Y, V, U, which is the order of OpenCV's YCrCb, so no swap is needed. The
  // tolerance covers the coarse integer weights: pure red has Y = 75 here and 76 in OpenCV.
  cv::merge(std::vector{AsMat(yvu.plane(0)), AsMat(yvu.plane(1)), AsMat(yvu.plane(2))}, ours);
  cv::cvtColor(AsMat(TriplesOf(rgb)), theirs, cv::COLOR_RGB2YCrCb);
  EXPECT_TRUE(Near(ours, theirs, 3));
}

TEST(ColourConverter, SizesAreCheckedAgainstThePictureThatIsWalked) {
  // Which picture sets the walk depends on the pair. From 0x802 to 0x201 the destination does, so
  // a larger source is fine; from 0x302 to 0x803 it is the source. From 0x305 to 0x601 the width
  // comes from the source and the height from the destination: 6 x 8 into 8 x 6 succeeds, while 8
  // x 8 into 6 x 8 does not.
  const struct {
    uint32_t from, to;
    Size src, dst;
    KernelStatus status;
  } cases[] = {
      {0x802, 0x201, {8, 8}, {6, 4}, kOk},          {0x802, 0x201, {6, 8}, {8, 8}, kUnsupported},
      {0x802, 0x201, {8, 6}, {8, 8}, kUnsupported}, {0x302, 0x803, {6, 4}, {8, 8}, kOk},
      {0x302, 0x803, {8, 8}, {8, 6}, kUnsupported}, {0x305, 0x601, {6, 8}, {8, 6}, kOk},
      {0x305, 0x601, {8, 8}, {6, 8}, kUnsupported}, {0x802, 0x805, {8, 8}, {8, 4}, kUnsupported},
      {0x201, 0x501, {2, 1}, {2, 1}, kOk},          {0x201, 0x501, {1, 2}, {1, 2}, kUnsupported},
      {0x201, 0x304, {1, 1}, {1, 1}, kOk},          {0x201, 0x105, {2, 1}, {2, 1}, kUnsupported},
      {0x201, 0x204, {4, 4}, {4, 4}, kUnsupported}, {0x801, 0x805, {4, 4}, {4, 4}, kUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    const TestImage dst(c.to, c.dst);
    EXPECT_EQ(mcvColorCvt_ConvertDirect(TestImage::Random(c.from, c.src), dst), c.status);
    EXPECT_EQ(dst.Untouched(), c.status != kOk);
  }
}

TEST(ColourConverter, WakesProcessorsForItsLifetimeAndSurvivesFailures) {
  const test::ScratchFolder machine;
  machine.Write("cpu0/online", "1");
  machine.Write("cpu1/online", "0");
  const Processors processors{1, 2, machine.path()};
  for (test::Resource resource : {test::Resource::kPlatformMemory, test::Resource::kThread}) {
    // The failing request moves on by one in each round, until a creation finishes without meeting
    // the fault. Every request made during creation thus gets its turn to fail, however many there
    // are.
    for (int n = 0;; ++n) {
      const test::FailNth fault(resource, n);
      ColorCvtPtr converter = mcvColorCvt_Create(kDefaultHeap, processors);
      EXPECT_EQ(converter == nullptr, fault.struck());
      // When creation fails, it has to switch cpu1 off again itself, since no converter is left to
      // do so on destruction.
      EXPECT_EQ(machine.Read("cpu1/online"), converter ? "1" : "0");
      converter.reset();
      EXPECT_EQ(machine.Read("cpu1/online"), "0");
      if (!fault.struck()) break;
    }
  }
  EXPECT_EQ(mcvColorCvt_Destroy(nullptr), kNullPointer);
  EXPECT_EQ(mcvColorCvt_Convert(nullptr, {}, {}), kNullPointer);
}

TEST(ColourWorker, SomeIgnoreTheCodesAndAllFallBackOnTheLumaPitch) {
  const TestImage bgr = TestImage::Random(kBGR24, {6, 4});
  const TestImage rgb(TD_COLOR_FMT_RGB24, bgr.size());
  // The records have the opposite order to the one in the worker's name. Exchanging the outer
  // bytes of each triple is its own inverse, so the result is still right.
  EXPECT_EQ(ColorCvt_RGB24ToBGR24(bgr, rgb), kOk);
  EXPECT_TRUE(Near(rgb, Expected(bgr, TD_COLOR_FMT_RGB24)));

  const TestImage packed(kNV21, bgr.size(), 0);
  ImageRecord withoutChromaPitch = packed;
  // Six pixels need three chroma pairs of two bytes, as long as a luma row, so the luma pitch fits
  // the second plane as well. `packed` keeps its own pitch for the comparison.
  withoutChromaPitch.pitch[1] = 0;
  EXPECT_EQ(ColorCvt_RGB24ToNV21(rgb, withoutChromaPitch), kOk);
  EXPECT_TRUE(Near(packed, Expected(bgr, kNV21)));
}

// A picture in which every pixel has the colour `values` (R, G, B or Y, U, V).
TestImage Uniform(uint32_t format, Size size, Values values) {
  TestImage image(format, size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        if (uint8_t* byte = ByteOf(image, (format < 0x400 ? "RGB" : "YUV")[c], x, y)) {
          *byte = values[c];
        }
      }
    }
  }
  return image;
}

// Fourteen pixels a row: a block of eight, then six after it.
constexpr Size kBlockAndTail{kFloatBlock + 6, 2};

TEST(ColourWorker, FloatingFormsComputeThePixelsAfterTheLastBlockMoreClosely) {
  // Each has a channel whose exact value is a whole number, which one of the two paths misses.
  const struct {
    Values in;
    int channel;
  } toYuv[] = {
      {{8, 80, 32}, 0},  // Y = 53.
      {{7, 7, 1}, 1},    // U = 128 - 3.
      {{3, 1, 1}, 2},    // V = 128 + 1.
      {{5, 3, 3}, 2},    // V = 128 + 1, which single precision gets and double misses.
  };
  for (const auto& [in, channel] : toYuv) {
    SCOPED_TRACE(testing::Message() << in[0] << ", " << in[1] << ", " << in[2]);
    // Guards the example itself: if both paths agreed on this channel, the picture comparison
    // below could not tell which one the worker took.
    EXPECT_NE(FloatToYuv(in[0], in[1], in[2], false)[channel],
              FloatToYuv(in[0], in[1], in[2], true)[channel]);
    for (uint32_t from : {0x302, 0x305}) {
      const TestImage src = Uniform(from, kBlockAndTail, in), dst(kNV21, kBlockAndTail);
      EXPECT_EQ(mcvColorCvt_ConvertDirect(src, dst), kOk);
      EXPECT_TRUE(Near(dst, Expected(src, kNV21)));
    }
  }
  // G = Y - 0.344 (U - 128) - 0.714 (V - 128) is 45.0 and 10.0.
  for (Values in : {Values{60, 177, 124}, Values{60, 99, 212}}) {
    SCOPED_TRACE(testing::Message() << in[0] << ", " << in[1] << ", " << in[2]);
    // For the second colour, 60 + 9.976 - 59.976 is exactly 10, so a tiny rounding error decides
    // whether the cast gives 10 or 9.
    EXPECT_NE(FloatToRgb(in[0], in[1] - 128, in[2] - 128, false)[1],
              FloatToRgb(in[0], in[1] - 128, in[2] - 128, true)[1]);
    const TestImage src = Uniform(kNV21, kBlockAndTail, in), dst(0x302, kBlockAndTail);
    EXPECT_EQ(mcvColorCvt_ConvertDirect(src, dst, kAlpha), kOk);
    EXPECT_TRUE(Near(dst, Expected(src, 0x302)));
  }
}

// Pictures of kBlockAndTail's width whose 2 x 2 blocks take `block(i)` for i = 0 to count - 1,
// two rows of blocks and more to a picture.
void ExpectFloatingSweep(uint32_t from, uint32_t to, int count,
                         FunctionRef<std::array<Values, 4>(int)> block) {
  constexpr int kBlocksAcross = kBlockAndTail.width / 2;
  constexpr int kRowsOfBlocks = 64;
  for (int first = 0; first < count; first += kBlocksAcross * kRowsOfBlocks) {
    // Seven blocks across and 64 down make 448 to a picture. The last picture gets only as many
    // rows as its blocks need.
    const int blocks = std::min(count - first, kBlocksAcross * kRowsOfBlocks);
    const Size size{kBlockAndTail.width, 2 * DivideRoundingUp(blocks, kBlocksAcross)};
    // The random start gives defined content to places that no block fills in an incomplete last
    // row. Expected reads the same source, so they compare like the rest.
    TestImage src = TestImage::Random(from, size);
    for (int i = 0; i < blocks; ++i) {
      const std::array<Values, 4> values = block(first + i);
      for (int p = 0; p < 4; ++p) {
        // Block 8 with p = 3 lands on x = 8 % 7 * 2 + 1 = 3 and y = 8 / 7 * 2 + 1 = 3. Blocks 0 to
        // 3 of a row lie in its eight-pixel block, and 4 to 6 come after it.
        const int x = i % kBlocksAcross * 2 + p % 2, y = i / kBlocksAcross * 2 + p / 2;
        for (int c = 0; c < 3; ++c) {
          if (uint8_t* byte = ByteOf(src, (from < 0x400 ? "RGB" : "YUV")[c], x, y)) {
            *byte = values[p][c];
          }
        }
      }
    }
    const TestImage dst(to, size);
    ASSERT_EQ(mcvColorCvt_ConvertDirect(src, dst, kAlpha), kOk);
    ASSERT_TRUE(Near(dst, Expected(src, to))) << "from block " << first;
  }
}

// The two paths can disagree only where the exact value is a whole number: elsewhere it lies at
// least 0.0001 from one, far beyond the error of single precision. So these sweep every such case
// of Y, U, V and of NV21 to BGRA32's G, in rows where both paths take a share of them.
TEST(ColourWorker, FloatingFormsFollowTheirArithmeticAtEveryWholeNumber) {
  // Y = (299 R + 587 G + 114 B) / 1000 is whole for R + G even and 57 B = -(299 R + 587 G) / 2
  // modulo 500; 193 is the inverse of 57 modulo 500.
  std::vector<Values> wholeLuma;
  for (int r = 0; r < 256; ++r) {
    for (int g = r % 2; g < 256; g += 2) {
      // The second remainder lifts a negative result into 0 to 499. R = G = 1 gives -443 * 193 =
      // -85499, whose remainder is -499, so B = 1 and the sum is exactly 1000. Where B would
      // exceed 255, no pixel has a whole luma for that R and G.
      const int b = ((-(299 * r + 587 * g) / 2 * 193) % 500 + 500) % 500;
      if (b < 256) wholeLuma.push_back({r, g, b});
    }
  }
  for (const auto& [r, g, b] : wholeLuma) ASSERT_EQ((299 * r + 587 * g + 114 * b) % 1000, 0);
  // U is whole when R = G and B - R is even, V when G = B and R - G is even.
  constexpr int kCases = 256 * 128;
  const auto rgbBlock = [&](int i) -> std::array<Values, 4> {
    // Both values have the same parity, which makes their difference even. For i = 130, a is 1 and
    // b is 2 * 2 + 1 = 5, so U is (5 - 1) / 2 + 128 = 130.
    const int a = i % kCases / 128, b = i % 128 * 2 + a % 2;
    // The top left pixel alone decides the block's chroma. It carries the U case, or the V case
    // from kCases on, and the other three are free to carry luma cases.
    const Values top = i < kCases ? Values{a, a, b} : Values{b, a, a};
    return {top, wholeLuma[3 * i % wholeLuma.size()], wholeLuma[(3 * i + 1) % wholeLuma.size()],
            wholeLuma[(3 * i + 2) % wholeLuma.size()]};
  };
  // Only every other pixel pair of a row has its own chroma, so each case of it is a block. The
  // two workers share the cases between them.
  for (uint32_t from : {0x302, 0x305}) {
    SCOPED_TRACE(from);
    // 0x302 gets the even case numbers and 0x305 the odd ones, up to 2 * 32767 + 1 = 65535, the
    // last V case.
    ExpectFloatingSweep(from, kNV21, kCases,
                        [&](int i) { return rgbBlock(2 * i + (from == 0x305)); });
  }

  // G is whole when 344 (U - 128) + 714 (V - 128) is a multiple of 1000; R and B only at 128.
  std::vector<std::pair<int, int>> wholeGreen;
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      if ((344 * (u - 128) + 714 * (v - 128)) % 1000 == 0) wholeGreen.emplace_back(u, v);
    }
  }
  // Every luma with each of them.
  ExpectFloatingSweep(kNV21, 0x302, std::ssize(wholeGreen) * 64, [&](int i) {
    const auto [u, v] = wholeGreen[i / 64];
    std::array<Values, 4> block;
    // Sixty-four blocks of four lumas cover 0 to 255 for one chroma pair: i = 65 is the second
    // pair with Y from 4 to 7. All four pixels name the same U and V, so writing the shared bytes
    // four times does no harm.
    for (int p = 0; p < 4; ++p) block[p] = {i % 64 * 4 + p, u, v};
    return block;
  });
}

TEST(BandConvert, ConvertsWithAnyBandCountOrRefusesWithoutWriting) {
  const struct {
    decltype(&BandCvt_NV21ToBGR24) convert;
    uint32_t from, to;
  } drivers[] = {{BandCvt_BGR24ToYUYV, 0x201, 0x501},
                 {BandCvt_BGR24ToNV21, 0x201, 0x802},
                 {BandCvt_RGB24ToNV21, 0x204, 0x802},
                 {BandCvt_NV21ToBGR24, 0x802, 0x201},
                 {BandCvt_NV21ToRGB24, 0x802, 0x204}};
  ParallelEngine* const pool = test::SharedPool();
  for (const auto& [convert, from, to] : drivers) {
    const TestImage src = TestImage::Random(from, {19, 75});
    const TestImage expected = Expected(src, to);
    // Zero bands and more bands than the 75 rows must both work, and the band count must not show
    // in the result.
    for (int bands : {0, 8, 100}) {
      const TestImage dst(to, src.size());
      EXPECT_EQ(convert(pool, bands, src, dst), kOk);
      EXPECT_TRUE(Near(dst, expected));
    }

    const TestImage dst(to, src.size());
    ImageRecord noPlane = src, shortPitch = src;
    // Taking away the last plane leaves the luma of an NV21 source in place, so a check of the
    // first plane alone would not be enough.
    noPlane.plane[LayoutOf(from).planeCount - 1] = nullptr;
    // One byte less than the 19 pixels of a row, and so too short for each of these sources.
    shortPitch.pitch[0] = 18;
    EXPECT_EQ(convert(pool, 8, noPlane, dst), kNullPointer);
    EXPECT_EQ(convert(pool, 8, shortPitch, dst), kUnsupported);
    // Unlike the worker called with exchanged codes above, these drivers compare the format code:
    // NV12 is refused even by the NV21 drivers, whose planes have the same shape.
    EXPECT_EQ(convert(pool, 8, TestImage(TD_COLOR_FMT_NV12, src.size()), dst), kUnsupported);
    EXPECT_EQ(convert(pool, 8, src, CropRows(dst, 0, 74)), kUnsupported);
    EXPECT_TRUE(dst.Untouched());
  }
}

TEST(BandConvert, FullChromaEqualsOpenCv) {
  const Size size{531, 9};
  const auto luma = TestPlane<>::Random(size, 1);
  // The chroma plane has the full size, with one V, U pair for each pixel. Merged behind the luma
  // it forms OpenCV's Y, Cr, Cb.
  const auto vu = TestPlane<Pair8>::Random(size, 2);
  cv::Mat expected;
  cv::merge(std::vector{luma.mat(), vu.mat()}, expected);
  cv::cvtColor(expected, expected, cv::COLOR_YCrCb2BGR);
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    TestPlane<Triple8> bgr(size);
    PlaneCvt_NV21ToBGR24(pool, 8, luma, vu, bgr);
    EXPECT_TRUE(Near(bgr.mat(), expected));
    EXPECT_TRUE(bgr.PaddingIntact());
  }
}

std::vector<uint8_t> Flattened(const TestImage& image) {
  std::vector<uint8_t> bytes;
  for (int p = 0; p < LayoutOf(image.record().format).planeCount; ++p) {
    const View8 plane = image.plane(p);
    // Going row by row leaves out the bytes between the rows, so the planes end up back to back,
    // the layout that the raw workers read and write.
    for (int y = 0; y < plane.height; ++y) std::ranges::copy(plane.row(y), back_inserter(bytes));
  }
  return bytes;
}

TEST(RawWorkers, ConvertContiguousPlanes) {
  const struct {
    decltype(&ColorCvt_YUYVToI420Raw) convert;
    uint32_t from, to;
  } workers[] = {{ColorCvt_RGB24ToBGR24Raw, 0x204, 0x201},
                 {ColorCvt_YUYVToI420Raw, 0x501, 0x601},
                 {ColorCvt_YUYVToNV12Raw, 0x501, 0x801},
                 {ColorCvt_I420ToNV12Raw, 0x601, 0x801}};
  const Size size{38, 6};
  for (const auto& [convert, from, to] : workers) {
    const TestImage image = TestImage::Random(from, size);
    const std::vector<uint8_t> src = Flattened(image), expected = Flattened(Expected(image, to));
    std::vector<uint8_t> dst(expected.size());
    // An empty source counts as null, and a destination one byte short is refused. I420 at 38 x 6
    // takes 228 + 57 + 57 = 342 bytes, so 341 are not enough.
    EXPECT_EQ(convert({}, dst, size), kNullPointer);
    EXPECT_EQ(convert(src, Bytes(dst).subspan(1), size), kUnsupported);
    EXPECT_EQ(convert(src, dst, size), kOk);
    EXPECT_EQ(dst, expected);
  }
}

// V as given and U one higher, so that a mix-up of the two shows.
cv::Mat Pairs(int rows, const std::vector<uint8_t>& v) {
  cv::Mat pairs;
  const cv::Mat values = cv::Mat(v).reshape(1, rows);
  // 8-bit addition saturates in OpenCV, so a V of 255 would get an equal U; the values passed in
  // stay below that.
  cv::merge(std::vector<cv::Mat>{values, values + 1}, pairs);
  return pairs;
}

TEST(QuarterChroma, ExpandersInterpolateAtTheirOwnSites) {
  const TestImage src = TestImage::Random(kQuarter, {8, 8});
  Pairs(2, {0, 40, 81, 200}).copyTo(AsMat(ChromaPairsOf(src)));
  const TestImage dst(kNV21, src.size(), 6);
  EXPECT_EQ(ColorCvt_NV21QuarterToNV21(src, dst), kOk);
  EXPECT_TRUE(Near(AsMat(dst.luma()), AsMat(src.luma())));
  // Inputs that are one higher have a rounded mean that is one higher, so Pairs describes
  // interpolated U as well: (0 + 81) / 2 rounds to 41 for V, and (1 + 82) / 2 to 42 for U.
  EXPECT_TRUE(Near(AsMat(ChromaPairsOf(dst)),
                   Pairs(4, {0, 0, 20, 40, 0, 0, 20, 0, 0, 0, 20, 40, 41, 41, 80, 41})));
  // The direct call expands at different sites. Across, a row is first, mean, second and second
  // again: 0, 20, 40, 40. Down, the top row comes twice, then the mean, then the bottom row. The
  // third row is therefore 41, 80 (from 321 / 4), 120 and 120.
  EXPECT_EQ(mcvColorCvt_ConvertDirect(src, dst), kOk);
  EXPECT_TRUE(Near(AsMat(ChromaPairsOf(dst)),
                   Pairs(4, {0, 20, 40, 40, 0, 20, 40, 40, 41, 80, 120, 120, 81, 141, 200, 200})));
  EXPECT_TRUE(dst.PaddingIntact());
}

TEST(QuarterChroma, SecondVersionsGiveTheSameInPlaceAndClearWhatIsLeft) {
  const TestImage src = TestImage::Random(kNV21, {84, 12});
  const TestImage reduced(kQuarter, src.size()), cleared(kQuarter, src.size());
  ASSERT_EQ(ColorCvt_NV21ToNV21Quarter(src, reduced), kOk);
  ASSERT_EQ(mcvColorCvt_ConvertDirect(src, cleared), kOk);
  cv::Mat means;
  // The chroma of 42 x 6 pairs shrinks to 21 x 3. At exactly half size, linear interpolation
  // samples midway between the pixels, which makes each result the mean of a 2 x 2 group.
  cv::resize(AsMat(ChromaPairsOf(src)), means, {21, 3}, 0, 0, cv::INTER_LINEAR_EXACT);
  EXPECT_TRUE(Near(AsMat(ChromaPairsOf(reduced)), means));
  EXPECT_TRUE(reduced.PaddingIntact());
  EXPECT_TRUE(Near(cleared, reduced));

  const TestImage shared = TestImage::CopyOf(src);
  // Both records point at the same planes, so the reduction overwrites the chroma that it is
  // reading.
  ImageRecord asQuarter = shared;
  asQuarter.format = kQuarter;
  ASSERT_EQ(ColorCvt_NV21ToNV21Quarter_V2(shared, asQuarter), kOk);
  EXPECT_TRUE(Near(asQuarter, reduced));
  // The reduced pairs were just found equal, and bytes cannot be negative. Equal sums therefore
  // mean that all the chroma bytes beyond them are zero.
  EXPECT_EQ(cv::sum(AsMat(shared.plane(1))), cv::sum(AsMat(reduced.plane(1))));

  const TestImage expanded(kNV21, src.size());
  ASSERT_EQ(ColorCvt_NV21QuarterToNV21_V2(reduced, expanded), kOk);
  // Expanding in place writes more chroma than it reads, so it must not overwrite pairs that are
  // still to be read. The result with separate pictures is the yardstick.
  ASSERT_EQ(ColorCvt_NV21QuarterToNV21_V2(asQuarter, shared), kOk);
  EXPECT_TRUE(Near(shared, expanded));
}

}  // namespace
}  // namespace nimbrel::image
