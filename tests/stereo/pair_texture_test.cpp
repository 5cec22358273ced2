// Telling a covered camera from one of another gain, and bringing the second to the first's levels.
#include "stereo/pair_texture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/scenes.h"

namespace nimbrel::stereo {
namespace {

ConstView8 ViewOf(const cv::Mat1b& gray) { return image::ViewOf<uint8_t>(gray); }

cv::Mat1b Texture() {
  cv::Mat1b gray;
  cv::cvtColor(test::MakeTexture({160, 120}, 7), gray, cv::COLOR_BGR2GRAY);
  return gray;
}

// With a mean absolute deviation of about 38 levels about a mean of 137.
cv::Mat1b Contrasty() { return Texture() * 1.3 - 30; }

double SpreadOf(const cv::Mat1b& picture) {
  cv::Mat deviation;
  cv::absdiff(picture, cv::mean(picture), deviation);
  return cv::mean(deviation)[0];
}

// A camera of half the gain, or with half the contrast and a lift, is brought back to within the
// levels that halving merged; one that agrees with the main camera to 15 % is left exactly as it
// came, and so are a covered lens, a cover that lets a third of the contrast through, a picture
// with less than a quarter of the contrast, and one clipped white over three quarters.
TEST(PairTexture, LevelsAnotherGainButNotACoverOrAClippedPicture) {
  const cv::Mat1b main = Contrasty();
  cv::Mat1b covered(main.size());
  cv::randu(covered, 14, 19);
  const cv::Mat1b clipped = Texture() * 2.5;
  ASSERT_GT(cv::countNonZero(clipped >= 248), main.total() * 2 / 3);
  ASSERT_GT(SpreadOf(clipped) * 4, SpreadOf(main));
  const struct {
    const char* what;
    cv::Mat1b aux;
    bool levelled;
  } cases[] = {
      {"half the gain", main * 0.5, true},
      {"half the contrast, lifted", main * 0.5 + 60, true},
      {"twice the gain", main * 1.6, true},
      {"10 % more gain", main * 1.1, false},
      {"covered", covered, false},
      {"a cover that lets a third of the contrast through", main * 0.3 + 20, false},
      {"a fifth of the contrast", main * 0.2 + 80, false},
      {"clipped", clipped, false},
  };
  for (const auto& c : cases) {
    cv::Mat1b out(main.size());
    LevelLikeMain(ViewOf(main), ViewOf(c.aux), image::ViewOf<uint8_t>(out));
    if (c.levelled) {
      cv::Mat1b difference;
      cv::absdiff(out, main, difference);
      // Apart from what the gain clipped.
      difference.setTo(0, c.aux >= 250);
      EXPECT_LE(cv::norm(difference, cv::NORM_INF), 2) << c.what;
    } else {
      EXPECT_EQ(cv::norm(out, c.aux, cv::NORM_INF), 0) << c.what;
    }
  }
  // In place.
  cv::Mat1b dark = main * 0.5;
  LevelLikeMain(ViewOf(main), ViewOf(dark), image::ViewOf<uint8_t>(dark));
  EXPECT_LE(cv::norm(dark, main, cv::NORM_INF), 2);
}

// A covered camera sees far less contrast than its brightness accounts for; one of lower gain has
// less of both in proportion.
TEST(PairTexture, ACameraOfLowerGainIsNotCovered) {
  const cv::Mat1b main = Contrasty();
  cv::Mat1b covered(main.size());
  cv::randu(covered, 14, 19);
  EXPECT_EQ(JudgePairTexture(ViewOf(main), ViewOf(covered)), PairTexture::kCovered);
  EXPECT_EQ(JudgePairTexture(ViewOf(covered), ViewOf(main)), PairTexture::kCovered);
  for (const double gain : {0.25, 0.4, 0.55}) {
    EXPECT_NE(JudgePairTexture(ViewOf(main), ViewOf(main * gain)), PairTexture::kCovered) << gain;
  }
}

}  // namespace
}  // namespace nimbrel::stereo
