// Boosted cascades of both families, trained through the library's own features, bins and roots.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "data.h"
#include "face/cascade/table_format.h"

namespace nimbrel::face::train {

// What a cascade is trained to find.
enum class Pose {
  kFrontal,  // Upright, tilted up to 15 degrees either way.
  kTurned,   // Half profile, facing the picture's left.
  kTilted,   // Upright faces leaning 30 degrees (15 either way) with the crown to the left.
};

struct TrainSettings {
  int threads = 4;
  uint64_t seed = 1;
  int positives = 8000;                 // Jittered faces per stage.
  int negatives = 12000;                // Windows that every earlier stage lets through.
  int thresholdPositives = 4000;        // Faces of other crops, which set each stage's threshold.
  int pool = 10000;                     // Fresh random features per stage.
  int64_t mineWindows = 2'000'000'000;  // Windows tested per stage in search of negatives.
  int refineSteps = 12;       // Steps a scanning classifier may walk to a better neighbour.
  double scoreFactor = 0.5;   // A score is factor * 16384 * the boosted vote.
  int measurePictures = 100;  // Pictures scanned when a cascade is measured.
  // Faces that each stage keeps, of those held out: in the first six stages and in the later
  // ones, of the scanning and of the verifying cascades.
  double earlyRecall = 0.98;
  double lateRecall = 0.965;
  double earlyVerifyRecall = 0.997;
  double lateVerifyRecall = 0.995;
  double frontalTilt = 15;  // Largest lean of the frontal faces, in degrees.
  double noise = 3;         // Largest deviation of the noise added to faces, in grey levels.
  bool blur = true;         // Whether a quarter of the faces are blurred a little.
  std::string stateFolder;  // Stages are kept here as they finish; "" keeps none.
  std::function<void(const std::string&)> log = [](const std::string&) {};
};

struct CascadeJob {
  std::string name;  // Also names the state file.
  uint32_t id = 0;
  Pose pose = Pose::kFrontal;
  std::vector<int32_t> sizes;  // Classifiers of each stage.
  // For a verifying cascade: the table of the scanning cascade of the same pose, whose false
  // hits make part of the negatives, as they make the candidates the verification meets.
  std::vector<uint8_t> scanTable;
};

// Resumes from the state folder when it holds earlier stages of the same job.
std::vector<FacePixelStageModel> TrainPixelCascade(const FaceData& data, const CascadeJob& job,
                                                   const TrainSettings& settings);
std::vector<FaceRectStageModel> TrainRectCascade(const FaceData& data, const CascadeJob& job,
                                                 const TrainSettings& settings);

// Windows of faces found, and of background windows taken for faces, among those of one split.
struct Figures {
  int64_t faces = 0;
  int64_t found = 0;
  int64_t windows = 0;
  int64_t falseHits = 0;
  double recall() const { return faces ? double(found) / faces : 0; }
  double falsePerWindow() const { return windows ? double(falseHits) / windows : 0; }
};

// The scanning cascade upright on faces, and on every window of the pictures at several scales
// in all four orientations.
Figures MeasurePixelCascade(const FaceData& data, Pose pose, std::span<const uint8_t> table,
                            const TrainSettings& settings, Split split);
// The verifying cascade on faces at its main window scale, and on every window of the
// verification's five scales in patches of the pictures.
Figures MeasureRectCascade(const FaceData& data, Pose pose, std::span<const uint8_t> table,
                           const TrainSettings& settings, Split split);

}  // namespace nimbrel::face::train
