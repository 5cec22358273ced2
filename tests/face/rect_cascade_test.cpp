/*
 * Checks the rectangle cascades from geometry to window results. The first tests compare scaled
 * and turned boxes with worked examples, and stage values with sums taken pixel by pixel; later
 * ones cover window outcomes, contrast factors, bin clamping, table layout, refused tables and
 * mirrored children. Models are written by hand or drawn at random, encoded with
 * FaceRectTable_Encode, loaded, and tied to a patch with FaceRectCascade_Prepare once its integral
 * images are up to date. A loaded cascade can point into its table and into its parent, so both
 * stay in scope while it is used.
 */
#include "face/cascade/rect_cascade.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "face/cascade/model_layout.h"
#include "face/cascade/table_format.h"
#include "face/cascade_bench.h"

namespace nimbrel::face {
namespace {

using test::PatchImages;

// Braces refuse to narrow an int that is not a constant, hence the casts. Arguments must lie
// within 0 to 255, or they wrap.
FaceRectWord Word(int x, int y, int w, int h) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(w),
          static_cast<uint8_t>(h)};
}

TEST(FaceRectGeometry, ScaledAndTurnedRectangles) {
  struct Case {
    int kind;
    FaceRectGeometry words;
    double s;
    int o;
    std::array<FaceBox, 2> boxes;
  };
  // At scale 1.2 the window is 24 pixels wide. The first box covers columns -1 to 4 and rows 10 to
  // 20. Orientation 2 turns its rows into columns 10 to 20 and its right edge, 5, into row 24 - 5
  // = 19. The turned box then ends at 19 + 6 = 25, one pixel past the side.
  const Case cases[] = {
      // Rounding starts this one a column before the window; the quarter turn needs no clamp.
      {1, {Word(0, 8, 4, 9), Word(0, 8, 2, 9)}, 1.2, 1, {{{-1, 10, 6, 11}}}},
      {1, {Word(0, 8, 4, 9), Word(0, 8, 2, 9)}, 1.2, 2, {{{10, 19, 11, 6}}}},
      {1, {Word(0, 8, 4, 9), Word(0, 8, 2, 9)}, 1.2, 4, {{{19, 3, 6, 11}}}},
      {3, {Word(7, 2, 6, 10), Word(9, 2, 2, 10)}, 1.0, 1, {{{7, 2, 6, 10}}}},
      // The quarter, and the four quarters that hold the rest (1, 0, 9, 19).
      {10, {Word(1, 0, 12, 19), Word(10, 0, 3, 19)}, 1.0, 1, {{{1, 0, 12, 19}, {10, 0, 3, 19}}}},
      // Rectangles in one column scale on their own.
      {6, {Word(4, 3, 12, 3), Word(4, 15, 12, 3)}, 1.2, 1, {{{5, 4, 15, 4}, {5, 18, 15, 4}}}},
      // A turned rectangle that would start before the window moves to its edge.
      {2, {Word(0, 0, 20, 2), Word(0, 0, 20, 1)}, 1.2, 3, {{{22, 0, 2, 24}}}},
  };
  for (const Case& c : cases) {
    std::array<FaceBox, 2> boxes{};
    const int count = FaceRect_Boxes(c.kind, c.words, c.s, c.o, boxes);
    // Kinds 1 to 5 are parts of a single box, and the later kinds need two. The loop below stops
    // at count, so the empty second box in a one-box case is never compared.
    ASSERT_EQ(count, c.kind <= 5 ? 1 : 2) << "kind " << c.kind;
    for (int b = 0; b < count; ++b) {
      EXPECT_EQ(boxes[b], c.boxes[b]) << "kind " << c.kind << " s " << c.s << " o " << c.o;
    }
  }
}

// A stage holding `perKind` random classifiers of every kind.
std::vector<FaceRectStageModel> AllKinds(int perKind, uint64_t seed) {
  FaceRandom random(seed);
  FaceRectStageModel stage;
  for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
    for (int n = 0; n < perKind; ++n) {
      FaceRectClassifier c;
      c.kind = kind;
      c.words = FaceRectShape_Random(kind, random);
      c.q1 = 1u << 21;
      c.scores = test::RisingScores();
      stage.classifiers.push_back(c);
    }
  }
  return {stage};
}

