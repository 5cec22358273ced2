// The stereo matcher at 1080p: what a frame costs its caller, and the stages of that.
#include <benchmark/benchmark.h>

#include "stereo/features/surf_matcher.h"
#include "stereo/imaging/frame_prep.h"
#include "stereo/imaging/map_warp.h"
#include "stereo/matcher/context.h"
#include "stereo/matcher/warps.h"
#include "support/scenes.h"

namespace nimbrel::stereo {
namespace {

constexpr Size kFrameSize = {1920, 1080};

// Takes no time, so that only the driver's share is measured.
class InstantTask : public DepthTask {
 public:
  bool Run(DepthJob& job) override {
    Copy(job.leftGray, job.taskDisparity.view());
    return true;
  }
  void Release() noexcept override {}
};

// A matcher that has seen its first frame.
class Matcher : public benchmark::Fixture {
 public:
  void SetUp(benchmark::State& state) override {
    context_ = StereoMatch_Create(kFrameSize, kFrameSize, Mode::kVideo, nullptr);
    StereoMatch_SetDepthTask(*context_, std::make_unique<InstantTask>());
    if (Process() != MatchStatus::kOk) state.SkipWithError("The scene was refused.");
  }
  void TearDown(benchmark::State& /*state*/) override { context_.reset(); }

 protected:
  static const ImageRecord& Frame(int camera) {
    static const test::StereoScene scene = test::MakeLayeredScene(kFrameSize);
    static const test::TestImage frames[] = {test::ToCameraFormat(scene.left),
                                             test::ToCameraFormat(scene.right)};
    return frames[camera];
  }
  MatchStatus Process() { return StereoMatch_Process(context_.get(), &Frame(0), &Frame(1)); }

  MatcherPtr context_;
};

BENCHMARK_F(Matcher, LaterFrame)(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    FinishPendingTask(*context_);
    benchmark::DoNotOptimize(Process());
  }
}

// Most frames arrive while the depth of an earlier one is still being computed.
BENCHMARK_F(Matcher, FrameWhileATaskRuns)(benchmark::State& state) {
  FinishPendingTask(*context_);
  context_->pipeline.taskDone = false;  // What a running task shows.
  for ([[maybe_unused]] auto _ : state) benchmark::DoNotOptimize(Process());
  context_->pipeline.taskDone = true;
}

BENCHMARK_F(Matcher, FirstFrame)(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    StereoMatch_Reset(*context_);
    benchmark::DoNotOptimize(Process());
  }
}

BENCHMARK_F(Matcher, CreateAndDestroy)(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(StereoMatch_Create(kFrameSize, kFrameSize, Mode::kVideo, nullptr));
  }
}

BENCHMARK_F(Matcher, RemapGray)(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    StereoPrep_RemapGray(Frame(0), context_->left.rectMaps, context_->job.leftGray);
  }
}

BENCHMARK_F(Matcher, RemapGuide)(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    StereoPrep_RemapGuide(Frame(0), context_->left.rectMaps, context_->job.leftRect);
  }
}

BENCHMARK_F(Matcher, WarpImage)(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) StereoMatch_WarpImage(*context_);
}

BENCHMARK_F(Matcher, MatchFeatures)(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(
        SurfMatcher_MatchPair(context_->left.workGray, context_->right.workGray));
  }
}

BENCHMARK_F(Matcher, WarpMaps)(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    MapWarp_Run(context_->right.maps, context_->rectification.inverses.right,
                context_->right.rectMaps);
  }
}

}  // namespace
}  // namespace nimbrel::stereo
