// The costs of matching two pictures' census codes, on a grid.
//
// A cost is made of the Hamming distances to three neighbouring codes that lie across the
// disparity's axis, so that it forgives a pixel of error in the rectification: their sum plus three
// times the smallest, which is 0 to 150 for a window of 5 x 5.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"
#include "stereo/estimator/volume.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

// Codes this near to the border are empty, so the search stops short of them.
inline constexpr int kCensusMargin = 3;

// Both planes have one size, with sides above twice kCensusMargin.
struct CensusCostJob {
  ConstView<uint32_t> mainCodes;
  ConstView<uint32_t> auxCodes;
  DisparityRange range;  // Not empty. Position p in the main picture is p - d in the other.
  int step = 1;          // Pixels between grid points.
  int degree = 0;
  bool skip = false;  // The routines then do nothing.

  Size grid() const { return mainCodes.size() / step; }
};

// Fills the given grid rows of `costs`, which has the job's grid and range. Entry i of a point is
// for disparity range.max - i.
void Census_CostVolume(const CensusCostJob& job, Rows rows, CostVolume& costs);

// The whole volume, with costs of 0 in its first and last row.
void Census_CostVolumeRun(const CensusCostJob& job, CostVolume& costs);

// All rows, with entry i for disparity range.min + i. The main picture's codes are also taken clear
// of the margin, along the disparity's axis.
void Census_CostVolumeAsc(const CensusCostJob& job, CostVolume& costs);

}  // namespace nimbrel::stereo