// Takes a box relative to the window. Rounding can start a box at -1, so x0 and y0 must then be at
// least 1; otherwise the index falls into the row above or before the image.
int64_t PlainSum(const std::vector<uint8_t>& image, int stride, int x0, int y0, FaceBox b) {
  int64_t sum = 0;
  for (int y = b.y; y < b.y + b.height; ++y) {
    for (int x = b.x; x < b.x + b.width; ++x) sum += image[(y0 + y) * stride + x0 + x];
  }
  return sum;
}

// The value of an upright classifier on the window at (x0, y0) of `image`, pixel by pixel.
int64_t PlainValue(const FaceRectClassifier& c, const std::array<FaceBox, 2>& b,
                   const std::vector<uint8_t>& image, int stride, int x0, int y0) {
  auto sum = [&](FaceBox box) { return PlainSum(image, stride, x0, y0, box); };
  const FaceBox w = b[0];
  switch (c.kind) {
    // The two halves must be equally wide, so the scaled width has to be even: the 4-pixel box
    // above becomes 6 at scale 1.2, with halves of 3.
    case 1: {
      const int half = w.width / 2;
      return sum({w.x, w.y, half, w.height}) - sum({w.x + half, w.y, half, w.height});
    }
    case 2: {
      const int half = w.height / 2;
      return sum({w.x, w.y, w.width, half}) - sum({w.x, w.y + half, w.width, half});
    }
    case 3:
      // Three times the middle third minus the whole leaves twice the middle minus the two outer
      // thirds. On a flat area it cancels: a 6 x 10 box of tens gives 3 * 200 - 600 = 0.
      return 3 * sum({w.x + w.width / 3, w.y, w.width / 3, w.height}) - sum(w);
    case 4:
      return 3 * sum({w.x, w.y + w.height / 3, w.width, w.height / 3}) - sum(w);
    case 5: {
      const int hw = w.width / 2, hh = w.height / 2;
      // One diagonal pair of quarters minus the other, so flipping left and right changes only the
      // sign.
      return sum({w.x, w.y, hw, hh}) + sum({w.x + hw, w.y + hh, hw, hh}) -
             sum({w.x + hw, w.y, hw, hh}) - sum({w.x, w.y + hh, hw, hh});
    }
    case 6:
    case 7:
      return sum(b[1]) - sum(b[0]);
    case 8:
    // b[1] counts three times against b[0], the same weighting as kinds 3 and 4, but both boxes
    // come from FaceRect_Boxes because they may be rounded separately.
    case 9:
      return 3 * sum(b[1]) - sum(b[0]);
    case 10: {
      const int q = b[1].width;
      // The quarter lies at one end of the box, and the rest is the other three quarters. If both
      // words start at the same x the quarter comes first and the rest begins q later. For words
      // at x = 1 and x = 10 with q = 3, the rest starts at 1 and is 9 wide. The unscaled words are
      // compared, so rounding cannot blur the answer.
      const int start = c.words[1].x == c.words[0].x ? q : 0;
      return 3 * sum(b[1]) - sum({w.x + start, w.y, 3 * q, w.height});
    }
    default:
      return 4 * sum(b[1]) - sum(b[0]);
  }
}

// The window at (x0, y0) of side `side` turned so that orientation o reads it upright.
std::vector<uint8_t> Upright(const PatchImages& images, int x0, int y0, int side, int o) {
  std::vector<uint8_t> upright(side * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      int sx = x, sy = y;
      // With side 24, the upright pixel (5, 2) comes from (2, 18) in orientation 2. The tests on o
      // exclude each other, so their order does not matter.
      if (o == 2) sx = y, sy = side - 1 - x;
      if (o == 3) sx = side - 1 - y, sy = x;
      if (o == 4) sx = side - 1 - x, sy = side - 1 - y;
      upright[y * side + x] = images.pixels[(y0 + sy) * test::kPatch + x0 + sx];
    }
  }
  return upright;
}

