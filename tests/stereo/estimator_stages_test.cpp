// The stages of the software estimator against plain loops.
#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "stereo/estimator/census.h"
#include "stereo/estimator/census_cost.h"
#include "stereo/estimator/cross_aggregate.h"
#include "stereo/estimator/other_aggregations.h"
#include "stereo/estimator/recursive_filter.h"
#include "stereo/estimator/selection.h"
#include "stereo/estimator/sgm.h"
#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using image::AsMat;
using test::Near;
using test::TestPlane;
using testing::ElementsAre;
using Values = std::vector<int>;

// Lists the points row by row, left to right, so with size {3, 2} index 4 becomes (1, 1).
// PlainSerpentine and PlainSweep build their visiting orders on this sequence, so changing it
// changes their results.
std::vector<Point> PointsOf(Size size) {
  std::vector<Point> points;
  for (int i = 0; i < size.area(); ++i) points.push_back({i % size.width, i / size.width});
  return points;
}

template <typename T>
Values ValuesAt(const Volume<T>& volume, Point p) {
  return {volume.at(p.x, p.y).begin(), volume.at(p.x, p.y).end()};
}

// The seed is the depth alone, so two calls with the same arguments return equal volumes. The
// tests count on this: they let the code under test overwrite one volume and read the untouched
// costs from a second call. Costs lie between `least` and 150, and a `least` of 150 makes them
// constant.
CostVolume RandomCosts(Size grid, int depth, int least = 0) {
  std::minstd_rand random(depth);
  CostVolume costs(grid, depth);
  for (Point p : PointsOf(grid)) {
    for (Cost& cost : costs.at(p.x, p.y)) cost = least + random() % (151 - least);
  }
  return costs;
}

// Builds a grid one row high in which each inner list holds the costs of one pixel. The first list
// sets the depth, so there must be at least one list, and none may be longer than the first.
CostVolume CostsOf(const std::vector<Values>& row) {
  CostVolume costs({static_cast<int>(row.size()), 1}, row[0].size());
  for (int x = 0; x < costs.width(); ++x) std::ranges::copy(row[x], costs.at(x, 0).begin());
  return costs;
}

// Random colours whose channels stay below `levels`.
TestPlane<Triple8> MutedGuide(Size size, int levels) {
  auto guide = TestPlane<Triple8>::Random(size);
  for (Point p : PointsOf(size)) {
    // With 1 level the guide is uniformly black, and with 256 it stays fully random.
    for (uint8_t& channel : guide.at(p.x, p.y)) channel %= levels;
  }
  return guide;
}

TEST(Census, ComparesEachPixelWithTheTruncatedMean) {
  for (const auto& [size, window] :
       {std::pair<Size, Size>{{45, 13}, {5, 5}}, {{21, 9}, {7, 3}}, {{6, 9}, {5, 5}}}) {
    const auto picture = TestPlane<>::Random(size);
    TestPlane<uint32_t> codes(size);
    const Buffer<Point> offsets = Census_RasterOffsets(window);
    Census_Transform(picture, window, offsets, codes);
    for (Point p : PointsOf(size)) {
      const Rect box = Rect::At({p.x - window.width / 2, p.y - window.height / 2}, window);
      uint32_t expected = 0;
      // The window must stay one pixel away from the picture's edge, otherwise the code is 0. At
      // 45 columns and a 5 wide window that leaves x from 3 to 41. The 6 wide picture has four
      // inner columns, too few for its window, so all its codes must be 0.
      if (Rect{1, 1, size.width - 1, size.height - 1}.Contains(box)) {
        const cv::Mat1b pixels = AsMat(picture.view().Crop(box));
        const int mean = static_cast<int>(cv::sum(pixels)[0]) / window.area();
        // The first pixel of the window ends up in the highest bit, and a pixel equal to the
        // truncated mean sets its bit.
        for (uint8_t value : pixels) expected = 2 * expected + (value >= mean ? 1 : 0);
      }
      ASSERT_EQ(codes.at(p.x, p.y), expected) << p.x << ',' << p.y;
    }
    EXPECT_TRUE(codes.PaddingIntact());
  }
}

