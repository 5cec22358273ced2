/*
 * Samples the Hessian determinant on a coarse grid within four horizontal bands, keeps the cells
 * that stand above their neighbours and searches the pixels around each for the strongest
 * response. A band with too many candidates is thinned by a rising bar before they become
 * keypoints. The bands share nothing but the integral image, so a richly textured one cannot use
 * up another's quota.
 */
#include "stereo/features/fast_hessian.h"

#include "base/numeric.h"

namespace nimbrel::stereo {
namespace {

constexpr int kLobe = 11;
constexpr float kKeypointScale = 4;
// Has to exceed the filter's reach of 33 / 2 = 16 pixels and the 41 that a descriptor of scale 4
// reads to the left and above.
constexpr int kMargin = 60;
constexpr int kBands = 4;
// Refine tries offsets -2 to 1, so a step above 4 would leave pixels between the cells untried.
constexpr int kGridStep = 3;
constexpr int kSmallestBand = 2 * kGridStep;  // Leaves one cell that has all its neighbours.
constexpr size_t kMaxCandidatesPerBand = 499;
constexpr size_t kMaxKeypointsPerBand = 125;

struct Candidate {
  Point position;
  HessianResponse response;
};

Plane<int64_t> ResponsesOnGrid(IntegralView integral, Rect band) {
  Plane<int64_t> grid({band.width() / kGridStep + 1, band.height() / kGridStep + 1});
  for (int row = 0; row < grid.height(); ++row) {
    const int y = band.top + kGridStep * row;
    int x = band.left;
    for (int64_t& cell : grid.row(row)) {
      cell = FastHessian_Response(integral, x, y, kLobe).determinant;
      x += kGridStep;
    }
  }
  return grid;
}

// The cell counts itself, so 1 means strictly above all eight neighbours; two equal maxima side by
// side rule each other out.
bool IsPeak(ConstView<int64_t> grid, int column, int row) {
  const int64_t centre = grid.at(column, row);
  int notBelow = 0;
  for (int y = row - 1; y <= row + 1; ++y) {
    for (int x = column - 1; x <= column + 1; ++x) notBelow += grid.at(x, y) >= centre;
  }
  return notBelow == 1;
}

// The strongest of the 4 x 4 pixels around a cell. Of equals, the leftmost and then the lowest.
Candidate Refine(IntegralView integral, Point cell) {
  Candidate best = {cell, {0, false}};
  for (int x = cell.x - 2; x <= cell.x + 1; ++x) {
    for (int y = cell.y + 1; y >= cell.y - 2; --y) {
      const HessianResponse response = FastHessian_Response(integral, x, y, kLobe);
      if (response.determinant > best.response.determinant) best = {{x, y}, response};
    }
  }
  return best;
}

std::vector<Candidate> FindCandidates(IntegralView integral, Rect band, int threshold) {
  const Plane<int64_t> grid = ResponsesOnGrid(integral, band);
  std::vector<Candidate> candidates;
  for (int row = 1; row < grid.height() - 1; ++row) {
    for (int column = 1; column < grid.width() - 1; ++column) {
      if (grid.at(column, row) <= threshold || !IsPeak(grid, column, row)) continue;
      candidates.push_back(
          Refine(integral, {band.left + kGridStep * column, band.top + kGridStep * row}));
      // Cells come row by row, so the cap drops those lower in the band, however strong.
      if (candidates.size() == kMaxCandidatesPerBand) return candidates;
    }
  }
  return candidates;
}

void Thin(std::vector<Candidate>& candidates, int threshold) {
  // The bar starts at 1 or more because doubling 0 would never end the loop. With a threshold of
  // 100 and 130 candidates, the first pass removes determinants up to 200 and the next, if still
  // needed, up to 400. A pass may leave far fewer than 125.
  for (int64_t bar = std::max(threshold, 1); candidates.size() > kMaxKeypointsPerBand;) {
    bar *= 2;
    std::erase_if(candidates, [bar](const Candidate& c) { return c.response.determinant <= bar; });
  }
}

}  // namespace

std::vector<SurfKeypoint> FastHessian_DetectInBands(IntegralView integral, int threshold) {
  const Rect area = {kMargin, kMargin, integral.width - kMargin, integral.height - kMargin};
  std::vector<SurfKeypoint> keypoints;
  if (area.width() < kSmallestBand || area.height() < kBands * kSmallestBand) return keypoints;

  for (int i = 0; i < kBands; ++i) {
    // Multiplying before dividing makes the bands adjoin and spreads the remainder: 30 rows are
    // cut at 0, 7, 15, 22 and 30.
    const Rect band = {area.left, area.top + i * area.height() / kBands, area.right,
                       area.top + (i + 1) * area.height() / kBands};
    std::vector<Candidate> candidates = FindCandidates(integral, band, threshold);
    Thin(candidates, threshold);
    for (const auto& [position, response] : candidates) {
      keypoints.push_back({.x = static_cast<float>(position.x),
                           .y = static_cast<float>(position.y),
                           .scale = kKeypointScale,
                           .traceSign = response.tracePositive,
                           .response = Saturate<int32_t>(response.determinant)});
    }
  }
  return keypoints;
}

}  // namespace nimbrel::stereo
