// The detector with its trained models, on a real portrait: where the face is and which way its
// crown points, in every turn, tilted, in every accepted format; and nothing where there is none.
#include "support/portrait.h"

#include <cmath>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "face/cascade/pixel_cascade.h"
#include "face/cascade_bench.h"
#include "face/detector/face_detect.h"
#include "face/models/models.h"
#include "support/scenes.h"

namespace nimbrel::face {
namespace {

using nimbrel::test::kPortraitFaceCentre;
using nimbrel::test::kPortraitFaceSide;

// Checks the trained models from picture to box: a portrait is turned, tilted or mirrored,
// converted to a camera format and searched, and the expected face centre is carried through the
// same transformation. HoldsThePortraitsFace then looks for one face that agrees in place, size
// and crown. Pictures without a face must give an empty list. The last test goes below the
// detector and compares the stage sums of mirrored model pairs directly.
constexpr std::array kFormats = {TD_COLOR_FMT_BGR24,         TD_COLOR_FMT_YUYV, TD_COLOR_FMT_I420,
                                 TD_COLOR_FMT_YUV422_PLANAR, TD_COLOR_FMT_NV12, TD_COLOR_FMT_NV21,
                                 TD_COLOR_FMT_NV16};

// No table callback is passed, so FaceDetect_Init falls back on its default source of models. Each
// test makes one detector and reuses it for all its pictures.
FaceDetectorPtr Detector() {
  FaceDetectorPtr detector;
  EXPECT_EQ(FaceDetect_Init(kDefaultHeap, detector, kModeAllTurns, 16, 5), Status::kOk);
  return detector;
}

// The camera picture lives until the function returns, which covers the whole detection; the faces
// are returned by value. A failed status is recorded, and the test goes on with whatever the list
// holds.
FaceList Detect(FaceDetector& detector, const cv::Mat3b& bgr, uint32_t format) {
  const nimbrel::test::TestImage picture = nimbrel::test::ToCameraFormat(bgr, format);
  FaceList faces;
  EXPECT_EQ(FaceDetect_Detect(detector, &picture.record(), faces), Status::kOk);
  return faces;
}

// Where the portrait's face lies after the picture is turned clockwise by `degree`.
cv::Point2d TurnedCentre(int degree, cv::Size size) {
  cv::Point2d p(kPortraitFaceCentre.x, kPortraitFaceCentre.y);
  for (int d = 0; d < degree; d += 90) {
    // A clockwise quarter turn takes (x, y) of a picture of height h to (h - 1 - y, x). In a 100 x
    // 80 picture (10, 20) goes to (59, 10); the size becomes 80 x 100, and a second turn gives
    // (89, 59). Without swapping the size, the second step would subtract from the wrong side.
    p = {size.height - 1 - p.y, p.x};
    size = {size.height, size.width};
  }
  return p;
}

// Among the faces, the portrait's: its centre within a quarter of the face, its side within a
// factor of 1.5, its crown the way it points.
testing::AssertionResult HoldsThePortraitsFace(const FaceList& faces, cv::Point2d centre,
                                               int crown) {
  testing::Message found;
  for (const Face& face : faces) {
    const Rect& box = face.box;
    // Dividing by 2.0 keeps the half pixel of a box with an even side; the side needs the + 1
    // because both edges belong to the box.
    const cv::Point2d middle((box.left + box.right) / 2.0, (box.top + box.bottom) / 2.0);
    const double side = box.right - box.left + 1;
    const bool placed = cv::norm(middle - centre) <= kPortraitFaceSide / 4.0;
    const bool sized = side >= kPortraitFaceSide / 1.5 && side <= kPortraitFaceSide * 1.5;
    // One matching face is enough, and further faces do not fail the check. The code is folded
    // first because the detector may report finer directions than the four crowns.
    if (placed && sized && FoldFaceCode(face.code) == crown) return testing::AssertionSuccess();
    // Collects the faces that did not match, so that a failure shows what was found instead.
    found << " [code " << face.code << ": " << box.left << ", " << box.top << " to " << box.right
          << ", " << box.bottom << "]";
  }
  return testing::AssertionFailure()
         << "no face at " << centre << " with crown " << crown << " among" << found;
}

// Seven formats in four turns give 28 detections with one detector. TurnedCentre receives the size
// of the unturned portrait, since it swaps the sides itself.
TEST(PortraitTest, FaceAndCrownInEveryTurnAndFormat) {
  const FaceDetectorPtr detector = Detector();
  const cv::Mat3b portrait = nimbrel::test::Portrait();
  ASSERT_FALSE(portrait.empty());
  // Turned clockwise, the crown points up, right, down, left.
  const std::array<std::pair<int, int>, 4> turns = {
      {{0, kCrownUp}, {90, kCrownRight}, {180, kCrownDown}, {270, kCrownLeft}}};
  for (const uint32_t format : kFormats) {
    for (const auto& [degree, crown] : turns) {
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << ", " << degree);
      const cv::Mat3b turned = nimbrel::test::Turned(portrait, degree);
      EXPECT_TRUE(HoldsThePortraitsFace(Detect(*detector, turned, format),
                                        TurnedCentre(degree, portrait.size()), crown));
    }
  }
}

TEST(PortraitTest, FaceTiltedByThirtyDegreesEitherWay) {
  const FaceDetectorPtr detector = Detector();
  const cv::Mat3b portrait = nimbrel::test::Portrait();
  ASSERT_FALSE(portrait.empty());
  // The tilt turns about the face's own centre, so that point stays fixed and serves as the
  // expected place for both angles.
  const cv::Point2d centre(kPortraitFaceCentre.x, kPortraitFaceCentre.y);
  for (const double angle : {-30.0, 30.0}) {
    cv::Mat3b tilted;
    // The output keeps the portrait's size, and reflection fills the corners that the tilt
    // uncovers; a constant border would add hard edges there.
    cv::warpAffine(portrait, tilted, cv::getRotationMatrix2D(centre, angle, 1.0), portrait.size(),
                   cv::INTER_LINEAR, cv::BORDER_REFLECT);
    for (const uint32_t format : kFormats) {
      SCOPED_TRACE(testing::Message() << angle << ", " << std::hex << format);
      // Thirty degrees is nearer to upright than to a quarter turn, so the folded crown must still
      // point up.
      EXPECT_TRUE(HoldsThePortraitsFace(Detect(*detector, tilted, format), centre, kCrownUp));
    }
  }
}

TEST(PortraitTest, MirroredPortraitGivesTheMirroredFace) {
  const FaceDetectorPtr detector = Detector();
  const cv::Mat3b portrait = nimbrel::test::Portrait();
  ASSERT_FALSE(portrait.empty());
  for (const int degree : {0, 90}) {
    SCOPED_TRACE(degree);
    cv::Mat3b mirrored;
    // Flip code 1 mirrors left and right, so column x moves to cols - 1 - x while rows stay. The
    // expected centre is therefore first turned, then mirrored with the width of the turned
    // picture.
    cv::flip(nimbrel::test::Turned(portrait, degree), mirrored, 1);
    const cv::Point2d centre = TurnedCentre(degree, portrait.size());
    // A crown at the right comes to point left.
    EXPECT_TRUE(HoldsThePortraitsFace(Detect(*detector, mirrored, TD_COLOR_FMT_NV21),
                                      {mirrored.cols - 1 - centre.x, centre.y},
                                      degree == 0 ? kCrownUp : kCrownLeft));
  }
}

TEST(PortraitTest, PicturesWithoutAFaceGiveNone) {
  const FaceDetectorPtr detector = Detector();
  const cv::Mat3b portrait = nimbrel::test::Portrait();
  ASSERT_FALSE(portrait.empty());
  // The suit and the helmet, with hues near skin; the flag; a made-up scene.
  const cv::Mat3b suit = portrait(cv::Rect(256, 300, 256, 212)).clone();
  // The clone gives the crop rows of its own; a bare region would keep the row step of the whole
  // portrait.
  const cv::Mat3b flag = portrait(cv::Rect(0, 0, 100, 300)).clone();
  const cv::Mat3b scene = nimbrel::test::MakeLayeredScene({320, 240}).left;
  for (const cv::Mat3b& picture : {suit, flag, scene}) {
    // A picture without an upright face could still hold something that resembles one on its side,
    // so all four turns are tried.
    for (const int degree : {0, 90, 180, 270}) {
      EXPECT_TRUE(
          Detect(*detector, nimbrel::test::Turned(picture, degree), TD_COLOR_FMT_NV21).empty())
          << picture.cols << "x" << picture.rows << ", " << degree;
    }
  }
}

// The built-in mirrored pairs read the mirror image of a window as their parent reads the window.
TEST(PortraitTest, MirroredModelsAnswerAlikeOnMirroredWindows) {
  const cv::Mat3b portrait = nimbrel::test::Portrait();
  ASSERT_FALSE(portrait.empty());
  cv::Mat1b luma;
  cv::cvtColor(portrait, luma, cv::COLOR_BGR2GRAY);
  cv::resize(luma, luma, {96, 96}, 0, 0, cv::INTER_AREA);
  constexpr int kSide = 96;
  // Each level owns its buffers, and the cascades are prepared with images that point into them,
  // so both are declared ahead of the cascades and outlive them.
  test::LevelImages level(kSide), flipped(kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      level.at(x, y) = luma(y, x);
      flipped.at(x, y) = luma(y, kSide - 1 - x);
    }
  }
  // Integrals and block means are derived from the pixels, so Build has to follow the filling
  // loop.
  level.Build(kSide, kSide);
  flipped.Build(kSide, kSide);
  for (const auto& [parentModel, childModel] :
       {std::pair{FaceModel::kB2, FaceModel::kB3}, std::pair{FaceModel::kB4, FaceModel::kB5}}) {
    const FacePixelCascadePtr parent =
        FacePixelCascade_Load(kDefaultHeap, nullptr, FaceModel_Table(parentModel), 5);
    ASSERT_NE(parent, nullptr);
    // The child is loaded against its parent; being declared after it, the child is also destroyed
    // first.
    const FacePixelCascadePtr child =
        FacePixelCascade_Load(kDefaultHeap, parent.get(), FaceModel_Table(childModel), 5);
    ASSERT_NE(child, nullptr);
    FacePixelCascade_Prepare(*parent, &level.sum16Image, &level.sqImage, &level.sum16Image,
                             level.pointers());
    FacePixelCascade_Prepare(*child, &flipped.sum16Image, &flipped.sqImage, &flipped.sum16Image,
                             flipped.pointers());
    // Windows of 20 pixels start at 0, 5, ..., 75 in both directions, 256 places for each stage.
    for (int y = 0; y + 20 <= kSide; y += 5) {
      for (int x = 0; x + 20 <= kSide; x += 5) {
        // The window covering columns x to x + 19 covers 76 - x to 95 - x in the flipped level:
        // for x = 5, columns 5 to 24 become 71 to 90.
        const int mx = kSide - 20 - x;
        // The parent's stage count bounds the index into both stage lists, so the child must have
        // at least as many stages.
        for (int t = 0; t < parent->stageCount; ++t) {
          for (const int o : {1, 4}) {
            // The raw sums are compared, not just pass or fail, so a difference too small to cross
            // a threshold still shows. ASSERT_EQ ends the test at the first mismatch instead of
            // repeating it for each window.
            ASSERT_EQ(FacePixelStage_Sum(child->stages[t], o, 90000, &flipped.at(mx, y)),
                      FacePixelStage_Sum(parent->stages[t], o, 90000, &level.at(x, y)))
                << FaceModel_Name(childModel) << " stage " << t << " at " << x << ", " << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel::face
