// The resamplers on the planes of a 12-megapixel picture, each beside the nearest OpenCV call.
// One thread; an item is a pixel of the larger plane.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "image/kernels/down_scale.h"
#include "image/kernels/resize.h"
#include "image/kernels/up_scale.h"
#include "support/planes.h"

namespace nimbrel::image {
namespace {

constexpr Size kLuma{4000, 3000};
constexpr Size kChroma = kLuma / 2;
constexpr Size kWorking{1080, 810};

template <typename Pixel>
using Resampler = void(ParallelEngine*, int, ConstView<Pixel>, PlaneView<Pixel>);

template <typename Pixel>
void Bilinear(ParallelEngine* pool, int bands, ConstView<Pixel> src, PlaneView<Pixel> dst) {
  static_cast<void>(Resize_Bilinear(pool, bands, src, dst));
}

template <typename Pixel>
void Compare(const std::string& name, Resampler<Pixel>* ours, int interpolation, Size from,
             Size to) {
  for (const bool openCv : {false, true}) {
    const auto measure = [=](benchmark::State& state) {
      cv::setNumThreads(1);
      const auto src = test::TestPlane<Pixel>::Random(from, 1, 0);
      test::TestPlane<Pixel> dst(to, 0);
      for ([[maybe_unused]] auto _ : state) {
        if (openCv) {
          cv::resize(src.mat(), dst.mat(), ToCv(to), 0, 0, interpolation);
        } else {
          ours(nullptr, 1, src, dst);
        }
      }
      state.SetItemsProcessed(state.iterations() * std::max(from.area(), to.area()));
    };
    benchmark::RegisterBenchmark((name + (openCv ? "/OpenCV" : "")).c_str(), measure)
        ->Unit(benchmark::kMillisecond);
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  Compare<uint8_t>("ResizeDown", Bilinear, cv::INTER_LINEAR, kLuma, kWorking);
  Compare<uint8_t>("ResizeUp", Bilinear, cv::INTER_LINEAR, kWorking, kLuma);
  Compare<Pair8>("ResizeDownVU", Bilinear, cv::INTER_LINEAR, kChroma, kWorking / 2);
  Compare<Pair8>("ResizeUpVU", Bilinear, cv::INTER_LINEAR, kWorking / 2, kChroma);
  Compare<uint8_t>("Down2x", DownScale2x_Plane8, cv::INTER_AREA, kLuma, kLuma / 2);
  Compare<int16_t>("Down2x16", DownScale2x_Plane16, cv::INTER_AREA, kChroma, kChroma / 2);
  Compare<Pair8>("Down2xVU", DownScale2x_VU, cv::INTER_AREA, kChroma, kChroma / 2);
  Compare<uint8_t>("Down4x", DownScale4x_Plane8, cv::INTER_AREA, kLuma, kLuma / 4);
  Compare<Pair8>("Down4xVU", DownScale4x_VU, cv::INTER_LINEAR, kChroma, kChroma / 4);
  Compare<uint8_t>("Up2x", UpScale2x_Plane8, cv::INTER_LINEAR, kLuma / 2, kLuma);
  Compare<Pair8>("Up2xVU", UpScale2x_VU, cv::INTER_LINEAR, kChroma / 2, kChroma);
  return true;
}();

}  // namespace
}  // namespace nimbrel::image
