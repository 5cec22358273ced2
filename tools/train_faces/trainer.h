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
  int positives = 8000;           // Jittered faces per stage.
  int negatives = 12000;          // Windows that every earlier stage lets through.
  int thresholdPositives = 4000;  // Faces of other crops, which set each stage's threshold.
  int pool = 10000;               // Fresh random features per stage.
  // Windows tested per stage in search of negatives, by a scanning and by a verifying cascade.
  int64_t mineWindows = 2'000'000'000;
  int64_t verifyMineWindows = 1'000'000'000;
  int refineSteps = 12;       // Steps a scanning classifier may walk to a better neighbour.
  double scoreFactor = 0.5;   // A score is factor * 16384 * the boosted vote.
  int measurePictures = 100;  // Pictures scanned when a cascade is measured.
  // Faces that each stage keeps, of those held out: in the first six stages and in the later
  // ones, of the scanning and of the verifying cascades.
  double earlyRecall = 0.98;
  double lateRecall = 0.975;
  double earlyVerifyRecall = 0.997;
  double lateVerifyRecall = 0.995;
  double frontalTilt = 15;  // Largest lean of the frontal faces, in degrees.
  double noise = 3;         // Largest deviation of the noise added to faces, in grey levels.
  bool blur = true;         // Whether a quarter of the faces are blurred a little.
  // The share of faces (and other pictures) that may also be shadowed in part, compressed,
  // blurred more, and noisier in dim light.
  double harsh = 0;
  // The share of faces to be found drawn from tight chips (FaceInfo::chip), of the frontal scan
  // and of the half profiles' scan; -1 draws all crops alike. The leaning and verifying cascades
  // draw none, whatever the share.
  double chipShare = 0.45;
  double turnedChipShare = 0;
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
// The trained scanning cascade `stages` with the thresholds of its later stages set again, each
// to keep settings.lateRecall of the threshold faces that the stages before it let through.
std::vector<FacePixelStageModel> RethresholdPixelCascade(const FaceData& data,
                                                         const CascadeJob& job,
                                                         const TrainSettings& settings,
                                                         std::vector<FacePixelStageModel> stages);
std::vector<FaceRectStageModel> TrainRectCascade(const FaceData& data, const CascadeJob& job,
                                                 const TrainSettings& settings);

// Windows of faces found, and of background windows taken for faces, among those of one split.
struct Figures {
  int64_t faces = 0;
  int64_t found = 0;
  int64_t windows = 0;
  int64_t falseHits = 0;
  // For each face drawn, its crop in the split and whether it was found; for each picture
  // scanned, its index in the split, its windows and its false ones.
  std::vector<int> crops;
  std::vector<char> cropFound;
  std::vector<int> pictures;
  std::vector<int64_t> pictureWindows, pictureHits;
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
