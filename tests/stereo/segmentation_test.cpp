/*
 * Tests the graph-based segmentation from its parts to the whole. SegmentImage is checked by the
 * regions it reports for pictures with a known layout. Smoothing, edge weights and the joining of
 * graph nodes are tested separately, on inputs small or regular enough to work out by hand. Counts
 * and labels start at -1, so a test can tell a result from an output that was never written.
 * Histogram equalisation and two plane helpers are covered at the end.
 */
#include "stereo/facilities/segmentation.h"

#include <cmath>
#include <set>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "runner/faults.h"
#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using test::TestPlane;

struct Segments {
  int count = -1;
  std::vector<SegmentRecord> records;
  std::vector<int32_t> labels;
};

Segments Segment(ConstView<Triple8> colour, ConstView8 extra, int minSize, double k) {
  // Either picture may be missing, so the size comes from the one present. There is room for one
  // record per pixel, which suffices even if no two pixels join.
  const Size size = colour.empty() ? extra.size() : colour.size();
  Segments s{-1, std::vector<SegmentRecord>(size.area()), std::vector<int32_t>(size.area(), -1)};
  EXPECT_EQ(SegmentImage(colour, extra, minSize, 0.5f, k, s.count, s.records, s.labels),
            Status::kOk);
  return s;
}

TEST(SmoothPlane, IsOpenCvsGaussianWithTheEdgeRepeated) {
  cv::Mat src(13, 17, CV_32F);
  cv::randu(src, 0, 255);
  for (float sigma : {0.5f, 1.3f}) {
    const Plane<float> smoothed = smoothPlane(image::ViewOf<float>(src), sigma);
    // The kernel reaches 4 sigma to each side: 5 pixels wide for 0.5 and 13 for 1.3. The latter is
    // as tall as the picture, so the repeated edge affects every row.
    const int size = 2 * static_cast<int>(std::ceil(4 * sigma)) + 1;
    cv::Mat expected;
    cv::GaussianBlur(src, expected, {size, size}, sigma, sigma, cv::BORDER_REPLICATE);
    EXPECT_TRUE(test::Near(image::AsMat(smoothed), expected, 1e-3)) << sigma;
  }
}

TEST(SegmentImage, SplitsTwoFlatRegionsAlongTheirBorder) {
  const Size size = {19, 11};
  TestPlane<Triple8> colour(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      colour.at(x, y) = x < 7 ? Triple8{20, 40, 60} : Triple8{200, 180, 160};
    }
  }
  // The blur leaves a strip on each side of the border, which a minimum size folds back in.
  const Segments s = Segment(colour, {}, 20, 50);
  EXPECT_EQ(s.count, 2);
  std::set<int> left, right;
  // Each side must carry a single label, and the two must differ. Which number a side gets is left
  // open.
  for (int i = 0; i < size.area(); ++i) (i % size.width < 7 ? left : right).insert(s.labels[i]);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_NE(*left.begin(), *right.begin());
  EXPECT_EQ(s.records[*left.begin()].pixelCount, 7u * 11);
  EXPECT_EQ(s.records[*right.begin()].pixelCount, 12u * 11);
  EXPECT_EQ(s.records[*left.begin()].full, 255);

  // Small regions are swallowed, and the extra plane alone serves too.
  EXPECT_EQ(Segment(colour, {}, 1000, 50).count, 1);
  TestPlane<> flat(size);
  Fill(flat.view(), 9);
  // Equal pixels have edges of weight 0, so they join even under a tiny k.
  const Segments one = Segment({}, flat, 1, 0.001);
  EXPECT_EQ(one.count, 1);
  EXPECT_EQ(one.records[one.labels[0]].pixelCount, uint32_t(size.area()));
}

TEST(SegmentImage, WritesNothingWithoutAPictureOrMemory) {
  int count = -1;
  std::vector<SegmentRecord> records(4);
  std::vector<int32_t> labels(4, -1);
  EXPECT_EQ(SegmentImage({}, {}, 1, 0.5f, 1, count, records, labels), Status::kOk);
  EXPECT_EQ(count, -1);

  const TestPlane<> extra = TestPlane<>::Random({2, 2});
  const test::FailNth fail(test::Resource::kPlatformMemory, 0);
  // The failure must leave count and labels at the -1 they came with.
  EXPECT_EQ(SegmentImage({}, extra, 1, 0.5f, 1, count, records, labels), Status::kNoMemory);
  EXPECT_EQ(count, -1);
  EXPECT_THAT(labels, testing::Each(-1));
}

