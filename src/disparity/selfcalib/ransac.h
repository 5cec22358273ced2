// The fundamental matrix of a set of matches, of which some are wrong.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "disparity/selfcalib/point_match.h"
#include "geometry/mat3.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

inline constexpr int kMinRansacMatches = 9;

struct EpipolarFit {
  geometry::Mat3f fundamental;  // From a left point to its line in the right picture.
  std::vector<int> inliers;     // Indices of matches, rising. Without any the matrix is 0.
};

// The first of `iterations` samples of eight matches that has the most inliers: matches whose
// right point lies less than `threshold` from its line. The samples are the same on every call.
// Coordinates should be of the order of 1. With too few matches it complains on the standard
// output and gives nothing.
std::optional<EpipolarFit> SelfCalib_Ransac8Point(ParallelEngine* pool,
                                                  std::span<const PointMatch> matches,
                                                  int iterations, float threshold);

}  // namespace nimbrel::disparity
