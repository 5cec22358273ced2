// Video sessions through the exports on the photographed aloe room, paced at 30 frames a second
// with sensor noise, as a user holds a phone, and scored as the user sees them:
//
//   still     a person in front of the room, held still for six seconds, with five noise seeds:
//             on at least 95 % of frames 30 to 179 the person's core is at most 5 % blurred;
//   exposure  the same, while both cameras fall to 60 % of their luma for two seconds, the
//             auxiliary one two frames behind, from the frame after each update request (1, 30
//             and 60): from one second after the step to the end, the core is at most 5 %
//             blurred on every frame;
//   pan       the room alone at 1280 x 720 for ten seconds, the window moving 0.2 pixels a frame
//             so that new content enters on the right, focused on the pot: in each half of the
//             frame, outside the band that the right camera does not see, the share of what lies
//             at the pot's depth that is blurred in the last second is within 3 points of the
//             share in the fourth and fifth, once the map has settled after the last update.
//
//   video_session_bench [still] [exposure] [pan]   (all three without arguments)
//
// Prints every figure and exits 1 when one misses its bar. The photographs come from
// scripts/fetch_photos.sh and scripts/fetch_portrait.sh.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "support/photo_scene.h"

namespace nimbrel {
namespace {

constexpr int kPerSecond = 30;
constexpr double kNoise = 2;  // Standard deviation, in levels.
constexpr int kLevel = 80;

constexpr double kSharpCore = 0.05;  // Largest share of the core that may be blurred.

bool allHeld = true;

void Report(const std::string& figure, double value, bool holds, const char* bar) {
  std::printf("%-5s %s %.3g (%s)\n", holds ? "ok" : "SHORT", figure.c_str(), value, bar);
  allHeld = allHeld && holds;
}

constexpr float kPersonNearerThanTheRoom = 54;

// A room 700 pixels wide, with the person standing in front of its left half, 54 pixels of
// disparity nearer than the farthest part of the room.
const test::PersonScene& PersonInRoom() {
  static const test::PersonScene scene = [] {
    const test::Room aloe = test::AloeRoom();
    // Without the front of the table, which would be nearer than the person standing on it.
    const test::Room upper = test::Cropped(aloe, {0, 0, aloe.size().width, 900});
    const test::Room room = test::Framed(upper, {700, 500}, 5, 30);
    test::Placement placement;
    placement.heightShare = 0.6;
    placement.centre = {room.size().width * 3 / 10, room.size().height * 7 / 10};
    placement.nearerBy = 0;
    const float under = test::WithPerson(room, placement).disparity;
    placement.nearerBy =
        std::max(1.f, test::RangeOf(room.truth).farthest + kPersonNearerThanTheRoom - under);
    const test::PersonScene placed = test::WithPerson(room, placement);
    std::printf(
        "      a person at %.0f pixels of disparity in front of a room of %.0f to %.0f, "
        "%d x %d\n",
        placed.disparity, placed.room.farthest, placed.room.nearest, room.size().width,
        room.size().height);
    return placed;
  }();
  return scene;
}

struct Exposure {
  int from = -1;  // The first frame of the main camera at the lower exposure.
  static constexpr int kLength = 2 * kPerSecond;
  static constexpr int kAuxiliaryLag = 2;
  static constexpr double kFactor = 0.6;

