// The whole matcher with its real depth engine, on scenes whose depth is known.
#include <future>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "stereo/hardware/cvp_depth_engine.h"
#include "stereo/matcher/context.h"
#include "support/scenes.h"
#include "support/scratch_folder.h"

namespace nimbrel::stereo {
namespace {

constexpr Size kUpright = {640, 480};

// A camera pair that is mounted at some degree, looking at upright pictures.
class Phone {
 public:
  // The degree counts quarter turns, 0 to 3. At an odd one the camera sees the upright picture
  // lying on its side, so the matcher is created for 480x640 instead of 640x480.
  explicit Phone(int degree = 0, Mode mode = Mode::kVideo, Size upright = kUpright)
      : degree_(degree) {
    const Size size = IsQuarterTurn(degree) ? upright.transposed() : upright;
    matcher = StereoMatch_Create(size, size, mode, nullptr);
    StereoMatch_SetImageDegree(*matcher, degree);
  }

  MatchStatus Process(const cv::Mat3b& left, const cv::Mat3b& right) {
    // The opposite of the turn in UprightMap: degree 1 turns the input by 270 and the map by 90.
    // The remainder brings the 360 of degree 0 back to 0.
    const int back = (360 - 90 * degree_) % 360;
    // The converted frames are temporaries that live until the end of this statement, so their
    // records stay valid throughout the call.
    return StereoMatch_Process(matcher.get(),
                               &test::ToCameraFormat(test::Turned(left, back)).record(),
                               &test::ToCameraFormat(test::Turned(right, back)).record());
  }

  // Larger is nearer.
  cv::Mat1b UprightMap() const {
    return 255 - test::Turned(image::AsMat(StereoMatch_GetDisparityImage(*matcher)), 90 * degree_);
  }

  // The share of the pixels that lie nearest to the level of their own layer, given that the levels
  // are in the right order.
  double LayerAgreement(const cv::Mat1f& truth) const {
    const cv::Mat1b map = UprightMap();
    cv::Mat1f layers;
    // Nearest sampling keeps the true disparities. Blended values between subject and background
    // would pass for the panel.
    cv::resize(truth, layers, map.size(), 0, 0, cv::INTER_NEAREST);
    const cv::Mat isSubject = layers > 16, isBackground = layers < 6;
    const double subject = cv::mean(map, isSubject)[0], background = cv::mean(map, isBackground)[0];
    const double panel = cv::mean(map, ~(isSubject | isBackground))[0];
    if (subject < panel + 10 || panel < background + 10) return 0;
    // The cuts lie halfway between the mean levels: means of 200, 120 and 40 give 160 and 80.
    // Comparing masks yields 255 where they disagree, and the OR counts a pixel once even if it
    // fails both, so the mean over 255 is the share of wrong pixels.
    const cv::Mat wrong = ((map > (subject + panel) / 2) != isSubject) |
                          ((map < (panel + background) / 2) != isBackground);
    return 1 - cv::mean(wrong)[0] / 255;
  }

  MatcherPtr matcher;