TEST(FaceRectStage, ValuesAreThoseOfTheRectanglesInEveryOrientation) {
  const std::vector<FaceRectStageModel> model = AllKinds(12, 5);
  const std::vector<uint8_t> table = FaceRectTable_Encode(1, model, false);
  const FaceRectCascadePtr cascade = FaceRectCascade_Load(kDefaultHeap, nullptr, table, 5);
  ASSERT_NE(cascade, nullptr);
  PatchImages images;
  images.Randomise(11);
  FaceRectCascade_Prepare(*cascade, &images.sumImage, &images.sqImage, &images.sum16Image);
  const FaceRectStage& stage = cascade->stages[0];
  std::vector<FaceRectClassifier> sorted = model[0].classifiers;  // Already in kind order.
  std::vector<int32_t> values(stage.count);
  int turnedChecks = 0;
  for (int i = 0; i < 5; ++i) {
    const double s = FaceRect_WindowScale(5, i);
    const int side = static_cast<int>(20 * s + 0.5);
    // Both positions leave a pixel free around the window. Boxes that rounding pushes one pixel
    // over its edge then still lie on the patch.
    for (const auto& [x0, y0] : std::vector<std::array<int, 2>>{{1, 1}, {50 - side - 1, 3}}) {
      for (int o = 1; o <= 4; ++o) {
        FaceRectStage_Values(stage, o, i, images.window(x0, y0), values.data());
        const std::vector<uint8_t> upright = Upright(images, x0, y0, side, o);
        for (uint32_t n = 0; n < stage.count; ++n) {
          std::array<FaceBox, 2> boxes{};
          // The boxes are always those of orientation 1. For the other orientations the image is
          // turned instead, which checks the cascade's turned rectangles independently.
          const int count = FaceRect_Boxes(sorted[n].kind, sorted[n].words, s, 1, boxes);
          // Read straight from the patch, so boxes that overhang the window by a pixel are checked
          // as well.
          if (o == 1) {
            ASSERT_EQ(values[n], PlainValue(sorted[n], boxes, images.pixels, test::kPatch, x0, y0))
                << "kind " << sorted[n].kind << " scale " << i;
            continue;
          }
          // A turned window reads the upright one's rectangles, unless a clamp moved them.
          bool inside = true;
          for (int b = 0; b < count; ++b) {
            inside = inside && boxes[b].x >= 0 && boxes[b].y >= 0 &&
                     boxes[b].x + boxes[b].width <= side && boxes[b].y + boxes[b].height <= side;
          }
          // The upright copy ends at the window's side, so a box that overhangs it cannot be
          // summed there.
          if (!inside) continue;
          ++turnedChecks;
          ASSERT_EQ(values[n], PlainValue(sorted[n], boxes, upright, side, 0, 0))
              << "kind " << sorted[n].kind << " scale " << i << " orientation " << o;
        }
      }
    }
  }
  // Guards the skip above: if it dropped nearly every classifier, the turned comparisons would
  // pass while proving little.
  EXPECT_GT(turnedChecks, 1000);
}

// Two stages whose scores do not depend on the window: each stage sums to N * score.
std::vector<uint8_t> FixedScoreTable(int16_t score, int32_t threshold0, int32_t threshold1) {
  FaceRandom random(3);
  std::vector<FaceRectStageModel> stages(2);
  stages[0].threshold = threshold0;
  stages[1].threshold = threshold1;
  for (int t = 0; t < 2; ++t) {
    // Listed in rising order, since the stage is encoded without sorting.
    for (int kind : {1, 4, 5, 9}) {
      FaceRectClassifier c;
      c.kind = kind;
      c.words = FaceRectShape_Random(kind, random);
      c.q1 = 1000;
      c.scores = test::ConstantScores(score);
      stages[t].classifiers.push_back(c);
    }
  }
  return FaceRectTable_Encode(7, stages, false);
}

