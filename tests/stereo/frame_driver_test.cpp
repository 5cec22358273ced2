// The matcher's set-up and its pipeline, around a depth task that the test steers.
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "runner/faults.h"
#include "stereo/matcher/context.h"
#include "stereo/matcher/frame_steps.h"
#include "stereo/matcher/rectification_update.h"
#include "stereo/matcher/warps.h"
#include "support/calibrations.h"
#include "support/scenes.h"

namespace nimbrel::stereo {
namespace {

using image::AsMat;
using test::TestImage;

MatcherPtr Create(Size size, Mode mode = Mode::kVideo) {
  return StereoMatch_Create(size, size, mode, nullptr);
}

TEST(MatcherSetUp, RefusesWhatItCannotSample) {
  for (Size size : {Size{8, 100}, Size{100, 16001}, Size{16000, 9}}) EXPECT_FALSE(Create(size));
  EXPECT_FALSE(Create({100, 100}, Mode{2}));
  EXPECT_FALSE(StereoMatch_Create({100, 100}, {100, 3}, Mode::kVideo, nullptr));
  EXPECT_TRUE(StereoMatch_Create({9, 9}, {4, 4}, Mode::kVideo, nullptr));
  const test::FailNth noThread(test::Resource::kThread, 0);
  EXPECT_FALSE(Create({100, 100}));
}

TEST(MatcherSetUp, DerivesTheWorkingAndTheMatchingSize) {
  const struct {
    Size frame;
    Mode mode;
    int degree, useCvp, halfScale;
    Size working, matching;
  } cases[] = {{{1920, 1080}, Mode::kVideo, 0, 1, 0, {480, 270}, {384, 216}},
               {{1920, 1080}, Mode::kVideo, 1, 1, 0, {480, 270}, {384, 270}},
               {{1920, 1080}, Mode::kVideo, 2, 0, 0, {480, 270}, {480, 216}},
               {{1920, 1080}, Mode::kVideo, 3, 1, 2, {480, 270}, {384, 135}},
               {{500, 375}, Mode::kVideo, 1, 1, 0, {500, 375}, {384, 375}},
               {{330, 200}, Mode::kVideo, 0, 1, 0, {330, 200}, {255, 160}},
               {{100, 50}, Mode::kVideo, 0, 1, 0, {100, 50}, {100, 40}},
               {{1101, 802}, Mode::kDetailed, 0, 1, 0, {550, 400}, {550, 400}}};
  for (const auto& c : cases) {
    const MatcherPtr matcher = Create(c.frame, c.mode);
    StereoMatch_SetUseCvp(*matcher, c.useCvp);
    StereoMatch_SetImageDegree(*matcher, c.degree);
    StereoMatch_SetHalfScaleMode(*matcher, c.halfScale);
    EXPECT_EQ(StereoMatch_GetDisparityImage(*matcher).size(), c.working) << &c - cases;
    EXPECT_EQ(matcher->job.size(), c.matching) << &c - cases;
  }
}

TEST(MatcherSetUp, SamplesThroughTheCalibrationUnlessItMakesNoSense) {
  const Size size = {640, 360};
  auto record = test::IdealCalibration(size);
  record.aux.cy += 6;
  geometry::CalibrationValues values;
  std::ranges::copy(ValuesOf(record), values.begin());
  geometry::CalibrationBlock shifted{}, damaged;
  damaged.fill(NAN);
  geometry::StoreValues(values, shifted);

  const std::pair<const geometry::CalibrationBlock*, float> cases[] = {
      {&shifted, 106}, {&damaged, 100}, {nullptr, 100}};
  for (const auto& [block, auxRow] : cases) {
    const MatcherPtr matcher = StereoMatch_Create(size, size, Mode::kVideo, block);
    StereoMatch_SetCameraInfo(*matcher, {size, 1, size, 1});
    EXPECT_NEAR(matcher->left.maps.x.at(30, 50), 60, 0.01);
    EXPECT_NEAR(matcher->right.maps.y.at(30, 50), auxRow, 0.01);
  }

  const MatcherPtr matcher = Create(size);
  LensDistortion stretched;
  stretched.fill(10);
  StereoMatch_SetDistortion(*matcher, {}, stretched, 1);
  StereoMatch_SetCameraInfo(*matcher, {size, 1, size, 1});
  EXPECT_NEAR(matcher->left.maps.x.at(260, 90), 520, 0.01);
  EXPECT_NEAR(matcher->right.maps.x.at(260, 90), 540, 0.01);
}

TEST(MatcherResults, TheRangeCheckAndTheSpreadCheck) {
  const MatcherPtr matcher = Create({20, 10});
  // The near end may lie up to 20 pixels behind infinity: the top of the range at degree codes 0
  // and 3, its bottom at 1 and 2, where nearer is smaller.
  const struct {
    int degree;
    DisparityRange range;
    bool usable;
  } ranges[] = {{0, {0, 60}, true},     {0, {0, 61}, false}, {0, {-30, -20}, true},
                {0, {-30, -21}, false}, {0, {5, 5}, false},  {3, {-30, -21}, false},
                {3, {20, 30}, true},    {1, {20, 30}, true}, {1, {21, 30}, false},
                {2, {21, 30}, false},   {2, {-60, 0}, true}, {1, {-61, 0}, false}};
  for (const auto& [degree, range, usable] : ranges) {
    matcher->degree = degree;
    matcher->rectification.range = range;
    matcher->job.rectifyPending = false;
    EXPECT_EQ(StereoMatch_UpdateRectification(*matcher, false, 0), usable)
        << degree << ": " << range.min << ".." << range.max;
    EXPECT_EQ(matcher->job.rectifyPending, !usable);
  }
  matcher->degree = 0;

  // The map is 100 except for its first pixels; more than a 25th of its 200 pixels show depth.
  // With 32 disparities, a band is 8 levels.
  const struct {
    int degree, faces, max, pixels, level;
    bool spread;
  } cases[] = {{0, 0, 31, 9, 104, true},  {0, 0, 31, 8, 255, false}, {0, 0, 31, 9, 96, false},
               {3, 0, 31, 9, 104, false}, {3, 0, 31, 9, 87, true},   {3, 1, 31, 9, 104, true},
               {0, 0, 999, 9, 101, true}, {0, 0, -1, 9, 255, false}};
  for (const auto& c : cases) {
    StereoMatch_SetImageDegree(*matcher, c.degree);
    FaceList faces;
    if (c.faces > 0) faces.Add({});
    StereoMatch_SetFaces(*matcher, faces);
    matcher->rectification.range = {0, c.max};
    matcher->disparityImage.Fill(100);
    std::fill_n(matcher->disparityImage.pixels().begin(), c.pixels, c.level);
    EXPECT_EQ(StereoMatch_GetDisparityStats(*matcher), c.spread) << &c - cases;
  }
}

TEST(MatcherWarps, BringTheColourPicturesAndTheResultThroughTheHomographies) {
  const MatcherPtr matcher = Create({40, 30}, Mode::kDetailed);
  matcher->left.colour().Fill({9, 8, 7});
  matcher->right.colour().at(20, 10) = {200, 100, 50};
  Rectification& rectification = matcher->rectification;
  rectification.homographies.left(0, 2) = 5;
  rectification.inverses = rectification.homographies.Inverse();
  rectification.auxScale = {2, 1};
  matcher->auxShiftRows = -3;
  StereoMatch_WarpImagesToRect(*matcher);
  EXPECT_EQ(matcher->job.leftRect.at(4, 9), (Triple8{0, 128, 128}));
  EXPECT_EQ(matcher->job.leftRect.at(5, 9), (Triple8{9, 8, 7}));
  EXPECT_EQ(matcher->rightRect.at(10, 7), (Triple8{200, 100, 50}));

  matcher->job.taskDisparity.at(20, 10) = 77;
  StereoMatch_WarpTaskDisparity(*matcher);
  EXPECT_EQ(matcher->job.taskDisparity.at(15, 10), 77);
  EXPECT_EQ(matcher->job.taskDisparity.at(20, 10), 0);
}

// Lets tasks run at once, or holds them until it is opened.
class Gate {
 public:
  void Set(bool open) {
    const std::scoped_lock lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

struct TaskLog {
  Gate gate;
  std::atomic<int> runs = 0;
  std::atomic<int> releases = 0;
  bool throws = false;
  int faces = 0;
  DisparityRange range;
  float rangeScale = 0;
  Shift motion;
};

// Its "disparity" is the left picture itself, which shows where a result ends up.
class EchoTask : public DepthTask {
 public:
  explicit EchoTask(TaskLog& log) : log_(log) {}

  bool Run(DepthJob& job) override {
    log_.gate.Pass();
    ++log_.runs;
    log_.faces = job.faces.size();
    log_.range = job.range;
    log_.rangeScale = job.rangeScale;
    log_.motion = job.motion;
    if (log_.throws) throw std::bad_alloc();
    if (!AdmitPair(job)) return false;
    Copy(job.leftGray, job.taskDisparity.view());
    return true;
  }
  void Release() noexcept override { ++log_.releases; }

 private:
  TaskLog& log_;
};

class Pipeline : public testing::Test {
 protected:
  static constexpr Size kSize = {320, 240};
  static constexpr int kLongestPan = 140;

  Pipeline() { StereoMatch_SetDepthTask(*matcher_, std::make_unique<EchoTask>(log_)); }
  ~Pipeline() override { log_.gate.Set(true); }

  // Blurred, so that a pixel's error in position is a small error in value.
  static cv::Mat3b View(int pan) {
    static const cv::Mat3b wall = [] {
      cv::Mat3b texture = test::MakeTexture({kSize.width + kLongestPan + 8, kSize.height}, 4);
      cv::GaussianBlur(texture, texture, {}, 2);
      return cv::Mat3b(texture * 2 - cv::Scalar::all(128));
    }();
    return wall.colRange(pan, pan + kSize.width);
  }

  static cv::Mat3b Flat(uint8_t level) { return {image::ToCv(kSize), cv::Vec3b::all(level)}; }

  MatchStatus Process(const cv::Mat3b& main, const cv::Mat3b& aux, uint32_t flags = 0) {
    return StereoMatch_Process(matcher_.get(), &test::ToCameraFormat(main, format_).record(),
                               &test::ToCameraFormat(aux, format_).record(), flags);
  }
  MatchStatus Process(int pan = 0, uint32_t flags = 0) {
    return Process(View(pan), View(pan + 8), flags);
  }
  MatchStatus ProcessCovered() { return Process(View(0), Flat(20)); }

  void LetTheTaskEnd() {
    log_.gate.Set(true);
    while (!matcher_->pipeline.taskDone) std::this_thread::yield();
  }

  cv::Mat Disparity() const { return AsMat(StereoMatch_GetDisparityImage(*matcher_)); }
  bool IsBlank() const { return cv::countNonZero(Disparity() != kBlankDisparity) == 2; }

  // Whether the echoed picture lies where the view at `pan` has it.
  bool Shows(int pan) const {
    cv::Mat gray;
    cv::cvtColor(View(pan), gray, cv::COLOR_BGR2GRAY);
    const cv::Rect middle(40, 20, 220, 200);
    return cv::norm(Disparity()(middle), gray(middle), cv::NORM_L1) / middle.area() < 7;
  }

  TaskLog log_;
  MatcherPtr matcher_ = Create(kSize);
  uint32_t format_ = TD_COLOR_FMT_NV21;
};

TEST_F(Pipeline, RefusesFramesThatItCannotRead) {
  const TestImage good(TD_COLOR_FMT_NV21, kSize), gray(TD_COLOR_FMT_GRAY, kSize),
      planar(TD_COLOR_FMT_I420, kSize), tiny(TD_COLOR_FMT_NV21, {2, 2});
  ImageRecord noChroma = good;
  noChroma.plane[1] = nullptr;
  const std::pair<const ImageRecord*, const ImageRecord*> cases[] = {
      {nullptr, &good.record()},        {&good.record(), nullptr},
      {&good.record(), &gray.record()}, {&planar.record(), &planar.record()},
      {&good.record(), &tiny.record()}, {&noChroma, &good.record()}};
  for (const auto& [main, aux] : cases) {
    EXPECT_EQ(StereoMatch_Process(matcher_.get(), main, aux), MatchStatus::kInvalidFrames);
  }
  EXPECT_EQ(StereoMatch_Process(nullptr, &good.record(), &good.record()),
            MatchStatus::kInvalidFrames);
}

TEST_F(Pipeline, AFirstFrameWaitsForItsOwnDepthInEveryFormat) {
  for (uint32_t format : {TD_COLOR_FMT_NV12, TD_COLOR_FMT_YV12, TD_COLOR_FMT_GRAY}) {
    format_ = format;
    StereoMatch_Reset(*matcher_);
    ASSERT_EQ(Process(), MatchStatus::kOk);
    EXPECT_TRUE(Shows(0));
    EXPECT_FALSE(Shows(6));
    EXPECT_TRUE(log_.range.min < 8 && 8 < log_.range.max);
  }

  const cv::Mat3b main = View(20), aux = View(28);
  const ImageRecord bgr[] = {image::RecordOf(TD_COLOR_FMT_BGR24, image::ViewOf<Triple8>(main)),
                             image::RecordOf(TD_COLOR_FMT_BGR24, image::ViewOf<Triple8>(aux))};
  StereoMatch_Reset(*matcher_);
  ASSERT_EQ(StereoMatch_Process(matcher_.get(), &bgr[0], &bgr[1]), MatchStatus::kOk);
  EXPECT_TRUE(Shows(20));
  EXPECT_EQ(matcher_->job.guideFormat, TD_COLOR_FMT_BGR24);
}

// The range is in working pixels along the disparity's axis, which runs across the upright
// pictures: along the rows of the frames upright, along their columns when the sensor is turned a
// quarter. The task is told how many matching pixels make one of them.
TEST_F(Pipeline, TellsTheTaskHowManyMatchingPixelsMakeOneOfTheRange) {
  for (const int degree : {0, 1}) {
    StereoMatch_SetImageDegree(*matcher_, degree);
    StereoMatch_Reset(*matcher_);
    const int turn = degree == 1 ? 270 : 0;
    ASSERT_EQ(
        Process(cv::Mat3b(test::Turned(View(0), turn)), cv::Mat3b(test::Turned(View(8), turn))),
        MatchStatus::kOk)
        << degree;
    const Size working = matcher_->workSize, matching = matcher_->rectSize;
    const float expected = degree == 0 ? float(matching.width) / float(working.width)
                                       : float(matching.height) / float(working.height);
    EXPECT_FLOAT_EQ(log_.rangeScale, expected) << degree;
  }
}

// At half scale, pictures 24 working pixels apart lie at most 12 matching pixels apart. A video's
// range is in working pixels and the detailed mode's already in matching ones: scaled as the job
// says, either must reach there, neither scaled twice.
TEST_F(Pipeline, HandsOverARangeThatReachesTheMatchesOnceScaled) {
  for (const Mode mode : {Mode::kVideo, Mode::kDetailed}) {
    matcher_ = Create(kSize, mode);
    StereoMatch_SetDepthTask(*matcher_, std::make_unique<EchoTask>(log_));
    StereoMatch_SetHalfScaleMode(*matcher_, 2);
    ASSERT_EQ(Process(View(0), View(24)), MatchStatus::kOk);
    const float apart = 24 * matcher_->rectScale.x;
    const float low = static_cast<float>(log_.range.min) * log_.rangeScale;
    const float high = static_cast<float>(log_.range.max) * log_.rangeScale;
    EXPECT_TRUE(low < apart && apart < high)
        << static_cast<int>(mode) << ": " << apart << " in " << low << ".." << high;
  }
}

TEST_F(Pipeline, MovesTheLastResultAlongWhileATaskRuns) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  log_.gate.Set(false);
  for (int pan : {4, 8, 12, 16}) {
    ASSERT_EQ(Process(pan), MatchStatus::kOk);
    EXPECT_TRUE(Shows(pan)) << pan;
  }
  EXPECT_NEAR(matcher_->job.blendWeight, 0.9, 1e-6);
  LetTheTaskEnd();
  EXPECT_EQ(log_.runs, 2);
  EXPECT_NEAR(log_.motion.x, -4 * matcher_->rectScale.x, 0.5);

  ASSERT_EQ(Process(20), MatchStatus::kOk);
  EXPECT_TRUE(Shows(20));
  LetTheTaskEnd();
  EXPECT_NEAR(log_.motion.x, -16 * matcher_->rectScale.x, 0.5);
}

// The camera pans 4 pixels a frame; tasks start at 4 and at 40 and each runs until the pan before
// the next. Once the result of 40 is in hand at 84, the search for the motion since it starts from
// the 40 pixels known up to the frame before, not from the 76 since the result of 4, too far off
// to find the true 44 (from nothing it cannot find that much either). The next task blends with
// those 44, and the shifted result lies where the frame has it.
TEST_F(Pipeline, MeasuresTheMotionFromWhereTheResultInHandWasTaken) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  const auto panWhileATaskRuns = [&](int from, int to) {
    log_.gate.Set(false);
    for (int pan = from; pan <= to; pan += 4) ASSERT_EQ(Process(pan), MatchStatus::kOk) << pan;
    LetTheTaskEnd();
  };
  panWhileATaskRuns(4, 36);
  panWhileATaskRuns(40, 80);
  EXPECT_NEAR(log_.motion.x, -36 * matcher_->rectScale.x, 0.5);

