#include "stereo/refine/fill_holes.h"

#include <algorithm>
#include <cstdlib>

namespace nimbrel::stereo {
namespace {

// How far values are carried along one axis, in pixels.
struct Reach {
  int start = 0;  // Out to the top or left border.
  int end = 0;    // Out to the bottom or right border.
  int gap = 0;    // Between two sources.
};

struct Reaches {
  Reach columns;
  Reach rows;
};

Reaches ReachesOf(OrientationClass orientation, Size size) {
  constexpr Reach kShort = {15, 15, 30};
  const int w = size.width;
  const int h = size.height;
  switch (orientation) {
    case OrientationClass::kAllBorders:
      return {{h, h, h}, {w, w, w}};
    case OrientationClass::kNoBorder:
      return {{0, 0, h}, {0, 0, w}};
    case OrientationClass::kBodyBelow:
      return {{0, h, h}, {0, 0, w}};
    case OrientationClass::kBodyAbove:
      return {{h, 0, h}, {0, 0, w}};
    case OrientationClass::kBodyLeft:
      return {{0, 0, h}, {w, 0, w}};
    case OrientationClass::kBodyRight:
      return {{0, 0, h}, {0, w, w}};
    default:
      return {kShort, kShort};
  }
}

// A row or a column of the two planes, in either direction. Valid pixels have distance 0.
struct Line {
  uint8_t* values;
  ptrdiff_t valueStep;
  uint8_t* distances;
  ptrdiff_t distanceStep;
  int length;

  uint8_t& value(int i) const { return values[i * valueStep]; }
  uint8_t& distance(int i) const { return distances[i * distanceStep]; }

  Line Reversed() const {
    return {&value(length - 1), -valueStep, &distance(length - 1), -distanceStep, length};
  }

  // Pixel `i` takes the value of `source` unless it has one from at least as near.
  void Offer(int i, int source) const {
    const int away = std::min(std::abs(i - source), kUnfilled - 1);
    if (away >= distance(i)) return;
    distance(i) = away;
    value(i) = value(source);
  }
};

// Which pixels may give their value to others: those up to this distance.
enum Sources : uint8_t { kValidOnly = 0, kFilledToo = kUnfilled - 1 };

// On a tie the later source wins.
void FillGaps(Line line, int longestGap, Sources sources) {
  int before = -1;
  for (int after = 0; after < line.length; ++after) {
    if (line.distance(after) > sources) continue;
    if (before >= 0 && after - before - 1 <= longestGap) {
      for (int i = before + 1; i < after; ++i)
        line.Offer(i, i - before < after - i ? before : after);
    }
    before = after;
  }
}

// Carries the first source within `reach` out to the start of the line; false if there is none.
bool ExtendToStart(Line line, int reach, Sources sources) {
  for (int source = 0; source < std::min(reach, line.length); ++source) {
    if (line.distance(source) > sources) continue;
    for (int i = 0; i < source; ++i) line.Offer(i, source);
    return true;
  }
  return false;
}

void FillColumn(Line column, Reach reach) {
  FillGaps(column, reach.gap, kValidOnly);
  ExtendToStart(column, reach.start, kValidOnly);
  ExtendToStart(column.Reversed(), reach.end, kValidOnly);
}

void FillRow(Line row, Reach reach) {
  const auto extend = [](Line line, int limit) {
    if (!ExtendToStart(line, limit, kValidOnly)) ExtendToStart(line, limit, kFilledToo);
  };
  FillGaps(row, reach.gap, kValidOnly);
  extend(row, reach.start);
  extend(row.Reversed(), reach.end);
  FillGaps(row, reach.gap, kFilledToo);
}

}  // namespace

void Disparity_FillHoles(View8 disparity, ConstView8 mask, View8 distance, uint8_t validValue,
                         OrientationClass orientation) {
  if (disparity.empty()) return;
  for (int y = 0; y < mask.height; ++y) {
    std::ranges::transform(mask.row(y), distance.rowData(y),
                           [validValue](uint8_t v) { return v == validValue ? 0 : kUnfilled; });
  }
  const Reaches reaches = ReachesOf(orientation, disparity.size());
  for (int x = 0; x < disparity.width; ++x) {
    FillColumn(
        {disparity.data + x, disparity.pitch, distance.data + x, distance.pitch, mask.height},
        reaches.columns);
  }
  for (int y = 0; y < disparity.height; ++y) {
    FillRow({disparity.rowData(y), 1, distance.rowData(y), 1, mask.width}, reaches.rows);
  }
}

}  // namespace nimbrel::stereo
