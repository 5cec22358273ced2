// Lookup tables that remap the intensities of a plane.
#pragma once

#include <array>
#include <cstdint>

#include "base/plane.h"

namespace nimbrel::image {

// Entry i is the output for intensity i.
using ToneCurve = std::array<uint8_t, 256>;

// A logarithmic curve that brightens, the more the larger `base`, and reaches 255 at the intensity
// `scale`. The identity for a base of 1 or less.
ToneCurve ToneCurve_BuildLog(double base, double scale);

// `dst` has the size of `src` and may be `src`.
void ToneCurve_Apply(ConstView8 src, View8 dst, const ToneCurve& curve);

// The curve that gives `plane` the spread of levels that `reference` has: each level goes to the
// reference's level at the same share of the samples, counted from the dark end. It undoes any
// rising curve, a camera's gain and offset among them, on the levels that the curve kept apart.
// The planes may differ in size; an empty one gives the identity.
ToneCurve ToneCurve_MatchLevels(ConstView8 reference, ConstView8 plane);

// Brings the mean of `plane` to that of `reference` with a gamma or a logarithmic curve, unless the
// two are within 5 % already. The planes may differ in size.
void ToneCurve_Fit(ConstView8 reference, View8 plane);

}  // namespace nimbrel::image