  ASSERT_EQ(Process(84), MatchStatus::kOk);
  EXPECT_TRUE(Shows(84));
  LetTheTaskEnd();
  EXPECT_NEAR(log_.motion.x, -44 * matcher_->rectScale.x, 0.5);
  EXPECT_NEAR(log_.motion.y, 0, 0.5);
}

// The blend weight is 0.08 for each matching pixel of the larger component of the motion since
// the result in hand, and from 0.2 to 0.9.
TEST_F(Pipeline, TrustsAnOldResultTheLessTheFurtherTheCameraMoved) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  log_.gate.Set(false);  // Each frame then moves the first result.
  for (const auto& [pan, regime] : {std::pair{0, 0.2f}, {8, 0.f}, {24, 0.9f}}) {
    ASSERT_EQ(Process(pan), MatchStatus::kOk);
    const Shift moved = matcher_->pipeline.shift - matcher_->pipeline.resultShift;
    const float reach = std::max(std::fabs(moved.x), std::fabs(moved.y));
    const float weight = matcher_->job.blendWeight;
    EXPECT_FLOAT_EQ(weight, std::clamp(0.08f * reach, 0.2f, 0.9f)) << pan;
    if (regime != 0) {
      EXPECT_FLOAT_EQ(weight, regime) << pan;
    } else {
      EXPECT_TRUE(weight > 0.2f && weight < 0.9f) << reach;
    }
  }
}

// The light coming back after a dark stretch can throw the estimate this far.
TEST_F(Pipeline, AWildMotionEstimateDoesNotOutliveItsFrame) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  for (Shift wild : {Shift{40, -70}, Shift{1e20f, 0}}) {
    LetTheTaskEnd();
    matcher_->pipeline.shift = matcher_->pipeline.taskShift = wild;
    ASSERT_EQ(Process(), MatchStatus::kOk);
    EXPECT_TRUE(Shows(0)) << wild.x;
  }
}

