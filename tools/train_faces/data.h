// The pictures a cascade is trained and measured on.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace nimbrel::face::train {

// Faces are split by crop: most train, some set the stage thresholds, the rest measure.
enum Split { kTrain = 0, kThreshold = 1, kTest = 2 };

// Where a crop comes from, and the labels that a source's manifest gives it (-1 where none).
struct FaceInfo {
  int source = 0;  // Index into FaceData::faceSources.
  // A tight chip of the face window whose margins were made up (blurred), not photographed:
  // it must not be seen far past its face window.
  bool chip = false;
  int age = -1;
  int gender = -1;  // 0 male, 1 female.
  int race = -1;    // 0 White, 1 Black, 2 Asian, 3 Indian, 4 others.
};

struct FaceData {
  // 64 x 64 grey crops whose face window is the central 40 x 40, eyes level.
  std::array<std::vector<cv::Mat>, 3> frontal;
  std::array<std::vector<cv::Mat>, 3> turned;  // All facing the picture's left.
  // Grey pictures without faces; kThreshold is unused.
  std::array<std::vector<cv::Mat>, 3> backgrounds;
  // One for each crop of frontal and turned, in the same order.
  std::array<std::vector<FaceInfo>, 3> frontalInfo, turnedInfo;
  std::array<std::vector<int>, 3> backgroundSource;         // Index into backgroundSources.
  std::vector<std::string> faceSources, backgroundSources;  // A file's name up to its first '_'.
};

// A folder with frontal/ and turned/ (sheets of 64 x 64 crops, 32 to a row) and background/.
// The crops of `chipSources` are tight chips with made-up margins; a `<source>_manifest.csv` beside
// the sheets (sheet, row, column, file, age, gender, race, ...) labels that source's crops.
// Throws std::runtime_error when a folder is missing or a picture cannot be read.
FaceData LoadFaceData(const std::string& folder, const std::set<std::string>& chipSources = {});

// Drawn faces (a bright oval with dark eyes and mouth) and drawn clutter, for quick tests.
FaceData SyntheticFaceData(uint64_t seed, int faces, int backgrounds);

}  // namespace nimbrel::face::train
