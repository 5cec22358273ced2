// Photographed rooms with their true disparity, a real person pasted in front of them, frames made
// of them as a phone's two cameras deliver them, a paced video session, and scores of the output.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "support/planes.h"
#include "support/video_session.h"

// Skips a test whose photographs are missing, and says how to fetch them.
#define NIMBREL_SKIP_WITHOUT_PHOTOS(missing)                                              \
  if (missing) {                                                                          \
    GTEST_SKIP() << "Run scripts/fetch_photos.sh and scripts/fetch_portrait.sh to fetch " \
                    "the aloe pair and the portrait into "                                \
                 << ::nimbrel::test::PhotosFolder();                                      \
  }

// Skips a paced clip where the sanitizers or the emulator make its frames longer than the pace,
// so that it would measure another program.
#ifdef NIMBREL_SLOW_BUILD
#define NIMBREL_SKIP_IF_SLOW() GTEST_SKIP() << "Paced clips run only in the release build"
#else
#define NIMBREL_SKIP_IF_SLOW() (void)0
#endif

namespace nimbrel::test {

// build/photos: the photographed pair (scripts/fetch_photos.sh) and the portrait.
std::filesystem::path PhotosFolder();

// A PNG or JPEG of 8 bits a sample, in BGR order for 3 channels; empty when it cannot be read.
cv::Mat ReadPicture(const std::filesystem::path& path, int channels);

// A rectified pair: left(x, y) shows what right(x - truth(x, y), y) shows.
struct Room {
  cv::Mat3b left;
  cv::Mat3b right;
  cv::Mat1f truth;  // Disparity in pixels; larger is nearer; 0 unknown.

  bool empty() const { return left.empty(); }
  cv::Size size() const { return left.size(); }
};

// aloeL.jpg, aloeR.jpg and aloeGT.png of build/photos at their full 1282 x 1110; empty if absent.
Room AloeRoom();
// The aloe room framed once to 680 x 590, its own disparities running from about 5 to 40: a room
// that a video's search covers by itself. Empty if absent.
const Room& FramedAloeRoom();

// left.png, right.png and truth.png (16 bits, disparity times 64) of a folder; empty if absent.
Room MiddleburyRoom(const std::filesystem::path& folder);

// These keep the pair rectified and the truth true.
Room Cropped(const Room& room, cv::Rect area);
// The sides may scale differently; disparity scales with the width. The truth is resized nearest,
// so that no unknown pixel blends into a known one.
Room Resized(const Room& room, cv::Size size);
// Every disparity less by `pixels`: the left view loses its first columns, the right its last.
// What would come out at 0 or below becomes unknown.
Room LessDeep(const Room& room, int pixels);
// The `width`-wide window whose left edge lies at the column x, a fraction allowed, of both
// views: cubic for the views, nearest for the truth. For a pan, a step in x a frame.
Room Window(const Room& room, int width, double x);

// The known disparities of a room, taken from the 1st to the 99th percentile.
struct DisparityRange {
  float farthest = 0;
  float nearest = 0;
};
DisparityRange RangeOf(const cv::Mat1f& truth, const cv::Mat1b& within = {});

// A room of `size` whose known disparities run from about `farthest` to about `nearest`: scaled
// horizontally for the span, made less deep for the far end and cropped round the middle. The
// height is scaled to fit. When the room is too narrow for the span at that width, the span comes
// out larger.
Room Framed(const Room& room, cv::Size size, float farthest, float nearest);

// The person of the portrait, cut out by GrabCut once and kept: 255 on the person, 0 elsewhere.
const cv::Mat1b& PortraitCutOut();

// Where and how the person stands.
struct Placement {
  double heightShare = 0.7;  // Of the room's height.
  // Of the person's box in the room; by default the middle, standing on the bottom edge as a
  // person in front of the phone does.
  cv::Point centre = {-1, -1};
  float nearerBy = 40;  // Pixels of disparity in front of the nearest of the room it covers.
  // When above 0, the person's own disparity in pixels, in place of nearerBy.
  float disparity = 0;
  // How much larger than heightShare the person stands, scaled about the middle of the box that
  // they have at 1: a person who walks towards the phone.
  double scale = 1;
  float behindBy = 25;  // How much farther a pixel of `behind` is than the person.
};

// Below this standard deviation of the luma over 7 x 7 pixels, an area is too flat to tell
// whether it was blurred.
inline constexpr double kTexturedDeviation = 6;

// A room with a person pasted in, nearer than what it hides.
struct PersonScene {
  cv::Mat3b left;    // BGR.
  cv::Mat3b right;   // The person at x - disparity.
  cv::Mat1f truth;   // With the person's disparity written in.
  cv::Mat1b person;  // 255 on the person in the left view.
  cv::Mat1b core;    // The person eroded by 1.5 % of the width: no edge, no fringe of hair.
  // Textured, known and at least behindBy farther than the person; outside the person dilated
  // by 4 % of the width and outside the band along the left edge that the right view does not
  // see.
  cv::Mat1b behind;
  float disparity = 0;       // The person's, whole pixels.
  DisparityRange roomUnder;  // The room's own range under the person.
  DisparityRange room;       // And over the whole room.
  cv::Rect box;              // The person's box in the left view.
  cv::Point face;            // The middle of the face, in the left view.
};

PersonScene WithPerson(const Room& room, const Placement& placement = {});

// A room that is not photographed: a picture on a plane that tilts away from the phone, whose
// disparity runs from `farthest` along the top row to `nearest` along the bottom one. The right
// view is the picture moved along each row by that row's disparity, so the truth is exact.
Room TiltedPlane(const cv::Mat3b& picture, cv::Size size, float farthest, float nearest);

// ---- Frames as a phone delivers them

// Clockwise turn of an upright picture into the orientation that the sensor delivers for
// SetImageDegree(degree), and back.
cv::Mat AsDelivered(const cv::Mat& upright, int degree);
cv::Mat AsUpright(const cv::Mat& delivered, int degree);
// A point of an upright picture of `size` in the delivered orientation.
cv::Point AsDelivered(cv::Point upright, cv::Size size, int degree);

struct FramePair {
  TestImage main;  // NV21, left view.
  TestImage aux;   // NV21, right view.
};

// Makes the frames of a still BGR pair with sensor noise (Gaussian, on each colour, drawn anew
// for each frame and camera but the same for a seed), an exposure factor on each camera and the
// turn of the sensor. The noise comes from fields drawn once and read at shifting offsets, so a
// frame pair of 700 x 500 takes a few milliseconds. Safe to call from several threads at once.
class PhoneCameras {
 public:
  PhoneCameras(const cv::Mat3b& left, const cv::Mat3b& right, double noise, uint32_t seed,
               int degree = 0);