TEST(FaceRectCascade, TestWindowOutcomes) {
  PatchImages images;
  images.Randomise(2);
  for (int x = 20; x < test::kPatch; ++x) {
    for (int y = 20; y < test::kPatch; ++y) images.at(x, y) = 77;  // A flat window at (21, 21).
  }
  // The pixels have changed since Randomise, so the integral images must be rebuilt before a
  // cascade reads them.
  images.Integrate();
  // A failure at stage t returns -t. That makes a failure at stage 0 return 0, as a flat window
  // does; the score tells them apart, since a failed stage leaves it alone and a flat window sets
  // it to 0. In the second case (12000 + 4000) >> 10 = 15, and the mean with 11 is 13. With
  // threshold 11999 the stage passes by 1 and adds nothing.
  struct Case {
    int32_t threshold0, threshold1;
    int stages;  // Stage count of the cascade for the call.
    int32_t result;
    uint32_t score;  // 99: untouched.
  };
  // Each stage sums to 4 * 3000 = 12000; (12000 - threshold) >> 10 is what a stage adds.
  const Case cases[] = {
      {0, 0, 2, 1, (11 + 11) / 2},
      {-4000, 0, 2, 1, (15 + 11) / 2},
      {11999, 0, 2, 1, (0 + 11) / 2},
      {12000, 0, 2, 0, 99},
      {0, 12000, 2, -1, 99},
      {0, 12000, 1, 1, 11},
      {-200000, -90000, 2, 1, (207 + 99) / 2},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> table = FixedScoreTable(3000, c.threshold0, c.threshold1);
    const FaceRectCascadePtr cascade = FaceRectCascade_Load(kDefaultHeap, nullptr, table, 5);
    ASSERT_NE(cascade, nullptr);
    FaceRectCascade_Prepare(*cascade, &images.sumImage, &images.sqImage, &images.sum16Image);
    // 1.44 is 1.2^2, which is scale index 2 of 5, the index passed to TestWindow below. The two
    // have to agree.
    FaceRectCascade_SetScale(*cascade, 1.44);
    // Lowering the count leaves out the second stage, so a threshold that would fail there has no
    // effect.
    cascade->stageCount = c.stages;
    uint32_t score = 99;
    // A position holds x in the low 32 bits and y in the high ones, so this is the window at (2,
    // 3).
    EXPECT_EQ(FaceRectCascade_TestWindow(*cascade, 2 | uint64_t{3} << 32, 1, 2, &score), c.result)
        << c.threshold0 << " " << c.threshold1;
    EXPECT_EQ(score, c.score) << c.threshold0 << " " << c.threshold1;
    // A flat window never runs a stage.
    score = 99;
    // At this scale the side is 28.8 rounded to 29, so the window at (21, 21) ends exactly at the
    // patch's edge, 50.
    EXPECT_EQ(FaceRectCascade_TestWindow(*cascade, 21 | uint64_t{21} << 32, 3, 2, &score), 0);
    EXPECT_EQ(score, 0u);
  }
}

TEST(FaceRectCascade, ContrastFactorOfTheInnerWindow) {
  PatchImages images;
  images.Randomise(4);
  // The stages are never run here; the table only has to load.
  const std::vector<uint8_t> table = FixedScoreTable(1, 0, 0);
  const FaceRectCascadePtr cascade = FaceRectCascade_Load(kDefaultHeap, nullptr, table, 5);
  ASSERT_NE(cascade, nullptr);
  FaceRectCascade_Prepare(*cascade, &images.sumImage, &images.sqImage, &images.sum16Image);
  for (int i = 0; i < 5; ++i) {
    const double s = FaceRect_WindowScale(5, i);
    FaceRectCascade_SetScale(*cascade, s);
    // The inner window leaves out a border of about one unscaled pixel. At scale 2.0736 the margin
    // is 2 and the inner side 37, inside a window of 41.
    const int margin = static_cast<int>(s + 0.5), inner = static_cast<int>(18 * s + 0.5);
    for (int x0 : {0, 3, 50 - static_cast<int>(20 * s + 0.5)}) {
      int64_t sum = 0, squares = 0;
      for (int y = 0; y < inner; ++y) {
        for (int x = 0; x < inner; ++x) {
          const int64_t v = images.at(x0 + margin + x, 2 + margin + y);
          sum += v;
          squares += v * v;
        }
      }
      EXPECT_EQ(cascade->areas[i], static_cast<uint32_t>(inner * inner));
      // x0 must not be negative here: widened to 64 bits, its sign would overwrite y.
      EXPECT_EQ(FaceRectCascade_WindowFactor(*cascade, x0 | uint64_t{2} << 32, i),
                FaceContrastFactor(inner * inner * squares - sum * sum))
          << "scale " << i << " x " << x0;
    }
  }
}

