// The engine's schedule, frame by frame. The tests decide when a depth task may run.
#include <latch>

#include <gtest/gtest.h>

#include "runner/faults.h"
#include "support/scenes.h"
#include "video/video_engine.h"

namespace nimbrel::video {
namespace {

using test::Near;
using test::TestImage;

constexpr Size kSize = {400, 300};
constexpr VideoVizedarParam kRun = {{200, 180}, 100, 1};
constexpr VideoVizedarParam kHold = {{200, 180}, 100, 0};

class VideoEngine : public testing::Test {
 protected:
  VideoEngine() { VideoVizedar_SetImageDegree(*engine, 0); }

  Status Frame(const VideoVizedarParam& request = kRun) { return Frame(&aux, request); }
  Status Frame(const TestImage* second, const VideoVizedarParam& request = kRun) {
    return VideoVizedar_Process(*engine, main, second ? &second->record() : nullptr, out, request);
  }

  // The depth pool has one thread, so an empty task ends after all earlier ones.
  void LetDepthFinish() {
    ParallelEngine* const pool = engine->depthPool.get();
    ParallelEngine_Wait(pool, ParallelEngine_Submit(pool, [] {}));
  }

  // Leaves the engine with a map and no task.
  void Settle() {
    ASSERT_EQ(Frame(), Status::kOk);
    LetDepthFinish();
    ASSERT_EQ(Frame(nullptr), Status::kOk);
    ASSERT_TRUE(Blurred());
  }

  bool Blurred() const { return !Near(out, main); }
  bool Pending() const { return engine->stream->worker.pending(); }

  const test::StereoScene scene = test::MakeLayeredScene(kSize);
  const TestImage main = test::ToCameraFormat(scene.left);
  const TestImage aux = test::ToCameraFormat(scene.right, TD_COLOR_FMT_GRAY);
  const TestImage out{TD_COLOR_FMT_NV21, kSize};
  std::unique_ptr<VideoVizedarEngine> engine = VideoVizedar_Create();
};

TEST_F(VideoEngine, NeverWaitsForDepthAndAdoptsAMapOnlyWhenDepthRuns) {
  EXPECT_EQ(Frame(nullptr), Status::kBadState);
  EXPECT_TRUE(out.Untouched());

  std::latch gate(1);
  ASSERT_GE(ParallelEngine_Submit(engine->depthPool.get(), [&] { gate.wait(); }), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Frame(), Status::kOk);
    EXPECT_FALSE(Blurred());
  }
  gate.count_down();
  LetDepthFinish();

  EXPECT_EQ(Frame(kHold), Status::kOk);
  EXPECT_FALSE(Blurred());
  EXPECT_EQ(Frame(), Status::kOk);
  EXPECT_FALSE(Blurred()) << "the map from before the hold is dropped";
  LetDepthFinish();
  EXPECT_EQ(Frame(nullptr), Status::kOk);
  EXPECT_TRUE(Blurred());
}

TEST_F(VideoEngine, ARequestedUpdateHoldsAFrameUntilTheWorkerIsFreeAndKeepsItsMap) {
  EXPECT_EQ(Frame(), Status::kOk);
  LetDepthFinish();
  VideoVizedar_RequestUpdate(*engine);
  EXPECT_EQ(Frame(), Status::kOk);
  EXPECT_FALSE(Blurred() || Pending());
  EXPECT_EQ(Frame(), Status::kOk);
  EXPECT_TRUE(Blurred() && Pending());
  EXPECT_FALSE(engine->updateRequested);
}

TEST_F(VideoEngine, CopiesTheFrameWithoutALevelOrAFocus) {
  Settle();
  EXPECT_EQ(Frame(nullptr, {{200, 180}, 1}), Status::kOk);
  EXPECT_TRUE(Blurred()) << "the lowest level";
  for (const VideoVizedarParam& request :
       {VideoVizedarParam{{200, 180}, -3}, {kNoFocusPoint, 100}, {{kSize.width, 180}, 100}}) {
    EXPECT_EQ(Frame(nullptr, request), Status::kOk);
    EXPECT_FALSE(Blurred());
  }
  VideoVizedar_SetFocusRect(engine->settings, test::SubjectArea(kSize));
  EXPECT_EQ(Frame(nullptr, {kNoFocusPoint, 150}), Status::kOk);
  EXPECT_TRUE(Blurred());

  engine->stream->front.spreadOk = false;
  engine->settings.debugOverlay = true;
  EXPECT_EQ(Frame(nullptr), Status::kFlatScene);
  EXPECT_EQ(out.plane(1).at(5, 5), 128);
  engine->stream->depthState = Status::kNotRectified;  // Which says more than a flat map.
  EXPECT_EQ(Frame(nullptr, kHold), Status::kNotRectified);
}

TEST_F(VideoEngine, PassesFramesThroughWhileACameraIsCovered) {
  Settle();
  const TestImage covered(TD_COLOR_FMT_GRAY, kSize);
  Fill(covered.luma(), 16);
  VideoVizedar_RequestUpdate(*engine);
  EXPECT_EQ(Frame(&covered), Status::kOk);
  LetDepthFinish();
  for (const VideoVizedarParam& request : {kRun, kHold}) {
    EXPECT_EQ(Frame(nullptr, request), Status::kCovered);
    EXPECT_FALSE(Blurred());
  }
  EXPECT_EQ(Frame(), Status::kCovered);
  LetDepthFinish();
  EXPECT_EQ(Frame(nullptr), Status::kOk);
  EXPECT_TRUE(Blurred());
}

TEST_F(VideoEngine, AFailedSetUpIsUndoneAndTriedAgain) {
  for (int n = 0;; ++n) {
    const test::FailNth failure(test::Resource::kPlatformMemory, n);
    const Status status = Frame(kHold);
    if (!failure.struck()) break;
    ASSERT_EQ(status, Status::kNoMemory) << n;
    ASSERT_TRUE(out.Untouched() && !engine->stream) << n;
  }
  Settle();
}

}  // namespace
}  // namespace nimbrel::video
