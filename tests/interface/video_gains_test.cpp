// Two cameras whose gains differ for the whole session, filmed through the video family on the
// photographed aloe room with a person in front of it.
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_nimbrel_front.h"
#include "support/photo_scene.h"

namespace nimbrel {
namespace {

constexpr int kFrames = 42;
constexpr int kFirstScored = 30;  // After the update that the family asks for at frame 29.

struct Gains {
  double main = 1;
  double aux = 1;
  double auxOffset = 0;  // Added to the auxiliary view's levels before its gain.
};

struct Filmed {
  std::vector<int32_t> statuses;
  std::vector<double> coreBlurred, behindSharp;
  std::vector<bool> copied;
};

Filmed Film(const test::PersonScene& scene, Gains gains) {
  cv::Mat3b right;
  scene.right.convertTo(right, -1, 1, gains.auxOffset);
  const test::PhoneCameras cameras(scene.left, right, 2, 1);
  test::VideoSession session(image::SizeOf(cameras.Frame(0).main.record()));
  session.FocusOn({scene.face.x, scene.face.y});
  session.request.level = 80;
  Filmed filmed;
  filmed.statuses = test::RunPaced(
      session, kFrames,
      [&](int i) { return cameras.Frame(i, scene.left, right, gains.main, gains.aux); },
      [&](int, const test::FramePair& in, const test::TestImage& out) {
        filmed.coreBlurred.push_back(test::BlurredShare(out, in.main, scene.core));
        filmed.behindSharp.push_back(test::SharpShare(out, in.main, scene.behind));
        filmed.copied.push_back(
            cv::norm(image::AsMat(out.luma()), image::AsMat(in.main.luma()), cv::NORM_INF) == 0);
      });
  return filmed;
}

double MeanFromFirstScored(const std::vector<double>& values) {
  return std::accumulate(values.begin() + kFirstScored, values.end(), 0.0) /
         (kFrames - kFirstScored);
}

// The auxiliary camera at half the main one's gain or twice it, at 0.7 and 1.4 (on this bright room
// over a quarter of the auxiliary picture is then clipped white), or with half the contrast and a
// lift of 60. Each is rendered as with equal cameras: the person sharp, the room behind blurred.
TEST(VideoGains, CamerasOfUnlikeGainsRenderAsAlikeOnes) {
  NIMBREL_SKIP_WITHOUT_PHOTOS(test::FramedAloeRoom().empty() || test::PortraitCutOut().empty());
  const test::PersonScene scene = test::WithPerson(test::FramedAloeRoom(), {.nearerBy = 40});
  for (const Gains gains : {Gains{1, 0.5}, Gains{0.5, 1}, Gains{1, 0.5, 60}, Gains{0.7, 1.4}}) {
    SCOPED_TRACE(testing::Message()
                 << gains.main << " and " << gains.aux << " + " << gains.auxOffset);
    const Filmed filmed = Film(scene, gains);
    for (int frame = kFirstScored; frame < kFrames; ++frame) {
      EXPECT_EQ(filmed.statuses[frame], NIMBREL_OK) << frame;
    }
    EXPECT_LE(MeanFromFirstScored(filmed.coreBlurred), 0.05);
    EXPECT_LE(MeanFromFirstScored(filmed.behindSharp), 0.10);
  }
}

// Past what can be matched, three times the gain on the bright room clips most of the auxiliary
// picture: every frame is refused and copied, never rendered with a wrong depth.
TEST(VideoGains, AMostlyClippedCameraIsRefused) {
  NIMBREL_SKIP_WITHOUT_PHOTOS(test::FramedAloeRoom().empty() || test::PortraitCutOut().empty());
  const test::PersonScene scene = test::WithPerson(test::FramedAloeRoom(), {.nearerBy = 40});
  const Filmed filmed = Film(scene, {1, 3});
  for (int frame = kFirstScored; frame < kFrames; ++frame) {
    EXPECT_NE(filmed.statuses[frame], NIMBREL_OK) << frame;
    EXPECT_TRUE(filmed.copied[frame]) << frame;
  }
}

}  // namespace
}  // namespace nimbrel