TEST(FaceRectStage, BinsClampAtBothEnds) {
  PatchImages images;
  for (int y = 0; y < test::kPatch; ++y) {
    for (int x = 0; x < test::kPatch; ++x) images.at(x, y) = y < 10 ? 200 : 20;
  }
  images.Integrate();
  // Top half minus bottom half of (0, 0, 20, 20): 200 * 200 - 200 * 20 > 0.
  struct Case {
    int32_t q0;
    int32_t score;
  };
  // The value is 40000 - 4000 = 36000, far too small to move an offset of about two billion either
  // way. The bin ends at 0 or at 47, and RisingScores makes the score equal to the bin's number.
  for (const Case& c : {Case{2000000000, 0}, Case{-2000000000, 47}}) {
    FaceRectClassifier classifier;
    classifier.kind = 2;
    classifier.words = {Word(0, 0, 20, 20), Word(0, 0, 20, 10)};
    classifier.q0 = c.q0;
    classifier.q1 = 1000;
    classifier.scores = test::RisingScores();
    const std::vector<uint8_t> table =
        FaceRectTable_Encode(1, {FaceRectStageModel{0, {classifier}}}, false);
    const FaceRectCascadePtr cascade = FaceRectCascade_Load(kDefaultHeap, nullptr, table, 5);
    ASSERT_NE(cascade, nullptr);
    FaceRectCascade_Prepare(*cascade, &images.sumImage, &images.sqImage, &images.sum16Image);
    EXPECT_EQ(FaceRectStage_Sum(cascade->stages[0], 1, 4, 1, images.window(0, 0)), c.score);
  }
}

// Random classifiers of random kinds with the given stage sizes.
std::vector<FaceRectStageModel> Shaped(std::span<const int32_t> sizes, uint64_t seed,
                                       bool avoidSignChange = false) {
  FaceRandom random(seed);
  std::vector<FaceRectStageModel> stages(sizes.size());
  for (size_t t = 0; t < sizes.size(); ++t) {
    stages[t].threshold = -1000 * static_cast<int32_t>(t);
    for (int n = 0; n < sizes[t]; ++n) {
      FaceRectClassifier c;
      // Only the kind is drawn again; the shape depends on it and is drawn once it is settled.
      do {
        c.kind = 1 + random.Below(kFaceRectKinds);
      } while (avoidSignChange && (c.kind == 1 || c.kind == 5));
      c.words = FaceRectShape_Random(c.kind, random);
      c.q0 = static_cast<int32_t>(random.Next());
      c.q1 = 1000 + random.Below(100000);
      for (int16_t& v : c.scores) v = static_cast<int16_t>(random.Next());
      stages[t].classifiers.push_back(c);
    }
  }
  // Sorting comes last, so element 0 of a stage is the one that is loaded first.
  FaceStages_SortByKind(stages);
  return stages;
}

// Works on its own copy and keeps the order, so classifier n still matches classifier n of the
// parent.
std::vector<FaceRectStageModel> MirrorOf(std::vector<FaceRectStageModel> stages) {
  for (FaceRectStageModel& stage : stages) {
    for (FaceRectClassifier& c : stage.classifiers) c = FaceRectClassifier_Mirror(c);
  }
  return stages;
}

