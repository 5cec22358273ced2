// The depth task of one 1080p video frame: the vision processor's stand-in, which must stay below
// 50 ms, and the stages around it. OpenCV is held to one thread, so the times are those of one
// core.
#include <cstdlib>
#include <tuple>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "stereo/hardware/cvp_depth_engine.h"
#include "stereo/hardware/cvp_link.h"
#include "stereo/hardware/cvp_transfer.h"
#include "stereo/hardware/post_process.h"
#include "support/scenes.h"

namespace nimbrel::stereo {
namespace {

constexpr Size kMatchingSize = {384, 216};
constexpr DisparityRange kRange = {0, 40};  // Wide enough for the longest search, of 64.

// A pair that has been through the processor once.
struct Frame {
  Frame() {
    cv::setNumThreads(0);
    const test::StereoScene scene = test::MakeLayeredScene(kMatchingSize);
    const auto grayOf = [](const cv::Mat3b& picture) {
      return Plane8::CopyOf(test::ToCameraFormat(picture).luma());
    };
    job.leftGray = grayOf(scene.left);
    job.rightGray = grayOf(scene.right);
    job.leftRect = Plane<Triple8>::CopyOf(image::ViewOf<Triple8>(scene.left));
    job.taskDisparity.Resize(kMatchingSize);
    job.range = kRange;
    job.frameSize = kMatchingSize;
    job.blendWeight = 0.2f;
    Prepare(0);
    Match();
  }

  void Prepare(int degree) {
    std::ignore = CvpDepthEngine_PrepareInputs({job.leftGray, job.rightGray},
                                               {link->left.view(), link->right.view()},
                                               {degree, kRange}, turned);
  }
  void Match() const {
    if (CvpDepthEngine_RunDfs(*link) != Status::kOk) std::abort();
  }

  CvpSettings settings = CvpSettings_Read(nullptr, kRange, kMatchingSize.width);
  std::unique_ptr<CvpLink> link = CvpDepthEngine_OpenSession(settings);
  DepthJob job;
  Plane8 turned;
};

void InMilliseconds(benchmark::internal::Benchmark* benchmark) {
  benchmark->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}

void PrepareInputs(benchmark::State& state) {
  Frame frame;
  for ([[maybe_unused]] auto _ : state) frame.Prepare(static_cast<int>(state.range(0)));
}
BENCHMARK(PrepareInputs)->ArgName("degree")->Arg(0)->Arg(3)->Apply(InMilliseconds);

void StandIn(benchmark::State& state) {
  const Frame frame;
  for ([[maybe_unused]] auto _ : state) frame.Match();
  state.SetItemsProcessed(state.iterations() * frame.settings.imageSize.area());
}
BENCHMARK(StandIn)->Apply(InMilliseconds);

void UnpackAndPostProcess(benchmark::State& state) {
  Frame frame;
  if (state.range(0) != 0) frame.job.faces.Add({0, {160, 50, 224, 114}});
  PostProcessState grid(kMatchingSize);
  for ([[maybe_unused]] auto _ : state) {
    CvpDepthEngine_UnpackOutput(frame.link->outputs(), frame.settings.imageSize,
                                frame.settings.imageSize.width, 0, grid.disparity, grid.mask);
    if (!CvpDepthEngine_PostProcess(grid, frame.job, frame.settings.dfs.maxDisparity)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kMatchingSize.area());
}
BENCHMARK(UnpackAndPostProcess)->ArgName("faces")->Arg(0)->Arg(1)->Apply(InMilliseconds);

// What every reset of the matcher costs: the engine is made anew.
void FirstFrame(benchmark::State& state) {
  Frame frame;
  for ([[maybe_unused]] auto _ : state) {
    if (!CvpDepthTask().Run(frame.job)) std::abort();
  }
}
BENCHMARK(FirstFrame)->Apply(InMilliseconds);

}  // namespace
}  // namespace nimbrel::stereo
