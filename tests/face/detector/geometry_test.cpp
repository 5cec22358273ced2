// The geometry of a search, with cascades that respond to one known thing: a bright square on a
// dark ground that fills their window. The boxes must come back where the square is, through the
// working image, the levels, the patch and the scaling back.
#include <memory>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "face/detector/engine.h"
#include "support/scenes.h"

namespace nimbrel::face {
namespace {

constexpr uint8_t kBright = 200;

// Whether a window of `side` at (x, y) of `image` holds the square and little more of it.
bool FramesTheSquare(ConstView8 image, int x, int y, int side) {
  constexpr int kMargin = 4;
  if (x < 0 || y < 0 || x + side > image.width || y + side > image.height) return false;
  int inside = 0;
  int around = 0;
  for (int r = y - kMargin; r < y + side + kMargin; ++r) {
    for (int c = x - kMargin; c < x + side + kMargin; ++c) {
      const bool within = r >= y && r < y + side && c >= x && c < x + side;
      const bool bright = image.nearest(c, r) >= kBright;
      inside += within && bright;
      around += !within && bright;
    }
  }
  const int ring = (side + 2 * kMargin) * (side + 2 * kMargin) - side * side;
  return inside * 10 >= side * side * 9 && around * 10 <= ring * 6;
}

// Only the first scanning cascade and the first verifying one answer, and only in `group`.
class SquareCascades final : public Cascades {
 public:
  SquareCascades(WorkImages& images, int group) : images_(images), group_(group) {}

  void BuildLevel(Size size, bool) override { level_ = images_.level(0).Crop(Rect::Of(size)); }
  void BuildPatch() override {}
  void SetScanScale(double) override {}
  void Normalise(std::span<WindowPosition> positions) override {
    for (WindowPosition& p : positions) p.factor = 1;
  }
  int TestWindow(int k, const WindowPosition& window, int group, int32_t& score,
                 int firstStage) override {
    score = 0;
    const bool hit =
        k == 0 && group == group_ &&
        FramesTheSquare(level_, ColumnOf(window.position), RowOf(window.position), kWindow);
    if (!hit) return -firstStage;
    score = 50;
    return 1;
  }
  int ScanStages(int k) const override { return stages_[k]; }
  void SetScanStages(int k, int count) override { stages_[k] = count; }
  void SetVerifyScale(int, double scale) override {
    side_ = static_cast<int>(scale * kWindow + 0.5);
  }
  int Verify(int a, int x, int y, int group, int, int32_t& score) override {
    if (a != 0 || group != group_ || !FramesTheSquare(images_.patch, x, y, side_)) return 0;
    score = 50;
    return 1;
  }
  int VerifyStages(int) const override { return 16; }
  void SetVerifyStages(int, int) override {}

 private:
  WorkImages& images_;
  int group_;
  ConstView8 level_;
  std::array<int, kScanningCascades> stages_ = {17, 14, 14, 15, 15};
  int side_ = kWindow;
};

struct Case {
  Size picture;
  Rect square;
  int group;
};

TEST(SearchGeometryTest, TheSquareComesBackWhereItIs) {
  const Case cases[] = {
      {{320, 240}, {100, 80, 160, 140}, 1},   // At the working size.
      {{640, 480}, {201, 161, 321, 281}, 1},  // Halved for the working image.
      {{640, 480}, {440, 60, 560, 180}, 2},   // Found in a quarter turn.
      {{1000, 600}, {300, 250, 420, 370}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.picture.width << "x" << c.picture.height << ", group " << c.group);
    FaceDetectorPtr detector(new FaceDetector(kDefaultHeap, kModeAllTurns, 16, 5));
    detector->cascades = std::make_unique<SquareCascades>(detector->images, c.group);
    // A dark ground with the chroma of skin, so that the mask keeps all of it.
    cv::Mat3b ycrcb(c.picture.height, c.picture.width, cv::Vec3b(60, 151, 110));
    cv::rectangle(ycrcb, {c.square.left, c.square.top}, {c.square.right - 1, c.square.bottom - 1},
                  cv::Vec3b(230, 151, 110), cv::FILLED);
    cv::Mat3b bgr;
    cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
    const test::TestImage picture = test::ToCameraFormat(bgr);
    FaceList faces;
    ASSERT_EQ(FaceDetect_Detect(*detector, &picture.record(), faces), Status::kOk);
    ASSERT_EQ(faces.size(), 1);
    EXPECT_EQ(faces[0].code, c.group);
    // The hits of windows that fit inside the square, merged: its centre, and nearly its size.
    const Rect& box = faces[0].box;
    const double side = c.square.width();
    EXPECT_NEAR((box.left + box.right) / 2.0, (c.square.left + c.square.right - 1) / 2.0,
                0.04 * side);
    EXPECT_NEAR((box.top + box.bottom) / 2.0, (c.square.top + c.square.bottom - 1) / 2.0,
                0.04 * side);
    EXPECT_NEAR(box.right - box.left + 1, box.bottom - box.top + 1, 2);  // Squared.
    EXPECT_THAT(box.right - box.left + 1,
                testing::AllOf(testing::Ge(0.75 * side), testing::Le(1.1 * side)));
  }
}

}  // namespace
}  // namespace nimbrel::face
