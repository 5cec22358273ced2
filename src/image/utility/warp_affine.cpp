/*
 * Walks the destination and computes, for each pixel, which source position lands on it. The
 * public functions pick the element size by format, WarpPixels and Warp420 refuse unusable input,
 * Invert turns the transform round, and WarpPlane reads, mixes and writes. Whole pictures send
 * their luma through WarpAffine_Plane8 first, so its checks also stand before the chroma planes.
 */
#include "image/utility/warp_affine.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "image/colour/worker.h"
#include "image/utility/checks.h"

namespace nimbrel::image {
namespace {

constexpr int kBits = 11;
constexpr int kOne = 1 << kBits;
constexpr int kMinSide = 5;

// One source coordinate as a function of the destination pixel, in fixed point.
struct Coordinate {
  int64_t perColumn;
  int64_t perRow;
  int64_t origin;

  int64_t At(int x, int y) const { return origin + y * perRow + x * perColumn; }
};

struct InverseTransform {
  Coordinate x;
  Coordinate y;
};

// Solves the transform for the source point. With m = {2, 0, 10, 0, 2, 0} the determinant is 4, so
// x gets perColumn 0.5 (1024 in fixed point) and origin -5 (-10240). Destination column 13 then
// gives 3072, which is column 1 with weight 1024, or 1.5.
InverseTransform Invert(const AffineTransform& m) {
  const double determinant = std::fma(m[0], m[4], -(m[1] * m[3]));
  // A zero scale makes all six coefficients zero, so a singular transform needs no branch in
  // WarpPlane.
  const double scale = determinant == 0 ? 0 : 1 / determinant;
  const auto fixed = [](float value) { return Saturate<int32_t>(value * kOne); };
  const auto coordinate = [&](float cofactorX, float cofactorY) -> Coordinate {
    const auto perColumn = static_cast<float>(scale * cofactorX);
    const auto perRow = static_cast<float>(scale * cofactorY);
    return {fixed(perColumn), fixed(perRow), fixed(std::fma(-perColumn, m[2], -(m[5] * perRow)))};
  };
  return {coordinate(m[4], -m[1]), coordinate(-m[3], m[0])};
}

int Mix(int a, int b, int weight) { return (a * (kOne - weight) + b * weight) >> kBits; }

// Warps a plane with one element of kChannels bytes for every kStep x kStep pixels.
template <int kChannels, int kStep>
void WarpPlane(ConstView8 src, View8 dst, InverseTransform inverse) {
  // Bounds are counted in luma pixels even for a chroma plane, because the transform is expressed
  // in them.
  const Size size{src.width / kChannels * kStep, src.height * kStep};
  for (int y = 0; y < dst.height; ++y) {
    for (int x = 0; x < dst.width / kChannels; ++x) {
      uint8_t* const out = &dst.at(x * kChannels, y);
      const int64_t fixedX = inverse.x.At(x * kStep, y * kStep);
      const int64_t fixedY = inverse.y.At(x * kStep, y * kStep);
      // Negative positions must go first: the shift and remainder below give a column and a weight
      // of 0 to 2047 only for positions from zero up. The upper bound is compared in 64 bits,
      // before the narrowing to int.
      if (fixedX < 0 || fixedY < 0 || fixedX >> kBits >= size.width ||
          fixedY >> kBits >= size.height) {
        std::fill_n(out, kChannels, 0);
        continue;
      }
      const int column = fixedX >> kBits, weightX = fixedX % kOne;
      const int row = fixedY >> kBits, weightY = fixedY % kOne;
      const int left = column / kStep * kChannels;
      // The neighbour is clamped, so the last column mixes with itself. With kStep 2, column 4 has
      // both neighbours in element 2, while column 5 mixes elements 2 and 3.
      const int right = std::min(column + 1, size.width - 1) / kStep * kChannels;
      const uint8_t* const upper = src.rowData(row / kStep);
      const uint8_t* const lower = src.rowData(std::min(row + 1, size.height - 1) / kStep);
      for (int c = 0; c < kChannels; ++c) {
        out[c] = Mix(Mix(upper[left + c], upper[right + c], weightX),
                     Mix(lower[left + c], lower[right + c], weightX), weightY);
      }
    }
  }
}

template <typename Pixel>
KernelStatus WarpPixels(ConstView<Pixel> src, PlaneView<Pixel> dst, const AffineTransform& m) {
  if (AnyNull(src, dst)) return KernelStatus::kNullPointer;
  const bool finite = std::ranges::all_of(m, [](float value) { return std::isfinite(value); });
  if (!finite || !AllHold({kMinSide, kMinSide}, src, dst)) return KernelStatus::kUnsupported;
  WarpPlane<sizeof(Pixel), 1>(src.template As<uint8_t>(), dst.template As<uint8_t>(), Invert(m));
  return KernelStatus::kOk;
}

template <int kChromaChannels>
KernelStatus Warp420(ImageRecord src, ImageRecord dst, const AffineTransform& m) {
  NIMBREL_RETURN_IF_ERROR(AcceptPicture(src, src.format, {}));
  // Checked against the source's format, so both pictures have their planes in the same order.
  NIMBREL_RETURN_IF_ERROR(AcceptPicture(dst, src.format, {}));
  if (!IsEven(SizeOf(src)) || !IsEven(SizeOf(dst))) return KernelStatus::kUnsupported;
  // A side that is even and at least 5 is at least 6, so chroma needs no size check of its own.
  NIMBREL_RETURN_IF_ERROR(WarpAffine_Plane8(LumaOf(src), LumaOf(dst), m));
  for (int p = 1; p < LayoutOf(src.format).planeCount; ++p) {
    WarpPlane<kChromaChannels, 2>(PlaneOf(src, p), PlaneOf(dst, p), Invert(m));
  }
  return KernelStatus::kOk;
}

}  // namespace

KernelStatus WarpAffine_Plane8(ConstView8 src, View8 dst, const AffineTransform& m) {
  return WarpPixels(src, dst, m);
}

KernelStatus WarpAffine_Pixels32(ConstView<Quad8> src, PlaneView<Quad8> dst,
                                 const AffineTransform& m) {
  return WarpPixels(src, dst, m);
}

KernelStatus WarpAffine_SemiPlanar420(const ImageRecord& src, const ImageRecord& dst,
                                      const AffineTransform& m) {
  return IsSemiPlanar420(src.format) ? Warp420<2>(src, dst, m) : KernelStatus::kUnsupported;
}

KernelStatus WarpAffine_Planar420(const ImageRecord& src, const ImageRecord& dst,
                                  const AffineTransform& m) {
  const bool planar = IsOneOf(src.format, {TD_COLOR_FMT_I420, TD_COLOR_FMT_YV12});
  return planar ? Warp420<1>(src, dst, m) : KernelStatus::kUnsupported;
}

}  // namespace nimbrel::image
