// Sampling maps seen through a homography, so that one pass over a frame both undistorts and
// rectifies it.
#pragma once

#include "geometry/mat3.h"
#include "geometry/rectify_maps.h"
#include "parallel/bands.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

// Each element of the given rows of `out` takes the bilinear sample of `in`, which is at least
// 4 x 4, at outToIn * (column, row). A position outside keeps its fraction but moves to the border.
void MapWarp_Rows(const geometry::RemapTable& in, const geometry::Mat3d& outToIn, Rows rows,
                  geometry::RemapTable& out);

inline void MapWarp_Run(const geometry::RemapTable& in, const geometry::Mat3d& outToIn,
                        geometry::RemapTable& out) {
  MapWarp_Rows(in, outToIn, {0, out.size().height}, out);
}

struct MapScales {
  Scale output;  // From the input's size to the output's, along the picture's own axes.
  Scale camera;  // Applied before the homography, along its axes.
};

// Fills `out`, which keeps its size, with the maps `in` after rectification. After a quarter turn
// the `homography` works on swapped axes. Returns the whole transformation from positions in `in`
// to positions in `out`.
geometry::Mat3d MapWarp_Compose(const geometry::RemapTable& in, const geometry::Mat3d& homography,
                                int degree, MapScales scales, geometry::RemapTable& out);

}  // namespace nimbrel::stereo
