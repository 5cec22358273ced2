#include <map>
#include <string_view>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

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
  std::string_view bytes;
  int pixels = 1;
  int rows = 1;
};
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
    const bool oddLuma = name == 'Y' && element.pixels == 2 && x % 2 == 1;
    const size_t offset = element.bytes.find(oddLuma ? 'y' : name);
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

Values ToYuv(Pair pair, int r, int g, int b) {
  if (pair == Pair{0x302, 0x802} || pair == Pair{0x305, 0x802}) {
    return {static_cast<int>(0.299f * r + 0.587f * g + 0.114f * b),
            static_cast<int>(-0.1687f * r - 0.3313f * g + 0.5f * b) + 128,
            static_cast<int>(0.5f * r - 0.4187f * g - 0.0813f * b) + 128};
  }
  const int y = (19 * r + 38 * g + 7 * b) >> 6;
  if (pair == Pair{0x302, 0x803}) return {y, ((b - y) >> 1) + 128, ((r - y) * 7 >> 3) + 128};
  const int v = pair == Pair{0x305, 0x803} ? (r - y) * 23 >> 5 : (r - y) * 91 >> 7;
  return {y, ((b - y) * 9 >> 4) + 128, v + 128};
}

Values ToRgb(Pair pair, int y, int u, int v) {
  if (pair == Pair{0x802, 0x302}) {
    return {static_cast<int>(y + 1.402f * v), static_cast<int>(y - 0.344f * u - 0.714f * v),
            static_cast<int>(y + 1.772f * u)};
  }
  if (pair == Pair{0x801, 0x201} || pair == Pair{0x802, 0x201} || pair == Pair{0x802, 0x305}) {
    return {(32 * y + 45 * v + 16) >> 5, (32 * y - 11 * u - 23 * v + 16) >> 5,
            (32 * y + 57 * u + 16) >> 5};
  }
  return {y + (45 * v >> 5), y - (11 * u >> 5) - (23 * v >> 5), y + (57 * u >> 5)};
}

bool TakesRowPairs(Pair pair) {
  const auto [from, to] = pair;
  if (from < 0x400 || from == 0x603 || from == 0x803) return false;
  if (from == 0x501) return to == 0x601;
  return pair != Pair{0x802, 0x501} && pair != Pair{0x605, 0x802} && pair != Pair{0x604, 0x803};
}

void ConvertPixel(const ImageRecord& src, const ImageRecord& dst, int x, int y) {
  const Pair pair{src.format, dst.format};
  const auto put = [&](char name, int value) {
    if (uint8_t* byte = ByteOf(dst, name, x, y)) *byte = std::clamp(value, 0, 255);
  };
  Values in{};
  bool hasChroma = true;
  for (int c = 0; c < 3; ++c) {
    const int row = c > 0 && TakesRowPairs(pair) ? y & ~1 : y;
    const uint8_t* byte = ByteOf(src, (src.format < 0x400 ? "RGB" : "YUV")[c], x, row);
    hasChroma = byte != nullptr;
    if (hasChroma) in[c] = *byte;
  }
  if (dst.format > 0x400) {
    const Values yuv = src.format < 0x400 ? ToYuv(pair, in[0], in[1], in[2]) : in;
    put('Y', yuv[0]);
    if (hasChroma) put('U', yuv[1]), put('V', yuv[2]);
    return;
  }
  const auto [r, g, b] = src.format < 0x400 ? in : ToRgb(pair, in[0], in[1] - 128, in[2] - 128);
  put('R', r), put('G', g), put('B', b), put('A', dst.format == 0x304 ? 255 : kAlpha);
  const int word =
      dst.format == 0x105 ? r / 8 * 2048 + g / 4 * 32 + b / 8 : b / 8 * 2048 + g / 4 * 32 + r / 8;
  put('L', word % 256), put('H', word / 256);
}

TestImage Expected(const TestImage& src, uint32_t format) {
  const Pair pair{src.record().format, format};
  TestImage dst(format, src.size());
  const int width = src.size().width & (pair.first > 0x400 || format == 0x603 ? ~1 : ~0);
  const int height = src.size().height & (TakesRowPairs(pair) ? ~1 : ~0);
  // Backwards, so that shared chroma ends up as that of the top left pixel.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = width - 1; x >= 0; --x) ConvertPixel(src, dst, x, y);
  }
  return dst;
}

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
      for (Size size : {Size{2, 2}, Size{21, 35}, Size{550, 4}}) {
        const TestImage src = TestImage::Random(from, size);
        const TestImage expected = Expected(src, to);
        const TestImage direct(to, size);
        EXPECT_EQ(mcvColorCvt_ConvertDirect(src, direct, kAlpha), kOk);
        EXPECT_TRUE(Near(direct, expected));
        EXPECT_TRUE(direct.PaddingIntact());

        const TestImage banded(to, size);
        threaded = mcvColorCvt_GetIndex(src, banded) != kNoPairIndex;
        EXPECT_EQ(mcvColorCvt_Convert(converter.get(), src, banded, {kAlpha}),
                  threaded ? kOk : kUnsupported);
        EXPECT_TRUE(threaded ? Near(banded, expected) : banded.Untouched());
      }
      threadedPairs += threaded;
    }
  }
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
  cv::merge(std::vector{AsMat(yvu.plane(0)), AsMat(yvu.plane(1)), AsMat(yvu.plane(2))}, ours);
  cv::cvtColor(AsMat(TriplesOf(rgb)), theirs, cv::COLOR_RGB2YCrCb);
  EXPECT_TRUE(Near(ours, theirs, 3));
}

