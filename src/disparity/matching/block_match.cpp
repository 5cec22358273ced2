/*
 * Matches a left and a right picture, then carries disparity and confidence back through the
 * inverse of the left homography and fills gaps around faces there. The pass leaves its maps in
 * the workspace, and the caller's maps receive the unwarped results. The summary handed to the
 * pass then sets the thresholds for both fills, so the order of steps matters.
 */
#include "disparity/matching/block_match.h"

#include <algorithm>

#include "disparity/matching/block_match_pass.h"
#include "disparity/matching/gap_fill.h"
#include "disparity/matching/homography_warp.h"
#include "image/image_record.h"

namespace nimbrel::disparity {
namespace {

constexpr int kBands = 4;

// An occlusion is at most as wide as the largest disparity; this leaves some room.
constexpr float kGapPerDisparity = 1.2f;
constexpr int kJumpsPerRange = 4;

// Pixels that the rectified picture does not show become 0.
template <typename T>
Status BlockMatch_Unwarp(ParallelEngine* pool, uint32_t format, ConstView<T> rectified,
                         const geometry::Mat3d& wayBack, PlaneView<T> dst) {
  ForBands(pool, kBands, dst.height,
           [&](Rows rows) { Fill(dst.CropRows(rows.top, rows.bottom), 0); });
  // Nearest sampling yields only values that matching stored; blending would invent disparities
  // between near and far objects.
  return HomographyWarp_Image(pool, image::RecordOf(format, rectified),
                              image::RecordOf(format, dst), wayBack, Sampling::kNearest);
}

void RaiseZerosToOne(ParallelEngine* pool, PlaneView<int32_t> confidence) {
  ForBands(pool, kBands, confidence.height, [&](Rows rows) {
    for (int y : rows) {
      for (int32_t& value : confidence.row(y)) value = std::max(value, 1);
    }
  });
}

}  // namespace

GapRule BlockMatch_GapRule(const BlockMatchSummary& summary) {
  // With hi at 50, gapMax is 60; stored values from 20 to 100 give a jumpMin of 80 / 4 = 20.
  return {.gapMax = static_cast<int>(static_cast<float>(summary.hi) * kGapPerDisparity),
          .jumpMin = (summary.maxStored - summary.minStored) / kJumpsPerRange};
}

Status BlockMatch_Run(ParallelEngine* pool, ConstView8 left, ConstView8 right,
                      const FaceList& faces, DisparityRange range,
                      const geometry::Mat3d& leftHomography, const BlockMatchMaps& maps,
                      BlockMatchSummary& summary, BlockMatchWorkspace& workspace) {
  summary = {};
  const geometry::Mat3d wayBack = Mat3_Inverse(leftHomography);
  // Tested before any matching, so this failure leaves the maps untouched and the summary reset.
  if (!IsFinite(leftHomography) || !IsFinite(wayBack)) return Status::kBadState;

  NIMBREL_RETURN_IF_ERROR(BlockMatch_Pass(pool, left, right, range, summary, workspace));
  NIMBREL_RETURN_IF_ERROR(BlockMatch_Unwarp<uint8_t>(pool, TD_COLOR_FMT_GRAY, workspace.disparity,
                                                     wayBack, maps.disparity));
  NIMBREL_RETURN_IF_ERROR(BlockMatch_Unwarp<int32_t>(
      pool, TD_COLOR_FMT_GRAY32, workspace.confidence, wayBack, maps.confidence));
  // Taken before the fills alter maps.disparity. If both views start at the same memory, nothing
  // is copied and unfilled shows the fills too.
  Copy(maps.disparity, maps.unfilled);

  const GapRule rule = BlockMatch_GapRule(summary);
  BlockMatch_FillFaceRegions(pool, maps.disparity, maps.confidence, faces, rule);
  BlockMatch_FillOppositeBand(maps.disparity, maps.confidence, faces, rule);
  // Runs after both fills, so they are handed confidences not yet raised.
  RaiseZerosToOne(pool, maps.confidence);
  return Status::kOk;
}

}  // namespace nimbrel::disparity
