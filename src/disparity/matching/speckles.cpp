/*
 * Clears connected regions of disparity that are too small, together with their confidence. Each
 * band builds its own RegionFinder, which cuts the rows into runs of similar pixels and joins
 * touching runs in a union-find forest. The finder has read all it needs once it is constructed,
 * so FilterBand can then overwrite the very plane it was built from.
 */
#include "disparity/matching/speckles.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace nimbrel::disparity {
namespace {

constexpr int kSpeckleBands = 4;

// Connected pixels of one row, and a node of the union-find forest that joins them into regions.
struct Run {
  int y;
  int begin;
  int end;
  int parent;
  int regionSize;  // Kept up to date at the roots only.
};

class RegionFinder {
 public:
  RegionFinder(ConstView<int16_t> disparity, SpeckleRule rule)
      : disparity_(disparity), rule_(rule) {
    int aboveBegin = 0;
    for (int y = 0; y < disparity.height; ++y) {
      const int rowBegin = runCount();
      AddRuns(y);
      // The runs of both rows lie back to back in runs_: the upper row's in [aboveBegin,
      // rowBegin), this row's from rowBegin to the end.
      if (y > 0) JoinRows(y, aboveBegin, rowBegin);
      aboveBegin = rowBegin;
    }
  }

  int runCount() const { return static_cast<int>(runs_.size()); }
  const Run& run(int index) const { return runs_[index]; }
  int RegionSize(int index) { return runs_[Root(index)].regionSize; }

 private:
  void AddRuns(int y) {
    const int16_t* const row = disparity_.rowData(y);
    const int width = disparity_.width;
    const SpeckleRule rule = rule_;
    for (int x = 0; x < width;) {
      if (row[x] == rule.invalid) {
        ++x;
        continue;
      }
      const int begin = x++;
      // Only neighbours are compared, so values may drift along a run: with maxDiff 2, the pixels
      // 10, 12, 14 are one run. A larger step ends it, and the next run starts at that same pixel.
      while (x < width && row[x] != rule.invalid && std::abs(row[x] - row[x - 1]) <= rule.maxDiff) {
        ++x;
      }
      runs_.push_back({y, begin, x, runCount(), x - begin});
    }
  }

  // Walks the runs of row y and of the row above side by side. One vertical link joins two runs,
  // so most overlaps are settled by their first pixel.
  void JoinRows(int y, int aboveBegin, int rowBegin) {
    const int16_t* const above = disparity_.rowData(y - 1);
    const int16_t* const row = disparity_.rowData(y);
    for (int upper = aboveBegin, lower = rowBegin; upper < rowBegin && lower < runCount();) {
      const int end = std::min(runs_[upper].end, runs_[lower].end);
      int x = std::max(runs_[upper].begin, runs_[lower].begin);
      while (x < end && std::abs(row[x] - above[x]) > rule_.maxDiff) ++x;
      if (x < end) Join(upper, lower);
      // The run that ends first can touch nothing further. On a tie the upper one goes first,
      // which loses no link, since the next upper run begins at or after that end.
      ++(runs_[upper].end == end ? upper : lower);
    }
  }

  int Root(int index) {
    while (runs_[index].parent != index) {
      // Hooks the node to its grandparent, which shortens the path for later lookups. A root is
      // its own parent.
      runs_[index].parent = runs_[runs_[index].parent].parent;
      index = runs_[index].parent;
    }
    return index;
  }

  void Join(int a, int b) {
    a = Root(a);
    b = Root(b);
    if (a == b) return;
    if (runs_[a].regionSize < runs_[b].regionSize) std::swap(a, b);
    runs_[b].parent = a;
    runs_[a].regionSize += runs_[b].regionSize;
  }

  ConstView<int16_t> disparity_;
  SpeckleRule rule_;
  std::vector<Run> runs_;
};

void FilterBand(PlaneView<int16_t> disparity, PlaneView<int32_t> confidence, SpeckleRule rule) {
  RegionFinder regions(disparity, rule);
  for (int i = 0; i < regions.runCount(); ++i) {
    if (regions.RegionSize(i) > rule.maxSize) continue;
    const Run& run = regions.run(i);
    const Rect pixels = {run.begin, run.y, run.end, run.y + 1};
    Fill(disparity.Crop(pixels), rule.invalid);
    Fill(confidence.Crop(pixels), 0);
  }
}

}  // namespace

void filterSpeckles(ParallelEngine* pool, PlaneView<int16_t> disparity,
                    PlaneView<int32_t> confidence, SpeckleRule rule, int marginRows) {
  // With 480 rows and a margin of 10 the cut is made over 500; a band 0..125 of those covers the
  // real rows 0..115.
  ForBands(pool, pool ? kSpeckleBands : 1, disparity.height + 2 * marginRows, [&](Rows rows) {
    const int top = std::max(rows.top - marginRows, 0);
    const int bottom = std::min(rows.bottom - marginRows, disparity.height);
    FilterBand(disparity.CropRows(top, bottom), confidence.CropRows(top, bottom), rule);
  });
}

}  // namespace nimbrel::disparity