// A motion of 100 matching pixels or more since the result in hand leaves nothing to show.
TEST_F(Pipeline, AResultMovedAHundredPixelsIsNotShown) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  const TestImage main = test::ToCameraFormat(View(0), format_);
  const TestImage aux = test::ToCameraFormat(View(8), format_);
  const MotionTracker nearly = [](DepthPipeline&, Shift) { return Motion{{-99.5f, 0}, 0.9f}; };
  const MotionTracker hundred = [](DepthPipeline&, Shift) { return Motion{{0, 100}, 0.9f}; };
  for (const MotionTracker track : {nearly, hundred}) {
    LetTheTaskEnd();
    const auto steps = [track](StereoMatchContext& matcher, FramePair frames) {
      DepthTask* const task = matcher.depthTasks[matcher.engineChoice].get();
      return AdvanceDepth(matcher, frames, task, track).status;
    };
    EXPECT_EQ(DriveFrame(matcher_.get(), &main.record(), &aux.record(), steps), MatchStatus::kOk);
    const int shown =
        cv::countNonZero(AsMat(matcher_->pipeline.shiftedDisparity.view()) != kBlankDisparity);
    EXPECT_EQ(shown > 0, track == nearly) << shown;
  }
  LetTheTaskEnd();
}

TEST_F(Pipeline, ARunningTaskKeepsWhatItWasGiven) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  const DisparityRange range = log_.range;
  log_.gate.Set(false);
  ASSERT_EQ(Process(), MatchStatus::kOk);

  FaceList faces;
  faces.Add({90, {10, 10, 50, 50}});
  StereoMatch_SetFaces(*matcher_, faces);
  EXPECT_EQ(Process(0, kForceWideRange), MatchStatus::kNotRectified);
  EXPECT_EQ(Process(View(0), View(20)), MatchStatus::kOk);
  LetTheTaskEnd();
  EXPECT_EQ(log_.faces, 0);
  EXPECT_EQ(log_.range, range);

  EXPECT_EQ(Process(View(0), View(20)), MatchStatus::kOk);
  LetTheTaskEnd();
  EXPECT_EQ(log_.faces, 1);
  EXPECT_GT(log_.range.min, range.max);
}

TEST_F(Pipeline, TellsACoveredCameraFromAFlatScene) {
  EXPECT_EQ(Process(Flat(20), Flat(20)), MatchStatus::kNotRectified);
  EXPECT_EQ(Process(View(0), Flat(120)), MatchStatus::kNotRectified);
  EXPECT_EQ(ProcessCovered(), MatchStatus::kCovered);
  EXPECT_TRUE(IsBlank());
  EXPECT_EQ(log_.runs, 0);

  ASSERT_EQ(Process(), MatchStatus::kOk);
  EXPECT_EQ(Process(0, kSkipWarp), MatchStatus::kOk);
  EXPECT_TRUE(IsBlank());
}

// A frame that refuses its range without estimating the rectification again judges its own
// frames, not those of the last estimate.
TEST_F(Pipeline, JudgesTheTextureOfTheFramesAtHandWhenTheRangeFails) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  ASSERT_FALSE(matcher_->job.rectifyPending);
  EXPECT_EQ(Process(View(0), Flat(20), kForceWideRange), MatchStatus::kCovered);

  // The estimate fails on a covered camera; the next frame, uncovered, is not estimated.
  EXPECT_EQ(ProcessCovered(), MatchStatus::kCovered);
  matcher_->job.rectifyPending = false;
  EXPECT_EQ(Process(0, kForceWideRange), MatchStatus::kNotRectified);
}

