#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "image/kernels/chroma_swap.h"
#include "image/kernels/down_scale.h"
#include "image/kernels/phase_filter.h"
#include "image/kernels/resize.h"
#include "image/kernels/up_scale.h"
#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::image {
namespace {

using test::Near;
using test::TestPlane;

constexpr int kBands = 8;
constexpr Size kSizes[] = {{1, 1}, {2, 3}, {9, 2}, {77, 21}};

cv::Mat Resized(const cv::Mat& src, Size size, int interpolation) {
  cv::Mat dst;
  cv::resize(src, dst, ToCv(size), 0, 0, interpolation);
  return dst;
}

// A plane of `channels` bytes a pixel, filled by value(x, y, channel).
cv::Mat Tabulate(Size size, int channels, FunctionRef<int(int, int, int)> value) {
  cv::Mat plane(ToCv(size), CV_8UC(channels));
  for (int y = 0; y < size.height; ++y) {
    for (int i = 0; i < size.width * channels; ++i) {
      plane.ptr(y)[i] = cv::saturate_cast<uint8_t>(value(i / channels, y, i % channels));
    }
  }
  return plane;
}

template <typename Pixel, typename Kernel>
void ExpectResult(Kernel kernel, const TestPlane<Pixel>& src, const cv::Mat& expected) {
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    const TestPlane<Pixel> dst({expected.cols, expected.rows});
    kernel(pool, kBands, src, dst.view());
    EXPECT_TRUE(Near(dst.mat(), expected)) << expected.size();
    EXPECT_TRUE(dst.PaddingIntact());
  }
}

// Where destination sample i of `to` reads a line of `from` samples: the sample before it and
// the weight of the next one, out of 128. Positions are in single precision, each product and sum
// rounded on its own; the weight is rounded half up, and is 0 at either end.
struct Tap {
  int index;
  int weight;
};

Tap TapOf(int i, int from, int to) {
  const float scale = static_cast<float>(from) / static_cast<float>(to);
  const float position = scale * (static_cast<float>(i) + 0.5f) - 0.5f;
  const int index = static_cast<int>(position);
  const float fraction = position - static_cast<float>(index);
  if (fraction < 0) return {0, 0};
  if (index >= from - 1) return {from - 1, 0};
  return {index, static_cast<int>(fraction * 128 + 0.5f)};
}

// Each pixel on its own: a row is first interpolated across and kept at 128 times its value, then
// two such rows are mixed, and the result rounded half up once.
cv::Mat BilinearByDefinition(const cv::Mat& src, Size size) {
  const int channels = src.channels();
  return Tabulate(size, channels, [&](int x, int y, int c) {
    const Tap column = TapOf(x, src.cols, size.width), row = TapOf(y, src.rows, size.height);
    const auto across = [&](int j) {
      const uint8_t* const left = src.ptr(j) + column.index * channels + c;
      const int rise = column.weight == 0 ? 0 : left[channels] - left[0];
      return left[0] * 128 + rise * column.weight;
    };
    const int upper = across(row.index);
    if (row.weight == 0) return (upper + 64) >> 7;
    return (upper * 128 + (across(row.index + 1) - upper) * row.weight + 8192) >> 14;
  });
}

template <typename Pixel>
void ExpectBilinear(Size from, Size to, ResizeTable& table) {
  const auto src = TestPlane<Pixel>::Random(from);
  const cv::Mat expected = BilinearByDefinition(src.mat(), to);
  ASSERT_EQ(Resize_BuildTable(from, sizeof(Pixel), to, table), Status::kOk);
  ExpectResult([&](ParallelEngine* pool, int, ConstView<Pixel> in,
                   PlaneView<Pixel> out) { Resize_Apply(pool, 20, in, out, table); },
               src, expected);
}

TEST(Resize, IsBilinearBetweenAnySizesWithOneTableReused) {
  constexpr Size kAnySizes[] = {{1, 1}, {2, 40}, {35, 7}, {105, 21}, {301, 26}};
  ResizeTable table;
  for (Size from : kAnySizes) {
    for (Size to : kAnySizes) {
      ExpectBilinear<uint8_t>(from, to, table);
      ExpectBilinear<Pair8>(from, to, table);
    }
  }
}

