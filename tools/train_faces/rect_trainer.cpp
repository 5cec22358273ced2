/*
 * Trains a cascade of rectangle-feature stages, each on samples that pass the stages before it. A
 * sample is a whole patch plus the position, scale and factor of one window in it, so a worker has
 * to take the patch before anything is read from it. Run draws faces and negatives, measures
 * random candidates into a pool, boosts a stage and sets its threshold from held-out faces. When
 * negatives run short it keeps training on the few it has, but sets the threshold more cautiously.
 */
#include <cmath>

#include "cascades.h"
#include "state.h"

namespace nimbrel::face::train {
namespace {

// Checks a shape at all scales and orientations, since one candidate is used at each of them and a
// single misfit rules it out.
bool RectInside(int kind, const FaceRectGeometry& words) {
  // No rectangle may start before the window at any scale (the largest starts at the patch's
  // edge), nor end more than a pixel past it.
  for (int i = 0; i < kScales; ++i) {
    const double s = FaceRect_WindowScale(kScales, i);
    // Rounds to the nearest pixel, as Positives does for its window side: 29.4 becomes 29 and 29.6
    // becomes 30.
    const int side = static_cast<int>(kWindow * s + 0.5);
    for (int o = 1; o <= kFaceOrientations; ++o) {
      std::array<FaceBox, 2> boxes{};
      const int count = FaceRect_Boxes(kind, words, s, o, boxes);
      // No boxes means the shape cannot be laid out at this scale and orientation, so the
      // candidate is refused.
      if (count == 0) return false;
      for (int b = 0; b < count; ++b) {
        if (boxes[b].x < 0 || boxes[b].y < 0 || boxes[b].x + boxes[b].width > side + 1 ||
            boxes[b].y + boxes[b].height > side + 1) {
          return false;
        }
      }
    }
  }
  return true;
}

// Squared length of the feature's pixel weights at window scale s.
double WeightNorm(int kind, const FaceRectGeometry& words, double s) {
  std::array<FaceBox, 2> b{};
  FaceRect_Boxes(kind, words, s, 1, b);
  auto area = [](FaceBox box) { return double(box.width) * box.height; };
  switch (kind) {
    case 1:
    case 2:
    case 5:
      return area(b[0]);
    case 3:
    case 4:
      return 2 * area(b[0]);
    case 6:
    case 7:
      return area(b[0]) + area(b[1]);
    case 8:
    case 9:
      return 6 * area(b[1]);
    default:
      return 12 * area(b[1]);
  }
}

}  // namespace

// Draws 0 to 19: 0 to 13 give scale 2 (70 %), 14 to 16 scale 1 and 17 to 19 scale 3 (15 % each).
// MakePool normalises at scale 2, the most frequent one, so the two should change together.
int RectTrainer::PickScale(FaceRandom& random) {
  const int r = random.Below(20);
  return r < 14 ? 2 : (r < 17 ? 1 : 3);
}

// Draws a face into a patch around a window of random scale, lights it and tests that window.
// Patch and window are appended even on failure; the returned bool reports the result.
RectSamples RectTrainer::Positives(std::span<const uint8_t> table, int stage, int count,
                                   Split split, uint64_t purpose, std::vector<int>* crops) {
  return DrawPassingFaces<RectSamples>(
      *this, table, stage, count, split, purpose, crops,
      [&](RectWorker& worker, FaceRectCascade& cascade, FaceRandom& random, const cv::Mat& crop,
          const FaceInfo& info, RectSamples& part) {
        RectSample w;
        w.scale = static_cast<uint8_t>(PickScale(random));
        const int side = static_cast<int>(kWindow * FaceRect_WindowScale(kScales, w.scale) + 0.5);
        // The window is centred in the patch, then moved by 0 or 1 pixel in x and, separately, in
        // y, so that odd and even positions both occur.
        const int corner = (kPatchSide - side) / 2 + random.Below(2);
        w.x = static_cast<uint8_t>(corner);
        w.y = static_cast<uint8_t>((kPatchSide - side) / 2 + random.Below(2));
        // The shift of the face grows with the window: up to 0.75 pixels for a side of 29, 1.5 for
        // a side of 58.
        const double jitter = 0.75 * side / 29.0;
        const double cx = w.x + side / 2.0 + Uniform(random, -jitter, jitter);
        const double cy = w.y + side / 2.0 + Uniform(random, -jitter, jitter);
        cv::Mat patch = DrawFace(
            crop, kPatchSide, cx, cy, side * Uniform(random, info.chip ? ChipLeast() : 0.9, 1.1),
            PoseAngle(job.pose, random, settings), job.pose == Pose::kFrontal && random.Below(2));
        Photometric(patch, random, settings);
        // The factor and the test below take no picture argument, so the worker must hold this
        // patch and the cascade must be set to the window's scale before they run.
        worker.Take(patch.data);
        FaceRectCascade_SetScale(cascade, FaceRect_WindowScale(kScales, w.scale));
        // The position is packed with x in the low 32 bits and y in the high ones: (3, 4) becomes
        // 0x400000003. Widening y first matters, as shifting an int by 32 bits is undefined.
        w.factor = FaceRectCascade_WindowFactor(cascade, w.x | uint64_t{w.y} << 32, w.scale);
        uint32_t score = 0;
        const bool ok =
            w.factor != 0 &&
            FaceRectCascade_TestWindow(cascade, w.x | uint64_t{w.y} << 32, 1, w.scale, &score) == 1;
        // Copies the pixels as one run, which needs a patch without gaps between its rows, as a
        // freshly allocated cv::Mat is. One patch and one window are added together so that index
        // j means the same sample in both.
        part.patches.insert(part.patches.end(), patch.data, patch.data + kPatchBytes);
        part.windows.push_back(w);
        return ok;
      });
}

std::vector<FaceRectClassifier> RectTrainer::Candidates(int stage) {
  FaceRandom random(SeedOf(settings.seed, job.name, stage, kCandidates));
  std::vector<FaceRectClassifier> candidates(settings.pool);
  for (FaceRectClassifier& c : candidates) {
    // The mirrored child reads the mirror image, which rounds differently.
    do {
      c.kind = 1 + random.Below(kFaceRectKinds);
      c.words = FaceRectShape_Random(c.kind, random);
    } while (!RectInside(c.kind, c.words) ||
             !RectInside(c.kind, FaceRectClassifier_Mirror(c).words));
  }
  return candidates;
}

// Evaluates the candidates on all samples, positives first, each in its own window with its own
// factor, then bins the values.
Pool RectTrainer::MakePool(const std::vector<FaceRectClassifier>& candidates,
                           const RectSamples& positives, const RectSamples& negatives) {
  Pool pool;
  pool.features = static_cast<int>(candidates.size());
  pool.positives = static_cast<int>(positives.size());
  pool.samples = pool.positives + static_cast<int>(negatives.size());
  const std::vector<uint8_t> table =
      FaceRectTable_Encode(0, {FaceRectStageModel{0, candidates}}, false);
  std::vector<int> order(candidates.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  // The encoded stage is ordered by kind, so raw[r] is the value of candidate order[r]. Stability
  // keeps candidates of equal kind in step with the table.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return candidates[a].kind < candidates[b].kind; });
  std::vector<int32_t> values(size_t(pool.features) * pool.samples);
  ParallelFor(settings.threads, pool.samples, [&](int begin, int end, int t) {
    FaceRectCascadePtr cascade = workers[t].Load(table);
    std::vector<int32_t> raw(pool.features);
    for (int i = begin; i < end; ++i) {
      const bool positive = i < pool.positives;
      const RectSamples& set = positive ? positives : negatives;
      const size_t j = positive ? i : i - pool.positives;
      const RectSample& w = set.windows[j];
      // Must come before window(), which points into the patch the worker currently holds.
      workers[t].Take(set.patch(j));
      FaceRectStage_Values(cascade->stages[0], 1, w.scale, workers[t].window(w.x, w.y), raw.data());
      for (int r = 0; r < pool.features; ++r) {
        values[size_t(order[r]) * pool.samples + i] =
            static_cast<int32_t>(static_cast<uint32_t>(raw[r]) * w.factor);
      }
    }
  });
  const double s = FaceRect_WindowScale(kScales, 2);
  const double area = std::pow(static_cast<int>(kInnerSide * s + 0.5), 2);
  const double unit = kFactorScale / area;  // f * n of a feature one deviation strong.
  BinFeatures(
      pool, values, unit,
      [&](int k) {
        // Works out to kFactorScale * sqrt(norm / area): a weight norm of a quarter of the area
        // gives half of kFactorScale.
        return unit * std::sqrt(area * WeightNorm(candidates[k].kind, candidates[k].words, s));
      },
      settings.threads);
  return pool;
}

// Sums of the last stage in the table, before its threshold, using the factor stored with each
// window. The table must hold at least one stage.
std::vector<int32_t> RectTrainer::StageSums(std::span<const uint8_t> table,
                                            const RectSamples& samples) {
  std::vector<int32_t> sums(samples.size());
  ParallelFor(settings.threads, static_cast<int>(samples.size()), [&](int begin, int end, int t) {
    FaceRectCascadePtr cascade = workers[t].Load(table);
    const FaceRectStage& stage = cascade->stages[cascade->stageCount - 1];
    for (int i = begin; i < end; ++i) {
      const RectSample& w = samples.windows[i];
      workers[t].Take(samples.patch(i));
      sums[i] = FaceRectStage_Sum(stage, 1, w.scale, w.factor, workers[t].window(w.x, w.y));
    }
  });
  return sums;
}

// Resumes from the saved stages, if there are any, and saves again after each new one, so an
// interruption costs only the current stage.
std::vector<FaceRectStageModel> RectTrainer::Run() {
  std::vector<FaceRectStageModel> stages;
  const std::vector<uint8_t> saved = LoadState(settings, job.name);
  if (!saved.empty()) stages = FaceRectTable_Decode(saved);
  if (stages.size() > job.sizes.size()) stages.resize(job.sizes.size());
  if (!stages.empty())
    settings.log(Format("%s: resuming after stage %zu", job.name.c_str(), stages.size()));
  for (int t = static_cast<int>(stages.size()); t < static_cast<int>(job.sizes.size()); ++t) {
    const std::vector<uint8_t> table = FaceRectTable_Encode(job.id, stages, false);
    const RectSamples positives = Positives(table, t, settings.positives, kTrain, kTrainFaces);
    const RectSamples held =
        Positives(table, t, settings.thresholdPositives, kThreshold, kThresholdFaces);
    int64_t tested = 0, passed = 0;
    const RectSamples negatives = Negatives(table, t, settings.negatives, kTrain, &tested, &passed);
    const std::string label = Format("%s stage %d/%zu", job.name.c_str(), t + 1, job.sizes.size());
    settings.log(Format("%s: %zu faces, %zu held out, %zu negatives from %lld windows (%.2g pass)",
                        label.c_str(), positives.size(), held.size(), negatives.size(),
                        static_cast<long long>(tested),
                        tested ? double(passed) / double(tested) : 0.0));
    // Fewer than half the wanted negatives: of 1000, 499 is starved and 500 is not. It changes
    // only how the threshold is set below.
    const bool starved = negatives.size() < size_t(settings.negatives) / 2;
    const std::vector<FaceRectClassifier> candidates = Candidates(t);
    const Pool pool = MakePool(candidates, positives, negatives);
    stages.push_back(BoostStage(pool, candidates, job.sizes[t], false, settings, label));
    const std::vector<uint8_t> trial = FaceRectTable_Encode(job.id, stages, false);
    // Without held-out faces the training faces stand in, so the threshold always has the best
    // sums at hand.
    std::vector<int32_t> heldSums = StageSums(trial, held.size() ? held : positives);
    // A stage boosted on few negatives has little evidence for rejecting anything, so its
    // threshold must also suit the training faces, at a recall of 1.0 instead of the configured
    // one.
    if (starved) {
      const std::vector<int32_t> own = StageSums(trial, positives);
      heldSums.insert(heldSums.end(), own.begin(), own.end());
    }
    stages.back().threshold = ThresholdFor(
        heldSums,
        starved ? 1.0
                : (t <= kLastEarlyStage ? settings.earlyVerifyRecall : settings.lateVerifyRecall));
    FaceStages_SortByKind(stages);
    // Encoded again because the threshold and the order of the classifiers have changed since
    // trial; this is also the table that is saved.
    const std::vector<uint8_t> done = FaceRectTable_Encode(job.id, stages, false);
    const std::vector<int32_t> negativeSums = StageSums(done, negatives);
    const auto rejected = std::count_if(negativeSums.begin(), negativeSums.end(),
                                        [&](int32_t v) { return v - stages.back().threshold < 1; });
    settings.log(label + ": " + Spread(heldSums, negativeSums));
    settings.log(Format("%s: threshold %d rejects %.1f %% of its negatives", label.c_str(),
                        stages.back().threshold,
                        100.0 * rejected / std::max<size_t>(negatives.size(), 1)));
    SaveState(settings, job.name, done);
  }
  return stages;
}

std::vector<FaceRectStageModel> TrainRectCascade(const FaceData& data, const CascadeJob& job,
                                                 const TrainSettings& settings) {
  RectTrainer trainer{data, job, settings};
  return trainer.Run();
}

}  // namespace nimbrel::face::train
