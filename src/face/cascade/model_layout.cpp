/*
 * Maps each built-in model to the number of weak classifiers in its stages, as views into three
 * constant tables, and to its short name. Models whose lists begin alike share a table and take a
 * prefix of it, and a mirrored model gets the same list as its parent.
 */
#include "face/cascade/model_layout.h"

#include <array>

namespace nimbrel::face {
namespace {

constexpr std::array<int32_t, 20> kRectSizes = {3,  10,  15,  20,  30,  45,  55,  65,  75,  85,
                                                90, 100, 100, 100, 100, 100, 100, 100, 100, 100};
// A4 and A5: the first 11 of A1's, then nine stages of 100, which kRectSizes continues with.
constexpr std::array<int32_t, 17> kPixelSizes = {3,  10, 15,  20,  30,  45,  55,  65, 75,
                                                 85, 90, 100, 110, 120, 135, 150, 170};
constexpr std::array<int32_t, 14> kPixelPairSizes = {3,  10, 15, 20, 30,  45,  55,
                                                     65, 67, 85, 90, 100, 110, 120};

}  // namespace

std::span<const int32_t> FaceModel_StageSizes(FaceModel model) {
  const std::span<const int32_t> rect(kRectSizes);
  const std::span<const int32_t> pixel(kPixelSizes);
  switch (model) {
    case FaceModel::kA1:
      return rect.first(16);
    case FaceModel::kA2:
    case FaceModel::kA3:
      return rect.first(14);
    case FaceModel::kA4:
    case FaceModel::kA5:
      return rect;
    case FaceModel::kB1:
      return pixel;
    case FaceModel::kB2:
    case FaceModel::kB3:
      return kPixelPairSizes;
    case FaceModel::kB4:
    case FaceModel::kB5:
      return pixel.first(15);
  }
  // Reached only for a value outside the enumeration, which gets an empty span.
  return {};
}

const char* FaceModel_Name(FaceModel model) {
  static constexpr std::array<const char*, kFaceModelCount> kNames = {"A1", "A2", "A3", "A4", "A5",
                                                                      "B1", "B2", "B3", "B4", "B5"};
  // The model indexes the array directly, so it must be an enumerator, and the names must keep the
  // enumeration's order.
  return kNames[static_cast<int>(model)];
}

}  // namespace nimbrel::face