// OpenCV's exact bilinear resize holds its weights in 256ths and rounds once: where every source
// position falls on a 128th of a sample, it is the same arithmetic.
TEST(Resize, IsOpenCvsExactBilinearWhereEveryPositionFallsOnA128th) {
  const struct {
    Size from, to;
  } cases[] = {
      {{2, 3}, {4, 6}},    {{5, 2}, {40, 1}}, {{33, 9}, {66, 72}}, {{12, 30}, {6, 10}},
      {{90, 16}, {30, 4}}, {{1, 7}, {8, 7}},  {{64, 2}, {1, 16}},  {{7, 64}, {56, 8}},
  };
  ResizeTable table;
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(testing::Message()
                 << from.width << " x " << from.height << " to " << to.width << " x " << to.height);
    const auto luma = TestPlane<>::Random(from);
    const auto pairs = TestPlane<Pair8>::Random(from);
    EXPECT_TRUE(Near(BilinearByDefinition(luma.mat(), to),
                     Resized(luma.mat(), to, cv::INTER_LINEAR_EXACT)));
    EXPECT_TRUE(Near(BilinearByDefinition(pairs.mat(), to),
                     Resized(pairs.mat(), to, cv::INTER_LINEAR_EXACT)));
    ExpectBilinear<uint8_t>(from, to, table);
    ExpectBilinear<Pair8>(from, to, table);
  }
}

// A source of 0 and 128 shows the weights themselves.
TEST(Resize, WeighsTheWorkedPositions) {
  using Line = std::vector<uint8_t>;
  // Along a row, or down a column.
  const auto resized = [](Line src, int length, bool down = false) {
    const auto along = [=](int n) { return down ? Size{1, n} : Size{n, 1}; };
    const TestPlane<> dst(along(length));
    const ConstView8 from = ConstView8::Packed(src.data(), along(static_cast<int>(src.size())));
    EXPECT_EQ(Resize_Bilinear(nullptr, 1, from, dst.view()), Status::kOk);
    Line result;
    for (int i = 0; i < length; ++i) result.push_back(down ? dst.at(0, i) : dst.at(i, 0));
    return result;
  };
  EXPECT_EQ(resized({0, 128}, 4), (Line{0, 32, 96, 128}));  // At -0.25, 0.25, 0.75 and 1.25.
  EXPECT_EQ(resized({0, 128}, 4, true), (Line{0, 32, 96, 128}));
  EXPECT_EQ(resized({0, 128, 0, 128, 0, 128}, 2), (Line{128, 0}));  // At 1 and 4.
  EXPECT_EQ(resized({7}, 3), (Line{7, 7, 7}));
  // At -0.29, 0.14, 0.57, 1, 1.43, 1.86 and 2.29.
  EXPECT_EQ(resized({0, 128, 0}, 7), (Line{0, 18, 73, 128, 73, 18, 0}));
  // At 0.99612, whose weight rounds up to 128: the next sample exactly.
  EXPECT_EQ(resized({0, 200}, 129)[96], 200);
  EXPECT_EQ(resized({0, 200}, 129, true)[96], 200);
  // At 3.5 / 128 in single precision, which rounds up; a closer position would be a little less.
  EXPECT_EQ(resized({0, 128, 0, 0, 0}, 384)[40], 4);
}

TEST(Resize, TakesSidesUpToTheLimitOfItsIndices) {
  ResizeTable table;
  ExpectBilinear<uint8_t>({kMaxResizeSide, 1}, {64, 2}, table);
  for (Size bad : {Size{0, 4}, Size{4, -1}, Size{kMaxResizeSide + 1, 4}}) {
    EXPECT_EQ(Resize_BuildTable(bad, 1, {4, 4}, table), Status::kInvalidArgument);
    EXPECT_EQ(Resize_BuildTable({4, 4}, 1, bad, table), Status::kInvalidArgument);
  }
  EXPECT_EQ(Resize_BuildTable({4, 4}, 3, {8, 8}, table), Status::kUnsupported);

  const TestPlane<> dst({4, 4});
  EXPECT_EQ(Resize_Bilinear(nullptr, 1, ConstView8{}, dst.view()), Status::kInvalidArgument);
  EXPECT_TRUE(dst.Untouched());
}

TEST(DownScale, AveragesBlocksAndIgnoresWhatIsLeftOver) {
  for (Size size : kSizes) {
    for (int factor : {2, 4}) {
      const Size larger{factor * size.width + 1, factor * size.height + 1};
      const auto luma = TestPlane<>::Random(larger);
      const cv::Mat blocks = AsMat(luma.view().Crop(Rect::Of(size * factor)));
      ExpectResult(factor == 2 ? DownScale2x_Plane8 : DownScale4x_Plane8, luma,
                   Resized(blocks, size, cv::INTER_AREA));

      // At both factors, bilinear sampling reads the 2 x 2 pairs in the centre of a block.
      const auto chroma = TestPlane<Pair8>::Random(size * factor);
      ExpectResult(factor == 2 ? DownScale2x_VU : DownScale4x_VU, chroma,
                   BilinearByDefinition(chroma.mat(), size));
    }
  }
}

