// Depth in software, for a matcher that does without the vision processor: census costs on a coarse
// grid, averaged over regions of one colour and aggregated semi-globally, then refined along the
// edges of the picture.
#pragma once

#include <cstdint>
#include <memory>

#include "stereo/depth_task.h"

namespace nimbrel::stereo {

// A rectified pair and how to search it. All planes have one size.
struct EstimatorInput {
  ConstView8 left;
  ConstView8 right;
  ImageRecord guide;  // The left picture, three bytes per pixel.
  Mode mode;
  int degree;
  DisparityRange range;
  Shift motion;       // Since the previous pair, in pixels.
  float blendWeight;  // In a video, the share that this pair keeps against the previous one.
};

// In the result one disparity is 256 / range.count() levels, and smaller is nearer: levels fall
// from 255 as the disparity rises, but rise from 0 at degree codes 1 and 2, where it has the other
// sign.
class DepthMapEstimator final : public DepthTask, public OnPlatformHeap {
 public:
  DepthMapEstimator();
  ~DepthMapEstimator() override;

  // Refuses a range of fewer than 9 disparities and a pair that fails the texture test.
  bool Run(DepthJob& job) override;
  void Release() noexcept override;

  // Whether there is anything to search, and no more than kMaxDisparityCount.
  static bool CanEstimate(const EstimatorInput& input);

  // The work of Run without its checks. The region filter, whose need grows with the square of the
  // number of regions, is left out when it does not fit `regionMemory`. Lack of any other memory
  // skips a step of the clean-up, or throws before `disparity` is written.
  void Estimate(const EstimatorInput& input, MemoryContext regionMemory, View8 disparity);

 private:
  struct Workspace;

  Workspace& workspace();

  std::unique_ptr<Workspace> workspace_;
};

// About how many bytes the search takes for 64 disparities on a square picture; `factorCode` is for
// DepthFactor_FromCode.
int32_t DepthMapEstimator_MemSize(int side, int factorCode);

}  // namespace nimbrel::stereo
