#include "disparity/refine/face_repair.h"

#include <gmock/gmock.h>

#include "disparity/refine/confidence.h"
#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::disparity {
namespace {

TEST(Confidence, FallsOffOnlyInTheCornersOfTheSideStrips) {
  for (const bool portrait : {false, true}) {
    constexpr Size kSize = {200, 150};
    auto confidence = Plane<int32_t>::Filled(portrait ? kSize.transposed() : kSize, 16384);
    Confidence_FallOff(confidence);
    const auto at = [&](int x, int y) {
      return portrait ? confidence.at(y, x) : confidence.at(x, y);
    };
    EXPECT_EQ(at(0, 75), 16384);                        // On the circle.
    EXPECT_EQ(at(0, 55), 16384 * (1406 - 400) / 1406);  // 400 beyond it, of a fade of 1406.
    EXPECT_EQ(at(24, 0), 16384 * (1406 - 1401) / 1406);
    EXPECT_EQ(at(25, 0), 16384);  // The central square.
    EXPECT_EQ(at(199, 149), 1);
  }
  FaceList faces;
  EXPECT_FALSE(HasOnlySmallFaces(faces, {1000, 750}));
  faces.Add({kCrownUp, {0, 0, 100, 179}});
  EXPECT_TRUE(HasOnlySmallFaces(faces, {1000, 750}));
  faces.Add({kCrownUp, {0, 0, 200, 100}});
  EXPECT_FALSE(HasOnlySmallFaces(faces, {1000, 750}));
}

// A grey scene at disparity 200, in which dents of 40 can be placed.
class RepairScene {
 public:
  explicit RepairScene(Size size)
      : luma_(Plane8::Filled(size, 120)),
        chroma_(Plane<Pair8>::Filled(size / 2, {128, 128})),
        matched_(Plane8::Filled(size, 0)),
        map_(Plane8::Filled(size, 200)) {}

  void Dent(Point corner, Size size, bool matched = false, uint8_t depth = 40) {
    Fill(map_.view().Crop(Rect::At(corner, size)), depth);
    Fill(matched_.view().Crop(Rect::At(corner, size)), matched ? 40 : 0);
  }
  void Repair(std::initializer_list<Rect> boxes) {
    FaceList faces;
    for (Rect box : boxes) faces.Add({kCrownUp, box});
    Disparity_RepairFaces(test::SharedPool(), {{luma_, chroma_}, matched_, {40, 200}}, faces, map_);
  }
  // Ripples of 2 about 200, too small to be changes of depth.
  void Ripple() {
    for (int y = 0; y < map_.height(); ++y) {
      for (int x = 0; x < map_.width(); ++x) map_.at(x, y) = (x + y) % 2 == 0 ? 198 : 202;
    }
  }
  bool Dented(Point p) const { return map_.at(p.x, p.y) < 100; }
  uint8_t At(Point p) const { return map_.at(p.x, p.y); }

