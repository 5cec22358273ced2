/*
 * Builds random pixel-cascade models, encodes them into byte tables, loads these and checks the
 * results against plain loops over the pixels. A typical test goes from RandomStages through
 * FacePixelTable_Encode and FacePixelCascade_Load to the local Prepare, which ties the cascade to
 * an image that has already been built. Stage values and sums, contrast factors, window outcomes,
 * refused tables and mirrored children are then checked in turn. The models are sorted by kind
 * before encoding, so classifier n of the model is also classifier n of the loaded stage.
 */
#include "face/cascade/pixel_cascade.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "face/cascade/model_layout.h"
#include "face/cascade/table_format.h"
#include "face/cascade_bench.h"

namespace nimbrel::face {
namespace {

using test::LevelImages;

constexpr int kSide = 48;

// Makes one stage per entry of sizes, with thresholds 0, -500, -1000 and so on. A classifier of
// kind k has 2 * k points, of which the first k are added and the rest subtracted.
std::vector<FacePixelStageModel> RandomStages(std::span<const int32_t> sizes, uint64_t seed) {
  FaceRandom random(seed);
  std::vector<FacePixelStageModel> stages(sizes.size());
  for (size_t t = 0; t < sizes.size(); ++t) {
    stages[t].threshold = -500 * static_cast<int32_t>(t);
    for (int n = 0; n < sizes[t]; ++n) {
      FacePixelClassifier c;
      c.kind = 1 + random.Below(4);
      for (int p = 0; p < 2 * c.kind; ++p) {
        // A level-L block has side 2^L and must end inside the 20-pixel window. At level 3 the
        // extent is 12, so corners run from 0 to 12 and the last block ends at 20.
        const int level = random.Below(4), extent = 20 - (1 << level);
        c.points[p] = FacePointCode(random.Below(extent + 1), random.Below(extent + 1), level);
      }
      c.q0 = static_cast<int32_t>(random.Next());
      c.q1 = 1000 + random.Below(100000);
      for (int16_t& v : c.scores) v = static_cast<int16_t>(random.Next());
      stages[t].classifiers.push_back(c);
    }
  }
  // Loaded stages hold their classifiers in kind order. Sorting here lets the tests compare by
  // index.
  FaceStages_SortByKind(stages);
  return stages;
}

// Call this after level.Build. Normalise and TestWindow are passed no image, so they depend on
// what is set here, and the image has to stay alive as long as they are used.
void Prepare(FacePixelCascade& cascade, LevelImages& level) {
  FacePixelCascade_Prepare(cascade, &level.sum16Image, &level.sqImage, &level.sum16Image,
                           level.pointers());
  FacePixelCascade_SetScale(cascade, 1.0);
}

// Mean of the 2^level block at (x, y) of the window at (x0, y0), turned so that orientation o
// reads it upright.
int PlainPoint(LevelImages& images, int x0, int y0, uint16_t code, int o) {
  // Bits 0 to 4 hold x, bits 5 to 9 hold y and the bits above hold the level: (12, 5) at level 3
  // is 12 + 5 * 32 + 3 * 1024 = 3244.
  const int x = code & 31, y = (code >> 5) & 31, level = code >> 10, n = 1 << level;
  int sum = 0;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // The upright pixel (12, 5) is read from (5, 7) in orientation 2, from (14, 12) in
      // orientation 3 and from (7, 14) in orientation 4.
      int ux = x + i, uy = y + j, sx = ux, sy = uy;
      if (o == 2) sx = uy, sy = 19 - ux;
      if (o == 3) sx = 19 - uy, sy = ux;
      if (o == 4) sx = 19 - ux, sy = 19 - uy;
      sum += images.at(x0 + sx, y0 + sy);
    }
  }
  // A block has 4^level pixels, and the shift rounds the mean down: at level 3 a sum of 100 gives
  // 100 >> 6 = 1.
  return sum >> (2 * level);
}

