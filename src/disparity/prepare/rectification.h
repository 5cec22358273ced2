// Into the rectified geometry of the factory calibration, and back out of it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/plane.h"
#include "base/status.h"
#include "geometry/rectify_maps.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

struct DistortionCurves {
  geometry::DistortCurve main;
  geometry::DistortCurve aux;
};

// Where the lens distortion of the two cameras comes from.
struct DistortionSettings {
  bool enabled = false;  // Curves; otherwise the calibration's coefficients, directly.
  // The curves are computed from the coefficients in any case. With this, the stored ones replace
  // their samples from the two indices on; without, only their tails.
  bool computeCurves = false;
  int mainCurveOverrideFrom = 9;
  int auxCurveOverrideFrom = 8;
  std::optional<DistortionCurves> stored;
};

struct RectifyMaps {
  geometry::RectifyMapPair forward;  // Into the two camera pictures.
  geometry::RemapTable back;         // Into the main picture at the working size.

  // `back` inverted for upright maps: the index of the rectified pixel that each pixel shows. It is
  // kept for as long as the shots have one degree.
  Plane<int32_t> origins;
  std::optional<int> originsDegree;
};

// kBadState when the calibration does not fit the pictures: it gives no tables, or they reach
// beyond a picture by more than half its longer side.
Status BuildRectifyMaps(ParallelEngine* pool, const geometry::RectifyCalib& calib,
                        const geometry::RectifySizes& sizes, const DistortionSettings& distortion,
                        RectifyMaps& maps);

// A disparity map with the trust that each of its pixels deserves.
struct WeightedMap {
  Plane8 disparity;
  Plane<int32_t> confidence;

  void Resize(Size size) {
    disparity.Resize(size);
    confidence.Resize(size);
  }
};

// Moves every pixel of `rectified` to where the main picture shows it, as a block of 2 x 2. Both
// maps are upright: the tables turned by `degree`. Pixels that none reaches get no disparity and a
// confidence of 1.
void Unrectify(ParallelEngine* pool, const WeightedMap& rectified, int degree, RectifyMaps& maps,
               WeightedMap& result);

}  // namespace nimbrel::disparity
