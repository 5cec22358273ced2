// Histograms of 8-bit maps, and what is read from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/plane.h"
#include "image/kernels/percentiles.h"

namespace nimbrel::stereo {

using image::Histogram;

inline Histogram HistogramOf(ConstView8 map) { return image::Histogram_OfGrid(map, 1, map.size()); }

// Adds up the counts from level `first` up or down to level `last`, and gives the level at which
// their sum exceeds `count`.
std::optional<int> LevelExceeding(const Histogram& histogram, int first, int last, int64_t count);

// The distance between the levels that cut off 15 % of `total` at either end, in units of
// `divisor`, and at least 1.
int Histogram_Spread15(const Histogram& histogram, int total, int divisor);

// Equalises the pixels into low..high, but moves neighbouring levels at most 2 apart.
void Histogram_StretchLimited(std::span<uint8_t> pixels, int low, int high);

}  // namespace nimbrel::stereo