TEST(EdgeWeight, WeighsTheKindsOfPlane) {
  Plane<float> a = Plane<float>::Filled({2, 1}, 0), extra = Plane<float>::Filled({2, 1}, 0);
  a.at(1, 0) = 3, extra.at(1, 0) = 4;
  SegmentPlanes colour{{&a, &a, &a}, nullptr}, only{{}, &extra}, both{{&a, &a, &a}, &extra};
  // Three planes that each differ by 3 give sqrt(3 * 9). An extra plane alone counts as if it
  // stood for all three, sqrt(3) * 4, and with both present the two squared sums, 27 and 16, are
  // weighted one half each.
  EXPECT_FLOAT_EQ(edgeWeight(colour, 0, 0, 1, 0), std::sqrt(27.0f));
  EXPECT_FLOAT_EQ(edgeWeight(only, 0, 0, 1, 0), std::sqrt(3.0f) * 4);
  EXPECT_FLOAT_EQ(edgeWeight(both, 0, 0, 1, 0), std::sqrt(27 * 0.5f + 16 * 0.5f));
}

TEST(SegmentGraph, SortsManyEqualWeightsAndJoinsBelowTheThreshold) {
  // A chain of 20000 equal edges: a quadratic sort would show, a stable one keeps the order.
  const int n = 20001;
  std::vector<GraphEdge> edges;
  for (int i = 0; i + 1 < n; ++i) edges.push_back({1.0f, i, i + 1});
  UnionFind sets = segmentGraph(n, edges, 2.0);
  // The edges are sorted in place, so the caller's vector shows whether equal weights kept their
  // order.
  EXPECT_EQ(edges[5].a, 5);
  // The pair joins (1 <= 2), after which the threshold 1 + 2 / 2 = 2 still admits weight 1.
  EXPECT_EQ(sets.setCount, 1);
  std::vector<GraphEdge> heavy = {{3.0f, 0, 1}};
  // A single node has the threshold 2 / 1 = 2, so an edge of weight 3 leaves the two apart.
  EXPECT_EQ(segmentGraph(2, heavy, 2.0).setCount, 2);
}

TEST(EqualizeHistogram, SpreadsLevelsByTheirRunningShare) {
  std::vector<uint8_t> same(256, 200);
  ASSERT_EQ(equalizeHistogram(same), Status::kOk);
  EXPECT_THAT(same, testing::Each(255));

  std::vector<uint8_t> halves(256, 10);
  std::fill(halves.begin() + 128, halves.end(), 20);
  ASSERT_EQ(equalizeHistogram(halves), Status::kOk);
  // Half the pixels lie at or below level 10, so it maps to the middle of the range; the highest
  // level present has the full share and maps to 255.
  EXPECT_EQ(halves[0], 128);
  EXPECT_EQ(halves[255], 255);
  // 70000 pixels would wrap 32 bits once multiplied by 65536.
  std::vector<uint8_t> many(70000, 3);
  // One pixel in 70000 is too small a share to reach level 1.
  many[0] = 1;
  ASSERT_EQ(equalizeHistogram(many), Status::kOk);
  EXPECT_EQ(many[0], 0);
  EXPECT_EQ(many[1], 255);
  EXPECT_EQ(equalizeHistogram({}), Status::kInvalidArgument);
}

TEST(SmoothAndClamp, KeepsTheQuotientInItsRange) {
  Plane<float> plane = Plane<float>::Filled({5, 4}, 100);
  plane.at(0, 0) = 0;
  // 100 / 50 = 2 is cut to 0.95 and 0 is raised to 0.001. The tiny last argument keeps the blur
  // from carrying the neighbours' 100 into the corner.
  smoothAndClamp(plane, 50, 0.01f);
  EXPECT_FLOAT_EQ(plane.at(0, 0), 0.001f);
  EXPECT_FLOAT_EQ(plane.at(4, 3), 0.95f);
  EXPECT_EQ(makeFilledSquare(3).pixels().size(), 9u);
  EXPECT_THAT(makeFilledSquare(3).pixels(), testing::Each(255));
}

}  // namespace
}  // namespace nimbrel::stereo