 private:
  int degree_;
};

const test::StereoScene& Scene() {
  // Built once and shared by the tests. Initialising a local static is thread-safe, which matters
  // because two threads ask for the scene in the last test.
  static const test::StereoScene scene = test::MakeLayeredScene(kUpright);
  return scene;
}

cv::Mat Moved(const cv::Mat& picture, double roll, cv::Point2d offset) {
  cv::Matx23d motion = cv::getRotationMatrix2D_(cv::Point2f(picture.size() / 2), roll, 1);
  // The offset is added after the rotation about the centre, so it is in picture pixels whatever
  // the roll. Reflected borders avoid black edges that could pass for features.
  motion(0, 2) += offset.x;
  motion(1, 2) += offset.y;
  cv::Mat moved;
  cv::warpAffine(picture, moved, motion, picture.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return moved;
}

TEST(StereoMatch, FindsTheLayersAtEveryDegreeThoughTheAuxiliaryCameraSitsAskew) {
  // Half a degree of roll and 7 rows of shift must be rectified away before rows can be matched.
  const cv::Mat3b askew = Moved(Scene().right, 0.5, {0, 7});
  for (int degree : {0, 1, 2, 3}) {
    Phone phone(degree);
    ASSERT_EQ(phone.Process(Scene().left, askew), MatchStatus::kOk) << degree;
    EXPECT_GT(phone.LayerAgreement(Scene().disparity), 0.94) << degree;
    EXPECT_TRUE(StereoMatch_GetDisparityStats(*phone.matcher));
  }
}

TEST(StereoMatch, TheDetailedModeRectifiesEveryPairAnew) {
  const test::StereoScene scene = test::MakeLayeredScene({480, 360});
  Phone phone(0, Mode::kDetailed, {480, 360});
  ASSERT_EQ(phone.Process(scene.left, scene.right), MatchStatus::kOk);
  const double rowsBefore = phone.matcher->right.rectMaps.y.at(240, 180);
  EXPECT_GT(phone.LayerAgreement(scene.disparity), 0.9);
  ASSERT_EQ(phone.Process(scene.left, Moved(scene.right, 0, {0, 7})), MatchStatus::kOk);
  // The right picture moved down by 7 rows, so the map at the centre must read 7 rows lower. Maps
  // kept from the first pair would leave the value as it was.
  EXPECT_NEAR(phone.matcher->right.rectMaps.y.at(240, 180), rowsBefore + 7, 0.5);
}

TEST(StereoMatch, FollowsAPanningScene) {
  Phone phone;
  cv::Point2d offset;
  for (int frame = 0; frame < 6; ++frame) {
    offset = cv::Point2d(-8, 3) * frame;
    ASSERT_EQ(phone.Process(Moved(Scene().left, 0, offset), Moved(Scene().right, 0, offset)),
              MatchStatus::kOk);
    // Waiting makes the outcome repeatable: the map of this frame is complete before the next one
    // arrives.
    FinishPendingTask(*phone.matcher);
  }
  // The map was computed for the frame before, but belongs to this one.
  const auto agreementAt = [&](cv::Point2d at) {
    return phone.LayerAgreement(Moved(Scene().disparity, 0, at));
  };
  EXPECT_GT(agreementAt(offset), 0.94);
  // Subtracting one step gives the frame before, (-32, 12) against (-40, 15). Without the motion
  // correction the map would fit that older position better.
  EXPECT_GT(agreementAt(offset), agreementAt(offset - cv::Point2d(-8, 3)));
}

TEST(StereoMatch, ReportsACameraThatGetsCoveredAndRecovers) {
  const cv::Mat3b left = Scene().left * 2 - cv::Scalar::all(128);
  const cv::Mat3b right = Scene().right * 2 - cv::Scalar::all(128);
  const cv::Mat3b dark(left.size(), cv::Vec3b::all(15));
  // The status trails the pictures by one frame. The first dark frame still passes, and the first
  // clear one after it is still reported as covered. The pairs hold references, so the pictures
  // must outlive the array.
  const std::pair<const cv::Mat3b&, MatchStatus> frames[] = {{right, MatchStatus::kOk},
                                                             {dark, MatchStatus::kOk},
                                                             {dark, MatchStatus::kCovered},
                                                             {right, MatchStatus::kCovered},
                                                             {right, MatchStatus::kOk}};
  Phone phone;
  for (const auto& frame : frames) {
    EXPECT_EQ(phone.Process(left, frame.first), frame.second) << &frame - frames;
    FinishPendingTask(*phone.matcher);
  }
  EXPECT_GT(phone.LayerAgreement(Scene().disparity), 0.94);
}

TEST(StereoMatch, ADamagedConfigurationFileChangesNothing) {
  const test::ScratchFolder folder;
  const std::string path =
      folder.Write("config.txt", "[Preview]\nimgWidth_CVP=-7\nimgHeight_CVP=99999999999\n" +
                                     std::string(900, 'x'));
  Phone plain, configured;
  // The task is replaced before the first frame, so no map comes from the default one. The file
  // holds a negative width, a height beyond the int range and an overlong line, and the map must
  // still match that of an unconfigured matcher.
  StereoMatch_SetDepthTask(*configured.matcher, std::make_unique<CvpDepthTask>(path.c_str()));
  for (Phone* phone : {&plain, &configured}) {
    ASSERT_EQ(phone->Process(Scene().left, Scene().right), MatchStatus::kOk);
  }
  EXPECT_TRUE(test::Near(configured.UprightMap(), plain.UprightMap()));
}

TEST(StereoMatch, FramesTooSmallForFeaturesAreNeverRectified) {
  for (Mode mode : {Mode::kVideo, Mode::kDetailed}) {
    // One short side is enough: 2001x21 is refused despite its width.
    for (Size size : {Size{9, 9}, Size{127, 143}, Size{2001, 21}}) {
      const auto frame = test::TestImage::Random(TD_COLOR_FMT_NV21, size);
      const MatcherPtr matcher = StereoMatch_Create(size, size, mode, nullptr);
      EXPECT_EQ(StereoMatch_Process(matcher.get(), &frame.record(), &frame.record()),
                MatchStatus::kNotRectified);
    }
  }
}

TEST(StereoMatch, TwoMatchersWorkAtOnceAndAreResetAndDestroyedInMidTask) {
  const auto film = [](int degree) {
    Phone phone(degree);
    for (int take = 0; take < 2; ++take) {
      // Nothing waits for the last frame's task, so in the second take the reset may meet it still
      // running, and so may the destructor when the phone goes out of scope.
      StereoMatch_Reset(*phone.matcher);
      for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(phone.Process(Scene().left, Scene().right), MatchStatus::kOk);
      }
      EXPECT_GT(phone.LayerAgreement(Scene().disparity), 0.94) << degree;
    }
  };
  // A future from std::async waits in its destructor, so the test cannot end before the other
  // thread has finished.
  const auto other = std::async(std::launch::async, film, 1);
  film(2);
}

}  // namespace
}  // namespace nimbrel::stereo
