/*
 * Aligns the pair, then matches it. Self-calibration yields a homography per picture and a
 * disparity range; the warps overwrite both pictures, and the matcher reads them together with the
 * range and the left homography. The order is fixed, because the later steps consume what the
 * earlier ones produce.
 */
#include "disparity/matching/match_stage.h"

#include <opencv2/core.hpp>

#include "base/stages.h"
#include "disparity/matching/homography_warp.h"
#include "disparity/selfcalib/self_calibration.h"
#include "image/mat_bridge.h"

namespace nimbrel::disparity {
namespace {

constexpr int kLargestShift = 128;  // Pixels that a corner may move between the pictures.
constexpr int kSmallestSpan = 4;    // Pixels of disparity between the nearest and the farthest.

// For a 640x480 picture, ends from -640 to 640 pass.
bool IsPlausible(DisparityRange range, Size size) {
  const auto fits = [limit = size.longerSide()](int end) { return end >= -limit && end <= limit; };
  return fits(range.min) && fits(range.max);
}

// Beyond its edges the picture is mirrored.
Status WarpInPlace(ParallelEngine* pool, const geometry::Mat3d& homography, View8 luma,
                   Plane8& padded) {
  const Size size = luma.size();
  const int margin =
      HomographyWarp_BorderMargin(size, HomographyWarp_SourceBounds(homography, size));
  // The margin saturates, so this test also keeps the sizes below from overflowing. At 640x480 the
  // padded plane stays within 1920x1760.
  if (margin > size.longerSide()) return Status::kBadState;

  padded.Resize({size.width + 2 * margin, size.height + 2 * margin});
  cv::copyMakeBorder(image::AsMat(luma), image::AsMat(padded), margin, margin, margin, margin,
                     cv::BORDER_REFLECT_101);
  // The warp needs distinct pictures and readable margins, so it reads the middle of the padded
  // copy and writes over `luma`.
  const View8 source = padded.view().Crop(Rect::At({margin, margin}, size));
  const Status status = HomographyWarp_Image(pool, image::RecordOf(TD_COLOR_FMT_GRAY, source),
                                             image::RecordOf(TD_COLOR_FMT_GRAY, luma), homography,
                                             Sampling::kBilinear, WarpMargins::All(margin));
  return status == Status::kOk ? status : Status::kBadState;
}

}  // namespace

Status Disparity_MatchStage(const MatchPools& pools, const MatchPair& pair, const FaceList& faces,
                            const BlockMatchMaps& maps, BlockMatchSummary& summary,
                            MatchWorkspace& workspace) {
  ParallelEngine* const pool = pools.selfCalibration;
  BeginStage("self-calibration");
  SelfCalibration found;
  NIMBREL_RETURN_IF_ERROR(
      SelfCalib_Run(pool, pair.left, pair.right, kLargestShift, pair.focal, found));
  if (!IsPlausible(found.range, pair.left.size())) return Status::kBadState;

  BeginStage("warps and block matching");
  // Both warps fill the same padded plane, so they must run one after the other. If the second
  // fails, the right picture is already warped.
  NIMBREL_RETURN_IF_ERROR(WarpInPlace(pool, found.right, pair.right, workspace.padded));
  NIMBREL_RETURN_IF_ERROR(WarpInPlace(pool, found.left, pair.left, workspace.padded));
  NIMBREL_RETURN_IF_ERROR(BlockMatch_Run(pools.blockMatching, pair.left, pair.right, faces,
                                         found.range, found.left, maps, summary,
                                         workspace.blockMatch));
  // The maps are filled by now, even if the status rejects them: 5 to 8 fails, 5 to 9 passes.
  return summary.hi - summary.lo < kSmallestSpan ? Status::kBadState : Status::kOk;
}

}  // namespace nimbrel::disparity