TEST(FaceRectCascade, LoadsTheLayoutOfTheFirstModel) {
  std::vector<FaceRectStageModel> stages = Shaped(FaceModel_StageSizes(FaceModel::kA1), 8);
  // Set after sorting, so that it belongs to quant[0] of the loaded stage. The loader stores 8192
  // - q0, which gives 8192 + 101765816 = 101774008.
  stages[0].classifiers[0].q0 = -101765816;
  const std::vector<uint8_t> table = FaceRectTable_Encode(1, stages, false);
  const FaceRectCascadePtr cascade = FaceRectCascade_Load(kDefaultHeap, nullptr, table, 5);
  ASSERT_NE(cascade, nullptr);
  EXPECT_EQ(cascade->stageCount, 16);
  uint32_t classifiers = 0, entries = 0;
  for (int t = 0; t < cascade->stageCount; ++t) {
    const FaceRectStage& stage = cascade->stages[t];
    classifiers += stage.count;
    const auto& c = stage.kindCounts;
    // Each classifier takes 3 entries, plus 3 more for kind 7 and 1 more for kind 6 and for kinds
    // 8 to 11. The array starts at kind 1, so c[6] counts kind 7: ten of those need 60 entries.
    entries += 3 * stage.count + c[5] + 3 * c[6] + c[7] + c[8] + c[9] + c[10];
    EXPECT_EQ(stage.threshold, -1000 * t);
  }
  EXPECT_EQ(classifiers, 993u);
  // The entries exist once per orientation and scale, 4 * 5 times in all, so switching either
  // needs no new geometry.
  EXPECT_EQ(cascade->anchorEntries.size(), 4u * 5 * entries);
  EXPECT_EQ(std::vector<uint32_t>(cascade->areas.begin(), cascade->areas.end()),
            (std::vector<uint32_t>{1369, 961, 676, 484, 324}));
  EXPECT_EQ(cascade->stages[0].quant[0].offset, 101774008);

  // The child keeps its own scores of kinds 1 and 5 and borrows the others.
  const std::vector<uint8_t> childTable = FaceRectTable_Encode(1, MirrorOf(stages), true);
  const FaceRectCascadePtr child = FaceRectCascade_Load(kDefaultHeap, cascade.get(), childTable, 5);
  ASSERT_NE(child, nullptr);
  for (int t = 0; t < cascade->stageCount; ++t) {
    EXPECT_EQ(child->stages[t].lookup2, cascade->stages[t].lookup2);
    // lookup1 points into the child's own table, so childTable must live as long as the child,
    // just as the parent must for lookup2.
    EXPECT_GE(child->stages[t].lookup1, childTable.data());
    EXPECT_LT(child->stages[t].lookup1, childTable.data() + childTable.size());
  }
}

TEST(FaceRectCascade, RefusesDamagedTables) {
  const std::vector<FaceRectStageModel> stages = Shaped(FaceModel_StageSizes(FaceModel::kA2), 9);
  const std::vector<uint8_t> table = FaceRectTable_Encode(1, stages, false);
  // Shows that the undamaged table loads, so each refusal below is due to the damage.
  ASSERT_NE(FaceRectCascade_Load(kDefaultHeap, nullptr, table, 5), nullptr);

  std::vector<uint8_t> longer = table;
  longer.push_back(0);
  std::vector<uint8_t> miscounted = table;
  miscounted[16 + 4] += 1;  // Kind-1 count of stage 0 no longer sums to N.
  std::vector<FaceRectStageModel> unequal = stages;
  FaceRectClassifier six;
  six.kind = 6;
  // Kind 6 subtracts one box from the other with equal weight, so they must be the same size. Here
  // they cover 12 and 15 pixels, and a flat area would not cancel.
  six.words = {Word(1, 1, 4, 3), Word(8, 1, 5, 3)};
  unequal[1].classifiers.push_back(six);
  const std::vector<uint8_t> cases[] = {
      {table.begin(), table.end() - 1},
      longer,
      miscounted,
      FaceRectTable_Encode(1, unequal, false),
  };
  for (const std::vector<uint8_t>& damaged : cases) {
    EXPECT_EQ(FaceRectCascade_Load(kDefaultHeap, nullptr, damaged, 5), nullptr);
  }
  // A child must have its parent's stages.
  const FaceRectCascadePtr parent = FaceRectCascade_Load(kDefaultHeap, nullptr, table, 5);
  const std::vector<uint8_t> shorter =
      FaceRectTable_Encode(1, {stages.begin(), stages.end() - 1}, true);
  EXPECT_EQ(FaceRectCascade_Load(kDefaultHeap, parent.get(), shorter, 5), nullptr);
}

