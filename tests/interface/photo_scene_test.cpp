// The photographed scenes that the video tests and benchmarks score the library on: that they stay
// rectified pairs whose truth is true, that the frames are as asked, and that the score counts
// what is blurred.
#include "support/photo_scene.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/scenes.h"

namespace nimbrel {
namespace {

// A quarter of the aloe pair, kept for the tests of this file.
const test::Room& SmallAloe() {
  static const test::Room room = [] {
    const test::Room full = test::AloeRoom();
    return full.empty() ? full : test::Resized(full, {320, 278});
  }();
  return room;
}

// By brute force: the mean |left(x) - right(x - truth(x) - error)| of the luma over the known
// pixels whose match lies in the right view, the right view sampled linearly.
double MatchError(const test::Room& room, float error = 0) {
  cv::Mat1f left, right;
  cv::Mat1b grey;
  cv::cvtColor(room.left, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(left, CV_32F);
  cv::cvtColor(room.right, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(right, CV_32F);
  double sum = 0;
  int count = 0;
  for (int y = 0; y < left.rows; ++y) {
    for (int x = 0; x < left.cols; ++x) {
      if (room.truth(y, x) <= 0) continue;
      const float at = static_cast<float>(x) - room.truth(y, x) - error;
      const int whole = static_cast<int>(std::floor(at));
      if (whole < 0 || whole + 1 >= right.cols) continue;
      const float share = at - static_cast<float>(whole);
      const float matched = (1 - share) * right(y, whole) + share * right(y, whole + 1);
      sum += std::abs(left(y, x) - matched);
      ++count;
    }
  }
  EXPECT_GT(count, left.total() / 4);
  return sum / count;
}

// Each way of reshaping a room keeps left(x) and right(x - truth) alike, and a truth off by two
// pixels is plainly worse.
TEST(PhotoScene, ReshapedRoomsStayRectified) {
  const test::Room& room = SmallAloe();
  NIMBREL_SKIP_WITHOUT_PHOTOS(room.empty());
  const struct {
    std::string name;
    test::Room room;
  } cases[] = {
      {"quarter", room},
      {"squeezed", test::Resized(room, {400, 150})},
      {"less deep", test::LessDeep(room, 12)},
      {"window", test::Window(room, 200, 37.4)},
      {"framed", test::Framed(room, {250, 200}, 5, 25)},
      {"tilted plane", test::TiltedPlane(room.left, {250, 200}, 5, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double error = MatchError(c.room);
    EXPECT_LT(error, 9);
    const double offByTwo = std::min(MatchError(c.room, 2), MatchError(c.room, -2));
    EXPECT_LT(error, 0.6 * offByTwo) << error << " against " << offByTwo;
  }
  EXPECT_EQ(test::Resized(room, {400, 150}).size(), cv::Size(400, 150));

  // The range asked for, about.
  const test::DisparityRange framed = test::RangeOf(cases[4].room.truth);
  EXPECT_NEAR(framed.farthest, 5, 1.5);
  EXPECT_NEAR(framed.nearest, 25, 3);
  const test::DisparityRange tilted = test::RangeOf(cases[5].room.truth);
  EXPECT_NEAR(tilted.farthest, 5, 0.5);
  EXPECT_NEAR(tilted.nearest, 20, 0.5);
}

// The person lies in the right view exactly `disparity` to the left of where it lies in the left
// view, nearer by the amount asked than the nearest of the room it hides; the masks keep to their
// definitions.
TEST(PhotoScene, PastedPersonIsNearerAndRectified) {
  NIMBREL_SKIP_WITHOUT_PHOTOS(SmallAloe().empty() || test::PortraitCutOut().empty());
  const test::Room room = test::Framed(SmallAloe(), {300, 240}, 5, 30);
  test::Placement placement;
  placement.nearerBy = 30;
  placement.behindBy = 45;  // More than nearerBy, so that the room has pixels to leave out.
  const test::PersonScene scene = test::WithPerson(room, placement);
  const int d = static_cast<int>(scene.disparity);
  ASSERT_EQ(static_cast<float>(d), scene.disparity);

  double under = 0;
  cv::minMaxLoc(room.truth, nullptr, &under, nullptr, nullptr, scene.person);
  EXPECT_EQ(scene.disparity, std::ceil(under + 30));
  EXPECT_EQ(scene.box.br().y, room.size().height);  // Standing on the bottom edge.
  EXPECT_NEAR(scene.box.height, 0.7 * room.size().height, 2);
  EXPECT_TRUE(scene.box.contains(scene.face));

  cv::Mat1b grey;
  cv::cvtColor(scene.left, grey, cv::COLOR_BGR2GRAY);
  // Past the person's feathered edge the room is as it was.
  cv::Mat1b edge;
  cv::dilate(scene.person, edge, cv::Mat::ones(3, 3, CV_8U));
  int corePixels = 0;
  for (int y = 0; y < room.size().height; ++y) {
    for (int x = 0; x < room.size().width; ++x) {
      if (scene.person(y, x) != 0) {
        ASSERT_EQ(scene.truth(y, x), scene.disparity);
      } else {
        ASSERT_EQ(scene.truth(y, x), room.truth(y, x));
      }
      if (edge(y, x) == 0) {
        ASSERT_EQ(scene.left(y, x), room.left(y, x)) << x << ", " << y;
      }
      if (scene.core(y, x) != 0) {
        ASSERT_EQ(scene.person(y, x), 255);
        if (x - d >= 0) {
          ASSERT_EQ(scene.left(y, x), scene.right(y, x - d)) << x << ", " << y;
          ++corePixels;
        }
      }
      if (scene.behind(y, x) != 0) {
        ASSERT_GT(scene.truth(y, x), 0);
        ASSERT_LE(scene.truth(y, x), scene.disparity - placement.behindBy);
        ASSERT_GE(x, scene.room.nearest);  // Outside the band that the right view misses.
        if (x % 5 == 0 && y % 5 == 0) {
          cv::Scalar mean, deviation;
          cv::meanStdDev(grey(cv::Rect(x - 3, y - 3, 7, 7) & cv::Rect({}, grey.size())), mean,
                         deviation);
          ASSERT_GE(deviation[0], test::kTexturedDeviation - 0.01) << x << ", " << y;
        }
      }
    }
  }
  EXPECT_GT(corePixels, cv::countNonZero(scene.person) / 2);
  EXPECT_LT(cv::countNonZero(scene.core), cv::countNonZero(scene.person));
  EXPECT_GT(cv::countNonZero(scene.behind), 1000);
  // A margin round the person.
  cv::Mat1b near;
  cv::dilate(scene.person, near, cv::Mat::ones(5, 5, CV_8U));
  EXPECT_EQ(cv::countNonZero(near & scene.behind), 0);
}

// The frames: the same for a seed, new noise of the size asked for each frame and camera, the
// exposure on each camera, and the sensor's turn.
TEST(PhotoScene, FramesAreNoisyTurnedAndRepeatable) {
  const cv::Mat3b left(60, 80, cv::Vec3b(100, 100, 100));
  const cv::Mat3b right(60, 80, cv::Vec3b(150, 150, 150));
  const test::PhoneCameras cameras(left, right, 3, 5);
  const test::PhoneCameras again(left, right, 3, 5);
  const test::FramePair first = cameras.Frame(0);
  EXPECT_TRUE(test::Near(first.main, again.Frame(0).main));
  EXPECT_FALSE(test::Near(first.main, cameras.Frame(1).main));

  const auto meanAndDeviation = [](const test::TestImage& frame) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(image::AsMat(frame.luma()), mean, deviation);
    return std::pair{mean[0], deviation[0]};
  };
  // The luma's noise is that of the colours weighted by 0.299, 0.587 and 0.114.
  const double lumaNoise = 3 * std::sqrt(0.299 * 0.299 + 0.587 * 0.587 + 0.114 * 0.114);
  const auto [mean, deviation] = meanAndDeviation(first.aux);
  EXPECT_NEAR(mean, 150, 0.5);
  EXPECT_NEAR(deviation, lumaNoise, 0.3);
  const test::FramePair darker = cameras.Frame(0, 0.6, 1);
  EXPECT_NEAR(meanAndDeviation(darker.main).first, 60, 0.5);
  EXPECT_NEAR(meanAndDeviation(darker.aux).first, 150, 0.5);

  // One bright pixel, found where the sensor delivers it and the point helper puts it.
  cv::Mat3b marked(60, 80, cv::Vec3b(0, 0, 0));
  const cv::Point spot(13, 41);
  marked(spot) = cv::Vec3b(255, 255, 255);
  for (int degree : {0, 90, 180, 270}) {
    SCOPED_TRACE(degree);
    const test::FramePair frame = test::PhoneCameras(marked, marked, 0, 1, degree).Frame(3);
    const cv::Mat luma = image::AsMat(frame.main.luma());
    cv::Point brightest;
    cv::minMaxLoc(luma, nullptr, nullptr, nullptr, &brightest);
    EXPECT_EQ(brightest, test::AsDelivered(spot, marked.size(), degree));
    EXPECT_EQ(test::AsDelivered(marked, degree).size(), luma.size());
    cv::Mat1b upright = test::AsUpright(luma, degree);
    EXPECT_EQ(upright(spot), 255);
  }
}

// A picture whose right half is blurred scores as half blurred, by halves. On the left half, a
// change of 6 levels at every third pixel of every third row averages at most 4 x 6 / 25 = 0.96
// over 5 x 5 pixels, below the threshold: noise that is not blur.
TEST(PhotoScene, BlurredShareCountsTheBlurredHalf) {
  const cv::Mat3b texture = test::MakeTexture({120, 80}, 3);
  cv::Mat3b blurred = texture.clone();
  cv::GaussianBlur(texture.colRange(60, 120), blurred.colRange(60, 120), {0, 0}, 3);
  const test::TestImage in = test::ToCameraFormat(texture);
  test::TestImage out = test::ToCameraFormat(blurred);
  cv::Mat luma = image::AsMat(out.luma());
  for (int y = 0; y < 80; y += 3) {
    for (int x = 0; x < 60; x += 3) {
      luma.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(luma.at<uint8_t>(y, x) + 6);
    }
  }
  cv::Mat1b left = cv::Mat1b::zeros(80, 120), right = left.clone();
  // Leave out the band where the 5 x 5 mean straddles the two halves.
  left.colRange(0, 57).setTo(255);
  right.colRange(63, 120).setTo(255);
  EXPECT_LT(test::BlurredShare(out, in, left), 0.01);
  EXPECT_GT(test::BlurredShare(out, in, right), 0.95);
  EXPECT_NEAR(test::SharpShare(out, in, left | right), 0.5, 0.03);
  EXPECT_TRUE(std::isnan(test::BlurredShare(out, in, cv::Mat1b::zeros(80, 120))));
}

// The driver makes and scores every frame in order and keeps each status.
TEST(PhotoScene, PacedSessionScoresEveryFrame) {
  const test::StereoScene scene = test::MakeLayeredScene({160, 120});
  const test::PhoneCameras cameras(scene.left, scene.right, 2, 1);
  test::VideoSession session({160, 120});
  std::vector<int> scored;
  const std::vector<int32_t> statuses = test::RunPaced(
      session, 4, [&](int i) { return cameras.Frame(i); },
      [&](int i, const test::FramePair& in, const test::TestImage& out) {
        EXPECT_EQ(out.size(), in.main.size());
        scored.push_back(i);
      });
  EXPECT_EQ(scored, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(statuses, std::vector<int32_t>(4, NIMBREL_OK));
}

}  // namespace
}  // namespace nimbrel
