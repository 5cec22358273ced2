// Figures of finished tables on the held-out split.
#include <opencv2/imgproc.hpp>

#include "cascades.h"

namespace nimbrel::face::train {
namespace {

// The index of every k-th picture, so that at most `count` remain.
std::vector<int> Sampled(size_t pictures, int count) {
  // Rounds the division up: 10 pictures with a count of 4 give 13 / 4 = 3, hence the indices 0, 3,
  // 6 and 9. Rounding down would give a step of 2 and five pictures. With fewer pictures than
  // `count` the step is 1 and all are kept.
  const size_t step = std::max<size_t>(1, (pictures + count - 1) / std::max(count, 1));
  std::vector<int> out;
  for (size_t i = 0; i < pictures; i += step) out.push_back(static_cast<int>(i));
  return out;
}

// A stage past the early ones, whose faces are drawn with the later stages' jitter.
constexpr int kMeasuredStage = 99;

// Each face of the split once, with the jitter of the later stages, and whether every stage of
// `table` passes it: passes(cascade, worker, faces, i) tests the i-th. The crop of each face
// goes to `crops`.
template <typename Trainer, typename Passes>
std::vector<char> FacesFound(Trainer& trainer, std::span<const uint8_t> noStages,
                             std::span<const uint8_t> table, Split split, std::vector<int>& crops,
                             Passes&& passes) {
  const int count = static_cast<int>(trainer.picker.Drawn(trainer.job.pose, split).size());
  // Positives gets the table without stages, not the measured one, which is applied only below.
  // The faces it returns are the whole that the recall is a share of.
  const auto faces =
      trainer.Positives(noStages, kMeasuredStage, count, split, kHeldOutFaces, &crops);
  // Chars and not bools: vector<bool> packs neighbours into one word, which threads writing at the
  // border of their ranges would corrupt.
  std::vector<char> found(faces.size());
  ParallelFor(trainer.settings.threads, static_cast<int>(faces.size()),
              [&](int begin, int end, int t) {
                // Each thread loads a cascade of its own into its own worker, so no scanning state
                // is shared between them.
                auto& worker = trainer.workers[t];
                const auto cascade = worker.Load(table);
                for (int i = begin; i < end; ++i) found[i] = passes(*cascade, worker, faces, i);
              });
  return found;
}

// `crops` runs beside `found`, and `windows` and `hits` beside `pictures`; LogBreakdown relies on
// these pairs to split the totals by group.
void Total(Figures& figures, std::vector<int> crops, const std::vector<char>& found,
           std::vector<int> pictures, std::vector<int64_t> windows, std::vector<int64_t> hits) {
  figures.faces = static_cast<int64_t>(found.size());
  figures.found = std::count(found.begin(), found.end(), 1);
  // The sums have to be taken before the vectors are moved into the figures below.
  for (size_t p = 0; p < pictures.size(); ++p) {
    figures.windows += windows[p];
    figures.falseHits += hits[p];
  }
  figures.crops = std::move(crops);
  figures.cropFound = found;
  figures.pictures = std::move(pictures);
  figures.pictureWindows = std::move(windows);
  figures.pictureHits = std::move(hits);
}

}  // namespace

Figures MeasurePixelCascade(const FaceData& data, Pose pose, std::span<const uint8_t> table,
                            const TrainSettings& settings, Split split) {
  // The trainer is used here only to draw faces and to scan, so its job carries the pose but no
  // stages and no scanning table.
  CascadeJob job{"measure", 0, pose, {}, {}};
  PixelTrainer trainer{data, job, settings};
  Figures figures;
  std::vector<int> crops;
  const std::vector<char> found =
      FacesFound(trainer, FacePixelTable_Encode(0, {}, false), table, split, crops,
                 [](FacePixelCascade& cascade, PixelWorker& worker, const PixelSamples& faces,
                    int i) { return worker.Passes(cascade, faces.stack(i), faces.factors[i]); });
  // Every window of every picture at scales 1.2 apart, in four orientations.
  const std::vector<int> pictures =
      Sampled(data.backgrounds[split].size(), settings.measurePictures);
  // One slot for each sampled picture, starting at 0. A picture belongs to one thread only, so the
  // counts need no lock.
  std::vector<int64_t> windows(pictures.size()), hits(pictures.size());
  ParallelFor(settings.threads, static_cast<int>(pictures.size()), [&](int begin, int end, int t) {
    FacePixelCascadePtr cascade = trainer.workers[t].Load(table, true);
    for (int p = begin; p < end; ++p) {
      const cv::Mat& picture = data.backgrounds[split][pictures[p]];
      // Shrinks until the shorter side no longer holds a window. A side of 100 becomes 83 and then
      // 69, each level resized from the full picture so that blur and rounding do not add up.
      for (double s = 1; std::min(picture.cols, picture.rows) / s >= kWindow; s *= 1.2) {
        cv::Mat level;
        cv::resize(picture, level, {int(picture.cols / s), int(picture.rows / s)}, 0, 0,
                   cv::INTER_LINEAR);
        for (int o = 1; o <= 4; ++o) {
          // Scan returns the windows it tested and calls back for each that passes. The pictures
          // hold no faces, so each such call is a false hit, and a window counts once for each
          // orientation.
          windows[p] += trainer.workers[t].Scan(level, *cascade, o, [&](int, int) { ++hits[p]; });
        }
      }
    }
  });
  Total(figures, std::move(crops), found, pictures, std::move(windows), std::move(hits));
  return figures;
}

Figures MeasureRectCascade(const FaceData& data, Pose pose, std::span<const uint8_t> table,
                           const TrainSettings& settings, Split split) {
  // Without a scanning table, the patches below are random cuts of the backgrounds. The false rate
  // is thus that of the rectangle cascade by itself, not of windows already passed by the scanning
  // one.
  CascadeJob job{"measure", 0, pose, {}, {}};
  RectTrainer trainer{data, job, settings};
  Figures figures;
  std::vector<int> crops;
  const std::vector<char> found =
      FacesFound(trainer, FaceRectTable_Encode(0, {}, false), table, split, crops,
                 [](FaceRectCascade& cascade, RectWorker& worker, const RectSamples& faces, int i) {
                   return RectPasses(cascade, worker, faces.patch(i), faces.windows[i]);
                 });
  const std::vector<int> pictures =
      Sampled(data.backgrounds[split].size(), settings.measurePictures);
  std::vector<int64_t> windows(pictures.size()), hits(pictures.size());
  ParallelFor(settings.threads, static_cast<int>(pictures.size()), [&](int begin, int end, int t) {
    FaceRectCascadePtr cascade = trainer.workers[t].Load(table);
    for (int p = begin; p < end; ++p) {
      // Seeded by the picture's place in the sample and not by thread, so the same seed and
      // pictures give the same patches whatever the number of threads, and tables can be compared
      // on them.
      FaceRandom random(SeedOf(settings.seed, "measure", p, kMeasurePatches));
      for (int n = 0; n < 8; ++n) {
        // ScanPatch gets a bare pointer without a row step, so the rows must follow each other
        // without gaps, as they do in a clone.
        const cv::Mat patch =
            RectTrainer::BackgroundPatch(data.backgrounds[split][pictures[p]], random).clone();
        for (int o = 1; o <= 4; ++o) {
          windows[p] += trainer.ScanPatch(*cascade, trainer.workers[t], patch.data, o,
                                          [&](int, int, int) { ++hits[p]; });
        }
      }
    }
  });
  Total(figures, std::move(crops), found, pictures, std::move(windows), std::move(hits));
  return figures;
}

}  // namespace nimbrel::face::train
