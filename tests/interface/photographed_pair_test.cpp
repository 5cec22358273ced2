// The still road on a photographed pair with its true disparity, the one that the README shows:
// aloeL.jpg, aloeR.jpg and aloeGT.png, which scripts/fetch_photos.sh puts into build/photos/.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "base/bytes.h"
#include "support/photo_scene.h"
#include "support/scenes.h"
#include "support/still_camera.h"

namespace nimbrel {
namespace {

using Block = std::vector<uint8_t>;

// A quarter of 1282 x 1110, with even sides, keeps the test quick under the sanitizers and
// emulation.
constexpr double kReduction = 0.25;
constexpr Size kSize = {320, 276};

cv::Mat Read(const std::string& name, int channels) {
  return test::ReadPicture(test::PhotosFolder() / name, channels);
}

struct PhotographedPair {
  cv::Mat3b left;
  cv::Mat3b right;
  cv::Mat1b truth;  // Disparity in pixels of the full size; 0 unknown.
};

PhotographedPair Reduced(const cv::Mat& left, const cv::Mat& right, const cv::Mat& truth) {
  const cv::Rect even(0, 0, kSize.width, kSize.height);
  PhotographedPair pair;
  cv::Mat scaled;
  for (auto [from, to] : {std::pair{&left, &pair.left}, std::pair{&right, &pair.right}}) {
    cv::resize(*from, scaled, {}, kReduction, kReduction, cv::INTER_AREA);
    *to = scaled(even).clone();
  }
  // Nearest, so that no unknown pixel blends into a known one.
  cv::resize(truth, scaled, {}, kReduction, kReduction, cv::INTER_NEAREST);
  pair.truth = scaled(even).clone();
  return pair;
}

// The map of a stored block, by the layout in docs/formats.md; its rows are stored bottom first.
cv::Mat1b MapOf(const Block& block) {
  Block record;
  for (size_t at = 1056; at < 58656; at += 1152) {
    record.insert(record.end(), &block[at], &block[at + 1024]);
  }
  record.insert(record.end(), &block[58656], &block[block.size() - 4]);
  const auto [width, height, pitch, faces] = LoadAt<std::array<int, 4>>(record, 0);
  cv::Mat1b map;
  cv::flip(cv::Mat1b(height, width, &record[16 + 20 * faces], pitch), map, 0);
  return map;
}

// Of the map's nearness with the true disparity, over the pixels whose disparity is known.
double RankCorrelationWithTruth(const cv::Mat1b& map, const cv::Mat1b& truth) {
  cv::Mat1d nearness, disparity;
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      if (truth(y, x) == 0) continue;
      nearness.push_back(-static_cast<double>(map(y, x)));  // A smaller byte is nearer.
      disparity.push_back(static_cast<double>(truth(y, x)));
    }
  }
  return test::RankCorrelation(nearness, disparity);
}

// The pair is rectified, as if from two ideal, parallel cameras: the blob says so with zero
// distortion, and so must the curves, or the module's default curves bend both pictures.
TEST(PhotographedPair, DepthFollowsTheTrueDisparity) {
  const cv::Mat left = Read("aloeL.jpg", 3);
  const cv::Mat right = Read("aloeR.jpg", 3);
  const cv::Mat truth = Read("aloeGT.png", 1);
  if (left.empty() || right.empty() || truth.empty()) {
    GTEST_SKIP() << "Run scripts/fetch_photos.sh to fetch the pair into " << test::PhotosFolder();
  }
  const PhotographedPair pair = Reduced(left, right, truth);
  const test::TestImage main = test::ToCameraFormat(pair.left);
  const test::TestImage aux = test::ToCameraFormat(pair.right);

  test::StillCamera ideal(kSize);  // Zero curves.
  ASSERT_EQ(ideal.Measure(main, aux), NIMBREL_OK);
  const cv::Mat1b map = MapOf(ideal.Block());
  ASSERT_EQ(map.size(), pair.truth.size());
  const double correlation = RankCorrelationWithTruth(map, pair.truth);
  EXPECT_GT(correlation, 0.85);

  // The same blob alone leaves the default curves in place, and the depth is worse for them.
  test::StillCamera bent;
  const std::vector<uint8_t> blob = test::ShortBlob(test::IdealCalibration(kSize));
  const CaliBlob caliBlob = test::BlobOf(blob);
  const CameraImageInfo info = {kSize.width, kSize.height, kSize.width, kSize.height};
  ASSERT_EQ(ZEB_PXDM_SetCameraImageInfo_Front(bent.handle(), &info), NIMBREL_OK);
  ASSERT_EQ(ZEB_PXDM_SetCaliData_Front(bent.handle(), &caliBlob), NIMBREL_OK);
  ASSERT_EQ(bent.Measure(main, aux), NIMBREL_OK);
  EXPECT_LT(RankCorrelationWithTruth(MapOf(bent.Block()), pair.truth), correlation);
}

}  // namespace
}  // namespace nimbrel
