// How video depth follows a scene that changes under a held phone, through the exports, paced at
// 30 frames a second with sensor noise, level 80, the focus on the face, at every turn of the
// sensor and for several noise seeds:
//
//   walk   a person 15 px nearer than what they hide walks until 60 px nearer (frames 60-180)
//   cut    a shallow empty room for 90 frames, then a room with a person 40 px nearer
//   noise  noise in both cameras for 90 frames, then a room with a person 40 px nearer
//   still  a person 40 px nearer, held still for 10 s: how much the output's luma changes from
//          frame to frame over the core and over the room behind, from frame 60, on average and
//          on the frame that changed most; taken after a 9 x 9 box blur, so that the change of
//          the sensor noise, which a sharp pixel passes on, weighs little beside a change of blur
//
//   video_follow_bench [walk] [cut] [noise] [still] [--room folder] [--turn degree] [--seeds n]
//
// With --room, a folder of left.png, right.png and truth.png (16 bits, disparity times 64) takes
// the aloe room's place, framed to its own disparities of 5 to 40. Prints figures only, over every
// turn and several seeds, with the frames each clip takes to come right; the walk, the cut and the
// noise are held to their bars on the aloe room, at a few turns, by the tests and by
// video_session_bench.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "support/photo_scene.h"

namespace nimbrel {
namespace {

std::vector<int> degrees = {0, 90, 270};
uint32_t seeds = 3;

void Score(const char* name, const test::FilmedClip& clip, int from, int to, int degree,
           uint32_t seed) {
  const int refused =
      static_cast<int>(std::count_if(clip.statuses.begin() + from, clip.statuses.begin() + to,
                                     [](int32_t s) { return s != NIMBREL_OK; }));
  std::printf(
      "%-5s turn %3d seed %u: core blurred %5.1f %%, room behind sharp %5.1f %% "
      "(means of frames %d-%d); both bars on %5.1f %% of frames; %d refused\n",
      name, degree, seed, 100 * clip.MeanCoreBlurred(from, to),
      100 * clip.MeanBehindSharp(from, to), from, to - 1,
      100 * clip.ShareGood(from, to, 0.05, 0.10), refused);
}

// The frames from `change` to the first of ten in a row on which both bars hold; -1 if none.
int FramesToSettle(const test::FilmedClip& clip, int change) {
  constexpr int kInARow = 10;
  int run = 0;
  for (int i = change; i < static_cast<int>(clip.coreBlurred.size()); ++i) {
    run = clip.coreBlurred[i] <= 0.05 && clip.behindSharp[i] <= 0.10 ? run + 1 : 0;
    if (run == kInARow) return i - kInARow + 1 - change;
  }
  return -1;
}

// The mean absolute change of the output's luma from the frame before, over a mask, and its
// largest value on one frame.
struct Change {
  double mean = 0;
  double most = 0;
};

void Still(const test::Room& room) {
  constexpr int kFrames = 300;
  constexpr int kFrom = 60;
  const auto scene = std::make_shared<test::PersonScene>(test::WithPerson(room, {.nearerBy = 40}));
  for (const int degree : degrees) {
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
      // Filmed again with a scorer of its own: the change needs the output before.
      const test::PhoneCameras cameras(scene->left, scene->right, 2, seed, degree);
      const cv::Mat1b core = test::AsDelivered(scene->core, degree);
      const cv::Mat1b behind = test::AsDelivered(scene->behind, degree);
      const cv::Point face = test::AsDelivered(scene->face, scene->left.size(), degree);
      test::VideoSession session({core.cols, core.rows});
      ZEB_PXBK_SetImageDegree_Front(session.handle, degree);
      session.request.level = 80;
      session.FocusOn({face.x, face.y});
      cv::Mat1b before;
      Change onCore, onRoom;
      test::RunPaced(
          session, kFrames, [&](int i) { return cameras.Frame(i); },
          [&](int i, const test::FramePair&, const test::TestImage& out) {
            cv::Mat1b luma;
            cv::blur(image::AsMat(out.luma()), luma, {9, 9});
            if (i > kFrom) {
              cv::Mat1b change;
              cv::absdiff(luma, before, change);
              const double c = cv::mean(change, core)[0], r = cv::mean(change, behind)[0];
              onCore.mean += c / (kFrames - kFrom - 1);
              onRoom.mean += r / (kFrames - kFrom - 1);
              onCore.most = std::max(onCore.most, c);
              onRoom.most = std::max(onRoom.most, r);
            }
            before = luma;
          });
      std::printf(
          "still turn %3d seed %u: luma change a frame over the core %.3f (most %.3f), "
          "over the room behind %.3f (most %.3f)\n",
          degree, seed, onCore.mean, onCore.most, onRoom.mean, onRoom.most);
    }
  }
}

}  // namespace
}  // namespace nimbrel

int main(int argc, char** argv) {
  using namespace nimbrel;
  std::vector<std::string> wanted;
  test::Room room = test::FollowRooms().aloe;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--room") == 0 && i + 1 < argc) {
      const test::Room other = test::MiddleburyRoom(argv[++i]);
      if (other.empty()) {
        std::printf("No room in %s\n", argv[i]);
        return 1;
      }
      room = test::Framed(other, {680, 590}, 5, 40);
    } else if (std::strcmp(argv[i], "--turn") == 0 && i + 1 < argc) {
      degrees = {std::atoi(argv[++i])};
    } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
      seeds = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else {
      wanted.emplace_back(argv[i]);
    }
  }
  if (room.empty() || test::PortraitCutOut().empty()) {
    std::printf("Run scripts/fetch_photos.sh and scripts/fetch_portrait.sh first.\n");
    return 1;
  }
  const auto runs = [&](const char* name) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
  };
  for (const int degree : degrees) {
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
      if (runs("walk")) {
        const test::FilmedClip clip = test::Film(test::WalkClip(room), degree, seed);
        Score("walk", clip, 90, test::kWalkFrames, degree, seed);
        Score("walk", clip, test::kWalkFrames - 30, test::kWalkFrames, degree, seed);
      }
      if (runs("cut")) {
        const test::FilmedClip clip =
            test::Film(test::CutClip(test::FollowRooms().plane, room), degree, seed);
        Score("cut", clip, test::kCutAt + 30, test::kCutFrames, degree, seed);
        std::printf("cut   turn %3d seed %u: right from %d frames after the cut\n", degree, seed,
                    FramesToSettle(clip, test::kCutAt));
      }
      if (runs("noise")) {
        const test::FilmedClip clip = test::Film(test::NoiseClip(room), degree, seed);
        Score("noise", clip, test::kSceneAppears + 30, test::kNoiseFrames, degree, seed);
        std::printf("noise turn %3d seed %u: right from %d frames after the scene appears\n",
                    degree, seed, FramesToSettle(clip, test::kSceneAppears));
      }
    }
  }
  if (runs("still")) Still(room);
  return 0;
}