 private:
  Plane8 luma_;
  Plane<Pair8> chroma_;
  Plane8 matched_;
  Plane8 map_;
};

TEST(FaceRepair, ClosesDentsAroundFacesOnly) {
  RepairScene scene({400, 300});
  scene.Dent({100, 100}, {10, 10});
  scene.Dent({130, 60}, {20, 20});  // Too large for an island.
  scene.Dent({300, 100}, {10, 10});
  // Only nine levels between 40 and 200 tell this one from its surroundings.
  scene.Dent({100, 130}, {10, 10}, false, 180);
  scene.Repair({{400, 10, 401, 50}, {90, 90, 90, 150}, {91, 91, 151, 151}});
  EXPECT_FALSE(scene.Dented({105, 105}));
  EXPECT_TRUE(scene.Dented({140, 70}));
  EXPECT_TRUE(scene.Dented({305, 105}));
  EXPECT_GT(scene.At({105, 135}), 190);  // Smoothed after it was closed.
}

TEST(FaceRepair, SmoothsTheSurroundingsOfEachFace) {
  RepairScene scene({300, 200});
  scene.Ripple();
  scene.Repair({{50, 50, 90, 90}});
  for (const Point p : {Point{70, 70}, Point{41, 21}}) EXPECT_NEAR(scene.At(p), 200, 1) << p.x;
  // Beyond the 20 pixels of margin around the head.
  for (const Point p : {Point{250, 100}, Point{70, 195}}) EXPECT_EQ(std::abs(scene.At(p) - 200), 2);
}

TEST(FaceRepair, LargeFacesLoseLargerDentsUnlessTheyWereMeasured) {
  RepairScene scene({500, 500});
  scene.Dent({200, 200}, {20, 20});
  scene.Dent({300, 300}, {20, 20}, /*matched=*/true);
  scene.Repair({{150, 200, 350, 400}});
  EXPECT_FALSE(scene.Dented({210, 210}));
  EXPECT_TRUE(scene.Dented({310, 310}));

  // A head of 240 x 300 is closed at full size, where a dent of 256 pixels is no island.
  RepairScene smaller({500, 500});
  smaller.Dent({200, 200}, {16, 16});
  smaller.Repair({{150, 150, 270, 270}});
  EXPECT_TRUE(smaller.Dented({205, 205}));
}

TEST(FaceRepair, ABusyFaceEndsTheRepair) {
  for (const int patches : {3, 4}) {
    RepairScene scene({400, 300});
    for (int i = 0; i < patches; ++i) scene.Dent({70 + i % 2 * 60, 50 + i / 2 * 60}, {20, 20});
    scene.Dent({300, 100}, {10, 10});
    scene.Repair({{90, 90, 150, 150}, {280, 90, 340, 150}});
    EXPECT_EQ(scene.Dented({305, 105}), patches == 4);
  }
}

// A rectangle of dent, with one pixel more just right of its top right corner when `bump` is set.
struct DentShape {
  Size size;
  bool bump = false;
};

void Dent(RepairScene& scene, Point corner, DentShape shape, bool matched = false,
          uint8_t depth = 40) {
  scene.Dent(corner, shape.size, matched, depth);
  if (shape.bump) scene.Dent({corner.x + shape.size.width, corner.y}, {1, 1}, matched, depth);
}

// An island is a patch of one of nine depth levels with 16 to 200 pixels. A longer side of 300
// leaves the map no specks (35 pixels at 1008, so 3 here, under the smallest speck of 5).
TEST(FaceRepair, IslandsHaveSixteenToTwoHundredPixels) {
  const struct {
    DentShape dent;
    bool stays;
  } cases[] = {{{{3, 5}}, true},           // 15 pixels.
               {{{4, 4}}, false},          // 16.
               {{{10, 20}}, false},        // 200.
               {{{10, 20}, true}, true}};  // 201.
  for (const auto& c : cases) {
    RepairScene scene({300, 200});
    Dent(scene, {110, 60}, c.dent);
    scene.Repair({{100, 60, 140, 100}});
    EXPECT_EQ(scene.Dented({110, 60}), c.stays) << &c - cases;
  }
}

// A speck is a patch that closing changed, of 5 pixels up to 35 at a longer side of 1008; the limit
// follows the square of the side, so a map 500 long has specks of 5 to 8 pixels. None is an island.
TEST(FaceRepair, SpecksGrowWithTheSquareOfTheMapSide) {
  const struct {
    DentShape dent;
    bool stays;
  } cases[] = {{{{2, 2}}, true},   // 4 pixels.
               {{{1, 5}}, false},  // 5.
               {{{2, 4}}, false},  // 8.
               {{{3, 3}}, true}};  // 9.
  for (const auto& c : cases) {
    RepairScene scene({500, 100});
    Dent(scene, {110, 40}, c.dent);
    scene.Repair({{100, 40, 130, 70}});
    EXPECT_EQ(scene.Dented({110, 40}), c.stays) << &c - cases;
  }
}

// A head of 141 rows reaches one row above the map, so its region is 351 long, one more than is
// closed at full size; the region with its margin, 371 long, is closed at 280. The area limits grow
// by (371 / 280)^2: islands reach 351 pixels.
TEST(FaceRepair, HeadsOver350PixelsLongAreClosedAt280) {
  const struct {
    int faceHeight;
    DentShape dent;
    bool stays;
  } cases[] = {{140, {{16, 16}}, true},   // Full size: no island at 256 pixels.
               {141, {{16, 16}}, false},  // Reduced: an island.
               {141, {{18, 20}}, true}};  // 360 pixels: no island either way.
  for (const auto& c : cases) {
    RepairScene scene({400, 400});
    Dent(scene, {160, 150}, c.dent);
    scene.Repair({{150, 140, 210, 140 + c.faceHeight}});
    EXPECT_EQ(scene.Dented({160, 150}), c.stays) << &c - cases;
  }
}

// Four patches are too many when closing filled each and each has over 300 pixels. Closing reaches
// 12 pixels into a dent: it fills a square of 24 but only rounds the corners of one of 28.
TEST(FaceRepair, BusyPatchesAreLargeAndFilledByClosing) {
  const struct {
    DentShape dent;
    bool busy;
  } cases[] = {{{{20, 15}}, false},       // 300 pixels each.
               {{{20, 15}, true}, true},  // 301.
               {{{24, 24}}, true},        // Closed, 576.
               {{{28, 28}}, false}};      // Open but for its corners.
  for (const auto& c : cases) {
    RepairScene scene({400, 300});
    for (int i = 0; i < 4; ++i) Dent(scene, {60 + i % 2 * 60, 40 + i / 2 * 70}, c.dent);
    scene.Dent({300, 100}, {10, 10});
    scene.Repair({{90, 90, 150, 150}, {280, 90, 340, 150}});
    EXPECT_EQ(scene.Dented({305, 105}), c.busy) << &c - cases;
  }
}

// Two islands side by side, at two depth levels, make one patch of change. Once it has over 200
// pixels and the matcher measured most of them, it is a real gap and both islands stay.
TEST(FaceRepair, MeasuredPatchesOver200PixelsStay) {
  for (const bool bump : {false, true}) {
    RepairScene scene({300, 200});
    scene.Dent({110, 60}, {10, 10}, /*matched=*/true);
    Dent(scene, {120, 60}, {{10, 10}, bump}, /*matched=*/true, 100);
    scene.Repair({{100, 60, 140, 100}});
    EXPECT_EQ(scene.Dented({110, 60}), bump);
    EXPECT_EQ(scene.At({120, 60}) < 150, bump);
  }
}

}  // namespace
}  // namespace nimbrel::disparity