  double Of(int frame, int lag) const {
    return from >= 0 && frame >= from + lag && frame < from + lag + kLength ? kFactor : 1;
  }
};

// The share of the core blurred on each of `frames` frames.
std::vector<double> PersonSession(uint32_t seed, int frames, Exposure exposure = {}) {
  const test::PersonScene& scene = PersonInRoom();
  const test::PhoneCameras cameras(scene.left, scene.right, kNoise, seed);
  test::VideoSession session(image::SizeOf(cameras.Frame(0).main.record()));
  session.FocusOn({scene.face.x, scene.face.y});
  session.request.level = kLevel;
  std::vector<double> blurred(frames);
  test::RunPaced(
      session, frames,
      [&](int i) {
        return cameras.Frame(i, exposure.Of(i, 0), exposure.Of(i, Exposure::kAuxiliaryLag));
      },
      [&](int i, const test::FramePair& in, const test::TestImage& out) {
        blurred[i] = test::BlurredShare(out, in.main, scene.core);
      },
      kPerSecond);
  return blurred;
}

void Still() {
  constexpr int kFrames = 6 * kPerSecond;
  constexpr int kFirstScored = kPerSecond;
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    const std::vector<double> blurred = PersonSession(seed, kFrames);
    const auto sharp = std::count_if(blurred.begin() + kFirstScored, blurred.end(),
                                     [](double share) { return share <= kSharpCore; });
    const double share = static_cast<double>(sharp) / (kFrames - kFirstScored);
    Report("still, seed " + std::to_string(seed) + ": share of frames 30-179 with a sharp core",
           share, share >= 0.95, ">= 0.95");
  }
}

void ExposureSteps() {
  constexpr int kFrames = 6 * kPerSecond;
  for (int from : {1, 30, 60}) {
    const std::vector<double> blurred = PersonSession(1, kFrames, {from});
    const auto worst = [&](int first, int end) {
      return *std::max_element(blurred.begin() + first, blurred.begin() + end);
    };
    const int back = from + Exposure::kLength + Exposure::kAuxiliaryLag;
    std::printf(
        "      exposure step at frame %d: at most %.1f %% of the core blurred on a frame of "
        "its second second, %.1f %% from 1 s after both cameras are back\n",
        from, 100 * worst(from + kPerSecond, from + Exposure::kLength),
        100 * worst(std::min(back + kPerSecond, kFrames - 1), kFrames));
    const double after = worst(from + kPerSecond, kFrames);
    Report("exposure step at frame " + std::to_string(from) +
               ": most of the core blurred on a frame from 1 s after the step",
           after, after <= kSharpCore, "<= 0.05");
  }
}

// The share of what lies within kFocusTolerance of `focused` that the output has blurred, in each
// half of the frame, outside the `unseen` columns on the left that the right camera does not see.
std::array<double, 2> BlurredAtFocusByHalf(const test::TestImage& out, const test::TestImage& in,
                                           const cv::Mat1f& truth, float focused, int unseen) {
  constexpr double kFocusTolerance = 4;
  cv::Mat1b atFocus = cv::abs(truth - focused) <= kFocusTolerance;
  atFocus.colRange(0, unseen).setTo(0);
  const int half = truth.cols / 2;
  std::array<double, 2> blurred{};
  for (int side = 0; side < 2; ++side) {
    cv::Mat1b mask = cv::Mat1b::zeros(atFocus.size());
    atFocus.colRange(side * half, (side + 1) * half)
        .copyTo(mask.colRange(side * half, (side + 1) * half));
    blurred[side] = test::BlurredShare(out, in, mask);
  }
  return blurred;
}

// For each half of the frame: the mean share blurred in the second second, in the two seconds from
// `settled` and in the last second, held to the bar against the settled seconds.
void ReportPan(const std::vector<std::array<double, 2>>& blurred, int settled) {
  const int frames = static_cast<int>(blurred.size());
  for (int side = 0; side < 2; ++side) {
    const auto mean = [&](int from, int to) {
      double sum = 0;
      for (int i = from; i < to; ++i) sum += blurred[i][side];
      return sum / (to - from);
    };
    const double second = mean(kPerSecond, 2 * kPerSecond);
    const double steady = mean(settled, settled + 2 * kPerSecond);
    const double late = mean(frames - kPerSecond, frames);
    const std::string name = side == 0 ? "left" : "right";
    std::printf(
        "      pan, %s half: %.1f %% of the pot's depth blurred in the second second, "
        "%.1f %% in seconds 4 and 5, %.1f %% in the last (%+.1f points on the second second)\n",
        name.c_str(), 100 * second, 100 * steady, 100 * late, 100 * (late - second));
    Report("pan, " + name + " half: points more blurred in the last second than in seconds 4 and 5",
           100 * (late - steady), late - steady <= 0.03, "<= 3");
  }
}

void Pan() {
  const cv::Size kFrameSize = {1280, 720};
  constexpr int kFrames = 10 * kPerSecond;
  constexpr double kPanPerFrame = 0.2;  // Pixels.
  // The map is sharpest just after an update, which starts its temporal blends afresh, and takes
  // about two thirds of a second to settle; the last update is at frame 59. A drift shows against
  // the frames after that.
  constexpr int kSettled = 3 * kPerSecond;
  const int travel = static_cast<int>(std::ceil(kPanPerFrame * kFrames)) + 2;
  static const test::Room room =
      test::Framed(test::AloeRoom(), {kFrameSize.width + travel, kFrameSize.height}, 5, 30);
  // The pot, at the bottom right of the middle; its disparity is the focus.
  const cv::Point pot = {room.size().width * 63 / 100, room.size().height * 85 / 100};
  const float focused = room.truth(pot);
  std::printf("      pan: the pot at %.0f pixels of disparity in a room of %.0f to %.0f\n", focused,
              test::RangeOf(room.truth).farthest, test::RangeOf(room.truth).nearest);
  double deepest = 0;
  cv::minMaxLoc(room.truth, nullptr, &deepest);
  const int unseen = static_cast<int>(std::ceil(deepest));

  const test::PhoneCameras cameras(room.left, room.right, kNoise, 1);
  test::VideoSession session({kFrameSize.width, kFrameSize.height});
  session.request.level = 100;
  std::vector<std::array<double, 2>> blurred(kFrames);
  const auto offset = [](int frame) { return kPanPerFrame * frame; };
  // The application keeps its focus on the pot.
  const auto follow = [&](int frame) {
    session.FocusOn({pot.x - static_cast<int>(std::lround(offset(frame))), pot.y});
  };
  follow(0);
  test::RunPaced(
      session, kFrames,
      [&](int i) {
        const test::Room window = test::Window(room, kFrameSize.width, offset(i));
        return cameras.Frame(i, window.left, window.right);
      },
      [&](int i, const test::FramePair& in, const test::TestImage& out) {
        follow(i + 1);
        cv::Mat1f truth;
        cv::warpAffine(room.truth, truth, cv::Matx23d(1, 0, offset(i), 0, 1, 0), kFrameSize,
                       cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);
        blurred[i] = BlurredAtFocusByHalf(out, in.main, truth, focused, unseen);
      },
      kPerSecond);
  ReportPan(blurred, kSettled);
}

}  // namespace
}  // namespace nimbrel

int main(int argc, char** argv) {
  using namespace nimbrel;
  if (test::AloeRoom().empty() || test::PortraitCutOut().empty()) {
    std::printf("Run scripts/fetch_photos.sh and scripts/fetch_portrait.sh first.\n");
    return 1;
  }
  const auto wanted = [&](const char* name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
  };
  if (wanted("still")) Still();
  if (wanted("exposure")) ExposureSteps();
  if (wanted("pan")) Pan();
  return allHeld ? 0 : 1;
}
