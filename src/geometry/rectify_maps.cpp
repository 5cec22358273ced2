/*
 * Computes, for each pixel of a rectified picture, the position in the camera's picture to sample.
 * A projection first turns the pixel into a ray in the camera's frame; a lens function then takes
 * the ray to a distorted position, either by the polynomial or through a table of factors. Both
 * ways share the same filling loop, which works in bands of rows and reports kBadState for rays
 * that do not point ahead or positions that are not finite. Main and auxiliary tables use one
 * common view, derived from the main camera.
 */
#include "geometry/rectify_maps.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "base/numeric.h"
#include "geometry/rotation.h"

namespace nimbrel::geometry {
namespace {

constexpr int kBands = 4;

// The factor table has one entry for every 1024 square pixels of squared radius.
constexpr int kFactorShift = 10;
// Keeps the conversion to int in range and the factor table at no more than 2^20 + 1 entries.
constexpr float kLargestSquaredRadius = 1 << 30;
// Square pixels added to the extent per table column: a width of 1000 adds 10000, almost ten more
// entries.
constexpr int kSlackPerColumn = 10;

// One camera, and the direction in which it sees each rectified pixel.
struct Projection {
  CameraModel<float> camera;
  // Distortion curves are relative to the diagonal of this size, which may differ from the size of
  // the pictures.
  Size calibratedSize;
  Mat3f pixelToRay;
};

struct PairProjection {
  Projection main;
  Projection aux;
  RectifyPlaneModel model;
};

// The inverse also undoes the rotation, so the caller passes the turn from the camera's frame to
// the view's.
Mat3f PixelToRay(const RectifyPlaneModel& view, const Mat3f& rotation) {
  const Mat3f intrinsics = {{view.fx, 0, view.cx, 0, view.fy, view.cy, 0, 0, 1}};
  return Mat3_Inverse(intrinsics * rotation);
}

// A calibration that still names its size is taken to be cropped about the centre.
Projection Centred(CameraModel<float> camera, bool sizeIsCoded, Size pictureSize) {
  if (!sizeIsCoded) return {camera, pictureSize, {}};
  const Size coded = CodedSize(camera);
  // The float half keeps half pixels, and the 64-bit difference cannot overflow. Calibrated height
  // 3000 and picture height 2250 lower cy by 375.
  camera.cx -= static_cast<float>(int64_t{coded.width} - pictureSize.width) * 0.5f;
  camera.cy -= static_cast<float>(int64_t{coded.height} - pictureSize.height) * 0.5f;
  return {camera, coded, {}};
}

PairProjection ProjectionsOf(const RectifyCalib& calib, const RectifySizes& sizes) {
  // After Rectify_FromCalibration the codes no longer hold a size, so this is false and the crop
  // is not applied twice.
  const bool sizeIsCoded = CodedSize(calib.main).width != 0;
  Projection main = Centred(calib.main, sizeIsCoded, sizes.main);
  Projection aux = Centred(calib.aux, sizeIsCoded, sizes.aux);

  // The ratio of the widths serves both axes, so the map is expected to have the main picture's
  // aspect ratio.
  const float scale = static_cast<float>(sizes.map.width) / static_cast<float>(sizes.main.width);
  RectifyPlaneModel model = main.camera;
  for (float* value : {&model.fx, &model.fy, &model.cx, &model.cy}) *value *= scale;

  // Negating a rotation vector gives the inverse rotation; PixelToRay inverts it again, so the
  // rays end up turned from the main camera's frame into the auxiliary one's.
  const Vec3<float> turnBack = {-calib.rotation[0], -calib.rotation[1], -calib.rotation[2]};
  main.pixelToRay = PixelToRay(model, Mat3_Identity<float>());
  aux.pixelToRay = PixelToRay(model, Rodrigues_ToMatrix(turnBack));
  return {main, aux, model};
}

// The rays of a table's corners span all the others, so what holds for them holds everywhere.
std::array<Vec3<float>, 4> CornerRays(const Mat3f& pixelToRay, Size size) {
  const auto right = static_cast<float>(size.width - 1);
  const auto bottom = static_cast<float>(size.height - 1);
  return {pixelToRay * Vec3<float>{0, 0, 1}, pixelToRay * Vec3<float>{right, 0, 1},
          pixelToRay * Vec3<float>{0, bottom, 1}, pixelToRay * Vec3<float>{right, bottom, 1}};
}

// The largest squared distance of an undistorted position from the principal point, in pixels.
float DistortTable_Extent(const Projection& projection, Size size) {
  float extent = 0;
  for (const Vec3<float>& ray : CornerRays(projection.pixelToRay, size)) {
    const float squaredRadius = Square(projection.camera.fx * ray[0] / ray[2]) +
                                Square(projection.camera.fy * ray[1] / ray[2]);
    // Written as a negation so that a NaN is taken over as well.
    if (!(squaredRadius <= extent)) extent = squaredRadius;
    // Without this, the next corner would replace the NaN, since each comparison with it is false.
    // The caller's range check then rejects it.
    if (std::isnan(extent)) break;
  }
  return extent;
}

// Entries are evenly spaced in squared radius, so the lens needs no square root per pixel. Entry i
// holds the factor at the start of its range: entry 4 is for radius 64, the root of 4096.
Buffer<float> DistortTable_Build(const DistortCurve& curve, int lastIndex, float halfDiagonal) {
  Buffer<float> factors(lastIndex + 1);
  for (int i = 0; i <= lastIndex; ++i) {
    const float radius = std::sqrt(static_cast<float>(i) * (1 << kFactorShift));
    factors[i] = RadialFactor(curve, radius / halfDiagonal);
  }
  return factors;
}

struct Position {
  float x, y;
};

// Returns whether all positions are finite.
template <typename Lens>
bool FillRow(Mat3f m, Lens lens, int row, std::span<float> xs, std::span<float> ys) {
  const Vec3<float> start = m * Vec3<float>{0, static_cast<float>(row), 1};
  const int width = static_cast<int>(xs.size());
  int finite = 1;
  for (int column = 0; column < width; ++column) {
    const auto u = static_cast<float>(column);
    // Along a row the ray changes by the matrix's first column. Multiplying by u instead of adding
    // step by step keeps rounding errors from piling up.
    const Position p = lens(start[0] + m[0] * u, start[1] + m[3] * u, start[2] + m[6] * u);
    xs[column] = p.x;
    ys[column] = p.y;
    finite &= static_cast<int>(std::isfinite(p.x)) & static_cast<int>(std::isfinite(p.y));
  }
  return finite != 0;
}

// `lens` takes the three components of a ray to a position.
template <typename Lens>
Status FillTable(ParallelEngine* pool, const Mat3f& pixelToRay, const Lens& lens, Size size,
                 RemapTable& table) {
  // The third component is linear in the pixel position, so positive corners mean that no lens
  // divides by zero. A NaN fails too. This runs before the resizing, so a rejected projection
  // leaves the table untouched.
  const auto pointsAhead = [](const Vec3<float>& ray) { return ray[2] > 0; };
  if (!std::ranges::all_of(CornerRays(pixelToRay, size), pointsAhead)) return Status::kBadState;

  table.x.Resize(size);
  table.y.Resize(size);
  // Bands may run at the same time. They only ever store false, so their order does not matter.
  std::atomic<bool> finite = true;
  ForBands(pool, kBands, size.height, [&](Rows rows) {
    for (int y : rows) {
      if (!FillRow(pixelToRay, lens, y, table.x.row(y), table.y.row(y))) finite = false;
    }
  });
  return finite ? Status::kOk : Status::kBadState;
}

Status RectifyMap_BuildPoly(ParallelEngine* pool, const Projection& projection, Size size,
                            RemapTable& table) {
  // Works in units of the focal length and applies k1 to k3 only. With k1 = 0.1 alone, r2 = 0.25
  // gives the factor 1.025.
  const auto lens = [c = projection.camera](float rayX, float rayY, float rayZ) {
    const float x = rayX / rayZ;
    const float y = rayY / rayZ;
    const float r2 = x * x + y * y;
    const float factor = 1 + r2 * (c.k1 + r2 * (c.k2 + r2 * c.k3));
    return Position{c.cx + c.fx * x * factor, c.cy + c.fy * y * factor};
  };
  return FillTable(pool, projection.pixelToRay, lens, size, table);
}

Status RectifyMap_BuildTable(ParallelEngine* pool, const Projection& projection,
                             const DistortCurve& curve, Size size, RemapTable& table) {
  const CameraModel<float>& camera = projection.camera;
  // The principal point's distance from the picture's origin stands for the half diagonal: (2000,
  // 1500) gives 2500.
  const float halfDiagonal = std::sqrt(Square(camera.cx) + Square(camera.cy));
  const float extent = DistortTable_Extent(projection, size) + 0.5f +
                       kSlackPerColumn * static_cast<float>(size.width);
  // Stated positively and then negated, so that a NaN in either value is refused before the
  // conversion to int.
  if (!(halfDiagonal > 0 && extent <= kLargestSquaredRadius)) return Status::kBadState;

  const Buffer<float> factors =
      DistortTable_Build(curve, static_cast<int>(extent) >> kFactorShift, halfDiagonal);
  // The clamp to the same extent that sized the table keeps the index within it. The lens holds a
  // bare pointer, so `factors` must outlive the filling.
  const auto lens = [c = camera, extent, factorAt = factors.data()](float rayX, float rayY,
                                                                    float rayZ) {
    const float x = c.fx * rayX / rayZ;
    const float y = c.fy * rayY / rayZ;
    // In this order std::min also keeps a NaN out of the index.
    const float squaredRadius = std::min(extent, x * x + y * y + 0.5f);
    const float factor = factorAt[static_cast<int>(squaredRadius) >> kFactorShift];
    return Position{c.cx + x * factor, c.cy + y * factor};
  };
  return FillTable(pool, projection.pixelToRay, lens, size, table);
}

DistortCurve CurveOf(const Projection& projection) {
  return Distortion_RadialCurve(projection.calibratedSize, projection.camera);
}

}  // namespace

Status Rectify_WarpPair(ParallelEngine* pool, const RectifyCalib& calib, const RectifySizes& sizes,
                        RectifyMapPair& maps) {
  const PairProjection pair = ProjectionsOf(calib, sizes);
  // Set before the tables are built, so it is filled in even when the result is an error.
  maps.model = pair.model;
  NIMBREL_RETURN_IF_ERROR(RectifyMap_BuildPoly(pool, pair.main, sizes.map, maps.main));
  return RectifyMap_BuildPoly(pool, pair.aux, sizes.map, maps.aux);
}

Status Rectify_WarpPairRemap(ParallelEngine* pool, const RectifyCalib& calib,
                             const RectifySizes& sizes, CurveUse use, const DistortCurve* mainCurve,
                             const DistortCurve* auxCurve, RectifyMapPair& maps) {
  const PairProjection pair = ProjectionsOf(calib, sizes);
  // Complete curves are used only as a pair. If one is missing, the other supplies just its tail
  // and the coefficients give the rest.
  const bool complete = use == CurveUse::kComplete && mainCurve != nullptr && auxCurve != nullptr;
  const DistortCurve main = complete ? *mainCurve : WithMainTail(CurveOf(pair.main), mainCurve);
  const DistortCurve aux = complete ? *auxCurve : WithAuxTail(CurveOf(pair.aux), auxCurve);
  maps.model = pair.model;
  NIMBREL_RETURN_IF_ERROR(RectifyMap_BuildTable(pool, pair.main, main, sizes.map, maps.main));
  return RectifyMap_BuildTable(pool, pair.aux, aux, sizes.map, maps.aux);
}

Status Rectify_WarpPlane(ParallelEngine* pool, const RectifyPlaneModel& model, Size size,
                         RemapTable& table) {
  // The same model serves as view and as lens, so only the distortion moves a pixel: with k1 to k3
  // at 0 each maps to itself, up to rounding.
  const Projection projection = {model, size, PixelToRay(model, Mat3_Identity<float>())};
  return RectifyMap_BuildPoly(pool, projection, size, table);
}

}  // namespace nimbrel::geometry
