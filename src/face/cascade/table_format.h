// The two table formats written from plain descriptions of a cascade, and the mirror image of a
// classifier. The trainer writes the built-in tables with them; tests make small tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "face/cascade/face_image.h"
#include "face/cascade/rect_cascade.h"

namespace nimbrel::face {

using FaceScores = std::array<int16_t, kFaceBins>;

struct FaceRectClassifier {
  int32_t kind = 1;  // 1 to 11
  FaceRectGeometry words{};
  int32_t q0 = 0;  // As stored: the loader keeps 8192 - q0.
  uint32_t q1 = 0;
  FaceScores scores{};
};

struct FacePixelClassifier {
  int32_t kind = 1;                  // 1 to 4: adds points 0 .. k - 1, subtracts k .. 2k - 1.
  std::array<uint16_t, 8> points{};  // Point codes.
  int32_t q0 = 0;                    // Used as stored.
  uint32_t q1 = 0;
  FaceScores scores{};
};

template <typename Classifier>
struct FaceStageModel {
  int32_t threshold = 0;
  std::vector<Classifier> classifiers;
};
using FaceRectStageModel = FaceStageModel<FaceRectClassifier>;
using FacePixelStageModel = FaceStageModel<FacePixelClassifier>;

// Tables of 20 x 20 windows. The classifiers of each stage are written sorted by kind (in a
// stable order), which is the order the loaded cascade holds them in. A child's table leaves out
// what it takes from its parent: family A's scores of kinds other than 1 and 5, family B's
// quantisation and scores.
std::vector<uint8_t> FaceRectTable_Encode(uint32_t id,
                                          const std::vector<FaceRectStageModel>& stages,
                                          bool child);
std::vector<uint8_t> FacePixelTable_Encode(uint32_t id,
                                           const std::vector<FacePixelStageModel>& stages,
                                           bool child);

// The stages of a table without parent; empty when it does not parse.
std::vector<FaceRectStageModel> FaceRectTable_Decode(std::span<const uint8_t> table);
std::vector<FacePixelStageModel> FacePixelTable_Decode(std::span<const uint8_t> table);

// The classifiers as the loaded cascade orders them.
void FaceStages_SortByKind(std::vector<FaceRectStageModel>& stages);
void FaceStages_SortByKind(std::vector<FacePixelStageModel>& stages);

// The classifier that reads the left-right mirror image of a window as `classifier` reads the
// window. Kinds 1 and 5 change sign, so their scores are reversed and q0 moved to match (on a
// mirrored window the bin becomes 47 - bin, up to rounding).
FaceRectClassifier FaceRectClassifier_Mirror(const FaceRectClassifier& classifier);
FacePixelClassifier FacePixelClassifier_Mirror(const FacePixelClassifier& classifier);

// A small deterministic generator, the same on every platform.
class FaceRandom {
 public:
  explicit FaceRandom(uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 16);
  }
  // 0 to n - 1; n >= 1.
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
  // In [0, 1).
  double Uniform() { return Next() / 4294967296.0; }

 private:
  uint64_t state_;
};

// Rectangles of a random feature of `kind` (1 to 11) inside the 20 x 20 window, of a shape the
// loader accepts and whose parts divide evenly at the window's own scale.
FaceRectGeometry FaceRectShape_Random(int32_t kind, FaceRandom& random);

}  // namespace nimbrel::face
