// The engine's schedule, frame by frame. The tests decide when a depth task may run.
#include <array>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "runner/faults.h"
#include "stereo/matcher/context.h"
#include "support/scenes.h"
#include "video/debug_drawing.h"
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
  // Which say more than a flat map.
  for (const Status state : {Status::kNotRectified, Status::kCovered, Status::kNoResources}) {
    engine->stream->depthState = state;
    EXPECT_EQ(Frame(nullptr, kHold), state);
  }
}

// The mark of a frame that holds the depth goes over the rendered frame.
TEST_F(VideoEngine, DrawsTheMarksOverTheRenderedFrame) {
  Settle();
  ASSERT_EQ(Frame(nullptr), Status::kOk);
  const TestImage expected = TestImage::CopyOf(out);
  DrawMarks(expected, true, false);
  ASSERT_FALSE(Near(expected, out));
  engine->settings.debugMarks = true;
  ASSERT_EQ(Frame(nullptr, kHold), Status::kOk);
  EXPECT_TRUE(Near(out, expected));
}

// A wall seen 8 pixels apart by the two cameras has no depth to speak of.
TEST_F(VideoEngine, ReportsAFlatScene) {
  const cv::Mat3b wall = test::MakeTexture({kSize.width + 8, kSize.height}, 5);
  const TestImage left = test::ToCameraFormat(wall.colRange(0, kSize.width));
  const TestImage right =
      test::ToCameraFormat(wall.colRange(8, kSize.width + 8), TD_COLOR_FMT_GRAY);
  ASSERT_EQ(VideoVizedar_Process(*engine, left, &right.record(), out, kRun), Status::kOk);
  LetDepthFinish();
  EXPECT_EQ(VideoVizedar_Process(*engine, left, nullptr, out, kRun), Status::kFlatScene);
}

// A map of a single level leaves no depth to blur by.
TEST_F(VideoEngine, CopiesTheFrameWhenTheMapHasASingleLevel) {
  Settle();
  image::LevelRange& range = engine->stream->front.range;
  range.high = range.low;
  EXPECT_EQ(Frame(nullptr), Status::kOk);
  EXPECT_FALSE(Blurred());
}

// A focus rectangle counts only with no edge negative.
TEST_F(VideoEngine, AFocusRectangleWithANegativeEdgeLeavesTheFrameSharp) {
  Settle();
  const Rect subject = test::SubjectArea(kSize);
  VideoVizedar_SetFocusRect(engine->settings, subject);
  ASSERT_EQ(Frame(nullptr, {kNoFocusPoint, 100}), Status::kOk);
  ASSERT_TRUE(Blurred());
  for (int edge = 0; edge < 4; ++edge) {
    SCOPED_TRACE(edge);
    std::array<int, 4> sides = {subject.left, subject.top, subject.right, subject.bottom};
    sides[edge] = -1;
    VideoVizedar_SetFocusRect(engine->settings, {sides[0], sides[1], sides[2], sides[3]});
    EXPECT_EQ(Frame(nullptr, {kNoFocusPoint, 100}), Status::kOk);
    EXPECT_FALSE(Blurred());
  }
}

// Frames down to 9 pixels a side are taken; the output's chroma rows of a three-plane frame must
// share one pitch.
TEST(VideoEngineFrames, TakesFramesOfNineOrMoreAndOutputsWithOneChromaPitch) {
  for (const int side : {8, 9}) {
    SCOPED_TRACE(side);
    const std::unique_ptr<VideoVizedarEngine> engine = VideoVizedar_Create();
    const Size size = {side, 12};
    const TestImage main(TD_COLOR_FMT_NV21, size);
    const TestImage out(TD_COLOR_FMT_NV21, size);
    EXPECT_EQ(AcceptsFrames(*engine, main.record(), &main.record(), out.record()), side == 9);
  }
  const std::unique_ptr<VideoVizedarEngine> engine = VideoVizedar_Create();
  const TestImage main(TD_COLOR_FMT_YV12, kSize);
  const TestImage samePitches(TD_COLOR_FMT_YV12, kSize, 0);
  const TestImage otherPitches(TD_COLOR_FMT_YV12, kSize);  // Each plane padded more.
  EXPECT_TRUE(AcceptsFrames(*engine, main.record(), nullptr, samePitches.record()));
  EXPECT_FALSE(AcceptsFrames(*engine, main.record(), nullptr, otherPitches.record()));
}