TEST(FacePixelStage, ValuesAndSumsAreThoseOfTheBlockMeansInEveryOrientation) {
  const std::vector<FacePixelStageModel> model = RandomStages(std::vector<int32_t>{60}, 1);
  const std::vector<uint8_t> table = FacePixelTable_Encode(1, model, false);
  const FacePixelCascadePtr cascade = FacePixelCascade_Load(kDefaultHeap, nullptr, table, 5);
  ASSERT_NE(cascade, nullptr);
  LevelImages level(kSide);
  FaceRandom random(2);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) level.at(x, y) = static_cast<uint8_t>(random.Next());
  }
  // The built area is 45 x 47, so the last window tested, at (25, 27), ends exactly at its right
  // and bottom edges.
  level.Build(kSide - 3, kSide - 1);
  Prepare(*cascade, level);
  const FacePixelStage& stage = cascade->stages[0];
  std::vector<int32_t> values(stage.count);
  const std::vector<FacePixelClassifier>& classifiers = model[0].classifiers;
  for (const auto& [x0, y0] : std::vector<std::array<int, 2>>{{0, 0}, {13, 7}, {25, 27}}) {
    for (int o = 1; o <= 4; ++o) {
      FacePixelStage_Values(stage, o, &level.at(x0, y0), values.data());
      constexpr uint32_t kFactor = 70000;
      // Unsigned addition brings a negative score back correctly: -5 becomes 4294967291, adding 3
      // gives 4294967294, and the final cast turns that into -2.
      uint32_t sum = 0;
      for (uint32_t n = 0; n < stage.count; ++n) {
        const FacePixelClassifier& c = classifiers[n];
        int expected = 0;
        for (int p = 0; p < 2 * c.kind; ++p) {
          expected += (p < c.kind ? 1 : -1) * PlainPoint(level, x0, y0, c.points[p], o);
        }
        ASSERT_EQ(values[n], expected) << "classifier " << n << " orientation " << o;
        // Here q0 goes into FaceBin as it stands, whereas the rectangle cascades use 8192 - q0.
        sum += static_cast<uint32_t>(c.scores[FaceBin(c.q0, c.q1, expected, kFactor)]);
      }
      EXPECT_EQ(FacePixelStage_Sum(stage, o, kFactor, &level.at(x0, y0)), static_cast<int32_t>(sum))
          << "orientation " << o;
    }
  }
  // The block of a level-3 point at x = 12 ends at the window's side, so a quarter turn puts it
  // in row 0.
  EXPECT_EQ(FacePixel_PointOffset(FacePointCode(12, 5, 3), 2, 20, 64, 10000), 3 * 10000 + 5);
}

TEST(FacePixelCascade, NormaliseUsesTheInnerWindowOfTwoBands) {
  const std::vector<uint8_t> table =
      FacePixelTable_Encode(1, RandomStages(std::vector<int32_t>{3}, 3), false);
  const FacePixelCascadePtr cascade = FacePixelCascade_Load(kDefaultHeap, nullptr, table, 5);
  ASSERT_NE(cascade, nullptr);
  // Bright enough that an 18 x 18 sum passes 65536, so only the two bands give it exactly.
  LevelImages level(kSide);
  // Pixels average 227.5, so 324 of them come to about 73,710. Half the inner window, 162 pixels
  // of at most 255, stays at or below 41,310 and fits in 16 bits.
  FaceRandom random(4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) level.at(x, y) = static_cast<uint8_t>(200 + random.Below(56));
  }
  for (int y = 28; y < kSide; ++y) {
    for (int x = 0; x < 25; ++x) level.at(x, y) = 90;  // A flat window at (2, 28).
  }
  level.Build(kSide, kSide);
  Prepare(*cascade, level);
  std::vector<FacePosition> entries;
  for (const auto& [x, y] : std::vector<std::array<int, 2>>{{0, 0}, {28, 5}, {11, 27}, {28, 28}}) {
    // A position packs x + 512 * y, so (28, 5) becomes 2588. The 77 is a filler that Normalise has
    // to overwrite.
    entries.push_back({static_cast<uint32_t>(x + 512 * y), 77});
  }
  // The flat window goes in last because the final check reads entries.back(). Its 324 equal
  // pixels give 324 * squares - sum * sum = 0, hence factor 0.
  entries.push_back({2 + 512 * 28, 77});
  FacePixelCascade_Normalise(*cascade, 4, entries.data(), static_cast<int32_t>(entries.size()));
  for (const FacePosition& e : entries) {
    const int x0 = static_cast<int>(e.position % 512), y0 = static_cast<int>(e.position / 512);
    // 64 bits are needed: with bright pixels 324 * squares can reach about 6.8 billion.
    int64_t sum = 0, squares = 0;
    for (int y = 1; y < 19; ++y) {
      for (int x = 1; x < 19; ++x) {
        const int64_t v = level.at(x0 + x, y0 + y);
        sum += v;
        squares += v * v;
      }
    }
    EXPECT_EQ(e.factor, FaceContrastFactor(324 * squares - sum * sum)) << x0 << "," << y0;
  }
  EXPECT_EQ(entries.back().factor, 0u);
}

