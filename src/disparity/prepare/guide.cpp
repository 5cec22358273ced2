/*
 * Scales the camera picture to the working size, turns it upright and derives a colour version
 * from the result. PrepareGuide runs these steps in a fixed order and fills the planes of a Guide;
 * Disparity_AuxThread can then build the solver, for which it reads luma and chroma but not
 * colour. A failed scaling returns early and leaves the guide partly written.
 */
#include "disparity/prepare/guide.h"

#include <utility>

#include "image/colour/band_convert.h"
#include "image/image_record.h"
#include "image/kernels/chroma_swap.h"
#include "image/kernels/down_scale.h"
#include "image/kernels/resize.h"
#include "image/kernels/rotate.h"
#include "image/kernels/tone_curve.h"

namespace nimbrel::disparity {
namespace {

constexpr int kBands = 8;
constexpr int kChromaBands = 4;

constexpr double kBrighteningBase = 1.6;
constexpr double kBrighteningWhite = 224;
constexpr SolverSettings kSolver = {.steps = {.tileSize = 24, .lumaStep = 12, .chromaStep = 4},
                                    .lambda = 32};

Status ScaleChroma(ParallelEngine* pool, ConstView<Pair8> src, Size size, Plane<Pair8>& dst) {
  dst.Resize(size);
  // Exact factors of 4 and 2 have their own kernels; any other ratio goes to the bilinear
  // resampler, the only path here that reports a failure.
  if (src.size() == size * 4) {
    image::DownScale4x_VU(pool, kChromaBands, src, dst);
  } else if (src.size() == size * 2) {
    image::DownScale2x_VU(pool, kChromaBands, src, dst);
  } else {
    return image::Resize_Bilinear(pool, kBands, src, dst.view());
  }
  return Status::kOk;
}

Status ConvertToColour(ParallelEngine* pool, Guide& guide) {
  guide.colour.Resize(guide.luma.size());
  const image::KernelStatus status = image::BandCvt_NV21ToBGR24(
      pool, kBands, image::RecordOf(TD_COLOR_FMT_NV21, guide.luma, guide.chroma),
      image::RecordOf(TD_COLOR_FMT_BGR24, guide.colour.view()));
  return status == image::KernelStatus::kOk ? Status::kOk : Status::kFailed;
}

}  // namespace

Status ScaleLuma(ParallelEngine* pool, ConstView8 src, Size size, Plane8& dst) {
  dst.Resize(size);
  // Only an exact factor of 4 is special for luma; a factor of 2 is resampled like the rest.
  if (src.size() != size * 4) return image::Resize_Bilinear(pool, kBands, src, dst.view());
  image::DownScale4x_Plane8(pool, kBands, src, dst);
  return Status::kOk;
}

Status PrepareGuide(ParallelEngine* pool, const ImageRecord& picture, Size size, int degree,
                    Guide& guide) {
  NIMBREL_RETURN_IF_ERROR(ScaleLuma(pool, image::LumaOf(picture), size, guide.luma));
  NIMBREL_RETURN_IF_ERROR(ScaleChroma(pool, image::ChromaPairsOf(picture), size / 2, guide.chroma));
  // The guide holds V before U, and ConvertToColour passes it on as NV21, so pairs with U first
  // must be swapped before that.
  if (picture.format == TD_COLOR_FMT_NV12) image::Chroma_SwapPairs(pool, kBands, guide.chroma);

  // Each chroma pair colours its own 2 x 2 block, so converting last saves turning the colours.
  Guide spare;
  TurnInPlace(guide.luma, degree, spare.luma);
  TurnInPlace(guide.chroma, degree, spare.chroma);
  return ConvertToColour(pool, guide);
}

template <typename T>
void TurnInPlace(Plane<T>& plane, int degree, Plane<T>& spare) {
  if (degree == 0) return;
  spare.Resize(image::TurnedSize(plane.size(), degree));
  // Swapped only on success, so a rotation that fails leaves the plane as it was.
  if (image::Rotate_Pixels<T>(plane, spare, degree) == Status::kOk) std::swap(plane, spare);
}
// The template's body is in this source, so others can link to the Plane8 version only if it is
// instantiated here. PrepareGuide instantiates the chroma version by using it.
template void TurnInPlace(Plane8&, int, Plane8&);

SolverPtr Disparity_AuxThread(ParallelEngine* pool, const Guide& guide) {
  Plane8 brightened(guide.luma.size());
  image::ToneCurve_Apply(guide.luma, brightened,
                         image::ToneCurve_BuildLog(kBrighteningBase, kBrighteningWhite));
  return BilateralSolver_Create(pool, brightened, guide.chroma, kSolver);
}

}  // namespace nimbrel::disparity
