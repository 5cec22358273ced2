// Negatives: the windows that every earlier stage lets through, searched for in backgrounds.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "cascades.h"

namespace nimbrel::face::train {
namespace {

// Which background, in which turn, the item-th picture mined in a stage shows: each stage starts
// elsewhere in the list of every background in all eight turns and mirror images, and walks it.
int64_t MiningTurn(const TrainSettings& settings, const CascadeJob& job, int stage, int64_t item) {
  return static_cast<int64_t>(SeedOf(settings.seed, job.name, stage, kMiningStart) % (1u << 30)) +
         item;
}

// The windows that pass are taken with the probability that would fill the set of negatives from
// about this many pictures, so that it draws on many of them.
constexpr double kPicturesPerNegativeSet = 400;

// The negatives of either trainer, as its Negatives describes them: batches of pictures mined in
// turn until `count` windows are taken or `windows` have been tested. The first two batches, mined
// once more as a pilot, set the probability of taking a window that passes.
template <typename Samples, typename Trainer>
Samples MineNegatives(Trainer& trainer, std::span<const uint8_t> table, int stage, int count,
                      Split split, int64_t windows, int64_t* tested, int64_t* passed) {
  const double pilot = static_cast<double>(trainer.MineBatch(table, stage, split, 0, 0, nullptr) +
                                           trainer.MineBatch(table, stage, split, 1, 0, nullptr));
  const double perPicture = pilot / (2 * kItemsPerBatch);
  const double take = std::min(1.0, count / std::max(1.0, perPicture * kPicturesPerNegativeSet));
  Samples out;
  *tested = *passed = 0;
  for (int batch = 0; out.size() < size_t(count) && *tested < windows; ++batch) {
    std::vector<Samples> parts(kItemsPerBatch);
    std::vector<int64_t> counts(kItemsPerBatch);
    *passed += trainer.MineBatch(table, stage, split, batch, take, &parts, &counts);
    for (int item = 0; item < kItemsPerBatch; ++item) {
      *tested += counts[item];
      for (size_t i = 0; i < parts[item].size() && out.size() < size_t(count); ++i) {
        out.Append(parts[item], i);
      }
    }
  }
  return out;
}

// One batch of pictures mined on the trainer's threads: mine(t, cascade, random, picture, item,
// hits), on thread t, scans the picture-th of the stage (the item-th of the batch), adds the
// windows that pass to `hits`, and returns the windows it tested. Each picture draws from a
// generator of its own, so the batch does not depend on the threads. Returns the windows that
// passed.
template <typename Trainer, typename Load, typename Mine>
int64_t MineItems(Trainer& trainer, int stage, int batch, Stream stream,
                  std::vector<int64_t>* counts, Load&& load, Mine&& mine) {
  std::vector<int64_t> hitCounts(kItemsPerBatch);
  ParallelFor(trainer.settings.threads, kItemsPerBatch, [&](int begin, int end, int t) {
    const auto cascade = load(trainer.workers[t]);
    for (int item = begin; item < end; ++item) {
      const int64_t picture = int64_t{batch} * kItemsPerBatch + item;
      FaceRandom random(
          SeedOf(trainer.settings.seed, trainer.job.name, stage, stream, uint64_t(picture)));
      const int64_t tested = mine(t, *cascade, random, picture, item, hitCounts[item]);
      if (counts) (*counts)[item] = tested;
    }
  });
  int64_t hits = 0;
  for (int64_t h : hitCounts) hits += h;
  return hits;
}

}  // namespace

PixelSamples PixelTrainer::Negatives(std::span<const uint8_t> table, int stage, int count,
                                     Split split, int64_t* tested, int64_t* passed) {
  return MineNegatives<PixelSamples>(*this, table, stage, count, split, settings.mineWindows,
                                     tested, passed);
}

int64_t PixelTrainer::MineBatch(std::span<const uint8_t> table, int stage, Split split, int batch,
                                double take, std::vector<PixelSamples>* parts,
                                std::vector<int64_t>* counts) {
  return MineItems(
      *this, stage, batch, kPixelMining, counts,
      [&](PixelWorker& worker) { return worker.Load(table, true); },
      [&](int t, FacePixelCascade& cascade, FaceRandom& random, int64_t picture, int item,
          int64_t& hits) -> int64_t {
        PixelWorker& worker = workers[t];
        cv::Mat level;
        if (random.Below(kFacePartShare) == 0) {
          level = FacePart(data, picker, job.pose, split, random, settings);
        }
        if (level.empty()) {
          level = AtRandomScale(Confuser(data, picker, job.pose, split, random, settings,
                                         MiningTurn(settings, job, stage, picture)),
                                random);
          if (level.empty()) return 0;
        }
        return worker.Scan(level, cascade, 1, [&](int x, int y) {
          ++hits;
          if (!parts || random.Uniform() >= take) return;
          std::vector<uint8_t> stack(kStack);
          uint32_t factor = 0;
          worker.Sample(worker.scanPixel(x, y), kColumns, stack.data(), &factor);
          (*parts)[item].stacks.insert((*parts)[item].stacks.end(), stack.begin(), stack.end());
          (*parts)[item].factors.push_back(factor);
        });
      });
}

cv::Mat RectTrainer::PatchAt(const cv::Mat& source, double cx, double cy, double s) {
  cv::Matx23d map(s, 0, cx - s * 24.5, 0, s, cy - s * 24.5);
  cv::Mat patch;
  cv::warpAffine(source, patch, cv::Mat(map), {kPatchSide, kPatchSide},
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
  return patch;
}

cv::Mat RectTrainer::BackgroundPatch(const cv::Mat& source, FaceRandom& random) {
  const double most = std::max(1.0, std::min(source.cols, source.rows) / double(kPatchSide));
  const double s = std::exp(Uniform(random, 0, std::log(most)));
  return PatchAt(source, Uniform(random, 0, source.cols), Uniform(random, 0, source.rows), s);
}

std::vector<cv::Mat> RectTrainer::ScanHitPatches(const cv::Mat& source, FaceRandom& random, int t,
                                                 int count) {
  std::vector<cv::Mat> out;
  if (scanners.empty()) return out;
  const cv::Mat level = AtRandomScale(source, random);
  if (level.empty()) return out;
  PixelWorker& scanner = scanners[t];
  FacePixelCascadePtr cascade = scanner.Load(job.scanTable, true);
  std::vector<std::pair<int, int>> hits;
  scanner.Scan(level, *cascade, 1, [&](int x, int y) { hits.emplace_back(x, y); });
  const double sx = double(source.cols) / level.cols, sy = double(source.rows) / level.rows;
  for (int n = 0; n < count && !hits.empty(); ++n) {
    const auto [x, y] = hits[random.Below(static_cast<int>(hits.size()))];
    out.push_back(PatchAt(source, (x + kWindow / 2.0) * sx, (y + kWindow / 2.0) * sy,
                          kWindow * sx / kFaceInPatch));
  }
  return out;
}

RectSamples RectTrainer::Negatives(std::span<const uint8_t> table, int stage, int count,
                                   Split split, int64_t* tested, int64_t* passed) {
  return MineNegatives<RectSamples>(*this, table, stage, count, split, settings.verifyMineWindows,
                                    tested, passed);
}

int64_t RectTrainer::MineBatch(std::span<const uint8_t> table, int stage, Split split, int batch,
                               double take, std::vector<RectSamples>* parts,
                               std::vector<int64_t>* counts) {
  return MineItems(
      *this, stage, batch, kRectMining, counts,
      [&](RectWorker& worker) { return worker.Load(table); },
      [&](int t, FaceRectCascade& cascade, FaceRandom& random, int64_t picture, int item,
          int64_t& hitCount) -> int64_t {
        RectWorker& worker = workers[t];
        const cv::Mat source = Confuser(data, picker, job.pose, split, random, settings,
                                        MiningTurn(settings, job, stage, picture));
        std::vector<cv::Mat> patches = ScanHitPatches(source, random, t, kPatchesPerPicture / 2);
        while (patches.size() < size_t(kPatchesPerPicture)) {
          patches.push_back(BackgroundPatch(source, random));
        }
        int64_t tested = 0;
        for (const cv::Mat& patch : patches) {
          std::vector<RectSample> hits;
          tested += ScanPatch(cascade, worker, patch.data, 1, [&](int x, int y, int i) {
            hits.push_back({uint8_t(x), uint8_t(y), uint8_t(i), 0});
          });
          hitCount += static_cast<int64_t>(hits.size());
          if (!parts) continue;
          for (RectSample w : hits) {
            if (random.Uniform() >= take) continue;
            FaceRectCascade_SetScale(cascade, FaceRect_WindowScale(kScales, w.scale));
            w.factor = FaceRectCascade_WindowFactor(cascade, w.x | uint64_t{w.y} << 32, w.scale);
            if (w.factor == 0) continue;
            (*parts)[item].patches.insert((*parts)[item].patches.end(), patch.data,
                                          patch.data + kPatchBytes);
            (*parts)[item].windows.push_back(w);
          }
        }
        return tested;
      });
}

}  // namespace nimbrel::face::train
