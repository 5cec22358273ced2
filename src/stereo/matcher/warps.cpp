/*
 * Warps a matcher's pictures with the homographies of its current rectification. Colour pictures
 * reach the matching geometry through the inverses, and disparity returns to the working geometry
 * through the left homography itself. Whatever touches the job waits for the running depth task
 * first, while the shifted disparity belongs to the pipeline and needs no wait.
 */
#include "stereo/matcher/warps.h"

#include "stereo/imaging/homography_warp.h"
#include "stereo/imaging/resample.h"

namespace nimbrel::stereo {
namespace {

constexpr int kChannels = 3;

View8 BytesOf(Plane<Triple8>& picture) { return picture.view().As<uint8_t>(); }

bool IsOne(float scale) { return scale >= 0.9999 && scale <= 1.0001; }

// The rows left behind become 0.
void MoveRowsDown(View8 picture, int rows) {
  if (rows == 0) return;
  for (int n = 0; n < picture.height; ++n) {
    // Starts at the end the rows move towards, so each is read before it is overwritten: 2 rows
    // down in a height of 5 fills 4 from 2, 3 from 1 and 2 from 0, then clears 1 and 0.
    const int y = rows > 0 ? picture.height - 1 - n : n;
    const int64_t from = int64_t{y} - rows;
    if (from >= 0 && from < picture.height) {
      std::ranges::copy(picture.row(static_cast<int>(from)), picture.rowData(y));
    } else {
      std::ranges::fill(picture.row(y), 0);
    }
  }
}

}  // namespace

void StereoMatch_WarpImage(StereoMatchContext& context) {
  HomographyWarp_Bilinear(context.pipeline.shiftedDisparity, context.disparityImage,
                          context.rectification.homographies.left);
}

void StereoMatch_WarpTaskDisparity(StereoMatchContext& context) {
  FinishPendingTask(context);
  // Source and target are the same plane, so the warp reads from a copy.
  HomographyWarp_Bilinear(Plane8::CopyOf(context.job.taskDisparity), context.job.taskDisparity,
                          context.rectification.homographies.left);
}

void StereoMatch_SetupRectRecords(StereoMatchContext& context) {
  FinishPendingTask(context);
  context.job.guideFormat = context.left.workImage.format;
}

void StereoMatch_WarpImagesToRect(StereoMatchContext& context) {
  StereoMatch_SetupRectRecords(context);
  const Rectification& rectification = context.rectification;
  // In YUV, black needs neutral chroma of 128; in BGR or RGB it is all zeros.
  const Triple8 black =
      context.job.guideFormat == TD_COLOR_FMT_YUV444_PACKED ? Triple8{0, 128, 128} : Triple8{};
  HomographyWarp_Bilinear(BytesOf(context.left.colour()), BytesOf(context.job.leftRect),
                          rectification.inverses.left, kChannels, black);

  const View8 right = BytesOf(context.right.colour());
  const Scale scale = rectification.auxScale;
  // Scaled before it is moved, so `auxShiftRows` counts rows of the scaled picture.
  if (!IsOne(scale.x) || !IsOne(scale.y)) Rescale_InPlace(right, kChannels, scale.x, scale.y);
  MoveRowsDown(right, context.auxShiftRows);
  context.rightRect.Resize(context.rectSize);
  HomographyWarp_Bilinear(right, BytesOf(context.rightRect), rectification.inverses.right,
                          kChannels, black);
}

}  // namespace nimbrel::stereo
