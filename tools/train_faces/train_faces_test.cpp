#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "data.h"
#include "face/cascade/pixel_cascade.h"
#include "face/cascade/rect_cascade.h"
#include "face/cascade/table_format.h"
#include "trainer.h"

namespace nimbrel::face::train {
namespace {

TrainSettings Tiny() {
  TrainSettings settings;
  settings.threads = 2;
  settings.positives = 300;
  settings.negatives = 300;
  settings.thresholdPositives = 150;
  settings.pool = 120;
  settings.mineWindows = 400'000;
  settings.refineSteps = 0;
  return settings;
}

const FaceData& Drawn() {
  static const FaceData data = SyntheticFaceData(5, 300, 60);
  return data;
}

class TrainFaces : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("train_faces_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

// Scanning cascades are trained with their classifiers walking to better neighbours.
TrainSettings TinyRefined() {
  TrainSettings settings = Tiny();
  settings.refineSteps = 3;
  return settings;
}

TEST_F(TrainFaces, PixelCascadeParsesSeparatesAndResumes) {
  const CascadeJob job{"B", 6, Pose::kFrontal, {3, 6, 10}, {}};
  const std::vector<FacePixelStageModel> stages = TrainPixelCascade(Drawn(), job, TinyRefined());
  ASSERT_EQ(stages.size(), 3u);
  for (size_t t = 0; t < stages.size(); ++t) {
    EXPECT_EQ(stages[t].classifiers.size(), size_t(job.sizes[t]));
  }
  const std::vector<uint8_t> table = FacePixelTable_Encode(job.id, stages, false);
  ASSERT_NE(FacePixelCascade_Load(kDefaultHeap, nullptr, table, 5), nullptr);

  const Figures figures = MeasurePixelCascade(Drawn(), Pose::kFrontal, table, Tiny(), kTest);
  EXPECT_GE(figures.recall(), 0.9);
  EXPECT_GT(figures.windows, 10000);
  EXPECT_LE(figures.falsePerWindow(), 0.02);
  // The walk moves classifiers: without it the same seed picks other ones.
  EXPECT_NE(FacePixelTable_Encode(job.id, TrainPixelCascade(Drawn(), job, Tiny()), false), table);

  // Stopped after two stages and started again, it trains the same cascade.
  TrainSettings resumed = TinyRefined();
  resumed.stateFolder = folder_.string();
  resumed.threads = 3;  // Nor does the number of threads matter.
  CascadeJob first = job;
  first.sizes.pop_back();
  TrainPixelCascade(Drawn(), first, resumed);
  const std::vector<FacePixelStageModel> again = TrainPixelCascade(Drawn(), job, resumed);
  EXPECT_EQ(FacePixelTable_Encode(job.id, again, false), table);
}

TEST_F(TrainFaces, RectCascadeParsesAndSeparates) {
  // Part of its negatives come from the false hits of a scanning cascade.
  const CascadeJob scan{"B", 6, Pose::kFrontal, {3, 6}, {}};
  const CascadeJob job{
      "A",
      1,
      Pose::kFrontal,
      {3, 6, 10},
      FacePixelTable_Encode(scan.id, TrainPixelCascade(Drawn(), scan, Tiny()), false)};
  TrainSettings settings = Tiny();
  settings.stateFolder = folder_.string();
  const std::vector<FaceRectStageModel> stages = TrainRectCascade(Drawn(), job, settings);
  ASSERT_EQ(stages.size(), 3u);
  const std::vector<uint8_t> table = FaceRectTable_Encode(job.id, stages, false);
  ASSERT_NE(FaceRectCascade_Load(kDefaultHeap, nullptr, table, 5), nullptr);
  // A finished job resumes to itself.
  EXPECT_EQ(FaceRectTable_Encode(job.id, TrainRectCascade(Drawn(), job, settings), false), table);

  const Figures figures = MeasureRectCascade(Drawn(), Pose::kFrontal, table, Tiny(), kTest);
  EXPECT_GE(figures.recall(), 0.9);
  EXPECT_GT(figures.windows, 10000);
  EXPECT_LE(figures.falsePerWindow(), 0.02);
}

}  // namespace
}  // namespace nimbrel::face::train