TEST(FacePixelCascade, TestWindowRunsTheStagesAskedFor) {
  // Scores that do not depend on the window: stage t sums to N_t * 2048.
  std::vector<FacePixelStageModel> stages = RandomStages(std::vector<int32_t>{3, 5, 4}, 5);
  for (FacePixelStageModel& stage : stages) {
    // With the same score in every bin, the random points and quantisation no longer matter, so
    // the image below needs no pixels written to it.
    for (FacePixelClassifier& c : stage.classifiers) c.scores = test::ConstantScores(2048);
  }
  stages[0].threshold = 0;      // Adds 6 * 1024 >> 10 = 6.
  stages[1].threshold = 10239;  // Passes by 1, and adds 0.
  stages[2].threshold = 8192;   // Fails by nothing: 8192 - 8192 < 1.
  const std::vector<uint8_t> table = FacePixelTable_Encode(1, stages, false);
  const FacePixelCascadePtr cascade = FacePixelCascade_Load(kDefaultHeap, nullptr, table, 5);
  ASSERT_NE(cascade, nullptr);
  LevelImages level(kSide);
  level.Build(kSide, kSide);
  Prepare(*cascade, level);
  // The window at (3, 4) with a factor supplied by hand, so Normalise is not needed.
  const FacePosition entry{3 + 512 * 4, 1000};
  struct Case {
    int stages, first;
    int32_t result;
    uint32_t score;
  };
  // A failure at stage t returns -t and still writes the score: in the first case stage 2 fails,
  // and the 6 gathered so far is divided by 3. Starting at 3 of 3 stages runs none and counts as a
  // pass with score 0.
  for (const Case& c : {Case{3, 0, -2, 6 / 3}, Case{2, 0, 1, 6 / 2}, Case{2, 1, 1, 0},
                        Case{3, 3, 1, 0}, Case{3, 2, -2, 0}}) {
    cascade->stageCount = c.stages;
    uint32_t score = 99;
    // The orientation comes from the first stage, and % binds before +, so the cases use
    // orientations 1, 1, 2, 4 and 3.
    EXPECT_EQ(FacePixelCascade_TestWindow(*cascade, entry, 1 + c.first % 4, &score, c.first),
              c.result)
        << c.stages << " from " << c.first;
    EXPECT_EQ(score, c.score) << c.stages << " from " << c.first;
  }
}

