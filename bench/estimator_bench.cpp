// The software depth task of one 1080p video frame, on one core.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "stereo/estimator/depth_map_estimator.h"
#include "support/scenes.h"

namespace nimbrel::stereo {
namespace {

// Builds one layered scene, fills a DepthJob from it once, and times a single estimator running
// that job repeatedly, for 32 and for 61 disparities. A failed run aborts the program, so no time
// is reported for it.
constexpr Size kMatchingSize = {480, 216};

void SoftwareDepth(benchmark::State& state) {
  const test::StereoScene scene = test::MakeLayeredScene(kMatchingSize);
  const int count = static_cast<int>(state.range(0));
  DepthJob job;
  job.leftGray = Plane8::CopyOf(test::ToCameraFormat(scene.left).luma());
  job.rightGray = Plane8::CopyOf(test::ToCameraFormat(scene.right).luma());
  job.leftRect = Plane<Triple8>::CopyOf(image::ViewOf<Triple8>(scene.left));
  job.taskDisparity.Resize(kMatchingSize);
  // Both ends count, and about a quarter lies below zero: 32 gives -8 to 23, 61 gives -15 to 45.
  job.range = {-count / 4, count - count / 4 - 1};
  job.blendWeight = 0.2f;

  DepthMapEstimator estimator;
  for ([[maybe_unused]] auto _ : state) {
    if (!estimator.Run(job)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kMatchingSize.area());
}
BENCHMARK(SoftwareDepth)->ArgName("disparities")->Arg(32)->Arg(61)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nimbrel::stereo
