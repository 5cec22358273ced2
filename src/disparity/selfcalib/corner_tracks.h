// Point matches that are spread over the picture and likely to be right.
#pragma once

#include <span>
#include <vector>

#include "base/plane.h"
#include "disparity/selfcalib/point_match.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// Finds corners in each quarter of `left`, thins them out, follows them into `right` and filters
// the result.
std::vector<PointMatch> SelfCalib_TrackCorners(ParallelEngine* pool, ConstView8 left,
                                               ConstView8 right);

// Drops corners within 10 pixels of the edge, and keeps the `perCell` strongest in each cell of a
// grid of `gridCells` x `gridCells`. The result is ordered by cell.
std::vector<Point> SelfCalib_SelectGridKeyPoints(ConstView8 picture, std::span<const Point> corners,
                                                 int gridCells, int perCell);

// Drops matches that end outside the picture, that change rows by twice the mean or more, or that
// touch a zero byte of `left`: black is what rectification leaves where it had no source.
void SelfCalib_FilterMatches(ConstView8 left, std::vector<PointMatch>& matches);

}  // namespace nimbrel::disparity