TEST(FaceRectCascade, MirroredModelAnswersAlikeOnMirroredWindows) {
  // Kinds 1 and 5 are kept out because their mirrored bins may differ by one, which would break
  // the exact comparison of sums below.
  const std::vector<FaceRectStageModel> stages = Shaped(std::vector<int32_t>{40, 40}, 10, true);
  const std::vector<uint8_t> table = FaceRectTable_Encode(1, stages, false);
  const std::vector<uint8_t> childTable = FaceRectTable_Encode(1, MirrorOf(stages), true);
  const FaceRectCascadePtr parent = FaceRectCascade_Load(kDefaultHeap, nullptr, table, 5);
  const FaceRectCascadePtr child = FaceRectCascade_Load(kDefaultHeap, parent.get(), childTable, 5);
  ASSERT_NE(child, nullptr);
  PatchImages images, mirrored;
  images.Randomise(12);
  for (int y = 0; y < test::kPatch; ++y) {
    for (int x = 0; x < test::kPatch; ++x) mirrored.at(x, y) = images.at(test::kPatch - 1 - x, y);
  }
  mirrored.Integrate();
  FaceRectCascade_Prepare(*parent, &images.sumImage, &images.sqImage, &images.sum16Image);
  FaceRectCascade_Prepare(*child, &mirrored.sumImage, &mirrored.sqImage, &mirrored.sum16Image);
  // The window at x = 15 of the 50-pixel patch is its own mirror image's place.
  for (int y = 0; y <= 30; y += 5) {
    for (int t = 0; t < 2; ++t) {
      // Scale index 4 is the unscaled window, where the boxes keep their whole-number coordinates
      // and no rounding can set the two sides apart.
      EXPECT_EQ(FaceRectStage_Sum(child->stages[t], 1, 4, 5000, mirrored.window(15, y)),
                FaceRectStage_Sum(parent->stages[t], 1, 4, 5000, images.window(15, y)));
    }
  }
  // Kinds 1 and 5 change sign: the mirrored classifier's bin is 47 minus the parent's, give or
  // take the rounding of a bin boundary.
  FaceRandom random(13);
  for (int n = 0; n < 5000; ++n) {
    FaceRectClassifier c;
    c.kind = 1;
    c.words = FaceRectShape_Random(1, random);
    c.q1 = 41472 * (1 + random.Below(40));
    const int32_t width = static_cast<int32_t>((int64_t{1} << 35) / c.q1);  // Of a bin, in f * n.
    // Puts value 0 somewhere within the 47 bins above q0.
    c.q0 = -random.Below(47 * width);
    const FaceRectClassifier m = FaceRectClassifier_Mirror(c);
    // Runs from 5 bins below q0 to almost 52 above it, so values beyond both ends are tried too.
    const int32_t value = c.q0 - 5 * width + random.Below(57 * width);
    // FaceBin is called directly, so the loader's 8192 - q0 has to be applied by hand, for the
    // mirrored classifier as well.
    const int bin = FaceBin(8192 - c.q0, c.q1, value, 1);
    const int mirroredBin = FaceBin(8192 - m.q0, m.q1, -value, 1);
    // A value in bin 10 should land in bin 37 once mirrored, and 36 or 38 are accepted.
    ASSERT_LE(std::abs(mirroredBin - (47 - bin)), 1) << value << " " << c.q1;
  }
}

}  // namespace
}  // namespace nimbrel::face
