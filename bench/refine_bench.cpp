// The bilateral solver and the refinement at the working size of a 12 MP shot, on pools of the
// sizes that the engine gives them.
#include <functional>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "disparity/refine/domain_transform.h"
#include "disparity/refine/hole_fill.h"
#include "disparity/refine/refine.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::disparity {
namespace {

using image::ViewOf;
using test::SharedPool;

constexpr Size kSize{1008, 756};

// A matcher's result: a little noise everywhere, and patches without a match.
struct Shot {
  Shot() {
    cv::Mat1b noise(scene.disparity.size());
    cv::randu(noise, 0, 8);
    matched = cv::Mat1b(250 - scene.disparity * 6) - noise;
    cv::Mat unmatched;
    cv::resize(noise(cv::Rect(0, 0, 84, 63)) == 0, unmatched, noise.size(), 0, 0,
               cv::INTER_NEAREST);
    matched.setTo(0, unmatched);
    image::AsMat(confidence).setTo(1, unmatched);
  }

  SolverPtr CreateSolver() const {
    return BilateralSolver_Create(twoThreads.get(), picture.luma(), image::ChromaPairsOf(picture));
  }

  PoolPtr twoThreads = ParallelEngine_Create(2);
  test::StereoScene scene = test::MakeLayeredScene(kSize);
  test::TestImage picture = test::ToCameraFormat(scene.left);
  ConstView<Triple8> guide = ViewOf<Triple8>(scene.left);
  SolverPtr solver = CreateSolver();
  cv::Mat1b matched;
  Plane<int32_t> confidence = Plane<int32_t>::Filled(kSize, 16384);
  Plane8 map{kSize};
};

void Add(const char* name, const std::function<void(Shot&)>& stage) {
  const auto run = [=](benchmark::State& state) {
    static Shot shot;
    for ([[maybe_unused]] auto _ : state) {
      Copy(ViewOf<uint8_t>(shot.matched), shot.map.view());
      stage(shot);
    }
    state.SetItemsProcessed(state.iterations() * kSize.area());
  };
  benchmark::RegisterBenchmark(name, run)->MeasureProcessCPUTime()->UseRealTime()->Unit(
      benchmark::kMillisecond);
}

[[maybe_unused]] const bool kRegistered = [] {
  Add("CreateSolver", [](Shot& s) { s.CreateSolver(); });
  Add("Solve", [](Shot& s) {
    benchmark::DoNotOptimize(
        BilateralSolver_Solve(SharedPool(), s.solver.get(), s.confidence, s.map));
  });
  Add("HoleFill", [](Shot& s) { Disparity_HoleFill(SharedPool(), s.guide, s.map, {31, 31}, 16); });
  Add("DomainTransform",
      [](Shot& s) { benchmark::DoNotOptimize(DomainTransform_Filter(SharedPool(), s.map)); });
  Add("Refine", [](Shot& s) {
    benchmark::DoNotOptimize(
        Disparity_Refine(SharedPool(), s.solver.get(), s.guide, s.confidence, s.map));
  });
  return true;
}();

}  // namespace
}  // namespace nimbrel::disparity
