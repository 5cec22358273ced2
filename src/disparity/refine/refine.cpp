#include "disparity/refine/refine.h"

#include <algorithm>

#include "base/stages.h"
#include "disparity/refine/domain_transform.h"
#include "disparity/refine/hole_fill.h"
#include "disparity/refine/regions.h"
#include "image/kernels/median.h"
#include "image/kernels/percentiles.h"

namespace nimbrel::disparity {
namespace {

constexpr int kBands = 8;

// An island must show at both quantisations; one alone also cuts gentle slopes into pieces.
constexpr int kCoarseLevels = 4;
constexpr int kFineLevels = 5;
constexpr IslandLimits kIslands{16, 400, image::Connectivity::kEight};

constexpr Size kHoleWindow{31, 31};
constexpr uint8_t kSimilarColour = 16;
constexpr int kMedianSize = 7;

// Of the pixels that are not holes.
image::LevelRange RangeOf(ConstView8 disparity) {
  uint8_t belowLowest = 254;  // One less than each value, so that holes wrap to the top.
  uint8_t highest = 0;
  for (int y = 0; y < disparity.height; ++y) {
    for (uint8_t value : disparity.row(y)) {
      belowLowest = std::min<uint8_t>(belowLowest, value - 1);
      highest = std::max(highest, value);
    }
  }
  return {belowLowest + 1, highest};
}

void RemoveIslands(ParallelEngine* pool, View8 disparity) {
  const image::LevelRange range = RangeOf(disparity);
  Plane8 coarse(disparity.size());
  Plane8 fine(disparity.size());
  Disparity_Quantize(pool, disparity, coarse, range.low, range.high, kCoarseLevels);
  Disparity_Quantize(pool, disparity, fine, range.low, range.high, kFineLevels);
  RegionCleanup_Pair(coarse, kCoarseLevels, fine, kFineLevels, disparity, kIslands);
}

// A map too small for the window stays as it is.
void TakeMedian(ParallelEngine* pool, View8 disparity) {
  const Plane8 noisy = Plane8::CopyOf(disparity);
  static_cast<void>(image::Median_Filter(pool, kBands, noisy, disparity, kMedianSize));
}

}  // namespace

Status Disparity_Refine(ParallelEngine* pool, const BilateralSolver* solver,
                        ConstView<Triple8> guide, ConstView<int32_t> confidence, View8 disparity) {
  if (solver != nullptr) {
    NIMBREL_RETURN_IF_ERROR(BilateralSolver_Solve(pool, solver, confidence, disparity));
  }
  BeginStage("refinement");
  if (!guide.empty()) {
    RemoveIslands(pool, disparity);
    Disparity_HoleFill(pool, guide, disparity, kHoleWindow, kSimilarColour);
  }
  Disparity_FillRowGaps(disparity);
  TakeMedian(pool, disparity);
  return DomainTransform_Filter(pool, disparity);
}

}  // namespace nimbrel::disparity
