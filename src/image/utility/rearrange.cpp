/*
 * Rotates, mirrors and flips semi-planar 4:2:0 pictures, and thins out bytes. The picture
 * functions hand MovePlanes a pixel mover, which it runs on the luma and then on the chroma, where
 * a whole pair counts as one pixel.
 */
#include "image/utility/rearrange.h"

#include "image/colour/worker.h"
#include "image/kernels/map_pixels.h"
#include "image/kernels/rotate.h"
#include "image/utility/checks.h"

namespace nimbrel::image {
namespace {

// Calls move(from, to) for the luma and for the chroma pairs.
template <typename Move>
KernelStatus MovePlanes(ImageRecord src, ImageRecord dst, Size resultSize, Move move) {
  if (src.height < 1) return KernelStatus::kOk;
  // Changes only the local copies. Pairs move whole, so the order of U and V inside them does not
  // matter.
  src.format = dst.format = TD_COLOR_FMT_NV21;
  NIMBREL_RETURN_IF_ERROR(AcceptPicture(src, TD_COLOR_FMT_NV21, {}));
  NIMBREL_RETURN_IF_ERROR(AcceptPicture(dst, TD_COLOR_FMT_NV21, {}));
  // Chroma has half as many rows and columns, so odd sides are refused, and the destination must
  // match exactly.
  if (!IsEven(resultSize) || SizeOf(dst) != resultSize) return KernelStatus::kUnsupported;
  move(ConstView8(LumaOf(src)), LumaOf(dst));
  move(ConstView<Pair8>(ChromaPairsOf(src)), ChromaPairsOf(dst));
  return KernelStatus::kOk;
}

}  // namespace

KernelStatus Rotate_SemiPlanar420(const ImageRecord& src, const ImageRecord& dst, int mode) {
  constexpr int kMinQuarterTurnRows = 8;
  // Mode 1 is 90 degrees and 3 is 270; every other value means 180.
  const int degree = mode == 1 || mode == 3 ? 90 * mode : 180;
  if (degree != 180 && src.height < kMinQuarterTurnRows) return KernelStatus::kUnsupported;
  return MovePlanes(src, dst, TurnedSize(SizeOf(src), degree), [=](auto from, auto to) {
    static_cast<void>(Rotate_Pixels(from, to, degree));
  });
}

KernelStatus Mirror_NV21(const ImageRecord& src, const ImageRecord& dst) {
  if (src.format != TD_COLOR_FMT_NV21) return KernelStatus::kUnsupported;
  return MovePlanes(src, dst, SizeOf(src), [](auto from, auto to) { Mirror(from, to); });
}

KernelStatus Flip_NV21(const ImageRecord& src, const ImageRecord& dst) {
  if (src.format != TD_COLOR_FMT_NV21) return KernelStatus::kUnsupported;
  // Writing through an upside-down view lets a plain copy reverse the rows.
  return MovePlanes(src, dst, SizeOf(src), [](auto from, auto to) { Copy(from, UpsideDown(to)); });
}

KernelStatus Decimate_EvenBytes(ConstView8 src, View8 dst) {
  constexpr int kMinWidth = 8;
  if (AnyNull(src, dst)) return KernelStatus::kNullPointer;
  // Seen as pairs, the source is half as wide, so 8 output bytes need 16 input bytes; 10 11 12 13
  // becomes 10 12.
  const ConstView<Pair8> pairs = src.As<Pair8>();
  if (dst.width < kMinWidth || !AllHold(dst.size(), pairs)) return KernelStatus::kUnsupported;
  MapPixels(
      nullptr, 1, [](const Pair8& pair) { return pair[0]; }, dst, pairs);
  return KernelStatus::kOk;
}

}  // namespace nimbrel::image
