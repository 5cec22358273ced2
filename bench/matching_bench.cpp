// Self-calibration and block matching at the working size of a 12 MP shot, on pools of the sizes
// that the engine gives them.
#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "disparity/matching/block_match.h"
#include "disparity/matching/homography_warp.h"
#include "disparity/matching/stereo_bm.h"
#include "disparity/selfcalib/corner_tracks.h"
#include "disparity/selfcalib/self_calibration.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::disparity {
namespace {

// Times the steps from corner tracking to the complete block match on one generated pair of grey
// planes. Pair and TwoThreads build their objects on first use and keep them for the whole
// program, and Measure runs the work once untimed before its loop, so this set-up stays out of the
// times. Tracking, self-calibration and the warp use the pool of two threads, the search and
// BlockMatch the shared pool.
constexpr Size kSize = {1008, 756};
constexpr int kBlockSize = 15;

// A roll of half a degree, and a little perspective.
constexpr geometry::Mat3d kTilt = {{1, -0.009, 3.4, 0.009, 1, -4.2, 2e-6, -1e-6, 1}};

struct GreyPair {
  GreyPair() {
    const test::StereoScene scene = test::MakeLayeredScene(kSize);
    // The Mat header made here already has the size and type of the result, so the conversion
    // writes into the plane's own memory.
    cv::cvtColor(scene.left, image::AsMat(left), cv::COLOR_BGR2GRAY);
    cv::cvtColor(scene.right, image::AsMat(right), cv::COLOR_BGR2GRAY);
  }

  Plane8 left{kSize};
  Plane8 right{kSize};
};

const GreyPair& Pair() {
  static const GreyPair pair;
  return pair;
}

// The pool stays owned by the static; callers only borrow the pointer.
ParallelEngine* TwoThreads() {
  static const PoolPtr pool = ParallelEngine_Create(2);
  return pool.get();
}

template <typename Work>
void Measure(benchmark::State& state, Work work) {
  work();
  for ([[maybe_unused]] auto _ : state) work();
  state.SetItemsProcessed(state.iterations() * kSize.area());
}

// The work is spread over pool threads, which the calling thread's CPU time would miss. Real time
// therefore sets the iteration count, and the CPU figure covers the whole process.
void Timed(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

void TrackCorners(benchmark::State& state) {
  Measure(state, [] { SelfCalib_TrackCorners(TwoThreads(), Pair().left, Pair().right); });
}
BENCHMARK(TrackCorners)->Apply(Timed);

void SelfCalibrate(benchmark::State& state) {
  SelfCalibration result;
  Measure(state, [&] {
    // A failure in the untimed run makes the library skip the timed loop and report the error in
    // place of a time.
    if (SelfCalib_Run(TwoThreads(), Pair().left, Pair().right, 128, 800, result) != Status::kOk) {
      state.SkipWithError("self-calibration failed");
    }
  });
}
BENCHMARK(SelfCalibrate)->Apply(Timed);

void WarpBilinear(benchmark::State& state) {
  Plane8 warped(kSize);
  const ImageRecord src = image::RecordOf(TD_COLOR_FMT_GRAY, Pair().left.view());
  const ImageRecord dst = image::RecordOf(TD_COLOR_FMT_GRAY, warped.view());
  Measure(state, [&] {
    benchmark::DoNotOptimize(
        HomographyWarp_Image(TwoThreads(), src, dst, kTilt, Sampling::kBilinear));
  });
}
BENCHMARK(WarpBilinear)->Apply(Timed);

// The search alone, for a number of disparities, beside OpenCV's.
void Search(benchmark::State& state) {
  // Created once, outside the timing, so only compute is measured.
  const auto matcher = StereoBM::create(test::SharedPool(), state.range(0), kBlockSize);
  Plane<int16_t> disparity(kSize);
  Plane<int32_t> confidence(kSize);
  Measure(state,
          [&] { matcher->compute(Pair().left, Pair().right, disparity.view(), confidence); });
}
BENCHMARK(Search)->Arg(64)->Arg(128)->Apply(Timed);

void OpenCvSearch(benchmark::State& state) {
  // OpenCV uses threads of its own rather than a pool passed in, so their number is set here.
  cv::setNumThreads(4);
  // OpenCV wants a disparity count divisible by 16 and an odd block size, which 64, 128 and 15
  // satisfy.
  const auto matcher = cv::StereoBM::create(state.range(0), kBlockSize);
  // Left empty: the untimed first run allocates it and the timed ones reuse it.
  cv::Mat disparity;
  Measure(state, [&] {
    matcher->compute(image::AsMat(Pair().left), image::AsMat(Pair().right), disparity);
  });
}
BENCHMARK(OpenCvSearch)->Arg(64)->Arg(128)->Apply(Timed);

// With the checks, the clean-up, the way back and one face.
void BlockMatch(benchmark::State& state) {
  Plane8 disparity(kSize), unfilled(kSize);
  Plane<int32_t> confidence(kSize);
  FaceList faces;
  faces.Add({kCrownUp, test::SubjectArea(kSize)});
  BlockMatchSummary summary;
  BlockMatchWorkspace workspace;
  // The planes, summary and workspace pass from run to run, so the timed runs do not begin with a
  // fresh workspace.
  Measure(state, [&] {
    benchmark::DoNotOptimize(BlockMatch_Run(test::SharedPool(), Pair().left, Pair().right, faces,
                                            {3, 36}, kTilt, {disparity, confidence, unfilled},
                                            summary, workspace));
  });
}
BENCHMARK(BlockMatch)->Apply(Timed);

}  // namespace
}  // namespace nimbrel::disparity
