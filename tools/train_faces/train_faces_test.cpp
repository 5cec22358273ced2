#include <stb_image_write.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "boosting.h"
#include "cascades.h"
#include "data.h"
#include "face/cascade/pixel_cascade.h"
#include "face/cascade/rect_cascade.h"
#include "face/cascade/table_format.h"
#include "samples.h"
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
  // Each held-out face is drawn once, and each picture's windows add up to the total.
  std::vector<int> crops = figures.crops;
  std::sort(crops.begin(), crops.end());
  EXPECT_EQ(std::adjacent_find(crops.begin(), crops.end()), crops.end());
  EXPECT_GE(crops.size(), Drawn().frontal[kTest].size() * 9 / 10);
  EXPECT_EQ(figures.cropFound.size(), crops.size());
  int64_t windows = 0;
  for (int64_t w : figures.pictureWindows) windows += w;
  EXPECT_EQ(windows, figures.windows);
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

TEST_F(TrainFaces, RethresholdingRedrawsTheLaterThresholds) {
  const CascadeJob job{"B", 6, Pose::kFrontal, {2, 2, 2, 2, 2, 2, 4, 4}, {}};
  const std::vector<FacePixelStageModel> trained = TrainPixelCascade(Drawn(), job, Tiny());
  // With the recall it was trained with, every threshold comes back as it was.
  const std::vector<FacePixelStageModel> same =
      RethresholdPixelCascade(Drawn(), job, Tiny(), trained);
  EXPECT_EQ(FacePixelTable_Encode(job.id, same, false),
            FacePixelTable_Encode(job.id, trained, false));
  // Keeping fewer faces raises only the later ones, and not all by nothing.
  TrainSettings fewer = Tiny();
  fewer.lateRecall = 0.8;
  const std::vector<FacePixelStageModel> strict =
      RethresholdPixelCascade(Drawn(), job, fewer, trained);
  ASSERT_EQ(strict.size(), trained.size());
  for (size_t t = 0; t < trained.size(); ++t) {
    if (t < 6) {
      EXPECT_EQ(strict[t].threshold, trained[t].threshold) << t;
    } else {
      EXPECT_GT(strict[t].threshold, trained[t].threshold) << t;
    }
  }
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

void WritePng(const std::filesystem::path& file, const cv::Mat& grey) {
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(stbi_write_png(file.string().c_str(), grey.cols, grey.rows, 1, grey.data,
                             static_cast<int>(grey.step)));
}

// A sheet row of 32 crops, each flat at `first` + its column.
cv::Mat SheetRow(int first) {
  cv::Mat sheet(64, 32 * 64, CV_8U);
  for (int c = 0; c < 32; ++c) sheet(cv::Rect(64 * c, 0, 64, 64)).setTo(first + c);
  return sheet;
}

TEST_F(TrainFaces, LoadsSourcesChipsAndLabels) {
  WritePng(folder_ / "frontal" / "alpha_0.png", SheetRow(0));
  WritePng(folder_ / "frontal" / "chip_0.png", SheetRow(100));
  WritePng(folder_ / "turned" / "chip_1.png", SheetRow(200));
  WritePng(folder_ / "background" / "wood_0.png", cv::Mat(80, 100, CV_8U, cv::Scalar(9)));
  WritePng(folder_ / "background" / "stone_0.png", cv::Mat(80, 100, CV_8U, cv::Scalar(9)));
  std::ofstream(folder_ / "chip_manifest.csv")
      << "sheet,row,col,file,age,gender,race,yaw,mirrored\n"
      << "chip_0.png,0,5,a.jpg,70,1,3,0,0\n"
      << "chip_1.png,0,31,b.jpg,2,0,1,4,1\n";
  const FaceData data = LoadFaceData(folder_.string(), {"chip"});

  int frontal = 0, labelled = 0;
  for (int split = 0; split < 3; ++split) {
    ASSERT_EQ(data.frontal[split].size(), data.frontalInfo[split].size());
    for (size_t i = 0; i < data.frontal[split].size(); ++i) {
      const int value = data.frontal[split][i].at<uint8_t>(32, 32);
      const FaceInfo& info = data.frontalInfo[split][i];
      ++frontal;
      EXPECT_EQ(data.faceSources[info.source], value >= 100 ? "chip" : "alpha");
      EXPECT_EQ(info.chip, value >= 100);
      const bool marked = value == 105;
      labelled += marked;
      EXPECT_EQ(info.age, marked ? 70 : -1);
      EXPECT_EQ(info.gender, marked ? 1 : -1);
      EXPECT_EQ(info.race, marked ? 3 : -1);
    }
    for (size_t i = 0; i < data.turned[split].size(); ++i) {
      const bool marked = data.turned[split][i].at<uint8_t>(32, 32) == 231;
      EXPECT_EQ(data.turnedInfo[split][i].race, marked ? 1 : -1);
      EXPECT_EQ(data.turnedInfo[split][i].age, marked ? 2 : -1);
    }
  }
  EXPECT_EQ(frontal, 64);
  EXPECT_EQ(labelled, 1);
  std::vector<std::string> backgrounds;
  for (int split = 0; split < 3; ++split) {
    ASSERT_EQ(data.backgrounds[split].size(), data.backgroundSource[split].size());
    for (int s : data.backgroundSource[split]) backgrounds.push_back(data.backgroundSources[s]);
  }
  std::sort(backgrounds.begin(), backgrounds.end());
  EXPECT_EQ(backgrounds, (std::vector<std::string>{"stone", "wood"}));
}

TEST(FacePicker, DrawsChipsWithTheirShareAndNeverAsNegatives) {
  FaceData data;
  for (int k = 0; k < 20; ++k) {
    data.frontal[kTrain].push_back(cv::Mat(64, 64, CV_8U, cv::Scalar(k)));
    FaceInfo info;
    info.chip = k % 2 == 1;
    data.frontalInfo[kTrain].push_back(info);
  }
  struct Case {
    double share, least, most;  // Of the faces to find that are chips.
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{0.25, 0.2, 0.3}, Case{-1, 0.45, 0.55}}) {
    const FacePicker picker(data, c.share, c.share);
    FaceRandom random(3);
    int chips = 0, plainChips = 0;
    constexpr int kDraws = 4000;
    for (int n = 0; n < kDraws; ++n) {
      chips += data.frontalInfo[kTrain][picker.Positive(Pose::kFrontal, kTrain, random)].chip;
      plainChips += data.frontalInfo[kTrain][picker.Plain(Pose::kTilted, kTrain, random)].chip;
    }
    EXPECT_GE(chips, c.least * kDraws) << c.share;
    EXPECT_LE(chips, c.most * kDraws) << c.share;
    EXPECT_EQ(plainChips, 0);
    // No crop of a pose or split that has none.
    EXPECT_EQ(picker.Positive(Pose::kTurned, kTrain, random), -1);
    EXPECT_EQ(picker.Plain(Pose::kFrontal, kTest, random), -1);
  }
}

