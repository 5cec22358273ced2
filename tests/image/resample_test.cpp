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

// Each pixel on its own, from positions rounded to 1/128 of a pixel.
cv::Mat BilinearByDefinition(const cv::Mat& src, Size size) {
  const auto position = [](int i, int from, int to) {
    const float p = std::clamp(1.0f * from / to * (i + 0.5f) - 0.5f, 0.0f, from - 1.0f);
    return static_cast<int>(std::floor(p * 128.0 + 0.5));
  };
  return Tabulate(size, src.channels(), [&](int x, int y, int c) {
    const int px = position(x, src.cols, size.width);
    const int py = position(y, src.rows, size.height);
    int sum = 0;
    for (int j = py / 128; j <= (py + 127) / 128; ++j) {
      for (int i = px / 128; i <= (px + 127) / 128; ++i) {
        sum += src.ptr(j, i)[c] * (128 - std::abs(px - 128 * i)) * (128 - std::abs(py - 128 * j));
      }
    }
    return (sum + 8192) >> 14;
  });
}

template <typename Pixel>
void ExpectBilinear(Size from, Size to, ResizeTable& table) {
  const auto src = TestPlane<Pixel>::Random(from);
  const cv::Mat expected = BilinearByDefinition(src.mat(), to);
  EXPECT_TRUE(Near(expected, Resized(src.mat(), to, cv::INTER_LINEAR), 2));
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

      const auto chroma = TestPlane<Pair8>::Random(size);
      const cv::Mat midpoints = Tabulate(size * 2, 2, [&](int x, int y, int c) {
        int sum = 2;
        for (int j : {y, y + 1}) {
          for (int i : {x, x + 1}) sum += chroma.view().nearest(i / 2, j / 2)[c];
        }
        return sum / 4;
      });
      ExpectResult(UpScale2x_VU, chroma, extended(midpoints));
    }
  }
}

TEST(PhaseFilter, IsTheProductOfTwoPhasesOnATorus) {
  constexpr int kTaps[2][3] = {{-93, 605, 0}, {0, 162, 350}};
  for (Size size : kSizes) {
    const auto src = TestPlane<>::Random(size);
    for (int scale : {1, 2}) {
      const cv::Mat expected = Tabulate(size * scale, 1, [&](int x, int y, int) {
        int sum = 0;
        for (int j = 0; j < 3; ++j) {
          for (int i = 0; i < 3; ++i) {
            sum += kTaps[y % scale][j] * kTaps[x % scale][i] *
                   src.at((x / scale + i - 1 + size.width) % size.width,
                          (y / scale + j - 1 + size.height) % size.height);
          }
        }
        return sum >> 18;
      });
      const auto filter = scale == 1 ? PhaseFilter_Plane8 : UpScale2xPhase_Plane8;
      const auto inBands = [=](ParallelEngine* pool, int bands, ConstView8 in, View8 out) {
        ForBands(pool, bands, out.height, [&](Rows rows) { filter(in, out, rows); });
      };
      ExpectResult(inBands, src, expected);
    }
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