TEST(FacePixelCascade, LoadsLayoutAndRefusesDamagedTables) {
  const std::vector<FacePixelStageModel> stages =
      RandomStages(FaceModel_StageSizes(FaceModel::kB2), 6);
  const std::vector<uint8_t> table = FacePixelTable_Encode(2, stages, false);
  const FacePixelCascadePtr parent = FacePixelCascade_Load(kDefaultHeap, nullptr, table, 5);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->stageCount, 14);
  EXPECT_EQ(std::vector<uint32_t>(parent->areas.begin(), parent->areas.end()),
            (std::vector<uint32_t>{1369, 961, 676, 484, 324}));
  uint32_t entries = 0;  // Each classifier's points and its quantisation pair.
  for (const FacePixelStageModel& stage : stages) {
    for (const FacePixelClassifier& c : stage.classifiers) entries += 2 * c.kind + 2;
  }
  // The entries are held once per orientation: a classifier of kind 3 has 6 + 2 = 8 of them, and
  // 32 over the four orientations.
  EXPECT_EQ(parent->offsetEntries.size(), 4u * entries);

  std::vector<FacePixelStageModel> mirrored = stages;
  for (FacePixelStageModel& stage : mirrored) {
    for (FacePixelClassifier& c : stage.classifiers) c = FacePixelClassifier_Mirror(c);
  }
  const std::vector<uint8_t> childTable = FacePixelTable_Encode(2, mirrored, true);
  const FacePixelCascadePtr child =
      FacePixelCascade_Load(kDefaultHeap, parent.get(), childTable, 5);
  ASSERT_NE(child, nullptr);
  // The child takes its quantisation and scores from the parent, so the parent has to outlive it.
  EXPECT_EQ(child->stages[3].quant, parent->stages[3].quant);
  EXPECT_EQ(child->stages[3].lookup, parent->stages[3].lookup);

  std::vector<uint8_t> longer = table;
  longer.push_back(0);
  std::vector<uint8_t> miscounted = table;
  miscounted[16 + 8] += 1;  // Kind-1 count of stage 0.
  // Moving one point leaves kinds, counts and table length as they were, so only a check of the
  // point's range can refuse this table.
  std::vector<FacePixelStageModel> outside = stages;
  outside[2].classifiers[0].points[0] = FacePointCode(13, 0, 3);  // 13 + 8 > 20.
  const std::vector<uint8_t> cases[] = {{table.begin(), table.end() - 2},
                                        longer,
                                        miscounted,
                                        FacePixelTable_Encode(2, outside, false)};
  for (const std::vector<uint8_t>& damaged : cases) {
    EXPECT_EQ(FacePixelCascade_Load(kDefaultHeap, nullptr, damaged, 5), nullptr);
  }
  // A child without its parent has no scores; with a parent of other stages it does not fit.
  EXPECT_EQ(FacePixelCascade_Load(kDefaultHeap, nullptr, childTable, 5), nullptr);
  // One stage fewer than the parent, but otherwise a well-formed child table.
  const std::vector<uint8_t> shorter =
      FacePixelTable_Encode(2, {mirrored.begin(), mirrored.end() - 1}, true);
  EXPECT_EQ(FacePixelCascade_Load(kDefaultHeap, parent.get(), shorter, 5), nullptr);
}

TEST(FacePixelCascade, MirroredModelAnswersAlikeOnMirroredWindows) {
  const std::vector<FacePixelStageModel> stages = RandomStages(std::vector<int32_t>{30, 30, 30}, 7);
  std::vector<FacePixelStageModel> mirrored = stages;
  for (FacePixelStageModel& stage : mirrored) {
    for (FacePixelClassifier& c : stage.classifiers) c = FacePixelClassifier_Mirror(c);
  }
  const std::vector<uint8_t> table = FacePixelTable_Encode(2, stages, false);
  const std::vector<uint8_t> childTable = FacePixelTable_Encode(2, mirrored, true);
  const FacePixelCascadePtr parent = FacePixelCascade_Load(kDefaultHeap, nullptr, table, 5);
  const FacePixelCascadePtr child =
      FacePixelCascade_Load(kDefaultHeap, parent.get(), childTable, 5);
  // This covers the parent too, as a child table loaded without a parent gives null.
  ASSERT_NE(child, nullptr);
  LevelImages level(kSide), flipped(kSide);
  FaceRandom random(8);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) level.at(x, y) = static_cast<uint8_t>(random.Next());
  }
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) flipped.at(x, y) = level.at(kSide - 1 - x, y);
  }
  level.Build(kSide, kSide);
  flipped.Build(kSide, kSide);
  Prepare(*parent, level);
  Prepare(*child, flipped);
  for (int y = 0; y + 20 <= kSide; y += 3) {
    for (int x = 0; x + 20 <= kSide; x += 2) {
      const int mx = kSide - 20 - x;  // The mirrored window's corner.
      for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(FacePixelStage_Sum(child->stages[t], 1, 70000, &flipped.at(mx, y)),
                  FacePixelStage_Sum(parent->stages[t], 1, 70000, &level.at(x, y)));
        // Upside down, the mirror image is the parent's upside-down view mirrored too.
        ASSERT_EQ(FacePixelStage_Sum(child->stages[t], 4, 70000, &flipped.at(mx, y)),
                  FacePixelStage_Sum(parent->stages[t], 4, 70000, &level.at(x, y)));
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel::face
