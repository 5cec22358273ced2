// The shape of the ten built-in models: families, stage sizes and which mirrors which.
#pragma once

#include <cstdint>
#include <span>

namespace nimbrel::face {

// In the order in which the detector loads them. A: rectangle features (verification),
// B: pixel comparisons (scan). A3, A5, B3 and B5 are the mirror images of A2, A4, B2 and B4.
enum class FaceModel : int32_t { kA1, kA2, kA3, kA4, kA5, kB1, kB2, kB3, kB4, kB5 };
inline constexpr int kFaceModelCount = 10;
inline constexpr int kFaceModelScales = 5;
inline constexpr int kFaceWindow = 20;

constexpr bool FaceModel_IsRect(FaceModel model) { return model <= FaceModel::kA5; }

// The model it mirrors, or itself.
constexpr FaceModel FaceModel_Parent(FaceModel model) {
  switch (model) {
    case FaceModel::kA3:
      return FaceModel::kA2;
    case FaceModel::kA5:
      return FaceModel::kA4;
    case FaceModel::kB3:
      return FaceModel::kB2;
    case FaceModel::kB5:
      return FaceModel::kB4;
    default:
      return model;
  }
}

// Weak classifiers of each stage.
std::span<const int32_t> FaceModel_StageSizes(FaceModel model);

// "A1" to "B5".
const char* FaceModel_Name(FaceModel model);

}  // namespace nimbrel::face