// A chip's face window is the central 40 x 40 of its crop; past about two pixels beyond it lies
// made-up blur. No window drawn of a chip may see it, whatever its share and lean.
TEST(FaceSamples, ChipWindowsStayShortOfTheBlur) {
  // Crop pixels whose centres lie more than a pixel past the reach of an upright window at the
  // least share are marked; bilinear sampling within that reach never meets them.
  const double reach = 20 / ChipLeast() + 1;
  cv::Mat crop(64, 64, CV_8U);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      crop.at<uint8_t>(y, x) = std::max(std::abs(x - 31.5), std::abs(y - 31.5)) > reach ? 255 : 0;
  TrainSettings settings;
  auto seesBlur = [&](const Placement& p) {
    double most = 0;
    cv::minMaxLoc(DrawFace(crop, kWindow, 10, 10, kWindow * p.size, p.angle, p.mirror), nullptr,
                  &most);
    return most > 0;
  };
  int chipBlurred = 0, plainBlurred = 0, leaning = 0;
  for (int n = 0; n < 4000; ++n) {
    FaceRandom random(n);
    const int stage = n % 2 ? 1 : 9;  // Early and late jitter.
    const Placement chip = PixelPlacement(Pose::kFrontal, stage, true, random, settings);
    chipBlurred += seesBlur(chip);
    leaning += std::abs(chip.angle) > 5;
    plainBlurred += seesBlur(PixelPlacement(Pose::kFrontal, stage, false, random, settings));
  }
  EXPECT_EQ(chipBlurred, 0);
  EXPECT_GT(leaning, 200);        // Larger chips still lean.
  EXPECT_GT(plainBlurred, 1000);  // The fixture shows a window that reaches too far.

  // The leaning cascade and the verifying ones draw no chips at all: their windows and patches
  // always reach the blur. The frontal scan does.
  FaceData data;
  for (int k = 0; k < 8; ++k) {
    data.frontal[kTrain].push_back(crop);
    FaceInfo info;
    info.chip = k % 2 == 1;
    data.frontalInfo[kTrain].push_back(info);
  }
  struct Case {
    Pose pose;
    bool verifying;
    size_t drawn;
  };
  for (const Case& c : {Case{Pose::kFrontal, false, 8}, Case{Pose::kTilted, false, 4},
                        Case{Pose::kFrontal, true, 4}, Case{Pose::kTilted, true, 4}}) {
    const CascadeJob job{"job", 0, c.pose, {}, {}};
    const size_t drawn =
        c.verifying ? RectTrainer{data, job, settings}.picker.Drawn(c.pose, kTrain).size()
                    : PixelTrainer{data, job, settings}.picker.Drawn(c.pose, kTrain).size();
    EXPECT_EQ(drawn, c.drawn) << static_cast<int>(c.pose) << c.verifying;
  }
}

