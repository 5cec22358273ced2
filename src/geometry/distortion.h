// Radial lens distortion as a curve of eleven samples.
#pragma once

#include <array>

#include "base/shapes.h"
#include "geometry/calibration.h"

namespace nimbrel::geometry {

// The distortion in percent at 0, 0.1, ..., 1 times half the picture's diagonal.
using DistortCurve = std::array<float, 11>;

// The curve of a camera's coefficients k1 to k3, for pictures of the given size.
DistortCurve Distortion_RadialCurve(Size size, const CameraModel<float>& camera);

// The coefficients are not reliable near the corners, so these give the last samples of such a
// curve another source: a measured curve, or without one (null) the shape of a typical lens.
DistortCurve WithMainTail(DistortCurve curve, const DistortCurve* measured);
DistortCurve WithAuxTail(DistortCurve curve, const DistortCurve* measured);

// By how much the lens stretches a radius, given in half diagonals. The curve counts as 0 at the
// centre, continues in a straight line up to 1.2, and has no effect beyond.
float RadialFactor(const DistortCurve& curve, float radius);

}  // namespace nimbrel::geometry
