// Figures of finished tables on the held-out split.
#include <opencv2/imgproc.hpp>

#include "cascades.h"

namespace nimbrel::face::train {
namespace {

// Every k-th picture, so that at most `count` remain.
std::vector<cv::Mat> Sampled(const std::vector<cv::Mat>& pictures, int count) {
  const size_t step = std::max<size_t>(1, (pictures.size() + count - 1) / std::max(count, 1));
  std::vector<cv::Mat> out;
  for (size_t i = 0; i < pictures.size(); i += step) out.push_back(pictures[i]);
  return out;
}

}  // namespace

Figures MeasurePixelCascade(const FaceData& data, Pose pose, std::span<const uint8_t> table,
                            const TrainSettings& settings, Split split) {
  CascadeJob job{"measure", 0, pose, {}, {}};
  PixelTrainer trainer{data, job, settings};
  Figures figures;
  const std::vector<uint8_t> none = FacePixelTable_Encode(0, {}, false);
  // Faces with the jitter of the later stages, through every stage.
  const int faces = static_cast<int>(FacesOf(data, pose, split).size());
  const PixelSamples drawn = trainer.Positives(none, 99, faces, split, 11);
  std::vector<char> found(drawn.size());
  ParallelFor(settings.threads, static_cast<int>(drawn.size()), [&](int begin, int end, int t) {
    FacePixelCascadePtr cascade = trainer.workers[t].Load(table);
    for (int i = begin; i < end; ++i)
      found[i] = trainer.workers[t].Passes(*cascade, drawn.stack(i), drawn.factors[i]);
  });
  figures.faces = static_cast<int64_t>(drawn.size());
  figures.found = std::count(found.begin(), found.end(), 1);
  // Every window of every picture at scales 1.2 apart, in four orientations.
  const std::vector<cv::Mat> pictures = Sampled(data.backgrounds[split], settings.measurePictures);
  std::vector<int64_t> windows(pictures.size()), hits(pictures.size());
  ParallelFor(settings.threads, static_cast<int>(pictures.size()), [&](int begin, int end, int t) {
    FacePixelCascadePtr cascade = trainer.workers[t].Load(table, true);
    for (int p = begin; p < end; ++p) {
      for (double s = 1; std::min(pictures[p].cols, pictures[p].rows) / s >= kWindow; s *= 1.2) {
        cv::Mat level;
        cv::resize(pictures[p], level, {int(pictures[p].cols / s), int(pictures[p].rows / s)}, 0, 0,
                   cv::INTER_LINEAR);
        for (int o = 1; o <= 4; ++o) {
          windows[p] += trainer.workers[t].Scan(level, *cascade, o, [&](int, int) { ++hits[p]; });
        }
      }
    }
  });
  for (size_t p = 0; p < pictures.size(); ++p) {
    figures.windows += windows[p];
    figures.falseHits += hits[p];
  }
  return figures;
}

Figures MeasureRectCascade(const FaceData& data, Pose pose, std::span<const uint8_t> table,
                           const TrainSettings& settings, Split split) {
  CascadeJob job{"measure", 0, pose, {}, {}};
  RectTrainer trainer{data, job, settings};
  Figures figures;
  const std::vector<uint8_t> none = FaceRectTable_Encode(0, {}, false);
  const int faces = static_cast<int>(FacesOf(data, pose, split).size());
  const RectSamples drawn = trainer.Positives(none, 99, faces, split, 11);
  std::vector<char> found(drawn.size());
  ParallelFor(settings.threads, static_cast<int>(drawn.size()), [&](int begin, int end, int t) {
    FaceRectCascadePtr cascade = trainer.workers[t].Load(table);
    for (int i = begin; i < end; ++i) {
      found[i] = RectPasses(*cascade, trainer.workers[t], drawn.patch(i), drawn.windows[i]);
    }
  });
  figures.faces = static_cast<int64_t>(drawn.size());
  figures.found = std::count(found.begin(), found.end(), 1);
  const std::vector<cv::Mat> pictures = Sampled(data.backgrounds[split], settings.measurePictures);
  std::vector<int64_t> windows(pictures.size()), hits(pictures.size());
  ParallelFor(settings.threads, static_cast<int>(pictures.size()), [&](int begin, int end, int t) {
    FaceRectCascadePtr cascade = trainer.workers[t].Load(table);
    for (int p = begin; p < end; ++p) {
      FaceRandom random(SeedOf(settings.seed, "measure", p, 5));
      for (int n = 0; n < 8; ++n) {
        const cv::Mat patch = RectTrainer::BackgroundPatch(pictures[p], random).clone();
        for (int o = 1; o <= 4; ++o) {
          windows[p] += trainer.ScanPatch(*cascade, trainer.workers[t], patch.data, o,
                                          [&](int, int, int) { ++hits[p]; });
        }
      }
    }
  });
  for (size_t p = 0; p < pictures.size(); ++p) {
    figures.windows += windows[p];
    figures.falseHits += hits[p];
  }
  return figures;
}

}  // namespace nimbrel::face::train