// A frame left sharp empties the weights' history, so the blur of the next one fades in again: it
// lies nearer the input than the frames before. Without the sharp frame it would not change.
TEST_F(VideoEngine, TheBlurFadesInAgainAfterASharpFrame) {
  Settle();
  const TestImage settled = TestImage::CopyOf(out);
  ASSERT_EQ(Frame(nullptr), Status::kOk);
  EXPECT_TRUE(Near(out, settled)) << "weights blended with their like";
  EXPECT_EQ(Frame(nullptr, {{200, 180}, 0}), Status::kOk);
  EXPECT_FALSE(Blurred());
  ASSERT_EQ(Frame(nullptr), Status::kOk);
  EXPECT_TRUE(Blurred());
  const auto distance = [&](const TestImage& picture) {
    return cv::norm(image::AsMat(picture.luma()), image::AsMat(main.luma()), cv::NORM_L1);
  };
  EXPECT_LT(distance(out), 0.9 * distance(settled));
}

// A task that fails publishes no map: the frames are still rendered with the last one, and the
// failure is reported.
TEST_F(VideoEngine, KeepsItsMapWhenDepthFails) {
  Settle();
  const TestImage blank(TD_COLOR_FMT_GRAY, kSize);
  Fill(blank.luma(), 128);  // Bright and flat: no rectification, but no covered camera either.
  VideoVizedar_RequestUpdate(*engine);
  EXPECT_EQ(Frame(&blank), Status::kOk);
  LetDepthFinish();
  EXPECT_EQ(Frame(&blank), Status::kNotRectified);
  EXPECT_TRUE(Blurred());
  LetDepthFinish();
  EXPECT_EQ(Frame(nullptr), Status::kNotRectified);
  EXPECT_TRUE(Blurred());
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

// Every estimate of the rectification ages the matcher's record of its best fit, so the record
// shows whether the matcher started afresh. A still scene keeps its search for good; a subject
// who comes far nearer than the search reaches gets a fresh start within a few pairs, though the
// application asks for none.
TEST_F(VideoEngine, StartsDepthAfreshOnlyWhenTheSceneLeavesTheSearch) {
  const auto record = [&] { return engine->stream->worker.matcher().history.bestResidual; };
  const auto pairs = [&](const TestImage& left, const TestImage& right, int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(VideoVizedar_Process(*engine, left, &right.record(), out, kRun), Status::kOk);
      LetDepthFinish();
    }
  };
  pairs(main, aux, 3);
  const float settled = record();
  pairs(main, aux, 40);
  EXPECT_EQ(record(), settled);

  const test::StereoScene nearer = test::MakeLayeredScene(kSize, 1, {.subject = 0.12});
  const TestImage nearerMain = test::ToCameraFormat(nearer.left);
  const TestImage nearerAux = test::ToCameraFormat(nearer.right, TD_COLOR_FMT_GRAY);
  pairs(nearerMain, nearerAux, 12);
  EXPECT_NE(record(), settled);
  const float followed = record();
  pairs(nearerMain, nearerAux, 40);
  EXPECT_EQ(record(), followed);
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

// Lack of memory or of a thread in the depth worker, OpenCV's matrices included, is reported on
// every frame from the end of the task that met it, while the frames keep the adopted map; it ends
// with the first task that has what it needs. The two with a reset meet the lack while the
// processor's session is opened again.
TEST_F(VideoEngine, ReportsAWorkerThatRanShortUntilItHasWhatItNeeds) {
  const struct {
    test::Resource resource;
    bool reset;
  } kCases[] = {{test::Resource::kOpenCvMatrix, false},
                {test::Resource::kThread, true},
                {test::Resource::kPlatformMemory, true}};
  Settle();
  // The worker, then the task that the matcher runs on a pool of its own.
  const auto letAllDepthFinish = [&] {
    LetDepthFinish();
    while (!engine->stream->worker.matcher().pipeline.taskDone) std::this_thread::yield();
  };
  // The status of the first of at most `frames` frames that does not say `status`.
  const auto framesUntilNot = [&](Status status, int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      const Status got = Frame();
      EXPECT_TRUE(Blurred());
      if (got != status) return got;
      letAllDepthFinish();
    }
    return status;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.resource));
    letAllDepthFinish();
    if (c.reset) {
      VideoVizedar_RequestUpdate(*engine);
      ASSERT_EQ(Frame(), Status::kOk);  // Holds the depth, as the last task is not yet collected.
    }
    // The fault lives only while the depth runs, so that it cannot meet the rendering.
    std::latch gate(1);
    ASSERT_GE(ParallelEngine_Submit(engine->depthPool.get(), [&] { gate.wait(); }), 0);
    ASSERT_EQ(Frame(), Status::kOk);
    {
      const test::FailNth failure(c.resource, 0);
      gate.count_down();
      letAllDepthFinish();
      ASSERT_TRUE(failure.struck());
    }
    EXPECT_EQ(framesUntilNot(Status::kOk, 4), Status::kNoResources);
    EXPECT_EQ(framesUntilNot(Status::kNoResources, 4), Status::kOk);
    EXPECT_EQ(framesUntilNot(Status::kOk, 4), Status::kOk);
  }
}

}  // namespace
}  // namespace nimbrel::video
