#include "disparity/refine/face_region.h"

#include <ostream>

#include <gmock/gmock.h>

#include "support/planes.h"

namespace nimbrel::disparity {

void PrintTo(FaceColour colour, std::ostream* out) {
  *out << "{" << colour.y << ", " << colour.u << ", " << colour.v << "}";
}

namespace {

constexpr Pair8 kSkin = {150, 110};  // V, U
constexpr Pair8 kRed = {186, 70};

TEST(FaceRegion, ReachesFarthestAtTheCrown) {
  const struct {
    int32_t code;
    Rect inner;
  } cases[] = {{kCrownUp, {80, 40, 160, 190}},
               {kCrownLeft, {60, 70, 160, 190}},
               {kCrownRight, {80, 70, 180, 190}},
               {kCrownDown, {80, 70, 160, 220}},
               {0, {80, 70, 160, 190}}};
  for (const auto& c : cases) {
    EXPECT_EQ(FaceRegion_Rect({c.code, {100, 100, 140, 160}}, {300, 300}).inner, c.inner) << c.code;
  }
  const FaceRegion clipped = FaceRegion_Rect({kCrownUp, {25, 10, 65, 50}}, {200, 80});
  EXPECT_EQ(clipped.inner, (Rect{5, 0, 85, 70}));
  EXPECT_EQ(clipped.outer, (Rect{0, 0, 105, 80}));
}

TEST(FaceRegion, MedianColourSkipsBlankPixelsAndStaysInside) {
  test::TestPlane<> luma({20, 10});
  test::TestPlane<Pair8> chroma({10, 5});
  Fill(luma.view(), 0);
  Fill(chroma.view(), {0, 0});
  Fill(luma.view().Crop({14, 0, 20, 10}), 120);
  Fill(chroma.view().Crop({7, 0, 10, 5}), kSkin);
  luma.at(14, 2) = 250;
  EXPECT_EQ(FaceRegion_MedianColour({luma, chroma}, {0, -3, 21, 14}), (FaceColour{120, 110, 150}));
  EXPECT_EQ(FaceColourScore(76, 184), 255);
  EXPECT_EQ(FaceColourScore(128, 128), 12);
}

// A face half in shadow has two tones, and its median lies where their counts meet. With n samples
// the median is the first level at which the running count exceeds (500 n + 500) / 1000: when as
// many samples lie in shadow as that rank, the median is the lit tone.
TEST(FaceRegion, MedianColourOfAFaceHalfInShadowTakesTheRankThatTheCountExceeds) {
  constexpr FaceColour kShadow = {60, 100, 140};  // Below the lit tone in every channel.
  constexpr FaceColour kLit = {150, 118, 170};
  // Every second row and column of the box is sampled.
  const struct {
    Size size;
    int shadowColumns;  // Of those sampled, from the left.
    FaceColour expected;
  } cases[] = {
      {{20, 8}, 5, kLit},     // 40 samples, rank 20, of which 20 in shadow.
      {{20, 6}, 5, kLit},     // 30, rank 15, 15.
      {{20, 10}, 5, kLit},    // 50, rank 25, 25.
      {{18, 2}, 5, kLit},     // 9, rank 5, 5.
      {{20, 8}, 6, kShadow},  // 40, rank 20, 24.
      {{18, 2}, 6, kShadow},  // 9, rank 5, 6.
      {{20, 8}, 4, kLit},     // 40, rank 20, 16.
  };
  for (const auto& c : cases) {
    test::TestPlane<> luma(c.size);
    test::TestPlane<Pair8> chroma(c.size / 2);
    const int edge = 2 * c.shadowColumns;
    for (const bool lit : {false, true}) {
      const FaceColour tone = lit ? kLit : kShadow;
      const Rect part =
          lit ? Rect{edge, 0, c.size.width, c.size.height} : Rect{0, 0, edge, c.size.height};
      Fill(luma.view().Crop(part), tone.y);
      Fill(chroma.view().Crop({part.left / 2, 0, part.right / 2, c.size.height / 2}),
           {static_cast<uint8_t>(tone.v), static_cast<uint8_t>(tone.u)});
    }
    EXPECT_EQ(FaceRegion_MedianColour({luma, chroma}, Rect::Of(c.size)), c.expected)
        << c.size.width << "x" << c.size.height << ", " << c.shadowColumns << " in shadow";
  }
}

// Merges one pixel, 50 in the map and 200 in the closed map, around a face of median colour `face`.
// Says whether the pixel took the closed value.
bool Replaces(uint8_t island, uint8_t patch, uint8_t luma, Pair8 chroma, FaceColour face) {
  const auto pixel = [](const auto& value) {
    return ConstView<std::decay_t<decltype(value)>>::Packed(&value, {1, 1});
  };
  const uint8_t closed = 200;
  uint8_t disparity = 50;
  FaceRegion_Merge(nullptr,
                   {pixel(closed), pixel(island), pixel(patch), {pixel(luma), pixel(chroma)}}, face,
                   View8::Packed(&disparity, {1, 1}));
  return disparity == closed;
}

TEST(FaceRegion, MergeReplacesIslandsAndSpecksUnlessTheyAreRed) {
  constexpr Pair8 kReddish = {160, 100};  // A score between the two limits.
  const struct {
    uint8_t island, patch, luma;
    Pair8 chroma;
    bool replaced;
  } cases[] = {{9, 0, 100, kSkin, false},
               {9, 128, 100, kSkin, false},
               {0, 0, 100, kReddish, true},
               {0, 0, 100, kRed, false},
               {0, 0, 59, kRed, true},  // Under half the face's brightness.
               {0, kMatchedPatch, 100, kSkin, false},
               {9, kSmallPatch, 100, {128, 128}, true},
               {9, kSmallPatch, 100, {137, 70}, true},  // Too grey in V.
               {9, kSmallPatch, 100, kReddish, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Replaces(c.island, c.patch, c.luma, c.chroma, {120, 110, 150}), c.replaced)
        << &c - cases;
  }
}

// A level first loses its lowest bit. 255 inside the box of U 57..78 and V 180..193; outside, 3.4
// less for each level of distance from the box, rounded, and never below 12.
TEST(FaceColourScore, FallsWithTheDistanceFromTheBestColours) {
  const struct {
    uint8_t u, v;
    int score;
  } cases[] = {
      {78, 192, 255},  {79, 186, 255},  // 79 counts as 78.
      {80, 186, 248},                   // 2 beyond U: 255 - 6.8.
      {57, 186, 252},                   // Counts as 56, 1 below U.
      {54, 186, 245},                   // 3 below U: 244.8.
      {70, 170, 221},                   // 10 below V.
      {70, 210, 197},                   // 17 above V: 197.2.
      {100, 186, 180},                  // 22 beyond U: 180.2.
      {46, 120, 48},                    // 11 below U and 60 below V: 61 away, 47.6.
      {128, 128, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(FaceColourScore(c.u, c.v), c.score) << +c.u << " " << +c.v;
}

// The merge replaces an island pixel whose score is under 196 and a speck pixel under 48. Either is
// also replaced when its chroma lies nearer grey than 0.6 of the face's own distance from grey, at
// most 12 levels.
TEST(FaceRegion, MergeTakesTheClosedValueBelowEachColourLimit) {
  constexpr uint8_t kIsland = 0;
  constexpr uint8_t kPlain = 9;                  // Not an island.
  constexpr FaceColour kFace = {120, 110, 150};  // Demands: luma 60, U 10 and V 12 from grey.
  const struct {
    uint8_t island, patch;
    Pair8 chroma;  // V, U
    FaceColour face;
    bool replaced;
  } cases[] = {
      {kIsland, 0, {210, 54}, kFace, false},           // 3 below U, 17 above V: 196.3.
      {kIsland, 0, {210, 52}, kFace, true},            // 5 below U, 17 above V: 194.8.
      {kPlain, kSmallPatch, {254, 70}, kFace, false},  // 61 above V: 47.6.
      {kPlain, kSmallPatch, {254, 80}, kFace, true},   // And 2 beyond U: 61.03 away, 47.49.
      // The face's U lies 11 from grey, so U must lie 6 from it (scores 105).
      {kPlain, kSmallPatch, {186, 122}, {120, 117, 150}, false},
      {kPlain, kSmallPatch, {186, 123}, {120, 117, 150}, true},
      // The face's V lies 72 from grey, but V need not lie more than 12 from it (scores 119, 112).
      {kPlain, kSmallPatch, {140, 70}, {120, 110, 200}, false},
      {kPlain, kSmallPatch, {139, 70}, {120, 110, 200}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Replaces(c.island, c.patch, 100, c.chroma, c.face), c.replaced) << &c - cases;
  }
}

}  // namespace
}  // namespace nimbrel::disparity
