// Video depth that follows the scene for the whole of a session, with nothing asked of the
// application: a person who walks towards the phone, a phone swung to another room, and a scene
// that appears after the lenses were covered. Filmed through the exports at 30 frames a second
// with sensor noise, level 80, the focus on the face.
#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "korvane_nimbrel_front.h"
#include "support/photo_scene.h"

namespace nimbrel {
namespace {

constexpr double kMostCoreBlurred = 0.05;
constexpr double kMostBehindSharp = 0.10;
constexpr double kLeastGoodFrames = 0.90;
constexpr int kWalkScoredFrom = 90;  // Half a second into the walk.

bool PhotosMissing() { return test::FollowRooms().aloe.empty() || test::PortraitCutOut().empty(); }

// Both bars as means over the frames [from, to), and, with `everyFrame`, on at least 90 % of them.
void ExpectFollowed(const test::FilmedClip& clip, int from, int to, bool everyFrame,
                    const char* what) {
  EXPECT_LE(clip.MeanCoreBlurred(from, to), kMostCoreBlurred) << what;
  EXPECT_LE(clip.MeanBehindSharp(from, to), kMostBehindSharp) << what;
  if (everyFrame) {
    EXPECT_GE(clip.ShareGood(from, to, kMostCoreBlurred, kMostBehindSharp), kLeastGoodFrames)
        << what;
  }
}

// 15 px nearer than what the person hides, still for two seconds, then nearer by 0.375 px a frame
// and 1.6 times larger at frame 180, then still again. The search that the first seconds chose
// does not reach the person by the end.
TEST(FollowScene, PersonWalkingTowardsThePhoneStaysSharp) {
  NIMBREL_SKIP_IF_SLOW();
  NIMBREL_SKIP_WITHOUT_PHOTOS(PhotosMissing());
  const test::FilmedClip clip = test::Film(test::WalkClip(test::FollowRooms().aloe), 0, 1);
  ExpectFollowed(clip, kWalkScoredFrom, test::kWalkFrames, true, "walking");
  ExpectFollowed(clip, test::kWalkFrames - 30, test::kWalkFrames, false, "last second");
}

// Three seconds of a shallow room, then a cut to a room with a person 40 px nearer, held
// sideways.
TEST(FollowScene, SceneCutIsFollowedWithinASecond) {
  NIMBREL_SKIP_IF_SLOW();
  NIMBREL_SKIP_WITHOUT_PHOTOS(PhotosMissing());
  const test::ClipRooms& rooms = test::FollowRooms();
  const test::FilmedClip clip = test::Film(test::CutClip(rooms.plane, rooms.aloe), 90, 2);
  ExpectFollowed(clip, test::kCutAt + 30, test::kCutFrames, true, "after the cut");
}

// Three seconds of noise in both cameras, as with a hand over the lenses, then the scene. With
// this seed a pair of the noise gives a rectification, whose search would otherwise stay.
TEST(FollowScene, SceneAfterCoveredLensesIsFollowedWithinASecond) {
  NIMBREL_SKIP_IF_SLOW();
  NIMBREL_SKIP_WITHOUT_PHOTOS(PhotosMissing());
  const test::FilmedClip clip = test::Film(test::NoiseClip(test::FollowRooms().aloe), 0, 1);
  ExpectFollowed(clip, test::kSceneAppears + 30, test::kNoiseFrames, false, "after the noise");
}

}  // namespace
}  // namespace nimbrel
