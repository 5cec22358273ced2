// The two trainers: one scanning cascade (family B) or one verifying cascade (family A) at a time.
#pragma once

#include <span>

#include "boosting.h"
#include "face/detector/verification.h"
#include "samples.h"
#include "windows.h"

namespace nimbrel::face::train {

struct PixelTrainer {
  const FaceData& data;
  const CascadeJob& job;
  const TrainSettings& settings;
  std::vector<PixelWorker> workers = std::vector<PixelWorker>(std::max(1, settings.threads));
  // A leaning window's corners reach into a chip's made-up margin at any lean the pose covers,
  // so the leaning cascade draws no chips.
  FacePicker picker{data, job.pose == Pose::kTilted ? 0 : settings.chipShare,
                    settings.turnedChipShare};

  // Faces of `split` that pass `table`; drawn with stage t's jitter. With `crops`, each crop of
  // the split in turn, and the crop of each sample is noted there.
  PixelSamples Positives(std::span<const uint8_t> table, int stage, int count, Split split,
                         uint64_t purpose, std::vector<int>* crops = nullptr);
  // Windows that pass `table`, scanned from pictures of `split` at random scales and turns. Each
  // window that passes is taken with one probability, so that the set has the make-up of all
  // the windows that pass: a picture with many of them weighs as much as it should.
  PixelSamples Negatives(std::span<const uint8_t> table, int stage, int count, Split split,
                         int64_t* tested, int64_t* passed);
  // Scans one batch of pictures; returns the windows that pass, and takes each with probability
  // `take` into `parts` (one per picture) unless that is null.
  int64_t MineBatch(std::span<const uint8_t> table, int stage, Split split, int batch, double take,
                    std::vector<PixelSamples>* parts, std::vector<int64_t>* counts = nullptr);
  // The classifier with one of its points moved by a pixel or to the next block size.
  static std::vector<FacePixelClassifier> Neighbours(const FacePixelClassifier& c);
  std::vector<FacePixelClassifier> Candidates(int stage);
  Pool MakePool(const std::vector<FacePixelClassifier>& candidates, const PixelSamples& positives,
                const PixelSamples& negatives);
  // Sums of the last stage of `table` on the samples.
  std::vector<int32_t> StageSums(std::span<const uint8_t> table, const PixelSamples& samples);
  // Too few windows get through `stages`: fill `negatives` up with the windows that the stages
  // before the last let through and the last rejected most narrowly.
  void FillUp(const std::vector<FacePixelStageModel>& stages, int t, PixelSamples& negatives);
  std::vector<FacePixelStageModel> Run();
};

struct RectTrainer {
  const FaceData& data;
  const CascadeJob& job;
  const TrainSettings& settings;
  std::vector<RectWorker> workers = std::vector<RectWorker>(std::max(1, settings.threads));
  std::vector<PixelWorker> scanners =
      std::vector<PixelWorker>(job.scanTable.empty() ? 0 : workers.size());
  // A verification patch reaches far past the face window, into a chip's made-up margin, so the
  // verifying cascades draw no chips.
  FacePicker picker{data, 0, 0};

