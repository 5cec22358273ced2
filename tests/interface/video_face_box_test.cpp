// The faces that a camera application hands in with every frame, filmed through the video family:
// they steer the depth of the person, and must not cost the hair its sharpness.
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "korvane_nimbrel_front.h"
#include "support/photo_scene.h"
#include "support/portrait.h"

namespace nimbrel {
namespace {

constexpr int kFrames = 45;
constexpr int kFirstScored = 15;

// The person's face, as the application's detector would box it, in the upright picture.
cv::Rect FaceBoxOf(const test::PersonScene& scene) {
  const double scale =
      static_cast<double>(scene.box.height) / cv::boundingRect(test::PortraitCutOut()).height;
  const int side = static_cast<int>(std::lround(test::kPortraitFaceSide * scale));
  return {scene.face.x - side / 2, scene.face.y - side / 2, side, side};
}

// Areas of the person to score, upright.
struct ScoredAreas {
  cv::Mat1b core;
  cv::Mat1b hairAbove;   // Over the face box, between its sides.
  cv::Mat1b hairBeside;  // Either side of the face box, between its top and bottom.
};

ScoredAreas AreasOf(const test::PersonScene& scene) {
  const cv::Rect face = FaceBoxOf(scene);
  const cv::Size size = scene.person.size();
  ScoredAreas areas{scene.core, cv::Mat1b::zeros(size), cv::Mat1b::zeros(size)};
  const cv::Rect above(face.x, 0, face.width, face.y);
  scene.core(above).copyTo(areas.hairAbove(above));
  const cv::Rect rows(0, face.y, size.width, face.height);
  scene.core(rows).copyTo(areas.hairBeside(rows));
  areas.hairBeside(face).setTo(0);
  return areas;
}

struct Shares {
  double core = 0;
  double hairAbove = 0;
  double hairBeside = 0;
};

// Means over the scored frames of the shares blurred. Paced at 30 frames a second, with sensor
// noise, level 80 and the focus on the face; with the face box, or without.
Shares Film(const test::PersonScene& scene, int degree, bool withBox) {
  const test::PhoneCameras cameras(scene.left, scene.right, 2, 1, degree);
  const ScoredAreas upright = AreasOf(scene);
  const cv::Mat1b core = test::AsDelivered(upright.core, degree);
  const cv::Mat1b above = test::AsDelivered(upright.hairAbove, degree);
  const cv::Mat1b beside = test::AsDelivered(upright.hairBeside, degree);
  const cv::Size uprightSize = scene.left.size();
  const cv::Point face = test::AsDelivered(scene.face, uprightSize, degree);
  const cv::Rect box = FaceBoxOf(scene);
  const cv::Point a = test::AsDelivered(box.tl(), uprightSize, degree);
  const cv::Point b = test::AsDelivered(box.br(), uprightSize, degree);
  FaceRect faceBox = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                      std::max(a.y, b.y)};
  int32_t faceCode = (360 - degree) % 360;  // The crown's turn in the delivered frame.

  test::VideoSession session({core.cols, core.rows});
  EXPECT_EQ(ZEB_PXBK_SetImageDegree_Front(session.handle, degree), NIMBREL_OK);
  session.FocusOn({face.x, face.y});
  session.request.level = 80;
  if (withBox) {
    session.request.faceBoxes = &faceBox;
    session.request.faceCodes = &faceCode;
    session.request.faceCount = 1;
  }
  Shares sum;
  const std::vector<int32_t> statuses = test::RunPaced(
      session, kFrames, [&](int i) { return cameras.Frame(i); },
      [&](int frame, const test::FramePair& in, const test::TestImage& out) {
        if (frame < kFirstScored) return;
        sum.core += test::BlurredShare(out, in.main, core);
        sum.hairAbove += test::BlurredShare(out, in.main, above);
        sum.hairBeside += test::BlurredShare(out, in.main, beside);
      });
  EXPECT_TRUE(std::all_of(statuses.begin() + kFirstScored, statuses.end(), [](int32_t status) {
    return status == NIMBREL_OK;
  })) << degree;
  constexpr double kScored = kFrames - kFirstScored;
  return {sum.core / kScored, sum.hairAbove / kScored, sum.hairBeside / kScored};
}

// A person nearly all at one depth, 40 or 60 px nearer than the room: the box hands the whole
// person the face's depth. Where that is the depth that was measured, the measurement must stay as
// firm as it was, or the room beside the head pulls the hair back over the next maps. With the box,
// the hair above and beside the face and the core are blurred by at most 2 points more than
// without it, at every turn; the box may do better. One case for each gap and turn, so that they
// run side by side.
class FaceBox : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FaceBox, KeepsTheHairAsSharpAsWithoutIt) {
  NIMBREL_SKIP_IF_SLOW();
  NIMBREL_SKIP_WITHOUT_PHOTOS(test::FramedAloeRoom().empty() || test::PortraitCutOut().empty());
  const auto [gap, degree] = GetParam();
  const test::PersonScene scene =
      test::WithPerson(test::FramedAloeRoom(), {.nearerBy = static_cast<float>(gap)});
  const Shares without = Film(scene, degree, false);
  const Shares with = Film(scene, degree, true);
  EXPECT_LE(with.core, without.core + 0.02);
  EXPECT_LE(with.hairAbove, without.hairAbove + 0.02);
  EXPECT_LE(with.hairBeside, without.hairBeside + 0.02);
}

INSTANTIATE_TEST_SUITE_P(GapsAndTurns, FaceBox,
                         testing::Combine(testing::Values(40, 60), testing::Values(0, 90, 270)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& param) {
                           return "Gap" + std::to_string(std::get<0>(param.param)) + "Degree" +
                                  std::to_string(std::get<1>(param.param));
                         });

}  // namespace
}  // namespace nimbrel