TEST_F(Pipeline, ARejectedPairIsReportedOneFrameLaterAndItsResultDropped) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  EXPECT_EQ(ProcessCovered(), MatchStatus::kOk);
  LetTheTaskEnd();
  EXPECT_TRUE(matcher_->job.rectifyPending);
  EXPECT_EQ(Process(), MatchStatus::kCovered);
  EXPECT_TRUE(Shows(0));
  LetTheTaskEnd();
  EXPECT_EQ(Process(), MatchStatus::kOk);
}

TEST_F(Pipeline, ARejectedFirstFrameIsFollowedByAnother) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  StereoMatch_Reset(*matcher_);
  matcher_->job.rectifyPending = false;
  EXPECT_EQ(ProcessCovered(), MatchStatus::kCovered);
  EXPECT_TRUE(IsBlank());
  EXPECT_EQ(Process(30), MatchStatus::kOk);
  EXPECT_TRUE(Shows(30));
}

// Every frame says so from the end of a task that ran short of memory until a later task ends
// without: also those that find the next task still running. A first frame is tried again.
TEST_F(Pipeline, ReportsATaskThatRanShortUntilOneEndsWithout) {
  log_.throws = true;
  EXPECT_EQ(Process(), MatchStatus::kNoResources);
  log_.throws = false;
  ASSERT_EQ(Process(), MatchStatus::kOk);
  EXPECT_TRUE(Shows(0));

  log_.throws = true;
  EXPECT_EQ(Process(), MatchStatus::kOk);
  LetTheTaskEnd();
  log_.throws = false;
  log_.gate.Set(false);
  EXPECT_EQ(Process(), MatchStatus::kNoResources);
  EXPECT_EQ(Process(), MatchStatus::kNoResources);
  LetTheTaskEnd();
  EXPECT_EQ(Process(), MatchStatus::kOk);
  EXPECT_TRUE(Shows(0));
}

