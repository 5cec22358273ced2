/*
 * Tracks points from coarse to fine. For each point a Tracker goes from the top pyramid level to
 * level 0, captures the window around the point in the previous picture, and shifts a window in
 * the next picture until the two agree; the position found, doubled, is the next level's guess.
 * Points are shared out in chunks, each with a Tracker of its own, because its FlowWindow is
 * overwritten on every level.
 */
#include "disparity/selfcalib/optical_flow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/numeric.h"
#include "disparity/selfcalib/flow_window.h"

namespace nimbrel::disparity {
namespace {

constexpr int kChunks = 16;
constexpr int kMaxIterations = 100;
constexpr double kMaxEpsilon = 10;

// Two steps that cancel to within this many pixels are an oscillation.
constexpr float kOscillation = 0.01f;

PointF operator+(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF operator*(PointF point, float factor) { return {point.x * factor, point.y * factor}; }

class Tracker {
 public:
  // Both pyramids need at least one level. They may have fewer than the settings ask for, since
  // building stops at small pictures, so the top level is the highest that both have.
  Tracker(const Pyramid& previous, const Pyramid& next, const FlowSettings& settings)
      : previous_(previous),
        next_(next),
        settings_(settings),
        topLevel_(
            std::clamp<int>(settings.maxLevel, 0, std::min(previous.size(), next.size()) - 1)),
        toCentre_{(settings.window.width - 1) * 0.5f, (settings.window.height - 1) * 0.5f},
        window_(settings.window) {}

  // A level that fails hands its guess on; only failing on the finest one loses the point.
  Track Follow(PointF point, PointF guess) {
    Track track;
    for (int level = topLevel_; level >= 0; --level) {
      const float scale = 1.f / (1 << level);
      // With topLevel_ 3, a guess of 100 starts as 12.5 and is doubled three times on the way
      // down, along with the corrections made to it.
      track.position = level == topLevel_ ? guess * scale : track.position * 2;
      track.found = RefineOnLevel(level, point * scale - toCentre_, track);
    }
    if (track.found && settings_.error == TrackError::kMeanDifference) {
      const PointF corner = track.position - toCentre_;
      // Descend checks a position before it measures there, not after its last step, so the final
      // one may lie outside and has to be tested before the window is read.
      track.found = window_.Touches(next_[0], corner);
      if (track.found) track.error = window_.MeanDifference(next_[0], corner);
    }
    return track;
  }

 private:
  bool RefineOnLevel(int level, PointF corner, Track& track) {
    track.error = 0;
    if (!window_.Touches(previous_[level], corner)) return false;
    const GradientMatrix g = window_.Capture(previous_[level], corner);
    const float determinant = g.xx * g.yy - g.xy * g.xy;
    // The smaller eigenvalue per pixel of the window; the 2 of the quadratic formula is in the
    // divisor. For xx = 6, yy = 2, xy = 0 the numerator is 8 - 4, which halves to 2.
    const float minEigenvalue = (g.yy + g.xx - std::sqrt(Square(g.xx - g.yy) + 4 * g.xy * g.xy)) /
                                static_cast<float>(2 * settings_.window.area());
    // Set before the test below, so that a rejected window reports its value too.
    if (settings_.error == TrackError::kMinEigenvalue) track.error = minEigenvalue;
    // A straight edge has slopes in one direction alone, which makes the determinant 0 up to
    // rounding; the position along the edge is then open and the inverse below useless.
    if (determinant < std::numeric_limits<float>::epsilon() ||
        minEigenvalue < settings_.minEigThreshold) {
      return false;
    }
    return Descend(next_[level], g, 1 / determinant, track.position);
  }

  // False when the window leaves the picture.
  bool Descend(const PyramidLevel& level, GradientMatrix g, float inverseDeterminant,
               PointF& position) const {
    const int iterations = std::min(settings_.maxIterations, kMaxIterations);
    // Squared, to be compared with a squared length. An epsilon of 0 still stops at a step of
    // exactly 0.
    const double smallStep = Square(std::clamp(settings_.epsilon, 0.0, kMaxEpsilon));
    PointF corner = position - toCentre_;
    PointF lastStep;
    for (int i = 0; i < iterations; ++i) {
      if (!window_.Touches(level, corner)) return false;
      const PointF b = window_.Mismatch(level, corner);
      // Solves the 2 x 2 system by Cramer's rule, negated because the mismatch is next minus
      // previous. With xx = yy = 4, xy = 0 and b = (2, 0) the step is -8 / 16 = -0.5 in x.
      const PointF step =
          PointF{g.xy * b.y - g.yy * b.x, g.xy * b.x - g.xx * b.y} * inverseDeterminant;
      corner = corner + step;
      position = corner + toCentre_;
      if (Square<double>(step.x) + Square<double>(step.y) <= smallStep) break;
      const PointF net = step + lastStep;
      if (i > 0 && std::abs(net.x) < kOscillation && std::abs(net.y) < kOscillation) {
        // Settles halfway between the last two places. Steps of 0.30 and -0.295 end at 0.005 from
        // where they began; going back half the last step gives 0.1525, the middle of 0.30 and
        // 0.005.
        position = position - step * 0.5f;
        break;
      }
      lastStep = step;
    }
    return true;
  }

  const Pyramid& previous_;
  const Pyramid& next_;
  const FlowSettings settings_;
  const int topLevel_;
  const PointF toCentre_;  // From a window's corner.
  FlowWindow window_;
};

}  // namespace

std::vector<Track> calcOpticalFlowPyrLK(ParallelEngine* pool, const Pyramid& previous,
                                        const Pyramid& next, std::span<const PointF> points,
                                        const FlowSettings& settings,
                                        std::span<const PointF> guesses) {
  // Both spans may be empty, in which case the result is too.
  if (guesses.empty()) guesses = points;
  assert(guesses.size() == points.size());
  std::vector<Track> tracks(points.size());
  ForBands(pool, kChunks, static_cast<int>(points.size()), [&](Rows chunk) {
    Tracker tracker(previous, next, settings);
    for (int i : chunk) tracks[i] = tracker.Follow(points[i], guesses[i]);
  });
  return tracks;
}

std::vector<Track> calcOpticalFlowPyrLK(ParallelEngine* pool, ConstView8 previous, ConstView8 next,
                                        std::span<const PointF> points,
                                        const FlowSettings& settings,
                                        std::span<const PointF> guesses) {
  assert(previous.size() == next.size());
  if (points.empty()) return {};
  // A pyramid is too little work to share out, so each is one task.
  std::array<Pyramid, 2> pyramids;
  ForTasks(pool, 2, [&](int i) {
    // Each task writes its own element and builds without a pool, so no work is shared out from
    // inside a task.
    pyramids[i] = buildOpticalFlowPyramid(nullptr, i == 0 ? previous : next, settings.window,
                                          settings.maxLevel);
  });
  return calcOpticalFlowPyrLK(pool, pyramids[0], pyramids[1], points, settings, guesses);
}

}  // namespace nimbrel::disparity