  FramePair Frame(int index, double leftExposure = 1, double rightExposure = 1) const;
  // The same of other views, no larger than the first ones: the windows of a pan, say.
  FramePair Frame(int index, const cv::Mat3b& left, const cv::Mat3b& right, double leftExposure = 1,
                  double rightExposure = 1) const;
  int degree() const { return degree_; }

 private:
  cv::Mat3b Delivered(const cv::Mat3b& view, double exposure, int index, int camera) const;

  cv::Mat3b left_;
  cv::Mat3b right_;
  std::vector<cv::Mat> fields_;  // CV_16SC3, wider and taller than a view.
  uint32_t seed_;
  int degree_;
};

// ---- Scores

// A pixel counts as blurred where the 5 x 5 mean of |output - input| of the luma exceeds this.
// The noise alone moves a blurred pixel by more.
inline constexpr double kBlurredChange = 1.5;

// 255 where the output is blurred. Both pictures in one orientation.
cv::Mat1b BlurredPixels(const ImageRecord& out, const ImageRecord& in);
// The share of the mask's pixels that are blurred; the mask in the pictures' orientation. NaN
// for an empty mask.
double BlurredShare(const ImageRecord& out, const ImageRecord& in, const cv::Mat1b& mask);
inline double SharpShare(const ImageRecord& out, const ImageRecord& in, const cv::Mat1b& mask) {
  return 1 - BlurredShare(out, in, mask);
}

// ---- A paced session

// Feeds `frames` frames to the session at `perSecond` frames a second: each frame starts on its
// tick, or at once when the frame before took longer. `make` makes frame i, on another thread
// while frame i - 1 is processed; `score` sees frame i and its output. The degree, level, focus
// and the rest of the request are the caller's to set on the session. Returns each status.
// Inline, so that the support library does not call the exports itself.
inline std::vector<int32_t> RunPaced(
    VideoSession& session, int frames, const std::function<FramePair(int)>& make,
    const std::function<void(int, const FramePair&, const TestImage&)>& score, int perSecond = 30) {
  std::vector<int32_t> statuses;
  if (frames <= 0) return statuses;
  const auto period = std::chrono::nanoseconds(1'000'000'000 / perSecond);
  std::future<FramePair> next = std::async(std::launch::async, make, 0);
  std::optional<TestImage> out;
  auto tick = std::chrono::steady_clock::now();
  for (int frame = 0; frame < frames; ++frame) {
    const FramePair current = next.get();
    if (frame + 1 < frames) next = std::async(std::launch::async, make, frame + 1);
    if (!out) out.emplace(TD_COLOR_FMT_NV21, current.main.size());
    statuses.push_back(session.Process(current.main, current.aux, *out));
    if (score) score(frame, current, *out);
    tick += period;
    const auto now = std::chrono::steady_clock::now();
    if (now < tick) {
      std::this_thread::sleep_until(tick);
    } else {
      tick = now;  // Late: the next frame goes at once.
    }
  }
  return statuses;
}

// ---- Clips in which the scene changes under a held phone

// The rooms of these clips, 680 x 590: the aloe room, its own disparities from about 5 to 40, and
// a plane that tilts from 5 at the top to 20 at the bottom, showing the aloe room's left view
// mirrored. Empty without the photographs.
struct ClipRooms {
  Room aloe;
  Room plane;
};
const ClipRooms& FollowRooms();

// What frame i shows: a scene with a person, or, where it gives null, noise in both cameras.
// Safe to call from several threads at once.
struct Clip {
  int frames = 0;
  std::function<std::shared_ptr<const PersonScene>(int)> sceneAt;
};

// A person 15 px nearer than what they hide, still to frame 60, then walking until 60 px nearer
// and 1.6 times larger at frame 180, still to frame 240.
inline constexpr int kWalkFrames = 240;
inline constexpr int kWalkStarts = 60;
inline constexpr int kWalkEnds = 180;
Clip WalkClip(const Room& room);  // `room` outlives the clip.

// `before`, empty, for 90 frames; then `after` with a person 40 px nearer than what they hide,
// to frame 240.
inline constexpr int kCutAt = 90;
inline constexpr int kCutFrames = 240;
Clip CutClip(const Room& before, const Room& after);

// Noise in both cameras for 90 frames; then `room` with a person 40 px nearer than what they
// hide, to frame 180.
inline constexpr int kSceneAppears = 90;
inline constexpr int kNoiseFrames = 180;
Clip NoiseClip(const Room& room);

// Independent noise for one frame of one camera, as a dark room or a hand over the lens gives.
cv::Mat3b NoiseView(cv::Size size, uint32_t seed, int index, int camera);

// Per frame: the status, the share of the person's core blurred and the share of the textured
// room behind that is sharp; NaN on frames of noise.
struct FilmedClip {
  std::vector<int32_t> statuses;
  std::vector<double> coreBlurred;
  std::vector<double> behindSharp;

  double MeanCoreBlurred(int from, int to) const { return Mean(coreBlurred, from, to); }
  double MeanBehindSharp(int from, int to) const { return Mean(behindSharp, from, to); }
  // The share of the frames on which both bars hold.
  double ShareGood(int from, int to, double mostBlurred, double mostSharp) const {
    int good = 0;
    for (int i = from; i < to; ++i) {
      good += coreBlurred[i] <= mostBlurred && behindSharp[i] <= mostSharp;
    }
    return static_cast<double>(good) / (to - from);
  }
  static double Mean(const std::vector<double>& values, int from, int to) {
    return std::accumulate(values.begin() + from, values.begin() + to, 0.0) / (to - from);
  }
};

// Films the clip through the exports, paced at 30 frames a second with sensor noise of 2 levels,
// at `degree`, level 80, the focus on the face of the frame before (on the last scene's face
// before the first). Inline, as RunPaced.
inline FilmedClip Film(const Clip& clip, int degree, uint32_t seed) {
  const std::shared_ptr<const PersonScene> last = clip.sceneAt(clip.frames - 1);
  const cv::Size upright = last->left.size();
  const PhoneCameras cameras(last->left, last->right, 2, seed, degree);
  const bool turned = degree == 90 || degree == 270;
  VideoSession session(turned ? Size{upright.height, upright.width}
                              : Size{upright.width, upright.height});
  EXPECT_EQ(ZEB_PXBK_SetImageDegree_Front(session.handle, degree), NIMBREL_OK);
  session.request.level = 80;
  const auto focusOn = [&](const PersonScene& scene) {
    const cv::Point face = AsDelivered(scene.face, upright, degree);
    session.FocusOn({face.x, face.y});
  };
  focusOn(*last);

  std::vector<std::shared_ptr<const PersonScene>> shown(clip.frames);
  FilmedClip filmed;
  filmed.coreBlurred.assign(clip.frames, std::nan(""));
  filmed.behindSharp.assign(clip.frames, std::nan(""));
  filmed.statuses = RunPaced(
      session, clip.frames,
      [&](int i) {
        shown[i] = clip.sceneAt(i);
        if (shown[i]) return cameras.Frame(i, shown[i]->left, shown[i]->right);
        return cameras.Frame(i, NoiseView(upright, seed, i, 0), NoiseView(upright, seed, i, 1));
      },
      [&](int i, const FramePair& in, const TestImage& out) {
        if (!shown[i]) return;
        focusOn(*shown[i]);
        filmed.coreBlurred[i] = BlurredShare(out, in.main, AsDelivered(shown[i]->core, degree));
        filmed.behindSharp[i] = SharpShare(out, in.main, AsDelivered(shown[i]->behind, degree));
        shown[i].reset();
      });
  return filmed;
}

}  // namespace nimbrel::test
