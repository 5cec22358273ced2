/*
 * Computes an 8-bit disparity map by searching on a coarse grid and refining at full size. Run
 * checks the job and provides memory, then Estimate leads the pair through the steps: Search fills
 * the grid frame, CleanUp filters it and scales it to byte levels, BlendOverTime mixes in the
 * previous frame of a video, Expand brings it to full size with a weight for each pixel, and
 * Refine filters it with the guide. The workspace keeps the buffers between calls, and a video's
 * finished grid becomes the next frame's history.
 */
#include "stereo/estimator/depth_map_estimator.h"

#include "stereo/estimator/census.h"
#include "stereo/estimator/census_cost.h"
#include "stereo/estimator/cross_aggregate.h"
#include "stereo/estimator/grid_expand.h"
#include "stereo/estimator/recursive_filter.h"
#include "stereo/estimator/sgm.h"
#include "stereo/imaging/area_scale.h"
#include "stereo/imaging/depth_factor.h"
#include "stereo/imaging/median.h"
#include "stereo/refine/bilateral_solve.h"
#include "stereo/refine/domain_transform.h"
#include "stereo/refine/region_filter.h"
#include "stereo/refine/temporal_blend.h"

namespace nimbrel::stereo {
namespace {

constexpr int kNarrowestSpan = 8;
constexpr int kRegionBytesPerPixel = 100;
// Its 25 pixels fit in a 32-bit code. It leaves a border of 5 / 2 + 1 = 3 empty pixels, which
// kCensusMargin has to match, so the two must change together.
constexpr Size kCensusWindow = {5, 5};
constexpr int kArmBase = 501;
constexpr int kMedianWindow = 3;
constexpr int kLevels = 256;
constexpr SmoothSettings kVideoSmoothing = {.iterations = 2, .sigmaSpatial = 60, .sigmaRange = 5};
constexpr SmoothSettings kDetailedSmoothing = {
    .iterations = 2, .sigmaSpatial = 60, .sigmaRange = 30};

// A memory context over a block, for as long as the object lives.
class Arena {
 public:
  // The block must outlive the object and must not be resized meanwhile. Of a block beyond
  // 2147483647 bytes, only that many are announced.
  explicit Arena(std::span<uint8_t> block)
      : context_(MMemMgrCreate(block.data(), Saturate<int32_t>(block.size()))) {}
  ~Arena() { MMemMgrDestroy(context_); }
  // A copy would destroy the same context a second time.
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  MemoryContext context() const { return context_; }

 private:
  MemoryContext context_;
};

// What the search needs. Its volumes are kept because fresh pages cost as much as the search
// itself.
struct SearchScratch {
  Plane<uint32_t> leftCodes;
  Plane<uint32_t> rightCodes;
  CostVolume costs;
  CrossSums crossSums;
  CostVolume pathSums;
};

// One pair on the grid.
struct GridFrame {
  Plane8 gray;
  Plane<Triple8> guide;
  Plane8 disparity;
  Plane8 confidence;

