// The window filters on a 12 MP plane beside their nearest OpenCV call, each on one thread.
#include <functional>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "image/kernels/blend.h"
#include "image/kernels/box_filter.h"
#include "image/kernels/canny.h"
#include "image/kernels/masks.h"
#include "image/kernels/median.h"
#include "image/kernels/morphology.h"
#include "image/kernels/rotate.h"
#include "image/kernels/smooth.h"
#include "parallel/parallel_engine.h"
#include "support/scenes.h"

namespace nimbrel::image {
namespace {

// The initialiser of kRegistered runs before main and registers each filter through Add, with an
// OpenCV counterpart where one is given. The filters work on one shared Planes, whose source is a
// generated texture and whose Mats are headers over the same memory as its planes, so both
// libraries read and write the same buffers. Each iteration counts 4032 * 3024 pixels.
constexpr Size kSize{4032, 3024};

struct Planes {
  Planes() {
    cv::setNumThreads(1);
    // srcMat already has the right size and type, so OpenCV writes channel 1 straight into src
    // instead of allocating.
    cv::extractChannel(test::MakeTexture(kSize, 1), srcMat, 1);
  }

  Plane8 src{kSize};
  Plane8 dst = Plane8::Filled(kSize, 0);
  Plane8 turned = Plane8::Filled(kSize.transposed(), 0);
  Plane8 weight = Plane8::Filled(kSize, 128);  // No pixel is skipped.
  cv::Mat srcMat = AsMat(src);
  cv::Mat dstMat = AsMat(dst);
  PoolPtr oneThread = ParallelEngine_Create(1);
};

// The closure holds its own copy of filter, because the benchmark runs long after Add has
// returned. Its static Planes is one object for all benchmarks, built outside the timed loop, so
// dst starts with what the previous benchmark left there.
void Add(const std::string& name, const std::function<void(Planes&)>& filter) {
  const auto run = [=](benchmark::State& state) {
    static Planes planes;
    for ([[maybe_unused]] auto _ : state) filter(planes);
    state.SetItemsProcessed(state.iterations() * kSize.area());
  };
  benchmark::RegisterBenchmark(name.c_str(), run)
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMillisecond);
}

[[maybe_unused]] const bool kRegistered = [] {
  for (int radius : {1, 3, 15, 60}) {
    const std::string name = "BoxMean/radius:" + std::to_string(radius);
    Add(name, [=](Planes& p) { BoxMean_Filter(nullptr, p.src, p.dst, radius); });
    Add(name + "/OpenCV", [=](Planes& p) {
      // A radius of r is a window of 2r + 1: 1, 3, 15 and 60 give 3, 7, 31 and 121.
      cv::blur(p.srcMat, p.dstMat, {2 * radius + 1, 2 * radius + 1}, {-1, -1},
               cv::BORDER_REPLICATE);
    });
  }
  Add("WeightedMedian",
      [](Planes& p) { Median_WeightedBlend(p.oneThread.get(), 16, p.src, p.weight, p.dst, 3); });
  Add("WeightedMedian/OpenCV", [](Planes& p) { cv::medianBlur(p.srcMat, p.dstMat, 7); });
  Add("Median3", [](Planes& p) { Median3x3_Filter(nullptr, 1, p.src, p.dst); });
  Add("Median3/OpenCV", [](Planes& p) { cv::medianBlur(p.srcMat, p.dstMat, 3); });
  Add("Smooth7", [](Planes& p) { Smooth7Tap_Plane8(nullptr, 1, p.src, p.dst); });
  // With a sigma of 0 OpenCV derives it from the kernel size: 0.3 * ((7 - 1) / 2 - 1) + 0.8 = 1.4.
  Add("Smooth7/OpenCV", [](Planes& p) { cv::GaussianBlur(p.srcMat, p.dstMat, {7, 7}, 0); });
  Add("Dilate7", [](Planes& p) { Max7x7_Plane8(nullptr, 1, p.src, p.dst); });
  Add("Dilate7/OpenCV", [](Planes& p) { cv::dilate(p.srcMat, p.dstMat, cv::Mat1b::ones(7, 7)); });
  Add("Canny", [](Planes& p) { Canny_Detect(nullptr, 1, p.src, p.dst, {100, 300}); });
  Add("Canny/OpenCV", [](Planes& p) { cv::Canny(p.srcMat, p.dstMat, 100, 300); });
  Add("Turn", [](Planes& p) { Rotate_Plane8(p.src, p.turned, 90); });
  Add("Turn/OpenCV",
      [](Planes& p) { cv::rotate(p.srcMat, AsMat(p.turned), cv::ROTATE_90_CLOCKWISE); });
  Add("DifferenceMask",
      [](Planes& p) { Mask_AbsDiffThreshold(nullptr, 1, p.src, p.dst, p.dst, 9); });
  Add("Blend", [](Planes& p) { Blend_WeightMap(nullptr, 1, p.dst, p.src, p.weight, p.dst); });
  Add("BlendChroma", [](Planes& p) {
    // Half the rows, read as pairs, make 1512 rows of 2016, the chroma of a 4:2:0 picture of
    // kSize. The item count stays that of the full picture.
    const PlaneView<Pair8> chroma = p.dst.view().CropRows(0, kSize.height / 2).As<Pair8>();
    Blend_WeightMapVU(nullptr, 1, chroma, p.src.view().As<Pair8>(), p.weight, chroma);
  });
  return true;
}();

}  // namespace
}  // namespace nimbrel::image
