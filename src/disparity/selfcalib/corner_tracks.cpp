/*
 * Turns a pair of pictures into a list of point matches. SelfCalib_TrackCorners detects corners in
 * the four quarters of the left picture, thins them to the strongest in each grid cell, follows
 * them into the right picture by optical flow and drops doubtful matches. Each stage works on the
 * output of the one before. The thinning also discards corners near the border, which gives the
 * Harris ranking the margin it reads.
 */
#include "disparity/selfcalib/corner_tracks.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/numeric.h"
#include "disparity/selfcalib/corners.h"
#include "disparity/selfcalib/optical_flow.h"
#include "image/kernels/gradient.h"

namespace nimbrel::disparity {
namespace {

constexpr CornerDetectorParams kQuadrantCorners = {.maxCorners = 250,
                                                   .qualityLevel = 0.004,
                                                   .minDistance = 15,
                                                   .blockSize = 3,
                                                   .useHarrisDetector = true,
                                                   .harrisK = 0.04};
constexpr int kGridCells = 6;
constexpr int kCornersPerCell = 20;
constexpr int kBorder = 10;
constexpr int kBlackReach = 2;   // Around a corner.
constexpr int kHarrisBlock = 3;  // The side of the window whose gradients rank corners.

// Each quarter has its own threshold, so that a busy one cannot starve the others.
std::vector<Point> SelfCalib_DetectQuadrants(ParallelEngine* pool, ConstView8 picture) {
  // Halves round down, so an odd last row or column is not searched.
  const Size tile = picture.size() / 2;
  std::array<std::vector<Point>, 4> found;
  ForTasks(pool, found.size(), [&](int i) {
    const Point origin = {i % 2 * tile.width, i / 2 * tile.height};
    found[i] = CornerDetector_Detect(kQuadrantCorners, picture.Crop(Rect::At(origin, tile)));
    // The detector counts from the quarter's own top left pixel, so the origin is added back.
    for (Point& corner : found[i]) corner = {origin.x + corner.x, origin.y + corner.y};
  });
  std::vector<Point> corners;
  // Joining by quarter rather than by completion keeps the order independent of how the tasks run.
  for (const auto& quadrant : found)
    corners.insert(corners.end(), quadrant.begin(), quadrant.end());
  return corners;
}

// Of the 3 x 3 block around `centre`, which lies at least two pixels inside.
float HarrisResponse(ConstView8 picture, Point centre) {
  constexpr int kReach = kHarrisBlock / 2;
  float xx = 0, xy = 0, yy = 0;
  for (int y = centre.y - kReach; y <= centre.y + kReach; ++y) {
    const uint8_t* const above = picture.rowData(y - 1);
    const uint8_t* const below = picture.rowData(y + 1);
    for (int x = centre.x - kReach; x <= centre.x + kReach; ++x) {
      const int dx = image::SobelDx(above, picture.rowData(y), below, x);
      const int dy = image::SobelDy(above, below, x);
      xx += dx * dx;
      xy += dx * dy;
      yy += dy * dy;
    }
  }
  const float trace = xx + yy;
  // Left unscaled, since only the order of the values matters here.
  return xx * yy - xy * xy - trace * (trace * static_cast<float>(kQuadrantCorners.harrisK));
}

void KeepStrongest(ConstView8 picture, int count, std::vector<Point>& corners) {
  // A cell that is not overfull keeps its corners in the order they came, unranked.
  if (std::ssize(corners) <= count) return;
  std::vector<std::pair<float, Point>> ranked;
  ranked.reserve(corners.size());
  for (Point corner : corners) ranked.emplace_back(HarrisResponse(picture, corner), corner);
  // Only the responses are compared, and in a tie the corner that came first wins.
  std::ranges::stable_sort(ranked, std::greater(), &std::pair<float, Point>::first);
  corners.resize(count);
  for (int i = 0; i < count; ++i) corners[i] = ranked[i].second;
}

// Cells have an even size; the last one takes the rest.
int CellOf(int position, int length, int cells) {
  // A length of 645 in 6 cells gives 107, made even as 106. Position 640 would then fall in cell 6
  // and is moved to cell 5, which spans 530 to 644. If a cell would be shorter than 2 pixels, the
  // length becomes 0 and every position goes to the last cell instead of being divided by 0.
  const int cellLength = (length / cells) & ~1;
  return cellLength == 0 ? cells - 1 : std::min(position / cellLength, cells - 1);
}

Point NearestPixel(float x, float y) { return {Saturate<int>(x + 0.5f), Saturate<int>(y + 0.5f)}; }

bool HasBlackAround(ConstView8 picture, Point centre) {
  const Rect area = Rect{centre.x - kBlackReach, centre.y - kBlackReach, centre.x + kBlackReach + 1,
                         centre.y + kBlackReach + 1};
  // Near the border, only the part of the 5 x 5 square that lies in the picture is checked.
  const ConstView8 around = picture.Crop(area.ClippedTo(picture.size()));
  for (int y = 0; y < around.height; ++y) {
    if (std::ranges::count(around.row(y), 0) > 0) return true;
  }
  return false;
}

}  // namespace

std::vector<Point> SelfCalib_SelectGridKeyPoints(ConstView8 picture, std::span<const Point> corners,
                                                 int gridCells, int perCell) {
  if (gridCells < 1) return {};
  // In a picture 640 wide, columns 10 to 630 pass. HarrisResponse reads two pixels to each side,
  // so the border must not shrink below that.
  const Rect inner = {kBorder, kBorder, picture.width - kBorder + 1, picture.height - kBorder + 1};
  std::vector<std::vector<Point>> cells(Square<size_t>(gridCells));
  for (Point corner : corners) {
    if (!inner.Contains(corner)) continue;
    const int row = CellOf(corner.y, picture.height, gridCells);
    cells[row * gridCells + CellOf(corner.x, picture.width, gridCells)].push_back(corner);
  }
  std::vector<Point> selected;
  for (std::vector<Point>& cell : cells) {
    KeepStrongest(picture, perCell, cell);
    selected.insert(selected.end(), cell.begin(), cell.end());
  }
  return selected;
}

void SelfCalib_FilterMatches(ConstView8 left, std::vector<PointMatch>& matches) {
  // The mean below would otherwise be 0 / 0.
  if (matches.empty()) return;
  const auto rowOffset = [](const PointMatch& match) { return std::abs(match.y1 - match.y2); };
  float sum = 0;
  for (const PointMatch& match : matches) sum += rowOffset(match);
  // Row offsets of 0, 1, 1 and 6 have a mean of 2 and a limit of 4, so the last match goes.
  // Outliers count towards the mean, which is not taken again once they are gone.
  const float limit = 2 * (sum / static_cast<float>(matches.size()));

  std::erase_if(matches, [&](const PointMatch& match) {
    // A perfectly aligned pair has a limit of 0.
    const bool keepsItsRow = rowOffset(match) < limit || rowOffset(match) == 0;
    const Point target = NearestPixel(match.x2, match.y2);
    // The bounds test has to come before the lookup, which would otherwise read outside the
    // picture.
    return !keepsItsRow || !Rect::Of(left.size()).Contains(target) ||
           left.at(target.x, target.y) == 0 ||
           HasBlackAround(left, NearestPixel(match.x1, match.y1));
  });
}

std::vector<PointMatch> SelfCalib_TrackCorners(ParallelEngine* pool, ConstView8 left,
                                               ConstView8 right) {
  const std::vector<Point> corners = SelfCalib_SelectGridKeyPoints(
      left, SelfCalib_DetectQuadrants(pool, left), kGridCells, kCornersPerCell);
  std::vector<PointF> points(corners.size());
  std::ranges::transform(corners, points.begin(), [](Point corner) {
    return PointF{static_cast<float>(corner.x), static_cast<float>(corner.y)};
  });

  const std::vector<Track> tracks = calcOpticalFlowPyrLK(pool, left, right, points);
  std::vector<PointMatch> matches;
  matches.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const PointF target = tracks[i].position;
    // Lost tracks are left out before the filter runs, so that their positions do not distort its
    // mean.
    if (tracks[i].found) matches.push_back({points[i].x, points[i].y, target.x, target.y});
  }
  SelfCalib_FilterMatches(left, matches);
  return matches;
}

}  // namespace nimbrel::disparity
