// The time that an application's thread spends on a frame, through the exported functions.
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "resident_memory.h"
#include "support/scenes.h"
#include "support/video_session.h"

namespace nimbrel {
namespace {

using Clock = std::chrono::steady_clock;

// A running preview that already has depth.
struct Preview {
  explicit Preview(int height)
      : size{height * 16 / 9, height},
        scene(test::MakeLayeredScene(size)),
        main(test::ToCameraFormat(scene.left)),
        aux(test::ToCameraFormat(scene.right)),
        out(TD_COLOR_FMT_NV21, size),
        session(size) {
    session.FocusOn({size.width / 2, size.height * 6 / 10});
    for (int frame = 0; frame < 15; ++frame) {
      Frame();
      WaitForCamera();
    }
  }

  void Frame() { session.Process(main, aux, out); }
  static void WaitForCamera() { std::this_thread::sleep_for(std::chrono::milliseconds(33)); }

  Size size;
  test::StereoScene scene;
  test::TestImage main, aux, out;
  test::VideoSession session;
};

// At the camera's pace: caches are cold and the pool's threads asleep when a frame arrives.
void FrameAtCameraPace(benchmark::State& state) {
  Preview preview(static_cast<int>(state.range(0)));
  double slowest = 0;
  for ([[maybe_unused]] auto _ : state) {
    const auto start = Clock::now();
    preview.Frame();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    slowest = std::max(slowest, seconds);
    Preview::WaitForCamera();
  }
  state.counters["slowest_ms"] = 1e3 * slowest;
  state.SetItemsProcessed(state.iterations() * preview.size.area());
}
BENCHMARK(FrameAtCameraPace)
    ->ArgName("height")
    ->Arg(720)
    ->Arg(1080)
    ->Iterations(150)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void FramesBackToBack(benchmark::State& state) {
  Preview preview(1080);
  for (int frame = 0; frame < 200; ++frame) preview.Frame();  // Past the early matcher resets.
  const double before = ResidentMegabytes();
  for ([[maybe_unused]] auto _ : state) preview.Frame();
  state.counters["growth_MB"] = ResidentMegabytes() - before;
  state.SetItemsProcessed(state.iterations() * preview.size.area());
}
BENCHMARK(FramesBackToBack)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// What an application would do with OpenCV instead, given a weight map.
void OpenCvBlurAndBlend(benchmark::State& state) {
  cv::setNumThreads(4);
  const auto frame = test::TestImage::Random(TD_COLOR_FMT_NV21, {1920, 1080});
  const cv::Mat1f weights(270, 480, 0.5f);
  struct Buffers {
    cv::Mat plane, small, blurred, share, rest, mixed;
  };
  std::array<Buffers, 2> planes;
  planes[0].plane = image::AsMat(frame.luma());
  planes[1].plane = image::AsMat(image::ChromaPairsOf(frame));
  for ([[maybe_unused]] auto _ : state) {
    for (auto& [plane, small, blurred, share, rest, mixed] : planes) {
      cv::resize(plane, small, {}, 0.25, 0.25, cv::INTER_AREA);
      cv::GaussianBlur(small, small, {9, 9}, 0);
      cv::resize(small, blurred, plane.size());
      cv::resize(weights, share, plane.size());
      cv::subtract(1, share, rest);
      cv::blendLinear(blurred, plane, share, rest, mixed);
    }
  }
}
BENCHMARK(OpenCvBlurAndBlend)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nimbrel
