// The pictures a cascade is trained and measured on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace nimbrel::face::train {

// Faces are split by crop: most train, some set the stage thresholds, the rest measure.
enum Split { kTrain = 0, kThreshold = 1, kTest = 2 };

struct FaceData {
  // 64 x 64 grey crops whose face window is the central 40 x 40, eyes level.
  std::array<std::vector<cv::Mat>, 3> frontal;
  std::array<std::vector<cv::Mat>, 3> turned;  // All facing the picture's left.
  // Grey pictures without faces; kThreshold is unused.
  std::array<std::vector<cv::Mat>, 3> backgrounds;
};

// A folder with frontal/ and turned/ (sheets of 64 x 64 crops, 32 to a row) and background/.
// Throws std::runtime_error when a folder is missing or a picture cannot be read.
FaceData LoadFaceData(const std::string& folder);

// Drawn faces (a bright oval with dark eyes and mouth) and drawn clutter, for quick tests.
FaceData SyntheticFaceData(uint64_t seed, int faces, int backgrounds);

}  // namespace nimbrel::face::train
