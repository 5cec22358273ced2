// The two trainers: one scanning cascade (family B) or one verifying cascade (family A) at a time.
#pragma once

#include <span>

#include "boosting.h"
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
      const std::vector<int> positions = VerificationPositions(i);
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

}  // namespace nimbrel::face::train
