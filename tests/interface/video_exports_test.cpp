// The video family as an application uses it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <new>
#include <span>
#include <thread>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "interface/cali_blob.h"
#include "interface/export.h"
#include "interface/frame_pacing.h"
#include "interface/video_handle.h"
#include "korvane_nimbrel_front.h"
#include "stereo/matcher/context.h"
#include "support/scenes.h"
#include "support/video_session.h"
#include "video/video_engine.h"

namespace nimbrel::interface {
namespace {

using test::Near;
using test::TestImage;
using test::VideoSession;
using testing::ElementsAre;

constexpr Size kSize = {400, 300};

// An area of a picture of `size` once the picture is turned clockwise by `turn` degrees.
Rect TurnedArea(Rect area, Size size, int turn) {
  cv::Mat1b mask = cv::Mat1b::zeros(size.height, size.width);
  mask(cv::Rect(area.left, area.top, area.width(), area.height())) = 255;
  const cv::Rect turned = cv::boundingRect(test::Turned(mask, turn));
  return {turned.x, turned.y, turned.x + turned.width, turned.y + turned.height};
}

// The layered scene, as a sensor turned by `turn` degrees delivers it.
struct Clip {
  explicit Clip(uint32_t format = TD_COLOR_FMT_NV21, uint32_t seed = 1, Size size = kSize,
                int turn = 0)
      : Clip(test::MakeLayeredScene(size, seed), format, turn) {}

  Clip(const test::StereoScene& scene, uint32_t format, int turn)
      : main(test::ToCameraFormat(cv::Mat3b(test::Turned(scene.left, (360 - turn) % 360)), format)),
        aux(test::ToCameraFormat(cv::Mat3b(test::Turned(scene.right, (360 - turn) % 360)))),
        out(format, main.size(), 0),
        subject(TurnedArea(test::SubjectArea(SizeOf(scene)), SizeOf(scene), (360 - turn) % 360)),
        background(
            TurnedArea(test::BackgroundArea(SizeOf(scene)), SizeOf(scene), (360 - turn) % 360)) {}

  // The share of an area's detail that the output has kept.
  double Kept(Rect area, const TestImage* picture = nullptr) const {
    return test::DetailOf((picture ? *picture : out).luma(), area) /
           test::DetailOf(main.luma(), area);
  }
  bool Shows(Rect sharp, Rect blurred, const TestImage* picture = nullptr) const {
    return Kept(sharp, picture) > 0.85 && Kept(blurred, picture) < 0.15;
  }
  bool ShowsTheSubject(const TestImage* picture = nullptr) const {
    return Shows(subject, background, picture);
  }

  static Size SizeOf(const test::StereoScene& scene) { return {scene.left.cols, scene.left.rows}; }