  static int PickScale(FaceRandom& random);
  // As for family B.
  RectSamples Positives(std::span<const uint8_t> table, int stage, int count, Split split,
                        uint64_t purpose, std::vector<int>* crops = nullptr);
  // Calls hit(x, y, scale index) for every verification window of the patch that passes.
  template <typename Hit>
  int64_t ScanPatch(FaceRectCascade& cascade, RectWorker& worker, const uint8_t* patch, int o,
                    Hit&& hit) {
    worker.Take(patch);
    int64_t tested = 0;
    for (int i = 0; i < kScales; ++i) {
      FaceRectCascade_SetScale(cascade, FaceRect_WindowScale(kScales, i));
      const PatchPositions positions = VerificationPositions(i, false);
      for (int y : positions) {
        for (int x : positions) {
          ++tested;
          uint32_t score = 0;
          if (FaceRectCascade_TestWindow(cascade, x | uint64_t(y) << 32, o, i, &score) == 1) {
            hit(x, y, i);
          }
        }
      }
    }
    return tested;
  }
  // The patch of `source` pixels about (cx, cy), s source pixels to a patch pixel.
  static cv::Mat PatchAt(const cv::Mat& source, double cx, double cy, double s);
  static cv::Mat BackgroundPatch(const cv::Mat& source, FaceRandom& random);
  // Patches about windows that the scanning cascade takes for faces in `source`, scanned upright
  // at a random scale, framed as the verification frames a candidate; at most `count`.
  std::vector<cv::Mat> ScanHitPatches(const cv::Mat& source, FaceRandom& random, int t, int count);
  RectSamples Negatives(std::span<const uint8_t> table, int stage, int count, Split split,
                        int64_t* tested, int64_t* passed);
  // As for family B: patches of one batch of pictures, each passing window taken with `take`.
  int64_t MineBatch(std::span<const uint8_t> table, int stage, Split split, int batch, double take,
                    std::vector<RectSamples>* parts, std::vector<int64_t>* counts = nullptr);
  std::vector<FaceRectClassifier> Candidates(int stage);
  Pool MakePool(const std::vector<FaceRectClassifier>& candidates, const RectSamples& positives,
                const RectSamples& negatives);
  std::vector<int32_t> StageSums(std::span<const uint8_t> table, const RectSamples& samples);
  std::vector<FaceRectStageModel> Run();
};

// Faces are drawn in batches that the threads share. A batch is a quarter of the faces asked
// for, so that the last one draws little past the need, and no smaller than kLeastFaceBatch, so
// that each thread's share of a small request is still worth loading its cascade for.
constexpr int kFaceBatchesPerRequest = 4;
constexpr int kLeastFaceBatch = 256;
// Drawing stops after this many faces for each one asked for: where the earlier stages pass
// fewer than that share, the stage makes do with the faces found rather than drawing on.
constexpr int kMostDrawsPerFace = 4;

// The faces of `split` that pass `table`, for either trainer, as its Positives describes them.
// draw(worker, cascade, random, crop, info, part) draws the crop into one sample, appends it to
// `part` and returns whether `cascade` (loaded for samples) passes it. Each face draws from a
// generator of its own index, and the passing ones are taken in that order, so the faces taken do
// not depend on the threads.
template <typename Samples, typename Trainer, typename Draw>
Samples DrawPassingFaces(Trainer& trainer, std::span<const uint8_t> table, int stage, int count,
                         Split split, uint64_t purpose, std::vector<int>* crops, Draw&& draw) {
  const CascadeJob& job = trainer.job;
  const TrainSettings& settings = trainer.settings;
  const std::vector<cv::Mat>& faces = FacesOf(trainer.data, job.pose, split);
  const std::vector<FaceInfo>& info = InfoOf(trainer.data, job.pose, split);
  Samples out;
  const std::vector<int>& drawable = trainer.picker.Drawn(job.pose, split);
  if (drawable.empty()) return out;
  const int batch = std::max(kLeastFaceBatch, count / kFaceBatchesPerRequest);
  for (int start = 0; out.size() < size_t(count) && start < count * kMostDrawsPerFace;
       start += batch) {
    std::vector<Samples> parts(trainer.workers.size());
    std::vector<std::vector<char>> pass(trainer.workers.size());
    std::vector<std::vector<int>> drawn(trainer.workers.size());
    ParallelFor(settings.threads, batch, [&](int begin, int end, int t) {
      auto& worker = trainer.workers[t];
      const auto cascade = worker.Load(table);
      for (int n = begin; n < end; ++n) {
        FaceRandom random(SeedOf(settings.seed, job.name, stage, purpose, start + n));
        const int k = crops ? drawable[(start + n) % drawable.size()]
                            : trainer.picker.Positive(job.pose, split, random);
        pass[t].push_back(draw(worker, *cascade, random, faces[k], info[k], parts[t]));
        drawn[t].push_back(k);
      }
    });
    for (size_t t = 0; t < parts.size(); ++t) {
      for (size_t i = 0; i < parts[t].size() && out.size() < size_t(count); ++i) {
        if (!pass[t][i]) continue;
        out.Append(parts[t], i);
        if (crops) crops->push_back(drawn[t][i]);
      }
    }
  }
  return out;
}

}  // namespace nimbrel::face::train
