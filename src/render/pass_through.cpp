/*
 * Copies or converts a picture between records by choosing a route from the pair of formats.
 * Conversions between YUV and RGB go through NV21, so NV12 needs an extra swap of its chroma pairs
 * on the way in or out. After a kernel has run, odd edges that it leaves out are filled from their
 * neighbours.
 */
#include "render/pass_through.h"

#include <algorithm>

#include "image/colour/band_convert.h"
#include "image/kernels/chroma_swap.h"
#include "render/planes.h"

namespace nimbrel::render {
namespace {

Status ToStatus(image::KernelStatus status) {
  return status == image::KernelStatus::kOk ? Status::kOk : Status::kUnsupported;
}

// Only the copied record changes its label; it still describes the same pixels. This lets a kernel
// write NV21 into a picture that becomes NV12 by a later swap.
ImageRecord Labelled(ImageRecord picture, uint32_t format) {
  picture.format = format;
  return picture;
}

void SwapRedAndBlue(ParallelEngine* pool, ConstView<Triple8> src, PlaneView<Triple8> dst) {
  ForBands(pool, kBands, src.height, [&](Rows rows) {
    for (int y : rows) {
      // The pixel is taken by value, so its old channels are still at hand when `dst` is `src`.
      std::ranges::transform(src.row(y), dst.rowData(y), [](Triple8 pixel) {
        return Triple8{pixel[2], pixel[1], pixel[0]};
      });
    }
  });
}

// An odd last column or row has no chroma, so the converters leave it out.
void RepeatOddEdges(PlaneView<Triple8> pixels) {
  if (pixels.width % 2 != 0) {
    // This needs a width of at least 2. The converter runs first and refuses a side of 1.
    for (int y = 0; y < pixels.height; ++y) pixels.row(y).back() = pixels.at(pixels.width - 2, y);
  }
  if (pixels.height % 2 != 0) {
    // The row is copied after the columns were completed, so the corner pixel is right as well.
    std::ranges::copy(pixels.row(pixels.height - 2), pixels.rowData(pixels.height - 1));
  }
}

Status TriplesToSemiPlanar(ParallelEngine* pool, const ImageRecord& src, const ImageRecord& dst) {
  const auto convert =
      src.format == TD_COLOR_FMT_BGR24 ? image::BandCvt_BGR24ToNV21 : image::BandCvt_RGB24ToNV21;
  NIMBREL_RETURN_IF_ERROR(ToStatus(convert(pool, kBands, src, Labelled(dst, TD_COLOR_FMT_NV21))));
  if (dst.format == TD_COLOR_FMT_NV12) {
    image::Chroma_SwapPairs(pool, kBands, image::ChromaPairsOf(dst));
  }
  // This comes after the swap, so the half pair repeats a byte that is already in its final order.
  CompleteChromaRows(dst);
  return Status::kOk;
}

Status SemiPlanarToTriples(ParallelEngine* pool, ImageRecord src, const ImageRecord& dst) {
  // `src` is pointed at this plane below, so the plane has to live as long as the conversion.
  // Swapping in a copy leaves the caller's picture unchanged.
  Plane8 swapped;
  if (src.format == TD_COLOR_FMT_NV12) {
    swapped = Plane8::CopyOf(image::PlaneOf(src, 1));
    image::Chroma_SwapPairs(pool, kBands, swapped.view().As<Pair8>());
    src = image::RecordOf(TD_COLOR_FMT_NV21, image::LumaOf(src), swapped.view().As<Pair8>());
  }
  const auto convert =
      dst.format == TD_COLOR_FMT_BGR24 ? image::BandCvt_NV21ToBGR24 : image::BandCvt_NV21ToRGB24;
  NIMBREL_RETURN_IF_ERROR(ToStatus(convert(pool, kBands, src, dst)));
  RepeatOddEdges(image::TriplesOf(dst));
  return Status::kOk;
}

}  // namespace

void CompleteChromaRows(const ImageRecord& picture) {
  if (picture.width % 2 == 0) return;
  const View8 chroma = image::PlaneOf(picture, 1);
  for (int y = 0; y < chroma.height; ++y) {
    // Three bytes before the end lies the same component of the pair before: in a row of 5 bytes,
    // byte 4 repeats byte 2. A row of one byte has no such pair and gets 128, the neutral chroma.
    chroma.row(y).back() = chroma.width > 1 ? chroma.at(chroma.width - 3, y) : 128;
  }
}

Status Bokeh_PassThrough(ParallelEngine* pool, const ImageRecord& src, const ImageRecord& dst) {
  using image::IsSemiPlanar420;
  if (image::SizeOf(src) != image::SizeOf(dst)) return Status::kInvalidArgument;
  if (src.format == dst.format) return image::Image_Copy(src, dst);

  if (IsSemiPlanar420(src.format) && IsSemiPlanar420(dst.format)) {
    // Equal formats have returned above, so one side is NV12 and the other NV21. The planes are
    // copied under the source's label, and the swap then gives the pairs the order of `dst`.
    image::CopyPlanes(src, Labelled(dst, src.format));
    image::Chroma_SwapPairs(pool, kBands, image::ChromaPairsOf(dst));
    CompleteChromaRows(dst);
    return Status::kOk;
  }
  if (IsTriples(src.format) && IsTriples(dst.format)) {
    SwapRedAndBlue(pool, image::TriplesOf(src), image::TriplesOf(dst));
    return Status::kOk;
  }
  if (IsSemiPlanar420(src.format) && IsTriples(dst.format)) {
    return SemiPlanarToTriples(pool, src, dst);
  }
  if (IsTriples(src.format) && IsSemiPlanar420(dst.format)) {
    return TriplesToSemiPlanar(pool, src, dst);
  }
  // The one pair that is left; this converter refuses all others.
  return ToStatus(image::BandCvt_BGR24ToYUYV(pool, kBands, src, dst));
}

}  // namespace nimbrel::render
