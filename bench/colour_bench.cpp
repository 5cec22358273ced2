// The pipelines' colour conversions at 12 megapixels, each beside the nearest OpenCV call.
// One thread; an item is a pixel.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "image/colour/band_convert.h"
#include "support/planes.h"

namespace nimbrel::image {
namespace {

using test::TestImage;
using test::TestPlane;

// Each benchmark prepares its source and destination first, then hands one conversion to Measure,
// which runs it once an iteration and counts 4000 * 3000 = 12,000,000 items for it. Ours is
// captured with a band converter and the formats of its two images, OpenCv with a conversion code
// and the shape of its source Mat. OursFullChroma has a chroma pair for each luma pixel, and so
// stands beside COLOR_YCrCb2BGR.
constexpr Size kSize{4000, 3000};

void Measure(benchmark::State& state, FunctionRef<void()> convert) {
  for ([[maybe_unused]] auto _ : state) convert();
  state.SetItemsProcessed(state.iterations() * kSize.area());
}

// The type of one converter declares the parameter, so a converter captured below has to share
// that signature.
void Ours(benchmark::State& state, decltype(BandCvt_NV21ToBGR24) convert, uint32_t from,
          uint32_t to) {
  const TestImage src = TestImage::Random(from, kSize, 1, 0);
  const TestImage dst(to, kSize, 0);
  Measure(state, [&] { benchmark::DoNotOptimize(convert(nullptr, 1, src, dst)); });
}

void OursFullChroma(benchmark::State& state) {
  const auto luma = TestPlane<>::Random(kSize);
  const auto vu = TestPlane<Pair8>::Random(kSize);
  const TestPlane<Triple8> bgr(kSize);
  Measure(state, [&] { PlaneCvt_NV21ToBGR24(nullptr, 1, luma, vu, bgr.view()); });
}

void OpenCv(benchmark::State& state, int code, int rows, int type) {
  cv::setNumThreads(1);
  cv::Mat src(rows, kSize.width, type);
  cv::randu(src, 0, 256);
  cv::Mat dst;
  // This untimed conversion allocates dst; the timed ones find it with the right size and type and
  // reuse it.
  cv::cvtColor(src, dst, code);
  Measure(state, [&] { cv::cvtColor(src, dst, code); });
}

#define COLOUR_BENCHMARK(...) BENCHMARK_CAPTURE(__VA_ARGS__)->Unit(benchmark::kMillisecond)

COLOUR_BENCHMARK(Ours, NV21ToBGR, BandCvt_NV21ToBGR24, TD_COLOR_FMT_NV21, TD_COLOR_FMT_BGR24);
COLOUR_BENCHMARK(Ours, NV21ToRGB, BandCvt_NV21ToRGB24, TD_COLOR_FMT_NV21, TD_COLOR_FMT_RGB24);
// OpenCV takes NV21 as one single-channel Mat: 3000 rows of luma and 1500 of interleaved chroma
// make 4500.
COLOUR_BENCHMARK(OpenCv, NV21ToBGR, cv::COLOR_YUV2BGR_NV21, kSize.height * 3 / 2, CV_8UC1);

COLOUR_BENCHMARK(Ours, BGRToNV21, BandCvt_BGR24ToNV21, TD_COLOR_FMT_BGR24, TD_COLOR_FMT_NV21);
COLOUR_BENCHMARK(Ours, RGBToNV21, BandCvt_RGB24ToNV21, TD_COLOR_FMT_RGB24, TD_COLOR_FMT_NV21);
COLOUR_BENCHMARK(Ours, BGRToYUYV, BandCvt_BGR24ToYUYV, TD_COLOR_FMT_BGR24, TD_COLOR_FMT_YUYV);
COLOUR_BENCHMARK(OpenCv, BGRToYV12, cv::COLOR_BGR2YUV_YV12, kSize.height, CV_8UC3);

BENCHMARK(OursFullChroma)->Unit(benchmark::kMillisecond);
COLOUR_BENCHMARK(OpenCv, YCrCbToBGR, cv::COLOR_YCrCb2BGR, kSize.height, CV_8UC3);

}  // namespace
}  // namespace nimbrel::image
