/*
 * Builds the tables between the camera pictures and the rectified geometry, and carries a
 * rectified disparity map back onto the main picture. BuildRectifyMaps makes the forward pair,
 * checks its reach, then derives the back table from the model that the forward step left.
 * Unrectify needs that back table: it inverts it into `origins` when the degree changes, and
 * gathers disparity and confidence through the same indices.
 */
#include "disparity/prepare/rectification.h"

#include <algorithm>
#include <span>

#include "disparity/prepare/rect_warp.h"

namespace nimbrel::disparity {
namespace {

using geometry::CurveUse;
using geometry::DistortCurve;

constexpr int kBands = 8;
constexpr int32_t kNoOrigin = -1;

DistortCurve CurveWithOverride(Size size, const geometry::CameraModel<float>& camera,
                               const DistortCurve* stored, int from) {
  DistortCurve curve = geometry::Distortion_RadialCurve(size, camera);
  // Samples before `from` stay computed. `from` may equal the number of samples, which copies
  // nothing, but must not exceed it.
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

// A 1000 x 750 picture allows a margin of 500. kUnboundedMargin exceeds half of any side, so it is
// refused too.
bool Fits(const geometry::RemapTable& table, Size picture) {
  return RectMap_Margin(table, picture) <= picture.longerSide() / 2;
}

// Where a pixel of a picture of the given size lands when that is turned clockwise.
Point Turned(Point p, Size size, int degree) {
  if (degree == 90) return {size.height - 1 - p.y, p.x};
  if (degree == 180) return {size.width - 1 - p.x, size.height - 1 - p.y};
  if (degree == 270) return {p.y, size.width - 1 - p.x};
  return p;
}

// Truncates, and keeps what lies far outside just outside.
int PixelAt(float position, int side) {
  // A block at -2 or side + 1 misses the picture, and a turn swaps the two, so far positions mark
  // no pixel. The clamp comes before the cast because a float beyond the range of int has no
  // defined conversion.
  return static_cast<int>(std::clamp(position, -2.0f, static_cast<float>(side + 1)));
}

// Later pixels overwrite earlier ones, so the order is part of the result.
void SplatOrigins(ConstView<float> xs, ConstView<float> ys, int degree,
                  PlaneView<int32_t> origins) {
  const Size input = xs.size();
  const Size upright = origins.size();
  const Rect inside = Rect::Of(upright);
  // The table is not turned, so each upright pixel is turned back to find its entry: 90 gives 270,
  // and 0 stays 0.
  const int degreeBack = (360 - degree) % 360;
  Fill(origins, kNoOrigin);
  for (int y = 0; y < upright.height; ++y) {
    for (int x = 0; x < upright.width; ++x) {
      const Point entry = Turned({x, y}, upright, degreeBack);
      const Point shownAt = {PixelAt(xs.at(entry.x, entry.y), input.width),
                             PixelAt(ys.at(entry.x, entry.y), input.height)};
      const Point corner = Turned(shownAt, input, degree);
      for (int i = 0; i < 4; ++i) {
        const Point p = {corner.x + i % 2, corner.y + i / 2};
        if (inside.Contains(p)) origins.at(p.x, p.y) = y * upright.width + x;
      }
    }
  }
}

template <typename T>
void GatherRow(std::span<const int32_t> origins, const T* pixels, T missing, T* out) {
  for (const int32_t origin : origins) *out++ = origin == kNoOrigin ? missing : pixels[origin];
}

}  // namespace

Status BuildRectifyMaps(ParallelEngine* pool, const geometry::RectifyCalib& calib,
                        const geometry::RectifySizes& sizes, const DistortionSettings& distortion,
                        RectifyMaps& maps) {
  // `origins` inverts the old `back`. Without the reset, Unrectify would reuse it at an unchanged
  // degree.
  maps.originsDegree.reset();
  NIMBREL_RETURN_IF_ERROR(BuildForwardMaps(pool, calib, sizes, distortion, maps.forward));
  if (!Fits(maps.forward.main, sizes.main) || !Fits(maps.forward.aux, sizes.aux)) {
    return Status::kBadState;
  }
  return Rectify_WarpPlane(pool, maps.forward.model, sizes.map, maps.back);
}

void Unrectify(ParallelEngine* pool, const WeightedMap& rectified, int degree, RectifyMaps& maps,
               WeightedMap& result) {
  const Size size = rectified.disparity.size();
  // An empty originsDegree differs from every degree. The size is not compared, so maps of one
  // degree must keep one size until the next build.
  if (maps.originsDegree != degree) {
    maps.origins.Resize(size);
    SplatOrigins(maps.back.x, maps.back.y, degree, maps.origins);
    maps.originsDegree = degree;
  }
  // `result` must not be `rectified`, whose pixels are gathered from any row while bands write.
  result.Resize(size);
  ForBands(pool, kBands, size.height, [&](Rows rows) {
    for (int y : rows) {
      GatherRow<uint8_t>(maps.origins.row(y), rectified.disparity.pixels().data(), 0,
                         result.disparity.row(y).data());
      GatherRow<int32_t>(maps.origins.row(y), rectified.confidence.pixels().data(), 1,
                         result.confidence.row(y).data());
    }
  });
}

}  // namespace nimbrel::disparity