  TestImage main, aux, out;
  Rect subject, background;  // In the picture as delivered.
};

const Rect kSubject = test::SubjectArea(kSize);
const Rect kBackground = test::BackgroundArea(kSize);

Point CentreOf(Rect area) { return {(area.left + area.right) / 2, (area.top + area.bottom) / 2}; }

// Shows frames until one is as wanted. The bound only ends a test that would never pass.
bool Eventually(const std::function<bool()>& frameIsRight) {
  for (int frame = 0; frame < 5000; ++frame) {
    if (frameIsRight()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(VideoFamily, TwoHandlesOnTwoThreadsFollowThePointAndTheRectangle) {
  // The clips are made first: OpenCV builds some of its statics on first use, out of the
  // sanitizer's sight.
  const Clip clips[] = {Clip(TD_COLOR_FMT_YV12, 1), Clip(TD_COLOR_FMT_NV12, 2)};
  const auto run = [](const Clip& clip) {
    VideoSession session(kSize);
    session.FocusOn({200, 180});
    const auto shows = [&](Rect sharp, Rect blurred) {
      return Eventually([&] {
        return session.Process(clip.main, clip.aux, clip.out) == 0 && clip.Shows(sharp, blurred);
      });
    };
    EXPECT_TRUE(shows(kSubject, kBackground));

    const int32_t behind[] = {kBackground.left, kBackground.top, kBackground.right,
                              kBackground.bottom};
    EXPECT_EQ(ZEB_PXBK_SetFocusRect_Front(session.handle, behind), NIMBREL_OK);
    EXPECT_TRUE(shows(kBackground, kSubject));

    const int32_t empty[] = {50, 50, 50, 90};
    EXPECT_EQ(ZEB_PXBK_SetFocusRect_Front(session.handle, empty), NIMBREL_OK);
    EXPECT_TRUE(shows(kSubject, kBackground));
  };
  std::thread other(run, std::cref(clips[1]));
  run(clips[0]);
  other.join();
}

// A subject 10 % of the width nearer than the background asks the vision processor for some 80
// disparities, more than it searches at once. The search keeps the subject, and the background
// reads as the farthest level.
TEST(VideoFamily, KeepsANearSubjectSharpInASceneDeeperThanItsSearch) {
  const Clip clip(test::MakeLayeredScene(kSize, 2, {.subject = 0.1}), TD_COLOR_FMT_NV21, 0);
  VideoSession session(kSize);
  session.FocusOn(CentreOf(clip.subject));
  EXPECT_TRUE(Eventually([&] {
    return session.Process(clip.main, clip.aux, clip.out) == NIMBREL_OK && clip.ShowsTheSubject();
  }));
}

// A phone states its calibration for its sensor and films smaller frames. Here the calibration is
// for pictures twice the frames' size and places the second camera's centre 40 of its pixels
// lower, which is 20 rows of a frame; the second frame's picture is indeed 20 rows lower. The
// matcher must sample the second frame 20 rows lower: not 0 (the calibration never reached it) and
// not 40 (its pixels taken for the frames').
TEST(VideoFamily, SamplesThroughACalibrationStatedForLargerPictures) {
  constexpr int kLower = 20;
  const Size named = {2 * kSize.width, 2 * kSize.height};
  test::StereoScene scene = test::MakeLayeredScene(kSize);
  cv::Mat3b lowered;
  cv::copyMakeBorder(scene.right, lowered, kLower, 0, 0, 0, cv::BORDER_REFLECT);
  scene.right = lowered.rowRange(0, kSize.height).clone();
  const Clip clip(scene, TD_COLOR_FMT_NV21, 0);

  geometry::CalibrationRecord<double> rig = test::IdealCalibration(named);
  rig.aux.cy += 2 * kLower;
  const std::vector<uint8_t> bytes = test::ShortBlob(rig);
  const CaliBlob blob = test::BlobOf(bytes);
  const CameraImageInfo info = {named.width, named.height, named.width, named.height};
  VideoSession session;
  ASSERT_EQ(ZEB_PXBK_SetCaliData_Front(session.handle, &blob), NIMBREL_OK);
  ASSERT_EQ(ZEB_PXBK_SetCameraImageInfo_Front(session.handle, &info), NIMBREL_OK);
  session.FocusOn(CentreOf(clip.subject));
  EXPECT_TRUE(Eventually([&] {
    return session.Process(clip.main, clip.aux, clip.out) == NIMBREL_OK && clip.ShowsTheSubject();
  }));

  // The frames are worked on at their own size, 400 x 300.
  const stereo::StereoMatchContext& matcher = session.handle->engine->stream->worker.matcher();
  for (const Point at : {Point{30, 50}, Point{200, 150}, Point{370, 250}}) {
    EXPECT_NEAR(matcher.left.maps.x.at(at.x, at.y), at.x, 0.01);
    EXPECT_NEAR(matcher.left.maps.y.at(at.x, at.y), at.y, 0.01);
    EXPECT_NEAR(matcher.right.maps.x.at(at.x, at.y), at.x, 0.01);
    EXPECT_NEAR(matcher.right.maps.y.at(at.x, at.y), at.y + kLower, 0.01);
  }
}

// `count` elements that end where an unreadable page begins, so that reading one more kills the
// process.
template <typename T>
class GuardedArray {
 public:
  explicit GuardedArray(int count) {
    void* const pages =
        mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    pages_ = static_cast<std::byte*>(pages);
    if (mprotect(pages_ + kPage, kPage, PROT_NONE) != 0) throw std::bad_alloc();
    data_ = reinterpret_cast<T*>(pages_ + kPage) - count;
  }
  ~GuardedArray() { munmap(pages_, 2 * kPage); }
  GuardedArray(const GuardedArray&) = delete;
  GuardedArray& operator=(const GuardedArray&) = delete;

  T* data() const { return data_; }

 private:
  static inline const auto kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::byte* pages_;
  T* data_;
};

// Each list has a handle of its own, so that it is the list of every frame, of every depth task
// from the first on, and of the rendering that shows the blur.
TEST(VideoFamily, RendersInPlaceWhateverFacesItIsGiven) {
  const Clip clip;
  // Arrays of the 16 faces that are used.
  const GuardedArray<FaceRect> boxes(16);
  const GuardedArray<int32_t> codes(16);
  std::fill_n(boxes.data(), 16, FaceRect{160, 110, 240, 190});
  std::fill_n(codes.data(), 16, 0);
  const struct {
    int32_t count;
    bool secondLeavesTheFrame;
    bool withBoxes = true;
  } kCases[] = {{1, false},         {2, true},  {17, false},      {-1, false},
                {INT32_MAX, false}, {16, true}, {3, false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " faces" << (c.withBoxes ? "" : " without boxes"));
    boxes.data()[1] = c.secondLeavesTheFrame ? FaceRect{0, 0, 401, 50} : boxes.data()[0];
    VideoSession session(kSize);
    session.FocusOn({200, 180});
    session.request.faceBoxes = c.withBoxes ? boxes.data() : nullptr;
    session.request.faceCodes = codes.data();
    session.request.faceCount = c.count;
    EXPECT_TRUE(Eventually([&] {
      image::CopyPlanes(clip.main, clip.out);
      return session.Process(clip.out, clip.aux, clip.out) == 0 &&
             clip.Shows(kSubject, kBackground);
    }));
  }
}

// Each frame blends the weights with 76 of 128 parts of the new ones, which brings any difference
// below one level in this many frames.
constexpr int kSettlingFrames = 8;

// Holds the depth map from the first frame that shows the subject sharp, so that later frames
// differ only in what the request and the settings ask of them.
struct HeldSession {
  // The faces reach the first map too.
  explicit HeldSession(const Clip& held, int32_t degree = 0, std::span<FaceRect> faces = {},
                       int32_t* codes = nullptr)
      : clip(held), session(held.main.size()) {
    EXPECT_EQ(ZEB_PXBK_SetImageDegree_Front(session.handle, degree), NIMBREL_OK);
    session.request.faceBoxes = faces.data();
    session.request.faceCodes = codes;
    session.request.faceCount = static_cast<int32_t>(faces.size());
    session.FocusOn(CentreOf(held.subject));
    EXPECT_TRUE(Eventually([&] { return Frame() == NIMBREL_OK && held.ShowsTheSubject(); }));
    session.request.depthHold = 0;
  }

  int32_t Frame() const { return session.Process(clip.main, clip.aux, clip.out); }

  // The picture once the weights, which each frame blends with those of the frame before, have
  // settled.
  TestImage Settled() const {
    for (int frame = 0; frame < kSettlingFrames; ++frame) EXPECT_EQ(Frame(), NIMBREL_OK);
    return TestImage::CopyOf(clip.out);
  }

  const Clip& clip;
  VideoSession session;
};

// A video engine tuned by hand as the family is to tune it on every frame, and fed the frames of a
// clip, with the request that the family is to make of a level of 100.
struct TunedEngine {
  explicit TunedEngine(const Clip& fed) : clip(fed), out(TD_COLOR_FMT_NV21, fed.main.size(), 0) {
    const Size size = clip.main.size();
    const std::vector<uint8_t> bytes = test::ShortBlob(test::IdealCalibration(size));
    geometry::CalibrationBlock block;
    bool valid = false;
    EXPECT_EQ(CaliData_Parse(test::BlobOf(bytes), block, valid), Status::kOk);
    VideoVizedar_SetCaliData(*engine, block);
    VideoVizedar_SetCameraInfo(
        *engine, CameraInfoFor({size.width, size.height, size.width, size.height}, size, size));
    VideoVizedar_SetImageDegree(*engine, 0);
    video::RenderSettings& settings = engine->settings;
    EXPECT_EQ(VideoVizedar_SetGamma(settings, 1.0f), Status::kOk);
    EXPECT_EQ(VideoVizedar_SetLutFactors(settings, 0.4f, 0.2f), Status::kOk);
    EXPECT_EQ(VideoVizedar_SetTemporalWeight(settings, 0.6f), Status::kOk);
    EXPECT_EQ(VideoVizedar_SetSmoothRadius(settings, 3), Status::kOk);
    EXPECT_EQ(VideoVizedar_SetFilterMode(settings, 2), Status::kOk);
    video::VideoVizedar_SetBlurGain(settings, 9);

    request = {CentreOf(clip.subject), 80, 1};
    EXPECT_TRUE(Eventually([&] {
      return VideoVizedar_Process(*engine, clip.main, &clip.aux.record(), out, request) ==
                 Status::kOk &&
             clip.ShowsTheSubject(&out);
    }));
    request.depthUpdate = 0;
  }

  TestImage Settled() {
    for (int frame = 0; frame < kSettlingFrames; ++frame) {
      EXPECT_EQ(VideoVizedar_Process(*engine, clip.main, &clip.aux.record(), out, request),
                Status::kOk);
    }
    return TestImage::CopyOf(out);
  }

  const Clip& clip;
  TestImage out;
  std::unique_ptr<video::VideoVizedarEngine> engine = video::VideoVizedar_Create();
  video::VideoVizedarParam request;
};

// Both hold the first map, which is the same for both.
TEST(VideoFamily, TunesTheEngineAsItSaysAndHandsItFourFifthsOfTheLevel) {
  const Clip clip;
  HeldSession held(clip);
  TunedEngine engine(clip);
  // On the panel some of the scene lies in front of the focus, which the blur gain caps.
  const Point panel = CentreOf(test::PanelArea(kSize));
  const struct {
    int level, engineLevel;
    Point focus;
  } kCases[] = {{100, 80, CentreOf(clip.subject)}, {37, 29, panel}, {100, 80, panel}};
  for (const auto& c : kCases) {
    held.session.request.level = c.level;
    held.session.FocusOn(c.focus);
    engine.request.blurLevel = c.engineLevel;
    engine.request.focus = c.focus;
    EXPECT_TRUE(Near(held.Settled(), engine.Settled())) << c.level << " at " << c.focus.x;
  }
}

TEST(VideoFamily, FollowsTheTurnOfTheSensor) {
  const std::pair<int32_t, int> kCases[] = {{0, 0},     {90, 90}, {180, 180},
                                            {270, 270}, {45, 0},  {-90, 0}};
  for (const auto& [degree, turn] : kCases) {
    const Clip clip(TD_COLOR_FMT_NV21, 1, kSize, turn);
    HeldSession held(clip, degree);
    // Focused on the panel, what lies in front of it is blurred at most 9/16 as much as what lies
    // behind it, so a map turned the wrong way round lets the background keep more detail.
    held.session.FocusOn(CentreOf(TurnedArea(test::PanelArea(kSize), kSize, (360 - turn) % 360)));
    held.Settled();
    EXPECT_GT(clip.Kept(clip.subject), 1.5 * clip.Kept(clip.background)) << degree;
  }
  EXPECT_EQ(ZEB_PXBK_SetImageDegree_Front(nullptr, 90), NIMBREL_INVALID_ARGUMENT);
}

TEST(VideoFamily, HandsTheEngineFourFifthsOfTheLevelAndATenthMoreForFullHd) {
  const auto settledAt = [](HeldSession& held, int level, int enable = 0, int suppress = 0) {
    EXPECT_EQ(ZEB_PXBK_SetBlurRatioFlag_Front(held.session.handle, enable, suppress), NIMBREL_OK);
    held.session.request.level = level;
    return held.Settled();
  };
  // The engine gets trunc(0.8 level): 4, 4 for 5 and 6, and 76, 76 for 95 and 96.
  const Clip clip;
  HeldSession held(clip);
  EXPECT_TRUE(Near(settledAt(held, 6), settledAt(held, 5)));
  EXPECT_FALSE(Near(settledAt(held, 4), settledAt(held, 5)));
  EXPECT_TRUE(Near(settledAt(held, 96), settledAt(held, 95)));
  EXPECT_FALSE(Near(settledAt(held, 99), settledAt(held, 100)));
  EXPECT_TRUE(Near(settledAt(held, 100, 1, 0), settledAt(held, 100))) << "only full HD is boosted";

  // With the flag, full HD gets trunc(0.8 trunc(1.1 level)) of the level clamped to 100: 88 for
  // 100 and for 110, more than any level reaches without the flag.
  const Clip fullHd(TD_COLOR_FMT_NV21, 1, {1920, 1080});
  HeldSession big(fullHd);
  TunedEngine engine(fullHd);
  engine.request.blurLevel = 88;
  const TestImage at88 = engine.Settled();
  const TestImage at100 = settledAt(big, 100);
  EXPECT_FALSE(Near(at88, at100));
  const struct {
    int32_t level, enable, suppress;
    bool boosted;
  } kFlags[] = {{100, 1, 0, true}, {100, -3, 0, true}, {100, 1, 1, false}, {110, 1, 0, true}};
  for (const auto& c : kFlags) {
    EXPECT_TRUE(Near(settledAt(big, c.level, c.enable, c.suppress), c.boosted ? at88 : at100))
        << c.level << ": " << c.enable << ", " << c.suppress;
  }
}

// As in the still family, levels outside 0 to 100 are clamped: none blurs more than 100, and none
// below 0 blurs at all.
TEST(VideoFamily, ClampsTheLevelToZeroToAHundred) {
  const Clip clip;
  HeldSession held(clip);
  const auto settledAt = [&](int level) {
    held.session.request.level = level;
    return held.Settled();
  };
  const TestImage at100 = settledAt(100);
  for (const int level : {101, 110, 125, 1000, INT32_MAX}) {
    EXPECT_TRUE(Near(settledAt(level), at100)) << level;
  }
  for (const int level : {0, -1, -125, INT32_MIN}) {
    EXPECT_TRUE(Near(settledAt(level), clip.main)) << level;
  }
}

TEST(VideoFamily, FocusesOnTheCornerForAPointOutsideTheFrame) {
  const Clip clip;
  HeldSession held(clip);
  const auto settledAt = [&](Point focus) {
    held.session.FocusOn(focus);
    return held.Settled();
  };
  const TestImage corner = settledAt({0, 0});
  EXPECT_FALSE(Near(corner, settledAt(CentreOf(clip.subject))));
  for (const Point focus : {Point{-1, -1}, {-5, 100}, {401, 100}, {100, 301}, {100, -1}}) {
    EXPECT_TRUE(Near(settledAt(focus), corner)) << focus.x << ", " << focus.y;
  }
  // The far edges count as inside the frame, but the engine has no pixel there to focus on.
  for (const Point focus : {Point{400, 100}, {100, 300}}) {
    EXPECT_TRUE(Near(settledAt(focus), clip.main)) << focus.x << ", " << focus.y;
  }
}

TEST(VideoFamily, DropsEveryFaceWhenOneLeavesTheFrame) {
  const Clip clip;
  FaceRect boxes[] = {{160, 110, 240, 190}, {0, 0, 401, 50}};
  int32_t codes[] = {0, 0};
  const auto settledWith = [&](int count) {
    HeldSession held(clip, 0, std::span(boxes, count), codes);
    return held.Settled();
  };
  const TestImage withoutFaces = settledWith(0);
  EXPECT_FALSE(Near(settledWith(1), withoutFaces)) << "a face shapes the depth around it";
  EXPECT_TRUE(Near(settledWith(2), withoutFaces));
}

// One covered camera sees far less contrast than the other. Two covered ones, or two that see only
// white, are alike, and the pair cannot be told from one that does not line up. When the cover
// or the blank wall goes, the engine blurs again at once, but the failure stands until the 13th
// frame in a row with usable depth, and until then the frames stay copies.
TEST(VideoFamily, ReportsAFailureNoSoonerThanTheThirteenthFrameAndCopiesUntilItIsOver) {
  const struct {
    int mainLuma, auxLuma;  // -1 keeps the scene.
    int32_t status;
    bool thenTheScene;
  } kCases[] = {{-1, 16, NIMBREL_COVERED, true},
                {0, 0, NIMBREL_NOT_RECTIFIED, false},
                {16, 16, NIMBREL_NOT_RECTIFIED, true},
                {255, 255, NIMBREL_NOT_RECTIFIED, false}};
  const Clip clip;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.mainLuma << ", " << c.auxLuma);
    const TestImage failingMain = TestImage::CopyOf(clip.main);
    const TestImage failingAux = TestImage::CopyOf(clip.aux);
    for (const auto& [picture, luma] :
         {std::pair(&failingMain, c.mainLuma), {&failingAux, c.auxLuma}}) {
      if (luma >= 0) Fill(picture->luma(), static_cast<uint8_t>(luma));
    }
    VideoSession session(kSize);
    session.FocusOn(CentreOf(clip.subject));
    int frames = 0;
    int32_t status = NIMBREL_OK;
    EXPECT_TRUE(Eventually([&] {
      ++frames;
      status = session.Process(failingMain, failingAux, clip.out);
      EXPECT_TRUE(Near(clip.out, failingMain));
      return status != NIMBREL_OK;
    }));
    EXPECT_EQ(status, c.status);
    EXPECT_GT(frames, 13);
    if (!c.thenTheScene) continue;

    int copies = 0;
    EXPECT_TRUE(Eventually([&] {
      status = session.Process(clip.main, clip.aux, clip.out);
      if (status == NIMBREL_OK) return true;
      EXPECT_EQ(status, c.status);
      EXPECT_TRUE(Near(clip.out, clip.main)) << copies;
      ++copies;
      return false;
    }));
    EXPECT_GE(copies, 12);
    EXPECT_FALSE(Near(clip.out, clip.main)) << "the first frame reported OK is blurred";
  }
}

TEST(VideoFamily, SaysWhatIsMissingBeforeTheFirstFrame) {
  const Clip clip(TD_COLOR_FMT_YV12);
  VideoSession session;
  EXPECT_EQ(session.Process(clip.main, clip.aux, clip.out), NIMBREL_BAD_STATE);
  EXPECT_TRUE(clip.out.Untouched());

  const auto blob = test::LongBlob(test::IdealCalibration(kSize));
  const CaliBlob calibration = test::BlobOf(blob);
  EXPECT_EQ(ZEB_PXBK_SetCaliData_Front(session.handle, &calibration), NIMBREL_OK);
  EXPECT_EQ(session.Process(clip.main, clip.aux, clip.out), NIMBREL_BAD_STATE);
  EXPECT_TRUE(Near(clip.out, clip.main));
  EXPECT_EQ(ZEB_PXBK_Process_Front(session.handle, &clip.main.record(), nullptr, &clip.out.record(),
                                   &session.request),
            NIMBREL_FAILED);

  const OclKernel kernel = {blob.data(), 4};
  EXPECT_EQ(ZEB_PXBK_SetOCLKernel_Front(session.handle, &kernel), NIMBREL_FAILED);
  EXPECT_EQ(ZEB_PXBK_SetOCLKernel_Front(nullptr, &kernel), NIMBREL_INVALID_ARGUMENT);
  for (const OclKernel empty : {OclKernel{blob.data(), 0}, OclKernel{nullptr, 4}}) {
    EXPECT_EQ(ZEB_PXBK_SetOCLKernel_Front(session.handle, &empty), NIMBREL_INVALID_ARGUMENT);
  }
  EXPECT_EQ(ZEB_PXBK_Init_Front(nullptr), NIMBREL_INVALID_ARGUMENT);
  EXPECT_EQ(ZEB_PXBK_Uninit_Front(nullptr), NIMBREL_OK);
}

// The session also ends while its first depth task is still running.
TEST(VideoFamily, RefusesFramesUnlikeTheFirstAndWritesNothing) {
  const Clip clip;
  VideoSession session(kSize);
  ASSERT_EQ(session.Process(clip.main, clip.aux, clip.out), NIMBREL_OK);

  struct Frames {
    ImageRecord main, aux, dst;
  };
  const std::vector<void (*)(Frames&)> damages = {
      [](Frames& f) { f.main.plane[1] = nullptr; },
      [](Frames& f) { f.dst.pitch[0] = 399; },
      [](Frames& f) { f.main.pitch[0] = 0; },  // Unlike the still family, no packed rows.
      [](Frames& f) { f.dst.pitch[1] = 0; },
      [](Frames& f) { f.dst.height -= 2; },
      [](Frames& f) { f.main.width = f.dst.width = 396; },
      [](Frames& f) { f.main.format = f.dst.format = TD_COLOR_FMT_NV12; },
      [](Frames& f) { f.aux.height = 200; },
      [](Frames& f) { f.aux.format = TD_COLOR_FMT_NV16; },
      [](Frames& f) { f.aux.plane[0] = nullptr; },
  };
  const TestImage dst(TD_COLOR_FMT_NV21, kSize);
  for (const auto damage : damages) {
    Frames frames = {clip.main, clip.aux, dst};
    damage(frames);
    EXPECT_EQ(session.Process(frames.main, frames.aux, frames.dst), NIMBREL_INVALID_ARGUMENT);
  }
  EXPECT_EQ(ZEB_PXBK_Process_Front(session.handle, nullptr, &clip.aux.record(), &dst.record(),
                                   &session.request),
            NIMBREL_INVALID_ARGUMENT);
  EXPECT_TRUE(dst.Untouched());
  EXPECT_EQ(session.Process(clip.main, clip.aux, dst), NIMBREL_OK);
}

// Depth is measured at a working size of at most 500 pixels a side, reached by dividing both
// sides by a whole number; a frame so thin that its shorter side would fall below 4 there is
// refused from the first frame on. One that can be measured is taken, and its frames say what
// the depth found.
TEST(VideoFamily, RefusesFramesTooThinToMeasure) {
  const struct {
    Size size;
    bool taken;
  } kCases[] = {{{16000, 9}, false},   {{9, 16000}, false},  {{16000, 10}, false},
                {{16000, 127}, false}, {{16000, 128}, true}, {{127, 16000}, false},
                {{128, 16000}, true},  {{1001, 9}, false},   {{1000, 9}, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
    const TestImage main(TD_COLOR_FMT_NV21, c.size), aux(TD_COLOR_FMT_NV21, c.size),
        out(TD_COLOR_FMT_NV21, c.size);
    VideoSession session(c.size);
    for (int frame = 0; frame < (c.taken ? 15 : 2); ++frame) {
      const int32_t status = session.Process(main, aux, out);
      if (c.taken) {
        EXPECT_NE(status, NIMBREL_NO_MEMORY);
        EXPECT_NE(status, NIMBREL_INVALID_ARGUMENT);
      } else {
        EXPECT_EQ(status, NIMBREL_INVALID_ARGUMENT);
        EXPECT_TRUE(out.Untouched());
      }
    }
  }
}

TEST(VideoFamily, ARefusedCalibrationStopsTheFramesUntilAGoodOne) {
  const Clip clip;
  VideoSession session(kSize);
  ASSERT_EQ(session.Process(clip.main, clip.aux, clip.out), NIMBREL_OK);
  const auto good = test::ShortBlob(test::IdealCalibration(kSize));
  const std::vector<uint8_t> zeros(512);
  const CaliBlob refused[] = {{good.data(), 500}, test::BlobOf(zeros)};
  const int32_t statuses[] = {NIMBREL_UNSUPPORTED, NIMBREL_INVALID_ARGUMENT};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ZEB_PXBK_SetCaliData_Front(session.handle, &refused[i]), statuses[i]);
    const TestImage dst(TD_COLOR_FMT_NV21, kSize);
    EXPECT_EQ(session.Process(clip.main, clip.aux, dst), NIMBREL_BAD_STATE);
    EXPECT_TRUE(dst.Untouched());
    const CaliBlob blob = test::BlobOf(good);
    EXPECT_EQ(ZEB_PXBK_SetCaliData_Front(session.handle, &blob), NIMBREL_OK);
    EXPECT_EQ(session.Process(clip.main, clip.aux, clip.out), NIMBREL_OK);
  }
}

// The matcher learns the turn when it is made, on the first frame, and keeps it through the resets
// that a held and resumed depth brings.
TEST(VideoFamily, IgnoresADegreeSetAfterTheFirstFrame) {
  const Clip clip;
  VideoSession session(kSize);
  session.FocusOn(CentreOf(clip.subject));
  ASSERT_TRUE(Eventually([&] {
    return session.Process(clip.main, clip.aux, clip.out) == NIMBREL_OK && clip.ShowsTheSubject();
  }));
  EXPECT_EQ(ZEB_PXBK_SetImageDegree_Front(session.handle, 90), NIMBREL_OK);
  // A held frame and the next make the matcher start afresh. Maps made a quarter turn off would
  // keep only about 85 % of the subject's detail.
  for (int frame = 0; frame < 40; ++frame) {
    session.request.depthHold = frame == 0 ? 0 : 1;
    ASSERT_EQ(session.Process(clip.main, clip.aux, clip.out), NIMBREL_OK) << frame;
    ASSERT_GT(clip.Kept(clip.subject), 0.95) << frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(VideoFamily, PacesUpdates) {
  const auto updatesOf = [](auto depthRuns) {
    UpdatePacer pacer;
    std::vector<int> frames;
    for (int frame = 0; frame < 120; ++frame) {
      if (pacer.UpdateDue(depthRuns(frame))) frames.push_back(frame);
    }
    return frames;
  };
  EXPECT_THAT(updatesOf([](int) { return true; }), ElementsAre(0, 29, 59));
  EXPECT_THAT(updatesOf([](int) { return false; }), ElementsAre(20, 29, 50, 59, 80, 101));
  EXPECT_THAT(updatesOf([](int frame) { return frame != 70; }), ElementsAre(0, 29, 59, 71));
  // Only held frames count towards the next update, not the 30 that ran since the last one.
  EXPECT_THAT(updatesOf([](int frame) { return frame < 90; }), ElementsAre(0, 29, 59, 110));
}

TEST(VideoFamily, ChangesItsStatusOnTheThirteenthFrameOfARun) {
  StatusSmoother smoother;
  const auto after = [&](int frames, Status status) {
    while (--frames > 0) (void)smoother.Report(status);
    return smoother.Report(status);
  };
  EXPECT_EQ(after(12, Status::kCovered), Status::kOk);
  EXPECT_EQ(after(1, Status::kOk), Status::kOk);
  EXPECT_EQ(after(12, Status::kCovered), Status::kOk);
  EXPECT_EQ(after(1, Status::kFlatScene), Status::kFlatScene);
  EXPECT_EQ(after(1, Status::kCovered), Status::kCovered);
  EXPECT_EQ(after(12, Status::kOk), Status::kCovered);
  EXPECT_EQ(after(1, Status::kOk), Status::kOk);
}

// A wall 2 pixels apart in the two frames, and a round subject 22 pixels nearer that covers
// `share` of the frame.
struct SmallSubject {
  static constexpr Size kSize = {640, 480};
  static constexpr int kWall = 2, kNear = 24;

  explicit SmallSubject(double share) {
    const int radius = static_cast<int>(std::sqrt(share * kSize.area() / CV_PI));
    const cv::Point centre(kSize.width / 2, kSize.height / 2);
    const cv::Mat3b far = test::MakeTexture({kSize.width + kWall, kSize.height}, 3);
    const cv::Mat3b near =
        test::MakeTexture({kSize.width + kNear, kSize.height}, 4, {100, 120, 175});
    cv::Mat3b left = far.colRange(0, kSize.width).clone();
    cv::Mat3b right = far.colRange(kWall, kSize.width + kWall).clone();
    cv::Mat1b outline = cv::Mat1b::zeros(near.size());
    cv::circle(outline, centre, radius, 255, cv::FILLED);
    near.colRange(0, kSize.width).copyTo(left, outline.colRange(0, kSize.width));
    near.colRange(kNear, near.cols).copyTo(right, outline.colRange(kNear, near.cols));
    main = test::ToCameraFormat(left);
    aux = test::ToCameraFormat(right);
    const int inside = radius * 7 / 10;
    subject = {centre.x - inside, centre.y - inside, centre.x + inside, centre.y + inside};
  }

  double Kept(Rect area) const {
    return test::DetailOf(out.luma(), area) / test::DetailOf(main.luma(), area);
  }

  TestImage main{TD_COLOR_FMT_NV21, kSize}, aux{TD_COLOR_FMT_NV21, kSize},
      out{TD_COLOR_FMT_NV21, kSize};
  Rect subject;
  Rect wall = {40, 40, 200, 160};
};

// The scene is flat when less than a 25th of it lies apart from the rest. The rule holds on every
// frame of a stream, across the matcher's fresh starts after one and two seconds: a subject of 6 %
// is kept sharp before a blurred wall on every frame; one of 3 % is taken for part of the wall, so
// that nothing is blurred, and is mostly reported flat (where the wall's map straddles two bands of
// disparity, the check may pass it for a while).
TEST(VideoFamily, ASubjectOfAFewPercentIsDepthOnEveryFrame) {
  constexpr int kFrames = 120;
#ifdef NIMBREL_SLOW_BUILD
  constexpr int kLatestFirstMap = 60;  // The worker's first map takes longer there.
#else
  constexpr int kLatestFirstMap = 20;
#endif
  for (const double share : {0.06, 0.03}) {
    SCOPED_TRACE(testing::Message() << share);
    SmallSubject scene(share);
    VideoSession session(SmallSubject::kSize);
    session.FocusOn({SmallSubject::kSize.width / 2, SmallSubject::kSize.height / 2});
    int firstShown = kFrames, flat = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
      const int32_t status = session.Process(scene.main, scene.aux, scene.out);
      const bool shown =
          status == NIMBREL_OK && scene.Kept(scene.subject) > 0.85 && scene.Kept(scene.wall) < 0.15;
      if (share > 0.04 && firstShown < frame) {
        ASSERT_TRUE(shown) << frame << ": " << status;
      }
      if (share < 0.04) {
        ASSERT_GT(scene.Kept(scene.wall), 0.85) << frame;
        flat += status == NIMBREL_FLAT_SCENE;
      }
      if (shown) firstShown = std::min(firstShown, frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (share > 0.04) {
      EXPECT_LE(firstShown, kLatestFirstMap);
    } else {
      EXPECT_GT(flat, kFrames / 2);
    }
  }
}

}  // namespace
}  // namespace nimbrel::interface
