// Measuring the depth of a shot through the exported functions, at 2, 8 and 12 megapixels.
#include <benchmark/benchmark.h>

#include "support/scenes.h"
#include "support/still_camera.h"

namespace nimbrel {
namespace {

// Arguments: the width of 4 : 3 pictures, their degree, and whether to look for faces.
void MeasureDepth(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int degree = static_cast<int>(state.range(1));
  const bool findFaces = state.range(2) != 0;
  const Size size = {width, width * 3 / 4};
  test::StereoScene scene = test::MakeLayeredScene(degree % 180 == 0 ? size : size.transposed());
  const test::TestImage main = test::ToCameraFormat(test::Turned(scene.left, (360 - degree) % 360));
  const test::TestImage aux = test::ToCameraFormat(test::Turned(scene.right, (360 - degree) % 360));
  scene = {};

  test::StillCamera camera(size);
  for ([[maybe_unused]] auto _ : state) {
    ZEB_PXDM_Reset_Front(camera.handle());
    if (camera.Measure(main, aux, degree, findFaces) != NIMBREL_OK) state.SkipWithError("no depth");
  }
  state.SetItemsProcessed(state.iterations() * size.area());
}
BENCHMARK(MeasureDepth)
    ->ArgNames({"width", "degree", "faces"})
    ->Args({1600, 0, 0})
    ->Args({3264, 0, 0})
    ->Args({4032, 0, 0})
    ->Args({4032, 270, 0})
    ->Args({4032, 0, 1})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nimbrel
