/*
 * Closes short runs of zeros within single rows, in rectangles derived from each face's box and
 * the direction of its crown. Both entry points clip such a rectangle to the map and run GapFill
 * on the crop, so a gap is closed when both of its ends lie inside. Map and confidence are changed
 * in place, and a later face sees what an earlier one filled.
 */
#include "disparity/matching/gap_fill.h"

#include <algorithm>
#include <cstdlib>

namespace nimbrel::disparity {
namespace {

constexpr float kFilledConfidence = 0.33f;

// As divisors of the map's area.
constexpr int kSmallestRegion = 144;
constexpr int kSmallestSharedRegion = 16;
constexpr int kRegionBands = 4;

void FillRow(std::span<uint8_t> row, std::span<int32_t> confidence, GapRule rule) {
  int previous = -1;  // The last pixel that has a disparity.
  for (int x = 0; x + 1 < std::ssize(row); ++x) {
    if (row[x] == 0) continue;
    // For 40 0 0 90 90 with a `gapMax` of 5 and a `jumpMin` of 30, the length is 2 and the jump
    // 50, so both zeros become 90. A full confidence of 16384 there gives them 5406. Zeros before
    // the row's first disparity have no left end and stay.
    const int length = x - previous - 1;
    if (previous >= 0 && length > 0 && length < rule.gapMax &&
        std::abs(row[x] - row[previous]) > rule.jumpMin) {
      const int farther = row[x] > row[previous] ? x : previous;
      std::ranges::fill(row.subspan(previous + 1, length), row[farther]);
      std::ranges::fill(confidence.subspan(previous + 1, length),
                        static_cast<int32_t>(confidence[farther] * kFilledConfidence));
    }
    previous = x;
  }
}

// An 80 by 80 box at (100, 100) with kCrownUp gives x from 80 to 200 and y from 30 to 200: 70
// pixels beyond the crown but 20 on the other sides. Without a known direction all sides get 3/5
// of the box.
Rect HeadRegion(const Face& face) {
  const Rect& box = face.box;
  const int w = box.width();
  const int h = box.height();
  const Point near = {box.left - w / 4, box.top - h / 4};
  const Size tall = {3 * w / 2, 17 * h / 8};
  const Size wide = {17 * w / 8, 3 * h / 2};
  switch (face.code) {
    case kCrownUp:
      return Rect::At({near.x, box.top - 7 * h / 8}, tall);
    case kCrownLeft:
      return Rect::At({box.left - 7 * w / 8, near.y}, wide);
    case kCrownRight:
      return Rect::At(near, wide);
    case kCrownDown:
      return Rect::At(near, tall);
    default:
      return Rect::At({box.left - 3 * w / 5, box.top - 3 * h / 5}, {11 * w / 5, 11 * h / 5});
  }
}

Rect ShoulderBand(const Face& face) {
  const Rect& box = face.box;
  const int w = box.width();
  const int h = box.height();
  const Size lying = {3 * w, 4 * h / 5};
  const Size standing = {4 * w / 5, 3 * h};
  switch (face.code) {
    case kCrownUp:
      return Rect::At({box.left - w, box.bottom}, lying);
    case kCrownLeft:
      return Rect::At({box.right, box.top - h}, standing);
    case kCrownRight:
      return Rect::At({box.left - w, box.top - h}, standing);
    case kCrownDown:
      return Rect::At({box.left - w, box.top - h}, lying);
    default:
      // With no known crown there is no opposite side, so the face itself is used.
      return box;
  }
}

}  // namespace

void GapFill(View8 map, PlaneView<int32_t> confidence, GapRule rule) {
  for (int y = 0; y < map.height; ++y) FillRow(map.row(y), confidence.row(y), rule);
}

void BlockMatch_FillFaceRegions(ParallelEngine* pool, View8 map, PlaneView<int32_t> confidence,
                                const FaceList& faces, GapRule rule) {
  const int64_t mapArea = map.size().area();
  for (const Face& face : faces) {
    const Rect region = HeadRegion(face).ClippedTo(map.size());
    const int64_t area = region.size().area();
    // On a map of fewer than 144 pixels the limit is 0, so the test for an empty region is needed
    // as well.
    if (region.empty() || area < mapArea / kSmallestRegion) continue;
    const int bands = area > mapArea / kSmallestSharedRegion ? kRegionBands : 1;
    // Gaps never span rows, so the number of bands does not change the result.
    ForBands(pool, bands, region.height(), [&](Rows rows) {
      const Rect band = {region.left, region.top + rows.top, region.right,
                         region.top + rows.bottom};
      GapFill(map.Crop(band), confidence.Crop(band), rule);
    });
  }
}

void BlockMatch_FillOppositeBand(View8 map, PlaneView<int32_t> confidence, const FaceList& faces,
                                 GapRule rule) {
  for (const Face& face : faces) {
    const Rect band = ShoulderBand(face).ClippedTo(map.size());
    GapFill(map.Crop(band), confidence.Crop(band), rule);
  }
}

}  // namespace nimbrel::disparity
