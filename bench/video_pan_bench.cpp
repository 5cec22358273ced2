// Ten seconds of a slow pan at 30 frames a second through the video family, with sensor noise: how
// much of what lies at the focused depth the output blurs after the first second and at the end.
// Depth that drifts as the camera moves shows as a share that grows.
#include <chrono>
#include <future>
#include <thread>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "support/scenes.h"
#include "support/video_session.h"

namespace nimbrel {
namespace {

constexpr Size kFrameSize = {1280, 720};
constexpr float kPanPerFrame = 0.2f;  // Pixels.
constexpr int kFrames = 300;
constexpr int kFramesPerSecond = 30;
constexpr double kNoise = 3;  // Standard deviation, in levels.

// A pixel counts as blurred where the output's luma moves from the input's by more than this on
// average over 5 x 5 pixels. Even the noise alone moves a blurred pixel by more.
constexpr float kBlurredChange = 1.5f;

// Fields of noise, drawn once so that the frames keep their pace, and used in turn.
constexpr int kNoiseFields = 7;

struct Pan {
  Pan() : scene(test::MakeLayeredScene({kFrameSize.width + 80, kFrameSize.height})) {
    const cv::Rect subject = cv::boundingRect(scene.disparity == scene.disparity(360, 680));
    subjectCentre = {subject.x + subject.width / 2, subject.y + subject.height / 2};
    cv::RNG random(7);
    for (cv::Mat& field : noise) {
      field.create(kFrameSize.height, kFrameSize.width, CV_16SC3);
      random.fill(field, cv::RNG::NORMAL, 0, kNoise);
    }
  }

  // The frame at `offset` pixels into the pan, as a camera delivers it.
  test::TestImage View(const cv::Mat3b& picture, float offset, int fieldIndex) const {
    cv::Mat3b frame = Moved(picture, offset, cv::INTER_LINEAR);
    cv::Mat wide;
    frame.convertTo(wide, CV_16SC3);
    cv::Mat(wide + noise[fieldIndex % kNoiseFields]).convertTo(frame, CV_8UC3);
    return test::ToCameraFormat(frame);
  }

  template <typename Picture>
  static Picture Moved(const Picture& picture, float offset, int interpolation) {
    const cv::Matx23d move(1, 0, -offset, 0, 1, 0);
    Picture frame;
    cv::warpAffine(picture, frame, move, {kFrameSize.width, kFrameSize.height}, interpolation);
    return frame;
  }

  test::StereoScene scene;
  cv::Point subjectCentre;
  cv::Mat noise[kNoiseFields];
};

// The share of the pixels at the focused depth that the output blurs.
double BlurredShare(const test::TestImage& in, const test::TestImage& out, const cv::Mat1f& depth,
                    float focused) {
  cv::Mat change;
  cv::absdiff(image::AsMat(in.luma()), image::AsMat(out.luma()), change);
  change.convertTo(change, CV_32F);
  cv::blur(change, change, {5, 5});
  const cv::Mat1b atFocus = cv::abs(depth - focused) < 0.5f;
  const cv::Mat1b blurred = change > kBlurredChange;
  return static_cast<double>(cv::countNonZero(atFocus & blurred)) / cv::countNonZero(atFocus);
}

// The pictures of one frame.
struct Frame {
  float offset;
  test::TestImage main, aux;
};

void SlowPan(benchmark::State& state) {
  const Pan pan;
  const float focused = pan.scene.disparity(pan.subjectCentre);
  const auto frameAt = [&](int frame) {
    const float offset = kPanPerFrame * static_cast<float>(frame);
    return Frame{offset, pan.View(pan.scene.left, offset, 2 * frame),
                 pan.View(pan.scene.right, offset, 2 * frame + 1)};
  };
  double afterOneSecond = 0, atTheEnd = 0;
  for ([[maybe_unused]] auto _ : state) {
    test::VideoSession session(kFrameSize);
    test::TestImage out(TD_COLOR_FMT_NV21, kFrameSize);
    const auto period = std::chrono::microseconds(1'000'000 / kFramesPerSecond);
    double sumAfterOneSecond = 0, sumAtTheEnd = 0;
    // Each frame is drawn while the one before is shown, so that they keep their pace.
    std::future<Frame> next = std::async(std::launch::async, frameAt, 0);
    for (int frame = 0; frame < kFrames; ++frame) {
      const auto start = std::chrono::steady_clock::now();
      const Frame current = next.get();
      if (frame + 1 < kFrames) next = std::async(std::launch::async, frameAt, frame + 1);
      // The application keeps its focus on the subject as it moves.
      session.FocusOn(
          {pan.subjectCentre.x - static_cast<int>(current.offset), pan.subjectCentre.y});
      if (session.Process(current.main, current.aux, out) != NIMBREL_OK) {
        state.SkipWithError("a frame failed");
      }
      // The second second and the last one.
      const bool early = frame >= kFramesPerSecond && frame < 2 * kFramesPerSecond;
      const bool late = frame >= kFrames - kFramesPerSecond;
      if (early || late) {
        const cv::Mat1f depth = Pan::Moved(pan.scene.disparity, current.offset, cv::INTER_NEAREST);
        (early ? sumAfterOneSecond : sumAtTheEnd) +=
            BlurredShare(current.main, out, depth, focused);
      }
      std::this_thread::sleep_until(start + period);
    }
    afterOneSecond = sumAfterOneSecond / kFramesPerSecond;
    atTheEnd = sumAtTheEnd / kFramesPerSecond;
  }
  state.counters["blurred_after_1s_%"] = 100 * afterOneSecond;
  state.counters["blurred_at_end_%"] = 100 * atTheEnd;
}
BENCHMARK(SlowPan)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nimbrel