TEST_F(Pipeline, ResetAndDestroyWaitForARunningTask) {
  for (const bool destroy : {false, true}) {
    ASSERT_EQ(Process(), MatchStatus::kOk);
    log_.gate.Set(false);
    ASSERT_EQ(Process(), MatchStatus::kOk);
    const int runs = log_.runs, releases = log_.releases;
    auto runsAtReturn = std::async(std::launch::async, [&] {
      destroy ? matcher_.reset() : StereoMatch_Reset(*matcher_);
      return log_.runs.load();
    });
    log_.gate.Set(true);
    EXPECT_EQ(runsAtReturn.get(), runs + 1);
    EXPECT_EQ(log_.releases, releases + (destroy ? 0 : 1));
  }
}

TEST_F(Pipeline, AFullPoolCostsOneFrame) {
  ASSERT_EQ(Process(), MatchStatus::kOk);
  Gate busy;
  busy.Set(false);
  std::vector<int32_t> blockers;
  const int workers = ParallelEngine_GetThreadCount(*matcher_->pool);
  std::atomic<int> started = 0;
  const auto block = [&] {
    ++started;
    busy.Pass();
  };
  for (int32_t id; (id = ParallelEngine_Submit(matcher_->pool.get(), block)) >= 0;) {
    blockers.push_back(id);
    while (started < std::min<int>(workers, std::ssize(blockers))) std::this_thread::yield();
  }
  EXPECT_EQ(Process(), MatchStatus::kNoResources);
  busy.Set(true);
  for (int32_t id : blockers) ParallelEngine_Wait(matcher_->pool.get(), id);

  EXPECT_EQ(Process(), MatchStatus::kOk);
  LetTheTaskEnd();
  EXPECT_EQ(log_.runs, 2);
}

TEST_F(Pipeline, SurvivesEveryFailedAllocation) {
  for (int n = 0;; ++n) {
    const test::FailNth failure(test::Resource::kPlatformMemory, n);
    const MatcherPtr small = Create({16, 16});
    EXPECT_EQ(small == nullptr, failure.struck());
    if (!failure.struck()) break;
  }
  const auto twoFramesMeetFailure = [&](int n) {
    const test::FailNth failure(test::Resource::kPlatformMemory, n);
    const MatchStatus first = Process(), second = Process();
    EXPECT_NE(first == MatchStatus::kOk && second == MatchStatus::kOk, failure.struck()) << n;
    return failure.struck();
  };
  for (int n = 0; twoFramesMeetFailure(n); ++n) {
    EXPECT_EQ(Process(), MatchStatus::kOk) << n;
    EXPECT_TRUE(Shows(0)) << n;
    StereoMatch_Reset(*matcher_);
  }
}

}  // namespace
}  // namespace nimbrel::stereo
