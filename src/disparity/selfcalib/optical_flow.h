// Follows points from one picture into another by the pyramidal Lucas-Kanade method.
#pragma once

#include <span>
#include <vector>

#include "base/plane.h"
#include "disparity/selfcalib/point_match.h"
#include "disparity/selfcalib/pyramid.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// What Track::error reports.
enum class TrackError {
  kNone,
  kMeanDifference,  // Grey levels between the two windows.
  kMinEigenvalue,   // How well the point's own window pins down a position.
};

struct FlowSettings {
  Size window = {21, 21};
  int maxLevel = 3;
  int maxIterations = 30;  // For each level; brought into 0..100.
  double epsilon = 0.01;   // A step of at most this many pixels is the last; brought into 0..10.
  float minEigThreshold = 1e-4f;
  TrackError error = TrackError::kNone;
};

struct Track {
  PointF position;
  bool found = true;  // False for a window that is flat, or that left the picture.
  float error = 0;
};

// One track for each point. The search starts from `guesses` when they are given, one for each
// point, and otherwise from the points themselves. The pictures have one size.
std::vector<Track> calcOpticalFlowPyrLK(ParallelEngine* pool, ConstView8 previous, ConstView8 next,
                                        std::span<const PointF> points,
                                        const FlowSettings& settings = {},
                                        std::span<const PointF> guesses = {});

// The same on pyramids that were built for this window.
std::vector<Track> calcOpticalFlowPyrLK(ParallelEngine* pool, const Pyramid& previous,
                                        const Pyramid& next, std::span<const PointF> points,
                                        const FlowSettings& settings = {},
                                        std::span<const PointF> guesses = {});

}  // namespace nimbrel::disparity
