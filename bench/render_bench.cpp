// Rendering a still picture through the exported Process: the first time, and focused anew.
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "korvane_nimbrel_front.h"
#include "still/disparity_data.h"
#include "support/scenes.h"

namespace nimbrel {
namespace {

// The scene's true depth, with the soft edges of a measured map.
std::vector<uint8_t> RecordOf(const test::StereoScene& scene) {
  Plane8 map({1008, 756});
  cv::Mat small;
  cv::resize(scene.disparity, small, image::ToCv(map.size()), 0, 0, cv::INTER_AREA);
  cv::normalize(-small, image::AsMat(map.view()), 20, 220, cv::NORM_MINMAX, CV_8U);
  cv::blur(image::AsMat(map), image::AsMat(map.view()), {5, 5});
  std::vector<uint8_t> record(still::DisparityData_Size(map.size(), {}));
  still::DisparityData_Write(map, {}, record);
  return record;
}

void Render(benchmark::State& state, bool afresh) {
  const int width = static_cast<int>(state.range(0));
  const Size size{width, width * 3 / 4};
  const FocusParam onSubject{size.width / 2, size.height * 6 / 10,
                             static_cast<int>(state.range(1))};
  const test::StereoScene scene = test::MakeLayeredScene(size);
  const std::vector<uint8_t> record = RecordOf(scene);
  const test::TestImage src = test::ToCameraFormat(scene.left);
  const test::TestImage dst(TD_COLOR_FMT_NV21, size);

  PxdmHandle* handle = nullptr;
  ZEB_PXDM_Init_Front(&handle, NIMBREL_MODE_RENDER);
  const auto process = [&] {
    const int32_t status =
        ZEB_PXDM_Process_Front(handle, record.data(), static_cast<int32_t>(record.size()),
                               &src.record(), &onSubject, &dst.record());
    if (status != NIMBREL_OK) state.SkipWithError("Process failed");
  };
  process();
  for ([[maybe_unused]] auto _ : state) {
    if (afresh) ZEB_PXDM_Reset_Front(handle);
    process();
  }
  ZEB_PXDM_Uninit_Front(&handle);
  state.SetItemsProcessed(state.iterations() * size.area());
}

// 2, 8 and 12 megapixels.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"width", "level"});
  benchmark->Args({1632, 100})->Args({3264, 100})->Args({4032, 50})->Args({4032, 100});
  benchmark->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(Render, First, true)->Apply(Sizes);
BENCHMARK_CAPTURE(Render, Refocus, false)->Apply(Sizes);

}  // namespace
}  // namespace nimbrel
