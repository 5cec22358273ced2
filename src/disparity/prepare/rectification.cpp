#include "disparity/prepare/rectification.h"

#include <algorithm>

#include "base/numeric.h"
#include "disparity/prepare/rect_warp.h"

namespace nimbrel::disparity {
namespace {

using geometry::CurveUse;
using geometry::DistortCurve;

DistortCurve CurveWithOverride(Size size, const geometry::CameraModel<float>& camera,
                               const DistortCurve* stored, int from) {
  DistortCurve curve = geometry::Distortion_RadialCurve(size, camera);
  if (stored != nullptr) std::copy(stored->begin() + from, stored->end(), curve.begin() + from);
  return curve;
}

Status BuildForwardMaps(ParallelEngine* pool, const geometry::RectifyCalib& calib,
                        const geometry::RectifySizes& sizes, const DistortionSettings& distortion,
                        geometry::RectifyMapPair& maps) {
  if (!distortion.enabled) return Rectify_WarpPair(pool, calib, sizes, maps);

  const DistortCurve* const storedMain = distortion.stored ? &distortion.stored->main : nullptr;
  const DistortCurve* const storedAux = distortion.stored ? &distortion.stored->aux : nullptr;
  if (!distortion.computeCurves) {
    return Rectify_WarpPairRemap(pool, calib, sizes, CurveUse::kTailsOnly, storedMain, storedAux,
                                 maps);
  }
  const DistortCurve main =
      CurveWithOverride(sizes.main, calib.main, storedMain, distortion.mainCurveOverrideFrom);
  const DistortCurve aux =
      CurveWithOverride(sizes.aux, calib.aux, storedAux, distortion.auxCurveOverrideFrom);
  return Rectify_WarpPairRemap(pool, calib, sizes, CurveUse::kComplete, &main, &aux, maps);
}

bool Fits(const geometry::RemapTable& table, Size picture) {
  return RectMap_Margin(table, picture) <= std::max(picture.width, picture.height) / 2;
}

// Where a pixel of a picture of the given size lands when that is turned clockwise.
template <int kDegree>
Point Turned(Point p, Size size) {
  if (kDegree == 90) return {size.height - 1 - p.y, p.x};
  if (kDegree == 180) return {size.width - 1 - p.x, size.height - 1 - p.y};
  if (kDegree == 270) return {p.y, size.width - 1 - p.x};
  return p;
}

// Truncates, and keeps what lies far outside just outside.
int PixelAt(float position, int side) {
  return static_cast<int>(std::clamp(position, -2.0f, static_cast<float>(side + 1)));
}

// Later pixels overwrite earlier ones, so the order is part of the result.
template <int kDegree>
void Splat(const geometry::RemapTable& back, const WeightedMap& rectified, WeightedMap& result) {
  const Size upright = rectified.disparity.size();
  const Size input = back.size();
  const ConstView<float> xs = back.x;
  const ConstView<float> ys = back.y;
  const View8 disparity = result.disparity;
  const PlaneView<int32_t> confidence = result.confidence;
  for (int y = 0; y < upright.height; ++y) {
    const std::span<const uint8_t> disparities = rectified.disparity.row(y);
    const std::span<const int32_t> confidences = rectified.confidence.row(y);
    for (int x = 0; x < upright.width; ++x) {
      const Point entry = Turned<(360 - kDegree) % 360>({x, y}, upright);
      const Point target = Turned<kDegree>({PixelAt(xs.at(entry.x, entry.y), input.width),
                                            PixelAt(ys.at(entry.x, entry.y), input.height)},
                                           input);
      const Rect block = Rect::At(target, {2, 2}).ClippedTo(upright);
      Fill(disparity.Crop(block), disparities[x]);
      Fill(confidence.Crop(block), confidences[x]);
    }
  }
}

}  // namespace

Status BuildRectifyMaps(ParallelEngine* pool, const geometry::RectifyCalib& calib,
                        const geometry::RectifySizes& sizes, const DistortionSettings& distortion,
                        RectifyMaps& maps) {
  NIMBREL_RETURN_IF_ERROR(BuildForwardMaps(pool, calib, sizes, distortion, maps.forward));
  if (!Fits(maps.forward.main, sizes.main) || !Fits(maps.forward.aux, sizes.aux)) {
    return Status::kBadState;
  }
  return Rectify_WarpPlane(pool, maps.forward.model, sizes.map, maps.back);
}

void Unrectify(const geometry::RemapTable& back, int degree, const WeightedMap& rectified,
               WeightedMap& result) {
  result.Resize(rectified.disparity.size());
  result.disparity.Fill(0);
  result.confidence.Fill(1);
  switch (degree) {
    case 90:
      return Splat<90>(back, rectified, result);
    case 180:
      return Splat<180>(back, rectified, result);
    case 270:
      return Splat<270>(back, rectified, result);
    default:
      return Splat<0>(back, rectified, result);
  }
}

}  // namespace nimbrel::disparity