TEST(Census, VariantsDifferInReferenceOrderAndBorder) {
  const uint8_t pixels[] = {9, 1, 8, 5, 4, 7, 2, 3, 6};  // Their mean is 5.
  const auto picture = ConstView8::Packed(pixels, {3, 3});
  const Buffer<Point> offsets = Census_RasterOffsets({3, 3});
  // The filling of 77 shows which variants leave the border alone and which write to it.
  auto codes = Plane<uint32_t>::Filled({3, 3}, 77);

  Census_MeanDirect(picture, {3, 3}, codes);
  // Here the first pixel owns the lowest bit and the comparison is strict: 9, 8, 7 and 6 exceed
  // the mean, while the 5 that equals it gives 0.
  EXPECT_EQ(codes.at(1, 1), 0b100'100'101u);
  Census_CentreTable(picture, {1, 1}, offsets, codes);
  // The reference is now the centre value 4, and smaller pixels set their bits. Eight bits stand
  // for the first eight pixels in raster order, centre included: 1, 2 and 3 are set.
  EXPECT_EQ(codes.at(1, 1), 0b010'000'11u);
  EXPECT_EQ(codes.at(0, 1), 77u);
  Census_MeanTable(picture, {3, 3}, offsets, codes);
  // Unlike the two calls before, this one overwrites the border, with 0.
  EXPECT_THAT(codes.pixels(), ElementsAre(0, 0, 0, 0, 0b101'001'000, 0, 0, 0, 0));
  Census_CentreClipped(picture, 1, codes);
  EXPECT_EQ(codes.at(1, 1), 0b101'11'001u);
  // At the corner the window is clipped to the neighbours inside the picture. Of 4, 7 and 3,
  // compared with the corner's own 6, just the 7 sets a bit, so the code has three bits instead of
  // eight.
  EXPECT_EQ(codes.at(2, 2), 0b01'0u);
}

// Computes one matching cost directly from the codes. For quarter turns the axes are swapped
// first, so that the disparity runs along x in the rest of the function, and `codeAt` swaps them
// back when reading. A position outside the picture reads as code 0. The clamps need at least 7
// pixels along the disparity axis.
int PlainCost(const CensusCostJob& job, Point cell, int disparity, bool ascending) {
  const bool turned = IsQuarterTurn(job.degree);
  const auto turn = [turned](Point p) { return turned ? Point{p.y, p.x} : p; };
  const auto codeAt = [&](ConstView<uint32_t> codes, Point p) {
    return Rect::Of(codes.size()).Contains(turn(p)) ? codes.at(turn(p).x, turn(p).y) : 0;
  };
  const Point size = turn({job.mainCodes.width, job.mainCodes.height});
  const Point p = turn({cell.x * job.step, cell.y * job.step});
  const uint32_t own =
      codeAt(job.mainCodes, {ascending ? std::clamp(p.x, 3, size.x - 4) : p.x, p.y});
  Values distances;
  for (int side : {-1, 0, 1}) {
    const int line = turn(cell).y + side;
    const bool repeats = (ascending || !turned) && (line < 0 || line >= size.y / job.step);
    const Point other = {std::clamp(p.x - disparity, 3, size.x - 4), repeats ? p.y : p.y + side};
    distances.push_back(std::popcount(own ^ codeAt(job.auxCodes, other)));
  }
  // The smallest distance is added three more times: distances of 4, 6 and 10 cost 20 + 12 = 32.
  return distances[0] + distances[1] + distances[2] + 3 * std::ranges::min(distances);
}

TEST(CensusCosts, FollowTheDisparityAxisInBothOrders) {
  const auto main = TestPlane<uint32_t>::Random({29, 19}, 1);
  const auto aux = TestPlane<uint32_t>::Random({29, 19}, 2);
  for (const CensusCostJob& job :
       {CensusCostJob{main, aux, {-7, 29}, 2, 0}, CensusCostJob{main, aux, {-20, -4}, 3, 1},
        CensusCostJob{main, aux, {2, 2}, 2, 3}}) {
    // `down` starts with random costs, so the zeros expected in its first and last rows must
    // really be written.
    CostVolume down = RandomCosts(job.grid(), job.range.count()), up(job.grid(), down.depth());
    Census_CostVolumeRun(job, down);
    Census_CostVolumeAsc(job, up);
    for (Point p : PointsOf(job.grid())) {
      const bool border = p.y == 0 || p.y == down.height() - 1;
      for (int i = 0; i < down.depth(); ++i) {
        // Index 0 stands for the largest disparity in `down` and for the smallest in `up`.
        ASSERT_EQ(down.at(p.x, p.y)[i], border ? 0 : PlainCost(job, p, job.range.max - i, false));
        ASSERT_EQ(up.at(p.x, p.y)[i], PlainCost(job, p, job.range.min + i, true));
      }
    }

    CensusCostJob skipped = job;
    skipped.skip = true;
    // Point (0, 0) lies in a border row, which a real run would set to 0, so unchanged values
    // there show that the job was skipped.
    const Values before = ValuesAt(up, {});
    Census_CostVolumeRun(skipped, up);
    EXPECT_EQ(ValuesAt(up, {}), before);
  }
}

// Collects the support region of a point: first the vertical arms through the centre, then the
// horizontal arms through each point of that line. The centre is included, so the region is never
// empty.
std::vector<Point> CrossRegion(ConstView<Triple8> guide, Point centre, ArmLimits limits) {
  const auto line = [&](Point from, Point axis) {
    std::vector<Point> points = {from};
    for (int sign : {-1, 1}) {
      for (int n = 1; n <= limits.maxArm; ++n) {
        const Point p = {from.x + sign * n * axis.x, from.y + sign * n * axis.y};
        if (!Rect::Of(guide.size()).Contains(p) ||
            !std::ranges::equal(guide.at(p.x, p.y), guide.at(from.x, from.y), [&](int a, int b) {
              return std::abs(a - b) <= limits.tolerance;
            })) {
          break;
        }
        points.push_back(p);
      }
    }
    return points;
  };
  std::vector<Point> region;
  for (Point p : line(centre, {0, 1})) std::ranges::copy(line(p, {1, 0}), back_inserter(region));
  return region;
}

TEST(CrossAggregation, AveragesOverTheRegionOfEachPoint) {
  const Size grid = {37, 11};
  const CostVolume original = RandomCosts(grid, 10);
  // The same buffers serve all four cases, so sums left by one case must not show up in the next.
  CrossSums sums;
  // The second number is halved to get the longest arm. A base of 0 leaves each point alone in its
  // region, and its cost must come back unchanged.
  for (const auto& [levels, armBase] : {std::pair{15, 501}, {1, 9}, {256, 501}, {15, 0}}) {
    const auto guide = MutedGuide(grid, levels);
    CostVolume costs = RandomCosts(grid, 10);
    CrossAggregate_Costs(costs, guide, armBase, 2, sums);
    for (Point p : PointsOf(grid)) {
      const std::vector<Point> region = CrossRegion(guide, p, {armBase / 2, 12});
      for (int i = 0; i < costs.depth(); ++i) {
        int sum = 0;
        for (Point q : region) sum += original.at(q.x, q.y)[i];
        // The mean uses a rounded 16 bit reciprocal and can fall just short of the exact one: 3
        // points with a sum of 99 give 99 * 21845 >> 16 = 32, not 33.
        ASSERT_EQ(costs.at(p.x, p.y)[i], (sum * std::lround(65536.0 / region.size())) >> 16);
      }
    }
  }
}

TEST(CrossAggregation, TheDirectVariantHeedsItsMask) {
  const Size grid = {19, 9};
  const auto guide = MutedGuide(grid, 27);
  cv::Mat picture;
  // Doubling with nearest neighbour sampling makes every second pixel of the picture equal to the
  // guide, so CrossRegion can work on the small guide.
  cv::resize(guide.mat(), picture, {}, 2, 2, cv::INTER_NEAREST);
  auto mask = TestPlane<>::Random(grid);
  for (Point p : PointsOf(grid)) mask.at(p.x, p.y) = std::array{0, 9, 255}[mask.at(p.x, p.y) % 3];

  const CostVolume original = RandomCosts(grid, 3);
  CostVolume costs = RandomCosts(grid, 3);
  CrossAggregate_Direct(costs, image::ViewOf<Triple8>(picture), 600, 2, mask);
  for (Point p : PointsOf(grid)) {
    int sum = 0, count = 0;
    for (Point q : CrossRegion(guide, p, {300, 21})) {
      // The sum takes in costs with any nonzero mask, while the divisor counts the points at 255.
      // Costs 30, 20 and 10 with masks 255, 9 and 0 give a sum of 50 over a count of 1.
      if (mask.at(q.x, q.y) != 0) sum += original.at(q.x, q.y)[2];
      if (mask.at(q.x, q.y) == 255) ++count;
    }
    ASSERT_EQ(costs.at(p.x, p.y)[2],
              count == 0 ? original.at(p.x, p.y)[2] : (sum * (65536 / count)) >> 16);
  }
}

TEST(CrossAggregation, LargeRegionsKeepTheirMean) {
  const Size grid = {300, 220};  // Row sums pass 16 bits, and the middle region 65535 points.
  CostVolume costs = RandomCosts(grid, 1, 150);
  CrossSums sums;
  CrossAggregate_Costs(costs, Plane<Triple8>::Filled(grid, {}), 501, 2, sums);
  // The arms may reach 250 pixels, so the region is the whole grid of 66000 points. A reciprocal
  // of 65536 / 66000 would round to 1 and give 9900000 >> 16 = 151, so the expected 150 needs a
  // finer division.
  EXPECT_EQ(costs.at(150, 110)[0], 150);

  const auto wide = Plane<Triple8>::Filled({300, 1}, {});
  Plane<CrossArms<uint8_t>> narrowArms(wide.size());
  Plane<CrossArms<uint32_t>> wideArms(wide.size());
  CrossArms_Build8(wide, {280, 0}, {0, 1}, narrowArms);
  CrossArms_Build32(wide, {280, 0}, wideArms);
  // The limit allows 280 pixels, and the row is long enough. The 8 bit arm has to stop at 254,
  // since 280 stored in 8 bits would wrap to 24.
  EXPECT_EQ(narrowArms.at(0, 0).right, 254);
  EXPECT_EQ(wideArms.at(0, 0).right, 280u);
}

// Adds the costs of the path through `points`, whose neighbours follow each other.
void AddPlainPath(const CostVolume& costs, ConstView8 picture, const std::vector<Point>& points,
                  CostVolume& sums) {
  // The path starts at zero, so the first point contributes just its costs.
  Values path(costs.depth());
  for (size_t n = 0; n < points.size(); ++n) {
    const Point p = points[n], q = points[n == 0 ? 0 : n - 1];
    // Changing the disparity by more than one costs 100 between equal pixels and less across an
    // edge, down to 10. A difference of 30 gives 70.
    const int jump = 100 - std::min(std::abs(picture.at(p.x, p.y) - picture.at(q.x, q.y)), 90);
    const Values before = path;
    for (int i = 0; i < costs.depth(); ++i) {
      int best = std::ranges::min(before) + jump;
      for (int k = std::max(i - 1, 0); k < std::min(i + 2, costs.depth()); ++k) {
        best = std::min(best, before[k] + (k == i ? 0 : 20));
      }
      // Subtracting the previous minimum stops the values from growing along the path: none can
      // exceed its own cost plus `jump`.
      path[i] = costs.at(p.x, p.y)[i] + best - std::ranges::min(before);
      sums.at(p.x, p.y)[i] += path[i];
    }
  }
}

// Walks two lines forth and back in turn, so that successive points are neighbours even where the
// line changes. For columns the same walk is made on the transposed grid and its points are
// swapped back.
CostVolume PlainSerpentine(const CostVolume& costs, ConstView8 picture, bool columns, bool back) {
  const Size size = columns ? costs.grid().transposed() : costs.grid();
  CostVolume sums(costs.grid(), costs.depth());
  std::vector<Point> walk;
  for (Point p : PointsOf(size)) {
    if (p.y % 2 == 1) p.x = size.width - 1 - p.x;
    // This matches the last line when the number of lines is odd: 5 lines give 4, while 6 give 6,
    // which no line has. The points of that line join no walk and add their bare costs. The check
    // must come before the swap, while y still counts lines.
    const bool leftOver = p.y == size.height / 2 * 2;
    if (columns) p = {p.y, p.x};
    leftOver ? AddPlainPath(costs, picture, {p}, sums) : walk.push_back(p);
  }
  if (back) std::ranges::reverse(walk);
  AddPlainPath(costs, picture, walk, sums);
  return sums;
}

TEST(SemiGlobal, SumsFourSerpentinesAndPicksTheCheapest) {
  for (const auto& [grid, depth] :
       {std::pair<Size, int>{{9, 6}, 37}, {{4, 5}, 64}, {{1, 4}, 8}, {{5, 1}, 2}, {{3, 3}, 1}}) {
    const CostVolume costs = RandomCosts(grid, depth);
    const auto picture = TestPlane<>::Random(grid);
    const std::array paths = {
        PlainSerpentine(costs, picture, false, false), PlainSerpentine(costs, picture, true, false),
        PlainSerpentine(costs, picture, false, true), PlainSerpentine(costs, picture, true, true)};

    CostVolume sums = RandomCosts(grid, depth);
    TestPlane<> disparity(grid), confidence(grid), disparity2(grid), confidence2(grid);
    const int doubledMean = Sgm_Aggregate(costs, picture, sums, disparity, confidence);
    int total = 0;
    for (Point p : PointsOf(grid)) {
      Values sum(depth);
      for (const CostVolume& path : paths) {
        std::ranges::transform(sum, path.at(p.x, p.y), sum.begin(), std::plus());
      }
      ASSERT_EQ(ValuesAt(sums, p), sum) << depth;
      // Disparities count from the end of the list, so with 8 costs a minimum at index 2 gives 5.
      // Among equal minima the first one wins, which is the largest disparity.
      EXPECT_EQ(disparity.at(p.x, p.y), sum.end() - 1 - std::ranges::min_element(sum));
      std::ranges::sort(sum);
      // Confidence is the relative lead of the best sum over the second best and is full from 0.8
      // on. A depth of 1 has no second sum and gets 0, and the small constant prevents a division
      // by zero.
      const double lead = (sum[std::min(1, depth - 1)] - sum[0]) / (sum[0] + 0.0001);
      // Adding 0.5 with this tolerance accepts the value rounded down: sums of 100 and 140 give
      // 127.5, stored as 127.
      EXPECT_NEAR(confidence.at(p.x, p.y) + 0.5, std::min(lead / 0.8, 1.0) * 255, 0.501);
      total += sum[0];
    }
    EXPECT_EQ(doubledMean, 2 * total / grid.area());
    EXPECT_EQ(Sgm_SelectDisparityVolumes(paths, disparity2, confidence2), total);
    EXPECT_TRUE(disparity == disparity2 && confidence == confidence2);
  }

  const std::array<Cost, 4> previous = {90, 10, 25, 200};
  std::array<Cost, 4> costs = {1, 2, 3, 4};
  Sgm_PathStepInPlace(previous, {20, 30}, costs);
  // The previous minimum is 10. The last entry takes the jump, 10 + 30, over the step from its
  // neighbour, 25 + 20, which gives 4 + 40 - 10 = 34.
  EXPECT_THAT(costs, ElementsAre(21, 2, 18, 34));
}

TEST(SemiGlobal, EightStraightPathsAddToTheInnerPoints) {
  const Size grid = {8, 7};
  const Rect inner = {1, 1, 7, 6};
  const CostVolume costs = RandomCosts(grid, 11);
  const auto guide = TestPlane<>::Random(grid);
  CostVolume expected(grid, 11);
  // The nine points give the eight directions and a zero step, which adds nothing because its rays
  // are empty.
  for (Point corner : PointsOf({3, 3})) {
    const Point step = {corner.x - 1, corner.y - 1};
    for (Point p : PointsOf(grid)) {
      // A ray may start only where the point before it is outside, so each inner point is passed
      // once per direction.
      if (inner.Contains(Point{p.x - step.x, p.y - step.y})) continue;
      std::vector<Point> ray;
      for (; inner.Contains(p); p = {p.x + step.x, p.y + step.y}) ray.push_back(p);
      AddPlainPath(costs, guide, ray, expected);
    }
  }
  Volume<uint16_t> sums(grid, 11);
  // The preset value shows that the paths are added to the existing sums instead of replacing
  // them.
  sums.at(3, 3)[0] = 1000;
  expected.at(3, 3)[0] += 1000;
  Sgm_AggregateEightPaths(costs, guide, sums);
  for (Point p : PointsOf(grid)) {
    // The top and bottom rows are expected to repeat the nearest inner row, while the outer
    // columns stay 0.
    ASSERT_EQ(ValuesAt(sums, p), ValuesAt(expected, {p.x, std::clamp(p.y, 1, 5)}));
  }
}

TEST(Selection, TiesConfidenceAndFractions) {
  const CostVolume costs = CostsOf({{7, 7, 7, 7, 7, 7, 7, 7, 7},
                                    {100, 500, 500, 500, 500, 500, 500, 500, 120},
                                    {90, 90, 40, 10, 20, 90, 90, 90, 90},
                                    {90, 90, 90, 90, 90, 90, 90, 5, 5}});
  Plane8 indices(costs.grid()), confidence(costs.grid());
  // The result is the truncated mean of the lowest costs 7, 100, 10 and 5.
  EXPECT_EQ(Wta_SelectDisparity(costs, indices, confidence), 122 / 4);
  EXPECT_THAT(indices.pixels(), ElementsAre(0, 0, 3, 7));
  EXPECT_THAT(confidence.pixels(), ElementsAre(0, 63, 255, 0));
  Plane<float> fine(costs.grid());
  Disparity_SubpixelParabola(costs, indices, fine);
  // Costs of 40, 10 and 20 around index 3 put the vertex of the parabola at 3 + (40 - 20) / (2 *
  // 40) = 3.25. The other pixels keep their whole index.
  EXPECT_THAT(fine.pixels(), ElementsAre(0, 0, 3.25, 7));
}

TEST(Selection, MapBuildersShearAndExpand) {
  const CostVolume costs = CostsOf({{9, 8, 0}, {70, 70, 9}, {60, 60, 1}});
  auto map = TestPlane<>({7, 3});
  // Cell c takes the cheapest of the costs at pixel c + i - 1 and index i. Cell 0 compares 8 and
  // 9, cell 1 finds the 1 at index 2, and for cell 2 the position outside the volume counts as 50,
  // which beats 70 and 60.
  EXPECT_EQ(Wta_RightMapFromCosts(costs, 2, map), (8 + 1 + 50) / 3);
  // Each cell covers two pixels, and the seventh column and third row repeat the last cell.
  for (int y : {0, 1, 2}) EXPECT_THAT(map.view().row(y), ElementsAre(1, 1, 2, 2, 2, 2, 2));
  EXPECT_EQ(Wta_RightMapFromCosts(costs, 2, {}), 0);
}

TEST(BoxAggregations, AgreeWithBoxFilters) {
  const Size grid = {31, 25};
  const auto sliceOf = [&](const CostVolume& costs) {
    cv::Mat1d slice(grid.height, grid.width);
    for (Point p : PointsOf(grid)) slice(p.y, p.x) = costs.at(p.x, p.y)[1];
    return slice;
  };
  const auto boxed = [](const cv::Mat1d& values, cv::Size window, double weight) {
    cv::Mat1d sums;
    cv::boxFilter(values, sums, -1, window, {-1, -1}, false, cv::BORDER_REPLICATE);
    // The filter gives plain sums, so the weight holds the division, in units of 1 / 65536, and
    // the result is rounded down.
    for (double& sum : sums) sum = std::floor(sum * weight / 65536);
    return sums;
  };
  const cv::Mat1d slice = sliceOf(RandomCosts(grid, 2));
  for (const auto& [step, side] : {std::pair{1, 5}, {2, 3}}) {
    CostVolume costs = RandomCosts(grid, 2);
    CostVolume_BoxMean(costs, 5, step);
    // The weight doubles the mean and is truncated before doubling: a flat cost of 100 with side 5
    // gives 2500 * 5242 / 65536, so 199. A window of 5 at step 2 must match a box of three
    // adjacent cells.
    EXPECT_TRUE(Near(sliceOf(costs), boxed(slice, {side, side}, 65536 / (side * side) * 2)));
  }

  // The window of 61 exceeds the grid in both directions and relies on the repeated border.
  // Rounding down between the two passes is part of the expected result, so they can't be merged
  // into one box.
  cv::Mat1d product = boxed(boxed(slice, {61, 1}, 2148), {1, 61}, 2148);
  for (const auto& [side, weight] : {std::pair{7, 2674}, {21, 296}}) {
    // The box sums apply where the window fits, less one more row and column at the start. For
    // side 7 that is x from 4 to 27, and elsewhere the factor remains the raw cost.
    const cv::Rect inner(side / 2 + 1, side / 2 + 1, grid.width - side, grid.height - side);
    const cv::Mat1d factor = slice.clone();
    boxed(slice, {side, side}, weight)(inner).copyTo(factor(inner));
    product = product.mul(factor);
  }
  // The product is cut to its low 16 bits, so 70000 becomes 4464.
  for (double& value : product) value = static_cast<int16_t>(std::lround(value));
  CostVolume costs = RandomCosts(grid, 2);
  CostVolume_MultiScaleProduct(costs);
  EXPECT_TRUE(Near(sliceOf(costs), product));
}

// Visits the pixels in the order of `step`, and pulls each towards those at the two offsets.
void PlainSweep(ConstView<Triple8> guide, cv::Mat1i& map, Point step, Point a, Point b,
                bool light = false) {
  for (Point p : PointsOf(guide.size())) {
    // Forward sweeps begin at column 32 or row 3, backward ones at the fifth column or row from
    // the end. These margins also keep both neighbours inside the picture.
    p = {step.x > 0 ? p.x + 32 : map.cols - 5 - p.x, step.y > 0 ? p.y + 3 : map.rows - 5 - p.y};
    if (!Rect::Of(guide.size()).Contains(p)) continue;
    // The pixel's own weight is small next to the 4096 of an equally coloured neighbour: on a flat
    // guide the two neighbours supply 8192 of 9728. Sums need 64 bits because the map values can
    // be close to the 32 bit limit.
    int64_t total = light ? 256 : 1536, sum = total * map(p.y, p.x);
    for (Point q : {Point{p.x + a.x, p.y + a.y}, Point{p.x + b.x, p.y + b.y}}) {
      int distance = 0;
      for (int c : {0, 1, 2}) distance += std::abs(guide.at(p.x, p.y)[c] - guide.at(q.x, q.y)[c]);
      const auto weight = static_cast<int64_t>(4096 * std::exp(-distance / 12.0));
      total += weight;
      sum += weight * map(q.y, q.x);
    }
    map(p.y, p.x) = light ? ((sum >> 4) * ((1 << 24) / total)) >> 20 : sum / total;
  }
}

// Each sweep reads what the earlier ones wrote, so their order matters. Passing a cv::Mat1i by
// value shares its pixels, so the caller's matrix changes too, and callers hand in a fresh one.
cv::Mat1i SweptFourWays(ConstView<Triple8> guide, cv::Mat1i map, bool light = false) {
  for (Point step : {Point{1, 1}, Point{-1, -1}, Point{-1, 1}, Point{1, -1}}) {
    PlainSweep(guide, map, step, {-step.x, 0}, {0, -step.y}, light);
  }
  return map;
}

TEST(RecursiveFilters, AgreeWithPlainSweeps) {
  // The smaller sizes fall partly or wholly inside the margins of the sweeps: at 1 by 1 no pixel
  // is visited and the map must stay as it is.
  for (Size size : {Size{51, 13}, Size{32, 6}, Size{35, 4}, Size{1, 1}}) {
    const auto guide = MutedGuide(size, 40);
    const ImageRecord record = image::RecordOf(TD_COLOR_FMT_BGR24, guide.view());
    const cv::Mat1b start = TestPlane<>::Random(size, 5).mat().clone();

    // Four times the value keeps two fractional bits through both sweeps, and they are dropped at
    // the end.
    cv::Mat1i fine = cv::Mat1i(start) * 4;
    PlainSweep(guide, fine, {1, 1}, {0, -1}, {-1, -1});
    PlainSweep(guide, fine, {-1, -1}, {0, 1}, {1, 1});
    for (int& value : fine) value /= 4;
    auto map = TestPlane<>::Random(size, 5);
    DisparityRefine_Recursive(record, map);
    EXPECT_TRUE(Near(cv::Mat1i(map.mat()), fine));

    // The largest value becomes 2,040,000,000, just below the 32 bit limit. Each call makes a new
    // matrix, because the filters and the sweeps work in place.
    const auto large = [&] { return cv::Mat1i(cv::Mat1i(start) * 8'000'000); };
    const cv::Mat1i exact = large(), light = large();
    RecursiveFilter_Int32Guided3(guide, image::ViewOf<int32_t>(exact));
    RecursiveFilter_Int32(record, image::ViewOf<int32_t>(light));
    EXPECT_TRUE(Near(exact, SweptFourWays(guide, large())));
    EXPECT_TRUE(Near(light, SweptFourWays(guide, large(), true)));

    TestPlane<> gray(size, 0);
    for (Point p : PointsOf(size)) gray.at(p.x, p.y) = guide.at(p.x, p.y)[0];
    for (int i = 0; i < 3 * size.area(); ++i) {
      // The gray picture is expected to act like a colour guide whose channels are the pixel and
      // the two after it, running on into the next row and stopping at the last pixel. In the 51
      // wide picture, pixel 50 gets gray values 50, 51 and 52. Indexing by pixel number needs rows
      // without gaps.
      const int64_t from = std::min<int64_t>(i / 3 + i % 3, size.area() - 1);
      guide.at(i / 3 % size.width, i / 3 / size.width)[i % 3] = gray.view().data[from];
    }
    map = TestPlane<>::Random(size, 5);
    DisparityRefine_Recursive(image::RecordOf(TD_COLOR_FMT_GRAY, gray.view()), map);
    EXPECT_TRUE(Near(cv::Mat1i(map.mat()), SweptFourWays(guide, cv::Mat1i(start))));
  }
}

}  // namespace
}  // namespace nimbrel::stereo