  void Resize(Size size) {
    gray.Resize(size);
    guide.Resize(size);
    disparity.Resize(size);
    confidence.Resize(size);
  }
};

// Leaves the disparity above the range's minimum.
void Search(const EstimatorInput& input, SearchScratch& scratch, GridFrame& grid) {
  const int step = GridStep(input.mode);
  grid.Resize(input.left.size() / step);
  DownScale_Area(input.left, grid.gray, step);
  DownScale_Area(image::TriplesOf(input.guide), grid.guide, step);

  const Buffer<Point> offsets = Census_RasterOffsets(kCensusWindow);
  // The codes have the full matching size and are only sampled at the grid points, so disparities
  // stay in single matching pixels however coarse the grid is.
  scratch.leftCodes.Resize(input.left.size());
  scratch.rightCodes.Resize(input.right.size());
  Census_Transform(input.left, kCensusWindow, offsets, scratch.leftCodes);
  Census_Transform(input.right, kCensusWindow, offsets, scratch.rightCodes);

  scratch.costs.Resize(grid.gray.size(), input.range.count());
  Census_CostVolumeRun({scratch.leftCodes, scratch.rightCodes, input.range, step, input.degree},
                       scratch.costs);
  CrossAggregate_Costs(scratch.costs, grid.guide, kArmBase, step, scratch.crossSums);
  Sgm_Aggregate(scratch.costs, grid.gray, scratch.pathSums, grid.disparity, grid.confidence);
}

// Removes outliers and spreads the disparities over the levels of a byte.
void CleanUp(GridFrame& grid, int count, MemoryContext regionMemory) {
  Median_FilterInPlace(grid.disparity, kMedianWindow);
  // Takes the number of disparities, so it has to run before the values are multiplied.
  Disparity_RegionFilter(grid.gray, grid.disparity, grid.confidence, count, regionMemory);
  // 64 disparities give a factor of 4, which takes 63 to 252; 100 give 2 and a top value of 198.
  // Rounding down keeps the largest product below 256.
  const int levelsPerDisparity = kLevels / count;
  for (uint8_t& value : grid.disparity.pixels()) value *= levelsPerDisparity;
}

// The first frame is blended with itself.
void BlendOverTime(const EstimatorInput& input, GridFrame& grid, const GridFrame& previous) {
  // The motion comes in matching pixels, but the blend works on the grid.
  const Shift motion = input.motion / static_cast<float>(GridStep(input.mode));
  // The sizes also differ after a Release or a change of the grid's size, and the old frame is
  // then ignored.
  if (previous.disparity.size() == grid.disparity.size()) {
    Disparity_TemporalBlend(grid.disparity, grid.guide, previous.disparity, previous.guide, motion,
                            input.blendWeight);
  } else {
    // The copy keeps the earlier values readable while `grid.disparity` receives the blend.
    Disparity_TemporalBlend(grid.disparity, grid.guide, Plane8::CopyOf(grid.disparity), grid.guide,
                            motion, input.blendWeight);
  }
}

uint8_t Inverted(uint8_t value) { return kLevels - 1 - value; }

// Even the least confident value holds the solver a little, and none holds it fully.
float SolverWeightOf(uint8_t confidence) {
  constexpr int kLeast = 16;
  constexpr float kMost = 0.95f;
  // A confidence of 0 gives 16 / 256 = 0.0625, and from 228 on the cap applies.
  return std::min(static_cast<float>(confidence + kLeast) / kLevels, kMost);
}

// Pixels beyond the last whole block of the grid were not searched, and get no confidence.
void Expand(const GridFrame& grid, int step, View8 disparity, PlaneView<float> weights) {
  // A value v leaves the grid as 255 - v, and the steps that follow work on this inverted scale.
  ExpandGrid(grid.disparity, step, disparity, Inverted);
  const Size searched = grid.confidence.size() * step;
  // The weights are reused from frame to frame, so strips outside the grid must be filled again.
  // With a width of 642 and a step of 4, the last two columns get 0.0625.
  if (searched != weights.size()) Fill(weights, SolverWeightOf(0));
  ExpandGrid(grid.confidence, step, weights.Crop(Rect::Of(searched)), SolverWeightOf);
}

void Refine(const EstimatorInput& input, ConstView<float> weights, View8 disparity) {
  BilateralGrid_Solve(image::TriplesOf(input.guide), disparity, weights);
  Median_FilterInPlace(disparity, kMedianWindow);
  // Undoes the inversion made in Expand for these two degrees: a level of 215 becomes 40 again.
  // The direction of the final scale thus depends on the degree.
  if (input.degree == 1 || input.degree == 2) {
    for (int y = 0; y < disparity.height; ++y) {
      std::ranges::transform(disparity.row(y), disparity.rowData(y), Inverted);
    }
  }
  DisparityRefine_Recursive(input.guide, disparity);
  DisparitySmooth(disparity, input.mode == Mode::kVideo ? kVideoSmoothing : kDetailedSmoothing);
}

}  // namespace

struct DepthMapEstimator::Workspace : OnPlatformHeap {
  Buffer<uint8_t> regionBlock;
  SearchScratch search;
  GridFrame grid;
  GridFrame previous;  // Empty until a frame of a video has been seen.
  Plane<float> solverWeights;
};

// Defined here, where Workspace is complete, because the owning pointer needs the full type to
// delete it.
DepthMapEstimator::DepthMapEstimator() = default;
DepthMapEstimator::~DepthMapEstimator() = default;

DepthMapEstimator::Workspace& DepthMapEstimator::workspace() {
  // Created on first use, and again after a Release. The allocation may throw, which Run passes on
  // to its caller.
  if (workspace_ == nullptr) workspace_ = std::make_unique<Workspace>();
  return *workspace_;
}

// The previous frame goes with the buffers, so the next video frame is blended with itself.
void DepthMapEstimator::Release() noexcept { workspace_.reset(); }

bool DepthMapEstimator::CanEstimate(const EstimatorInput& input) {
  // The smaller side must exceed 6 pixels; below that, the limits of the clamp in the cost search
  // would cross.
  return input.range.span() >= 0 && input.range.span() < kMaxDisparityCount &&
         std::min(input.left.width, input.left.height) > 2 * kCensusMargin;
}

bool DepthMapEstimator::Run(DepthJob& job) {
  // Mostly views of the job's planes. The atomic blendWeight is read once here, so a later change
  // by the driver does not affect this task.
  const EstimatorInput input = {job.leftGray, job.rightGray, job.guide(), job.mode,
                                job.degree,   job.range,     job.motion,  job.blendWeight};
  // AdmitPair comes last because it may change the job's marks: a pair turned down for its range
  // or size leaves them alone.
  if (job.range.span() < kNarrowestSpan || !CanEstimate(input) || !AdmitPair(job)) return false;

  Buffer<uint8_t>& block = workspace().regionBlock;
  // A pair of 640 x 480 gets 30,720,000 bytes.
  block.Resize(job.size().area() * kRegionBytesPerPixel);
  // The temporary Arena lives until the end of this statement, so the context stays valid
  // throughout Estimate.
  Estimate(input, Arena(block).context(), job.taskDisparity);
  return true;
}

void DepthMapEstimator::Estimate(const EstimatorInput& input, MemoryContext regionMemory,
                                 View8 disparity) {
  assert(CanEstimate(input));
  Workspace& work = workspace();
  const bool video = input.mode == Mode::kVideo;
  work.solverWeights.Resize(disparity.size());

  Search(input, work.search, work.grid);
  CleanUp(work.grid, input.range.count(), regionMemory);
  if (video) BlendOverTime(input, work.grid, work.previous);
  Expand(work.grid, GridStep(input.mode), disparity, work.solverWeights);
  Refine(input, work.solverWeights, disparity);
  // Must follow Expand, which still reads work.grid. The blended frame becomes the history, so
  // older frames live on in it, and the former history's buffers serve the next frame. The
  // detailed mode leaves the history untouched.
  if (video) std::swap(work.grid, work.previous);
}

// Adds up the search buffers for a square picture, among them two planes of 4-byte codes and two
// volumes of 2-byte costs. A side of 1000 needs 8,000,000 bytes for the codes alone.
int32_t DepthMapEstimator_MemSize(int side, int factorCode) {
  constexpr float kCodeBytes = 8, kVolumeBytes = 4 * kMaxDisparityCount, kSlack = 1024;
  constexpr double kSumBytes = 4, kSumsPerPoint = kMaxDisparityCount + 1, kArmWords = 5;
  const double gridSide = side / DepthFactor_FromCode(factorCode);
  // Squared in 64 bits, because a side above 46340 would overflow an int.
  const auto pixels = static_cast<float>(Square(int64_t{side}));
  const auto points = static_cast<float>(Square(gridSide));

  const float search = kCodeBytes * pixels + kVolumeBytes * points + points + pixels + kSlack;
  const double crossSums = kSumsPerPoint * Square(gridSide + 1) + kArmWords * Square(gridSide);
  // A total beyond the range of int32_t is held at its maximum instead of wrapping to a small or
  // negative size.
  return Saturate<int32_t>(search + kSumBytes * crossSums);
}

}  // namespace nimbrel::stereo
