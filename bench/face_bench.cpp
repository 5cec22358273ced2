// Face detection in a 12-megapixel NV21 picture, with the built-in models: the portrait, whose
// face locks the search to its turn, and a part of it without a face, where every turn is searched
// at every level. One thread; an item is a pixel of the picture.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "face/detector/face_detect.h"
#include "support/portrait.h"
#include "support/scenes.h"

namespace nimbrel::face {
namespace {

constexpr Size kPicture{4000, 3000};

// The portrait fills the height, on a plain ground.
cv::Mat3b WithFace() {
  cv::Mat3b picture(kPicture.height, kPicture.width, cv::Vec3b(150, 150, 150));
  cv::Mat3b portrait;
  cv::resize(test::Portrait(), portrait, {kPicture.height, kPicture.height}, 0, 0,
             cv::INTER_LINEAR);
  portrait.copyTo(picture(
      cv::Rect((kPicture.width - kPicture.height) / 2, 0, kPicture.height, kPicture.height)));
  return picture;
}

// The orange suit and the helmet: colours near skin, and no face.
cv::Mat3b WithoutFace() {
  cv::Mat3b picture;
  cv::resize(test::Portrait()(cv::Rect(256, 300, 256, 192)), picture,
             {kPicture.width, kPicture.height}, 0, 0, cv::INTER_LINEAR);
  return picture;
}

void Detect(benchmark::State& state, const cv::Mat3b& bgr) {
  FaceDetectorPtr detector;
  if (FaceDetect_Init(kDefaultHeap, detector, kModeAllTurns, 16, 5) != Status::kOk) {
    state.SkipWithError("the models do not load");
    return;
  }
  const test::TestImage picture = test::ToCameraFormat(bgr, TD_COLOR_FMT_NV21, 0);
  FaceList faces;
  for ([[maybe_unused]] auto _ : state) {
    static_cast<void>(FaceDetect_Detect(*detector, &picture.record(), faces));
  }
  state.counters["faces"] = faces.size();
  state.SetItemsProcessed(state.iterations() * kPicture.area());
}

[[maybe_unused]] const bool kRegistered = [] {
  benchmark::RegisterBenchmark("FaceDetect/WithFace", Detect, WithFace())
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FaceDetect/WithoutFace", Detect, WithoutFace())
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace nimbrel::face
