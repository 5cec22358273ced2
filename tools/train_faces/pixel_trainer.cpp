/*
 * Trains a cascade of pixel-comparison stages one at a time, each on the faces and negatives that
 * get through the stages before it. Run encodes the stages so far into a table, draws samples with
 * it, turns random candidates into a binned pool, lets BoostStage choose from it and then sets the
 * threshold on held-out faces. The encoded table is how stages reach the workers, so it has to be
 * rebuilt after each change to the stages. Parallel steps take their scratch cascade from
 * workers[t], one for each thread. RethresholdPixelCascade repeats only the threshold step on
 * finished stages.
 */
#include <cmath>

#include "cascades.h"
#include "state.h"

namespace nimbrel::face::train {

// Each draw places and lights a crop as PixelPlacement and Photometric decide, then samples it
// into a stack and a factor. The sample is appended whether or not it passes; the returned bool
// tells DrawPassingFaces which it was.
PixelSamples PixelTrainer::Positives(std::span<const uint8_t> table, int stage, int count,
                                     Split split, uint64_t purpose, std::vector<int>* crops) {
  return DrawPassingFaces<PixelSamples>(
      *this, table, stage, count, split, purpose, crops,
      [&](PixelWorker& worker, FacePixelCascade& cascade, FaceRandom& random, const cv::Mat& crop,
          const FaceInfo& info, PixelSamples& part) {
        const Placement p = PixelPlacement(job.pose, stage, info.chip, random, settings);
        cv::Mat window =
            DrawFace(crop, kWindow, 10 + p.dx, 10 + p.dy, kWindow * p.size, p.angle, p.mirror);
        Photometric(window, random, settings);
        std::vector<uint8_t> stack(kStack);
        uint32_t factor = 0;
        worker.Sample(window.data, static_cast<int>(window.step), stack.data(), &factor);
        // From stage 3 on the factor is varied by up to 15 % either way, so a factor of 1000 ends
        // between 850 and 1150. This comes before Passes, so the test and the stored sample use
        // the same value.
        if (stage >= 3) factor = static_cast<uint32_t>(factor * Uniform(random, 0.85, 1.15));
        part.stacks.insert(part.stacks.end(), stack.begin(), stack.end());
        part.factors.push_back(factor);
        // A zero factor counts as a failure and short-circuits the cascade test.
        return factor != 0 && worker.Passes(cascade, stack.data(), factor);
      });
}

// Lists the classifiers that differ from c in one point moved by one step in x, y or level, at
// most 12 for each unit of kind. The result can be empty, and c itself is never in it.
std::vector<FacePixelClassifier> PixelTrainer::Neighbours(const FacePixelClassifier& c) {
  std::vector<FacePixelClassifier> out;
  for (int p = 0; p < 2 * c.kind; ++p) {
    const auto [x, y, level] = FacePointOf(c.points[p]);
    constexpr int kMoves[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                  {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    for (const auto& move : kMoves) {
      const int l = level + move[2];
      if (l < 0 || l >= kFacePixelLevels) continue;
      // A point of level l covers 2^l pixels a side, so its corner may go no further than kWindow
      // - 2^l. Going from level 0 to 1 at x = kWindow - 1 pulls x back to kWindow - 2 instead of
      // dropping the move.
      const int room = kWindow - (1 << l);
      const int nx = std::min(x + move[0], room), ny = std::min(y + move[1], room);
      if (nx < 0 || ny < 0) continue;
      FacePixelClassifier moved = c;
      moved.points[p] = FacePointCode(nx, ny, l);
      // The clamp can undo a move: a step right at the last column lands on the same point, which
      // would only add a copy of c.
      if (moved.points[p] != c.points[p]) out.push_back(moved);
    }
  }
  return out;
}

std::vector<FacePixelClassifier> PixelTrainer::Candidates(int stage) {
  // The seed depends on the run's seed, the job and the stage, not on earlier draws, so a resumed
  // run gets the same candidates for a stage as an uninterrupted one.
  FaceRandom random(SeedOf(settings.seed, job.name, stage, kCandidates));
  std::vector<FacePixelClassifier> candidates(settings.pool);
  for (FacePixelClassifier& c : candidates) {
    c.kind = 1 + random.Below(kFacePixelKinds);
    for (int p = 0; p < 2 * c.kind; ++p) {
      const int level = random.Below(kFacePixelLevels), room = kWindow - (1 << level);
      c.points[p] = FacePointCode(random.Below(room + 1), random.Below(room + 1), level);
    }
  }
  return candidates;
}

// Evaluates the candidates on all samples and bins the results. Samples are numbered with the
// positives first, and values holds one row per candidate, so candidate k on sample i is at k *
// samples + i.
Pool PixelTrainer::MakePool(const std::vector<FacePixelClassifier>& candidates,
                            const PixelSamples& positives, const PixelSamples& negatives) {
  Pool pool;
  pool.features = static_cast<int>(candidates.size());
  pool.positives = static_cast<int>(positives.size());
  pool.samples = pool.positives + static_cast<int>(negatives.size());
  // The candidates as one stage, sorted by kind; remember where each went.
  FacePixelStageModel all{0, candidates};
  std::vector<FacePixelStageModel> stages{all};
  const std::vector<uint8_t> table = FacePixelTable_Encode(0, stages, false);
  std::vector<int> order(candidates.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  // The encoded stage holds its classifiers by kind, so raw[r] belongs to candidate order[r].
  // Kinds {3, 1, 2, 1} give order {1, 3, 2, 0}. The sort must be stable to keep equal kinds in the
  // same order as the table.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return candidates[a].kind < candidates[b].kind; });
  std::vector<int32_t> values(size_t(pool.features) * pool.samples);
  ParallelFor(settings.threads, pool.samples, [&](int begin, int end, int t) {
    FacePixelCascadePtr cascade = workers[t].Load(table);
    std::vector<int32_t> raw(pool.features);
    for (int i = begin; i < end; ++i) {
      const bool positive = i < pool.positives;
      const PixelSamples& set = positive ? positives : negatives;
      const size_t j = positive ? i : i - pool.positives;
      FacePixelStage_Values(cascade->stages[0], 1, set.stack(j), raw.data());
      for (int r = 0; r < pool.features; ++r) {
        // The product is taken unsigned so that an overflow wraps instead of being undefined.
        // Threads write separate columns i, so no lock is needed.
        values[size_t(order[r]) * pool.samples + i] =
            static_cast<int32_t>(static_cast<uint32_t>(raw[r]) * set.factors[j]);
      }
    }
  });
  // No pixel of the inner window lies more than its side (the root of its area) deviations from
  // the mean, and a block mean of level L no more than 2^-L of that.
  const double unit = kFactorScale / (kInnerSide * kInnerSide);
  BinFeatures(
      pool, values, unit,
      [&](int k) {
        double norm = 0;
        for (int p = 0; p < 2 * candidates[k].kind; ++p)
          norm += std::ldexp(1.0, -2 * FacePointOf(candidates[k].points[p]).level);
        return unit * kInnerSide * std::sqrt(norm);
      },
      settings.threads);
  return pool;
}

// Sums of the table's last stage only, before its threshold is subtracted. The table needs at
// least one stage; earlier ones have no effect on the result.
std::vector<int32_t> PixelTrainer::StageSums(std::span<const uint8_t> table,
                                             const PixelSamples& samples) {
  std::vector<int32_t> sums(samples.size());
  ParallelFor(settings.threads, static_cast<int>(samples.size()), [&](int begin, int end, int t) {
    FacePixelCascadePtr cascade = workers[t].Load(table);
    const FacePixelStage& stage = cascade->stages[cascade->stageCount - 1];
    for (int i = begin; i < end; ++i) {
      sums[i] = FacePixelStage_Sum(stage, 1, samples.factors[i], samples.stack(i));
    }
  });
  return sums;
}

// Tops up a starved stage with windows that pass all stages but the newest, taking those the
// newest scores highest first, as they look most like faces to it. Needs at least one stage in
// stages, and may still end short of settings.negatives.
void PixelTrainer::FillUp(const std::vector<FacePixelStageModel>& stages, int t,
                          PixelSamples& negatives) {
  const std::vector<uint8_t> table = FacePixelTable_Encode(job.id, stages, false);
  const std::vector<uint8_t> before =
      FacePixelTable_Encode(job.id, {stages.begin(), stages.end() - 1}, false);
  int64_t tested = 0, passed = 0;
  const PixelSamples older = Negatives(before, t - 1, settings.negatives, kTrain, &tested, &passed);
  const std::vector<int32_t> sums = StageSums(table, older);
  std::vector<size_t> order(older.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sums[a] > sums[b]; });
  for (size_t i = 0; i < order.size() && negatives.size() < size_t(settings.negatives); ++i) {
    negatives.Append(older, order[i]);
  }
}

std::vector<FacePixelStageModel> PixelTrainer::Run() {
  std::vector<FacePixelStageModel> stages;
  const std::vector<uint8_t> saved = LoadState(settings, job.name);
  if (!saved.empty()) stages = FacePixelTable_Decode(saved);
  // A saved cascade longer than the job is cut to the job's length; if it is already complete, the
  // loop below does not run.
  if (stages.size() > job.sizes.size()) stages.resize(job.sizes.size());
  if (!stages.empty())
    settings.log(Format("%s: resuming after stage %zu", job.name.c_str(), stages.size()));
  for (int t = static_cast<int>(stages.size()); t < static_cast<int>(job.sizes.size()); ++t) {
    const std::vector<uint8_t> table = FacePixelTable_Encode(job.id, stages, false);
    const PixelSamples positives = Positives(table, t, settings.positives, kTrain, kTrainFaces);
    const PixelSamples held =
        Positives(table, t, settings.thresholdPositives, kThreshold, kThresholdFaces);
    int64_t tested = 0, passed = 0;
    PixelSamples negatives = Negatives(table, t, settings.negatives, kTrain, &tested, &passed);
    const std::string label = Format("%s stage %d/%zu", job.name.c_str(), t + 1, job.sizes.size());
    settings.log(Format("%s: %zu faces, %zu held out, %zu negatives from %lld windows (%.2g pass)",
                        label.c_str(), positives.size(), held.size(), negatives.size(),
                        static_cast<long long>(tested),
                        tested ? double(passed) / double(tested) : 0.0));
    // With 1000 negatives wanted, 499 count as starved and 500 do not. Stage 0 has no earlier
    // stage to fall back on, so it goes on with what it has.
    const bool starved = negatives.size() < size_t(settings.negatives) / 2;
    if (starved && !stages.empty()) FillUp(stages, t, negatives);
    const std::vector<FacePixelClassifier> candidates = Candidates(t);
    const Pool pool = MakePool(candidates, positives, negatives);
    // Lets BoostStage ask for variations of a classifier and have them measured on the same
    // samples. The lambda refers to this iteration's samples, so it must not outlive them.
    const Neighbourhood<FacePixelClassifier> near = {
        Neighbours, [&](const std::vector<FacePixelClassifier>& around) {
          return MakePool(around, positives, negatives);
        }};
    FacePixelStageModel stage =
        BoostStage(pool, candidates, job.sizes[t], true, settings, label, near);
    stages.push_back(stage);
    // The table needs some threshold before the real one is known; zero will do, since StageSums
    // does not apply it.
    stages.back().threshold = 0;
    const std::vector<uint8_t> trial = FacePixelTable_Encode(job.id, stages, false);
    const double recall = t <= kLastEarlyStage ? settings.earlyRecall : settings.lateRecall;
    const std::vector<int32_t> heldSums = StageSums(trial, held.size() ? held : positives);
    stages.back().threshold = ThresholdFor(heldSums, recall);
    FaceStages_SortByKind(stages);
    const std::vector<uint8_t> done = FacePixelTable_Encode(job.id, stages, false);
    const std::vector<int32_t> negativeSums = StageSums(done, negatives);
    // A window passes only when its sum exceeds the threshold: at threshold 500, a sum of 500 is
    // rejected and 501 passes.
    const auto rejected = std::count_if(negativeSums.begin(), negativeSums.end(),
                                        [&](int32_t s) { return s - stages.back().threshold < 1; });
    settings.log(label + ": " + Spread(heldSums, negativeSums));
    settings.log(Format("%s: threshold %d rejects %.1f %% of its negatives", label.c_str(),
                        stages.back().threshold,
                        100.0 * rejected / std::max<size_t>(negatives.size(), 1)));
    // Saved after each stage, so an interrupted run repeats only the stage it was in.
    SaveState(settings, job.name, done);
  }
  return stages;
}

// Recomputes the thresholds after kLastEarlyStage at lateRecall; classifiers and earlier
// thresholds stay as they are. Works on its own copy of stages.
std::vector<FacePixelStageModel> RethresholdPixelCascade(const FaceData& data,
                                                         const CascadeJob& job,
                                                         const TrainSettings& settings,
                                                         std::vector<FacePixelStageModel> stages) {
  PixelTrainer trainer{data, job, settings};
  for (int t = kLastEarlyStage + 1; t < static_cast<int>(stages.size()); ++t) {
    // The prefix is copied anew on each pass, so it carries the thresholds just changed and the
    // held-out faces are those the updated earlier stages let through.
    std::vector<FacePixelStageModel> prefix(stages.begin(), stages.begin() + t);
    const PixelSamples held = trainer.Positives(FacePixelTable_Encode(job.id, prefix, false), t,
                                                settings.thresholdPositives, kThreshold, 2);
    // Added only after the faces are drawn, since they must not be filtered by the stage being
    // measured. Its old threshold does not affect the sums.
    prefix.push_back(stages[t]);
    const int32_t before = stages[t].threshold;
    stages[t].threshold = ThresholdFor(
        trainer.StageSums(FacePixelTable_Encode(job.id, prefix, false), held), settings.lateRecall);
    settings.log(Format("%s stage %d/%zu: threshold %d, was %d", job.name.c_str(), t + 1,
                        stages.size(), stages[t].threshold, before));
  }
  return stages;
}

std::vector<FacePixelStageModel> TrainPixelCascade(const FaceData& data, const CascadeJob& job,
                                                   const TrainSettings& settings) {
  PixelTrainer trainer{data, job, settings};
  return trainer.Run();
}

}  // namespace nimbrel::face::train