TEST(DownScale, SixteenBitValuesAreSigned) {
  const Size size{37, 9};
  const auto src = TestPlane<int16_t>::Random(size * 2);
  cv::Mat1f values;
  src.mat().convertTo(values, CV_32F);
  cv::Mat halvesUp;
  Resized(values, size, cv::INTER_AREA).convertTo(halvesUp, CV_16S, 1, 0.125);
  ExpectResult(DownScale2x_Plane16, src, halvesUp);
}

int Channel(uint8_t sample, int) { return sample; }
int Channel(const Pair8& pair, int c) { return pair[c]; }

TEST(UpScale, InterpolatesAndRepeatsIntoAnOddLastColumnAndRow) {
  for (Size size : kSizes) {
    for (Size extra : {Size{0, 0}, Size{1, 0}, Size{1, 1}}) {
      const auto extended = [&](const cv::Mat& plane) {
        cv::Mat result;
        cv::copyMakeBorder(plane, result, 0, extra.height, 0, extra.width, cv::BORDER_REPLICATE);
        return result;
      };
      const auto luma = TestPlane<>::Random(size);
      ExpectResult(UpScale2x_Plane8, luma, extended(BilinearByDefinition(luma.mat(), size * 2)));

      // On the source's samples: the mean of those nearest to x / 2 and (x + 1) / 2 across and to
      // y / 2 and (y + 1) / 2 down.
      const auto midpoints = [&](const auto& src, int channels) {
        return Tabulate(size * 2, channels, [&](int x, int y, int c) {
          int sum = 2;
          for (int j : {y, y + 1}) {
            for (int i : {x, x + 1}) sum += Channel(src.view().nearest(i / 2, j / 2), c);
          }
          return sum / 4;
        });
      };
      const auto chroma = TestPlane<Pair8>::Random(size);
      ExpectResult(UpScale2x_VU, chroma, extended(midpoints(chroma, 2)));
      ExpectResult(UpScale2x_Channel, luma, extended(midpoints(luma, 1)));
    }
  }
}

TEST(PhaseFilter, IsTheProductOfTwoPhasesOnATorusOrOfTwoChannels) {
  constexpr int kTaps[2][3] = {{-93, 605, 0}, {0, 162, 350}};
  constexpr int kFill = 77;
  const auto inBands = [](auto filter) {
    return [=](ParallelEngine* pool, int bands, ConstView8 in, View8 out) {
      ForBands(pool, bands, out.height, [&](Rows rows) { filter(in, out, rows); });
    };
  };
  for (Size size : kSizes) {
    const auto src = TestPlane<>::Random(size);
    const auto wrap = [](int i, int count) { return (i + count) % count; };
    const cv::Mat filtered = Tabulate(size, 1, [&](int x, int y, int) {
      int sum = 0;
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
          sum += kTaps[0][j] * kTaps[0][i] *
                 src.at(wrap(x + i - 1, size.width), wrap(y + j - 1, size.height));
        }
      }
      return sum >> 18;
    });
    ExpectResult(inBands(PhaseFilter_Plane8), src, filtered);

    // Even and odd columns doubled apart, each wrapping around; rows beyond are the fill.
    if (size.width < 2) continue;
    const cv::Mat doubled = Tabulate(size * 2, 1, [&](int x, int y, int) {
      const int channel = x % 2;
      const int count = (size.width - channel + 1) / 2;
      const int at = x / 2;  // In the channel's doubled row.
      int sum = 0;
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
          const int row = y / 2 + j - 1;
          const int column = 2 * wrap(at / 2 + i - 1, count) + channel;
          const int sample = row < 0 || row >= size.height ? kFill : src.at(column, row);
          sum += kTaps[y % 2][j] * kTaps[at % 2][i] * sample;
        }
      }
      return sum >> 18;
    });
    ExpectResult(inBands([](ConstView8 in, View8 out, Rows rows) {
                   UpScale2xPhase_VU(in, out, kFill, rows);
                 }),
                 src, doubled);
  }
}

TEST(ChromaSwap, ExchangesEveryPairWithAnyBandCount) {
  const auto original = TestPlane<Pair8>::Random({33, 41});
  const cv::Mat expected =
      Tabulate({33, 41}, 2, [&](int x, int y, int c) { return original.at(x, y)[1 - c]; });
  for (int bands : {0, kBands, 40}) {
    auto chroma = original;
    Chroma_SwapPairs(test::SharedPool(), bands, chroma);
    EXPECT_TRUE(Near(chroma.mat(), expected));
  }
}

}  // namespace
}  // namespace nimbrel::image