TEST(ColourConverter, SizesAreCheckedAgainstThePictureThatIsWalked) {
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
    for (int n = 0;; ++n) {
      const test::FailNth fault(resource, n);
      ColorCvtPtr converter = mcvColorCvt_Create(kDefaultHeap, processors);
      EXPECT_EQ(converter == nullptr, fault.struck());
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
  EXPECT_EQ(ColorCvt_RGB24ToBGR24(bgr, rgb), kOk);
  EXPECT_TRUE(Near(rgb, Expected(bgr, TD_COLOR_FMT_RGB24)));

  const TestImage packed(kNV21, bgr.size(), 0);
  ImageRecord withoutChromaPitch = packed;
  withoutChromaPitch.pitch[1] = 0;
  EXPECT_EQ(ColorCvt_RGB24ToNV21(rgb, withoutChromaPitch), kOk);
  EXPECT_TRUE(Near(packed, Expected(bgr, kNV21)));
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
    for (int bands : {0, 8, 100}) {
      const TestImage dst(to, src.size());
      EXPECT_EQ(convert(pool, bands, src, dst), kOk);
      EXPECT_TRUE(Near(dst, expected));
    }

    const TestImage dst(to, src.size());
    ImageRecord noPlane = src, shortPitch = src;
    noPlane.plane[LayoutOf(from).planeCount - 1] = nullptr;
    shortPitch.pitch[0] = 18;
    EXPECT_EQ(convert(pool, 8, noPlane, dst), kNullPointer);
    EXPECT_EQ(convert(pool, 8, shortPitch, dst), kUnsupported);
    EXPECT_EQ(convert(pool, 8, TestImage(TD_COLOR_FMT_NV12, src.size()), dst), kUnsupported);
    EXPECT_EQ(convert(pool, 8, src, CropRows(dst, 0, 74)), kUnsupported);
    EXPECT_TRUE(dst.Untouched());
  }
}

TEST(BandConvert, FullChromaEqualsOpenCv) {
  const Size size{531, 9};
  const auto luma = TestPlane<>::Random(size, 1);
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
  cv::merge(std::vector<cv::Mat>{values, values + 1}, pairs);
  return pairs;
}

TEST(QuarterChroma, ExpandersInterpolateAtTheirOwnSites) {
  const TestImage src = TestImage::Random(kQuarter, {8, 8});
  Pairs(2, {0, 40, 81, 200}).copyTo(AsMat(ChromaPairsOf(src)));
  const TestImage dst(kNV21, src.size(), 6);
  EXPECT_EQ(ColorCvt_NV21QuarterToNV21(src, dst), kOk);
  EXPECT_TRUE(Near(AsMat(dst.luma()), AsMat(src.luma())));
  EXPECT_TRUE(Near(AsMat(ChromaPairsOf(dst)),
                   Pairs(4, {0, 0, 20, 40, 0, 0, 20, 0, 0, 0, 20, 40, 41, 41, 80, 41})));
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
  cv::resize(AsMat(ChromaPairsOf(src)), means, {21, 3}, 0, 0, cv::INTER_LINEAR_EXACT);
  EXPECT_TRUE(Near(AsMat(ChromaPairsOf(reduced)), means));
  EXPECT_TRUE(reduced.PaddingIntact());
  EXPECT_TRUE(Near(cleared, reduced));

  const TestImage shared = TestImage::CopyOf(src);
  ImageRecord asQuarter = shared;
  asQuarter.format = kQuarter;
  ASSERT_EQ(ColorCvt_NV21ToNV21Quarter_V2(shared, asQuarter), kOk);
  EXPECT_TRUE(Near(asQuarter, reduced));
  EXPECT_EQ(cv::sum(AsMat(shared.plane(1))), cv::sum(AsMat(reduced.plane(1))));

  const TestImage expanded(kNV21, src.size());
  ASSERT_EQ(ColorCvt_NV21QuarterToNV21_V2(reduced, expanded), kOk);
  ASSERT_EQ(ColorCvt_NV21QuarterToNV21_V2(asQuarter, shared), kOk);
  EXPECT_TRUE(Near(shared, expanded));
}

}  // namespace
}  // namespace nimbrel::image