// The bytes of each sample, to compare sets of either family.
void AppendWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(word >> shift));
}
std::vector<uint8_t> Bytes(const PixelSamples& samples) {
  std::vector<uint8_t> out = samples.stacks;
  for (uint32_t f : samples.factors) AppendWord(out, f);
  return out;
}
std::vector<uint8_t> Bytes(const RectSamples& samples) {
  std::vector<uint8_t> out = samples.patches;
  for (const RectSample& w : samples.windows) {
    out.insert(out.end(), {w.x, w.y, w.scale});
    AppendWord(out, w.factor);
  }
  return out;
}

// The faces of several batches come out the same on one thread as on three, and a table that
// passes none ends the drawing with none taken.
template <typename Trainer, typename Encode>
void ExpectFacesDrawnAlike(Encode encode) {
  const CascadeJob job{"faces", 1, Pose::kFrontal, {}, {}};
  TrainSettings one = Tiny(), three = Tiny();
  one.threads = 1;
  three.threads = 3;
  Trainer serial{Drawn(), job, one}, parallel{Drawn(), job, three};
  const std::vector<uint8_t> all = encode({});
  const auto faces = serial.Positives(all, 4, 700, kTrain, 1);
  EXPECT_EQ(faces.size(), 700u);
  EXPECT_EQ(Bytes(faces), Bytes(parallel.Positives(all, 4, 700, kTrain, 1)));
  const std::vector<uint8_t> none = encode({{1 << 30, {serial.Candidates(0)[0]}}});
  EXPECT_EQ(parallel.Positives(none, 4, 700, kTrain, 1).size(), 0u);
}

TEST(FaceSamples, FacesAreDrawnAlikeOnAnyThreads) {
  ExpectFacesDrawnAlike<PixelTrainer>([](const std::vector<FacePixelStageModel>& stages) {
    return FacePixelTable_Encode(0, stages, false);
  });
  ExpectFacesDrawnAlike<RectTrainer>([](const std::vector<FaceRectStageModel>& stages) {
    return FaceRectTable_Encode(0, stages, false);
  });
}

// The bins that boosting learns from are the bins the detector reads: a classifier stored with its
// feature's quantisation and the bin number as its score sums, in the library, to the pool's bin
// of every sample.
template <typename Trainer, typename Encode>
void ExpectPoolBinsAsTheDetectorReads(Encode encode, bool pixelFamily) {
  const CascadeJob job{"bins", 1, Pose::kFrontal, {}, {}};
  Trainer trainer{Drawn(), job, Tiny()};
  const auto faces = trainer.Positives(encode({}), 4, 300, kTrain, kTrainFaces);
  auto candidates = trainer.Candidates(0);
  candidates.resize(40);
  const Pool pool = trainer.MakePool(candidates, faces, faces);
  ASSERT_EQ(pool.samples, 600);
  int mismatched = 0, spread = 0;
  for (int k = 0; k < pool.features; ++k) {
    auto c = candidates[k];
    c.q0 = StoredQ0(pool.quant[k], pixelFamily);
    c.q1 = pool.quant[k].q1;
    for (int b = 0; b < kFaceBins; ++b) c.scores[b] = static_cast<int16_t>(b);
    const std::vector<int32_t> bins = trainer.StageSums(encode({{0, {c}}}), faces);
    std::set<int32_t> seen;
    for (int i = 0; i < pool.positives; ++i) {
      mismatched += bins[i] != pool.bins[size_t(k) * pool.samples + i];
      seen.insert(bins[i]);
    }
    spread += seen.size() > 8;
  }
  EXPECT_EQ(mismatched, 0);
  EXPECT_GT(spread, 20);  // The features spread over many bins, so an offset shift would show.
}

TEST(Boosting, LearnsFromTheBinsTheDetectorReads) {
  ExpectPoolBinsAsTheDetectorReads<PixelTrainer>(
      [](const std::vector<FacePixelStageModel>& stages) {
        return FacePixelTable_Encode(0, stages, false);
      },
      true);
  ExpectPoolBinsAsTheDetectorReads<RectTrainer>(
      [](const std::vector<FaceRectStageModel>& stages) {
        return FaceRectTable_Encode(0, stages, false);
      },
      false);
}

}  // namespace
}  // namespace nimbrel::face::train
