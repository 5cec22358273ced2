// A person close to a phone's front cameras, filmed through the video family: a photographed room
// with a real person pasted nearer than what it hides, at the turns that a hand gives the phone.
#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_nimbrel_front.h"
#include "support/photo_scene.h"

namespace nimbrel {
namespace {

constexpr int kFrames = 42;
constexpr int kFirstScored = 30;  // After the update that the family asks for at frame 29.

// What a user sees of one session: for each frame, its status, the share of the person's core
// that is blurred, the share of what lies behind it that is sharp, and whether the output is the
// input.
struct Session {
  std::vector<int32_t> statuses;
  std::vector<double> coreBlurred;
  std::vector<double> behindSharp;
  std::vector<bool> copied;

  double Mean(const std::vector<double>& values) const {
    return std::accumulate(values.begin() + kFirstScored, values.end(), 0.0) /
           static_cast<double>(values.size() - kFirstScored);
  }
};

// Paced at 30 frames a second, with sensor noise, level 80 and the focus on the face.
Session Film(const test::PersonScene& scene, int degree, uint32_t seed = 1) {
  const test::PhoneCameras cameras(scene.left, scene.right, 2, seed, degree);
  const cv::Mat1b core = test::AsDelivered(scene.core, degree);
  const cv::Mat1b behind = test::AsDelivered(scene.behind, degree);
  const cv::Point face = test::AsDelivered(scene.face, scene.left.size(), degree);
  const Size size = {core.cols, core.rows};

  test::VideoSession session(size);
  EXPECT_EQ(ZEB_PXBK_SetImageDegree_Front(session.handle, degree), NIMBREL_OK);
  session.FocusOn({face.x, face.y});
  session.request.level = 80;
  Session filmed;
  filmed.statuses = test::RunPaced(
      session, kFrames, [&](int i) { return cameras.Frame(i); },
      [&](int, const test::FramePair& in, const test::TestImage& out) {
        filmed.coreBlurred.push_back(test::BlurredShare(out, in.main, core));
        filmed.behindSharp.push_back(test::SharpShare(out, in.main, behind));
        filmed.copied.push_back(
            image::AsMat(out.luma()).size() == core.size() &&
            cv::norm(image::AsMat(out.luma()), image::AsMat(in.main.luma()), cv::NORM_INF) == 0);
      });
  return filmed;
}

// A person 60 px nearer than the nearest of the room behind it, some 17 % of the width in all: a
// face at about 17 cm with a 2 cm baseline. The search cannot take the person and the room at
// the resolution it has for a shallow scene, so it takes both at a coarser one: the person stays
// sharp and the room blurs, however the phone is turned.
TEST(NearFace, StaysSharpBeforeABlurredRoomAtEveryTurn) {
  NIMBREL_SKIP_WITHOUT_PHOTOS(test::FramedAloeRoom().empty() || test::PortraitCutOut().empty());
  const test::PersonScene scene = test::WithPerson(test::FramedAloeRoom(), {.nearerBy = 60});
  std::vector<double> core, behind;
  for (const int degree : {0, 90, 270}) {
    const Session filmed = Film(scene, degree);
    EXPECT_TRUE(std::all_of(filmed.statuses.begin() + kFirstScored, filmed.statuses.end(),
                            [](int32_t status) { return status == NIMBREL_OK; }))
        << degree;
    core.push_back(filmed.Mean(filmed.coreBlurred));
    behind.push_back(filmed.Mean(filmed.behindSharp));
    EXPECT_LE(core.back(), 0.05) << degree;
    EXPECT_LE(behind.back(), 0.10) << degree;
  }
  EXPECT_LE(std::ranges::max(core) - std::ranges::min(core), 0.03);
  EXPECT_LE(std::ranges::max(behind) - std::ranges::min(behind), 0.03);
}

// A person 130 px nearer, about a quarter of the width: a face closer than about 10 cm. Each frame
// is rendered right, with the person sharp, or refused and copied; a wrong picture is never passed
// off as right, nor is a deep scene called flat.
TEST(NearFace, PastTheEnvelopeIsRenderedRightOrRefused) {
  NIMBREL_SKIP_WITHOUT_PHOTOS(test::FramedAloeRoom().empty() || test::PortraitCutOut().empty());
  const test::PersonScene scene = test::WithPerson(test::FramedAloeRoom(), {.nearerBy = 130});
  for (const int degree : {0, 90, 270}) {
    const Session filmed = Film(scene, degree);
    for (int frame = kFirstScored; frame < kFrames; ++frame) {
      const int32_t status = filmed.statuses[frame];
      EXPECT_NE(status, NIMBREL_FLAT_SCENE) << degree << " at " << frame;
      if (status == NIMBREL_OK) {
        EXPECT_LE(filmed.coreBlurred[frame], 0.05) << degree << " at " << frame;
        EXPECT_LE(filmed.behindSharp[frame], 0.10) << degree << " at " << frame;
      } else {
        EXPECT_EQ(status, NIMBREL_NOT_RECTIFIED) << degree << " at " << frame;
        EXPECT_TRUE(filmed.copied[frame]) << degree << " at " << frame;
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel
