// Census codes: one bit for each pixel of a small window, which says on which side of a reference
// level it lies. They do not change with a camera's brightness or contrast.
//
// Windows have odd sides and at most 32 pixels, and the codes have the size of the picture.
#pragma once

#include <cstdint>
#include <span>

#include "base/plane.h"
#include "parallel/bands.h"
#include "stereo/imaging/integral_image.h"

namespace nimbrel::stereo {

using CensusCodes = PlaneView<uint32_t>;

// Every pixel of a window relative to its centre, in the order in which they give their bits.
using CensusOffsets = std::span<const Point>;

// Row by row from the top left.
Buffer<Point> Census_RasterOffsets(Size window);

// A bit is set where the pixel is at least the window's truncated mean; the first offset gives the
// highest bit. The code is 0 wherever the window reaches the border of the picture.
void Census_Transform(ConstView8 picture, Size window, CensusOffsets offsets, CensusCodes codes);

// The same for those of `rows` whose windows stay clear of the top and bottom border.
void Census_TransformRows(ConstView8 picture, IntegralView integral, Size window,
                          CensusOffsets offsets, Rows rows, CensusCodes codes);

// The estimator uses none of the following.

// Set above the exact mean, in raster order from the lowest bit. Writes only where the window fits.
void Census_MeanDirect(ConstView8 picture, Size window, CensusCodes codes);

// Set above the exact mean, for all offsets but the last and then the centre. 0 where the window
// does not fit.
void Census_MeanTable(ConstView8 picture, Size window, CensusOffsets offsets, CensusCodes codes);

// Set below the centre, for all offsets but the last. Writes only where the window fits.
void Census_CentreTable(ConstView8 picture, Size radius, CensusOffsets offsets, CensusCodes codes);

// Set above the centre, for the other pixels of a square window that lie inside the picture.
void Census_CentreClipped(ConstView8 picture, int radius, CensusCodes codes);

}  // namespace nimbrel::stereo
